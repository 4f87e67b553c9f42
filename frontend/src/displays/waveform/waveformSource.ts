// Where waveform peaks come from: the native reader for a native path, or
// the page's own decoding for a page URL.
import { invoke } from '../../native/invoke';
import { decodeUrlChannel0, type DecodedAudio } from '../pageAudioDecode';

export const PREVIEW_SECONDS = 3;

export interface WaveformInput {
  nativePath?: string | null;
  url?: string | null;
  points: number;
  previewOnly: boolean;
  includeSpectrogram?: boolean;
}

export interface WaveformData {
  peaks: number[];
  durationMs: number;
  spectrogram: number[][] | null;
}

export interface WaveformSourceDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  decode: (url: string) => Promise<DecodedAudio>;
}

// File path (or URL) to duration in ms, filled by every read, so later
// previews know their length.
export const waveformDurations = new Map<string, number>();

// Mean absolute value of n equal blocks of floor(length / n) samples (at least 1).
export function blockMeans(samples: Float32Array, n: number): number[] {
  const block = Math.max(1, Math.floor(samples.length / n));
  const out = new Array<number>(n).fill(0);
  for (let i = 0; i < n; i += 1) {
    const from = i * block;
    const to = Math.min(samples.length, from + block);
    let sum = 0;
    for (let s = from; s < to; s += 1) sum += Math.abs(samples[s]);
    out[i] = to > from ? sum / (to - from) : 0;
  }
  return out;
}

interface NativeWaveform {
  peaks?: unknown;
  duration_ms?: unknown;
  spectrogram?: unknown;
}

function numbers(value: unknown): number[] {
  return Array.isArray(value) ? value.map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)) : [];
}

export async function readWaveform(input: WaveformInput, deps: WaveformSourceDeps = defaultSourceDeps): Promise<WaveformData> {
  if (input.nativePath) {
    const answer = await deps.invoke<NativeWaveform>('read_desktop_waveform', {
      inputPath: input.nativePath,
      points: input.points,
      previewSeconds: input.previewOnly ? PREVIEW_SECONDS : null,
      includeSpectrogram: input.includeSpectrogram === true,
    });
    const durationMs = typeof answer?.duration_ms === 'number' ? answer.duration_ms : 0;
    waveformDurations.set(input.nativePath, durationMs);
    const spectrogram = Array.isArray(answer?.spectrogram) ? answer.spectrogram.map(numbers) : null;
    return { peaks: numbers(answer?.peaks), durationMs, spectrogram };
  }
  if (input.url) {
    const decoded = await deps.decode(input.url);
    const durationMs = (decoded.channel0.length / decoded.sampleRate) * 1000;
    waveformDurations.set(input.url, durationMs);
    const samples = input.previewOnly
      ? decoded.channel0.subarray(0, Math.floor(PREVIEW_SECONDS * decoded.sampleRate))
      : decoded.channel0;
    return { peaks: blockMeans(samples, input.points), durationMs, spectrogram: null };
  }
  throw 'The sample has neither a native path nor a page URL';
}

export const defaultSourceDeps: WaveformSourceDeps = { invoke, decode: decodeUrlChannel0 };
