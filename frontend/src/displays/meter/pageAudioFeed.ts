// The meter's fallback source: the page's own analysers on a playing page
// audio element (left and right channel, 2,048 points each).
import type { PageAudioFeed } from './masterMeter';

const FFT_SIZE = 2048;
let sharedContext: AudioContext | undefined;
// A media element can be wired into the audio graph only once.
const wired = new WeakMap<HTMLMediaElement, { left: AnalyserNode; right: AnalyserNode }>();

function analyser(context: AudioContext): AnalyserNode {
  const node = context.createAnalyser();
  node.fftSize = FFT_SIZE;
  node.smoothingTimeConstant = 0.35;
  node.minDecibels = -100;
  node.maxDecibels = -30;
  return node;
}

export function pageAudioFeed(audio: HTMLMediaElement, context?: AudioContext): PageAudioFeed {
  let nodes = wired.get(audio);
  if (!nodes) {
    const ctx = context ?? (sharedContext ??= new AudioContext());
    const source = ctx.createMediaElementSource(audio);
    const splitter = ctx.createChannelSplitter(2);
    nodes = { left: analyser(ctx), right: analyser(ctx) };
    source.connect(ctx.destination);
    source.connect(splitter);
    splitter.connect(nodes.left, 0);
    splitter.connect(nodes.right, 1);
    wired.set(audio, nodes);
    if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
  }
  const { left, right } = nodes;
  const bytesLeft = new Uint8Array(left.frequencyBinCount);
  const bytesRight = new Uint8Array(right.frequencyBinCount);
  const wavesLeft = new Float32Array(FFT_SIZE);
  const wavesRight = new Float32Array(FFT_SIZE);
  return {
    isPlaying: () => !audio.paused && !audio.ended,
    read(spectrum, scopeLeft, scopeRight) {
      left.getByteFrequencyData(bytesLeft);
      right.getByteFrequencyData(bytesRight);
      const bins = Math.min(spectrum.length, bytesLeft.length);
      for (let i = 0; i < bins; i += 1) spectrum[i] = Math.max(bytesLeft[i], bytesRight[i]);
      spectrum.fill(0, bins);
      left.getFloatTimeDomainData(wavesLeft);
      right.getFloatTimeDomainData(wavesRight);
      scopeLeft.set(wavesLeft.subarray(0, scopeLeft.length));
      scopeRight.set(wavesRight.subarray(0, scopeRight.length));
    },
  };
}

// Lets a page audio element feed the meter while it plays; answers the detach.
export function attachPageAudioToMeter(
  audio: HTMLMediaElement,
  meter: { setPageAudio(feed: PageAudioFeed | null): void; pageAudioChanged(): void },
): () => void {
  meter.setPageAudio(pageAudioFeed(audio));
  const changed = () => meter.pageAudioChanged();
  const events = ['play', 'playing', 'pause', 'ended', 'emptied'];
  for (const name of events) audio.addEventListener(name, changed);
  return () => {
    for (const name of events) audio.removeEventListener(name, changed);
    meter.setPageAudio(null);
  };
}
