// The page's own decoding of audio it only has a URL for (no native path).
export interface DecodedAudio {
  channel0: Float32Array;
  sampleRate: number;
}

let decodeContext: AudioContext | undefined;

export async function decodeUrlChannel0(url: string): Promise<DecodedAudio> {
  const response = await fetch(url);
  if (!response.ok) throw `Could not fetch ${url}: ${response.status}`;
  const audio = await (decodeContext ??= new AudioContext()).decodeAudioData(await response.arrayBuffer());
  return { channel0: audio.getChannelData(0), sampleRate: audio.sampleRate };
}
