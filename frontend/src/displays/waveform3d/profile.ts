// Shape data of the 3D waveform views: levels by the waveform level law,
// smoothed, and a depth profile from the spectrogram rows.
import { regionTintAt, type AiRegion, type AiRegionType } from '../waveform/aiRegions';
import { peakLevels } from '../waveform/levelLaw';

export const SHAPE_POINTS = 260;
export const SMOOTHING_WIDTH = 5;

// Centred moving average; the window shrinks at the edges.
export function movingAverage(values: readonly number[], width = SMOOTHING_WIDTH): number[] {
  const half = Math.floor(width / 2);
  return values.map((_, i) => {
    const from = Math.max(0, i - half);
    const to = Math.min(values.length - 1, i + half);
    let sum = 0;
    for (let k = from; k <= to; k += 1) sum += values[k];
    return sum / (to - from + 1);
  });
}

export function shapeProfile(peaks: readonly number[]): number[] {
  return movingAverage(peakLevels(peaks));
}

// Spectrogram rows (frequency bins, each a row of time columns) to `bands`
// band groups x `count` time positions, 0..1, row-major by band.
export function depthProfile(rows: readonly (readonly number[])[], count: number, bands: number): Float32Array | null {
  const height = rows.length;
  const width = rows[0]?.length ?? 0;
  if (height === 0 || width === 0 || count < 1 || bands < 1) return null;
  const out = new Float32Array(bands * count);
  let largest = 0;
  for (let b = 0; b < bands; b += 1) {
    const fromRow = Math.floor((b / bands) * height);
    const toRow = Math.max(fromRow + 1, Math.floor(((b + 1) / bands) * height));
    for (let i = 0; i < count; i += 1) {
      const column = count > 1 ? Math.round((i / (count - 1)) * (width - 1)) : 0;
      let sum = 0;
      for (let r = fromRow; r < toRow; r += 1) sum += rows[r]?.[column] ?? 0;
      const value = sum / (toRow - fromRow);
      out[b * count + i] = value;
      if (value > largest) largest = value;
    }
  }
  if (largest > 0) for (let k = 0; k < out.length; k += 1) out[k] /= largest;
  return out;
}

export type WholeResult = AiRegionType | null;

export const BASE_RGB: readonly [number, number, number] = [0.55, 1, 0.94];
const TINT_RGB: Record<AiRegionType, readonly [number, number, number]> = {
  remodel: [1, 0.37, 0.82],
  transmuta: [1, 0.69, 0.18],
};
export const HIGHLIGHT_WIDTH = 0.035;

// Colour at a ratio of the sample: region or whole-result tint, then the
// travelling highlight while the sample plays. Writes rgb into out[at..].
export function pointColour(
  ratio: number,
  progress: number,
  playing: boolean,
  regions: readonly AiRegion[] | undefined,
  whole: WholeResult,
  out: Float32Array,
  at: number,
): void {
  let [r, g, b] = BASE_RGB;
  const tint = regionTintAt(ratio, regions);
  const type = tint.type ?? whole;
  if (type) {
    const mix = tint.type ? tint.opacity : 0.85;
    const [tr, tg, tb] = TINT_RGB[type];
    r += (tr - r) * mix;
    g += (tg - g) * mix;
    b += (tb - b) * mix;
  }
  if (playing) {
    const distance = Math.abs(ratio - progress);
    if (distance < HIGHLIGHT_WIDTH) {
      const w = 1 - distance / HIGHLIGHT_WIDTH;
      r += (1.6 - r) * w;
      g += (1.6 - g) * w;
      b += (1.6 - b) * w;
    }
  }
  out[at] = r;
  out[at + 1] = g;
  out[at + 2] = b;
}
