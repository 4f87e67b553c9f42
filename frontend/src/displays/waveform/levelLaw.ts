// Waveform level law shared by the bar strip and the 3D views: peaks are
// measured against the 92nd percentile and shown on a 60 dB scale.

export function peakReference(peaks: ArrayLike<number>): number {
  const n = peaks.length;
  const sorted = Array.from(peaks).sort((a, b) => a - b);
  const value = sorted[Math.floor(n * 0.92)];
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : 1;
}

export function peakLevel(peak: number, reference: number): number {
  const t = Math.min(1, Math.abs(peak) / Math.max(reference, Number.MIN_VALUE));
  if (!(t > 0.001)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(t) + 60) / 60));
}

export function peakLevels(peaks: ArrayLike<number>): number[] {
  const reference = peakReference(peaks);
  return Array.from(peaks, (p) => peakLevel(p, reference));
}

export const barMaxHeight = (large: boolean) => (large ? 48 : 24);

export function barHeight(level: number, large: boolean): number {
  const max = barMaxHeight(large);
  return Math.min(max, Math.max(3, level * max));
}

export function barCount(large: boolean, override?: number): number {
  if (override !== undefined && Number.isInteger(override) && override > 0) return override;
  return large ? 260 : 36;
}

export const placeholderBarCount = (large: boolean) => (large ? 96 : 36);
export const PLACEHOLDER_BAR_HEIGHT = 4;
