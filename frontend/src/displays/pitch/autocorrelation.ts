// Pitch of page-only audio (no native path): autocorrelation of the first
// 0.6 s of channel 0, decimated by 4, over 40..1200 Hz.
export const PITCH_WINDOW_SECONDS = 0.6;
export const DECIMATION = 4;

// Answers hertz, or null when no lag correlates positively.
export function autocorrelationPitch(channel0: Float32Array, sampleRate: number): number | null {
  if (!(sampleRate > 0)) return null;
  const frames = Math.min(channel0.length, Math.floor(PITCH_WINDOW_SECONDS * sampleRate));
  const signal = new Float32Array(Math.ceil(frames / DECIMATION));
  for (let i = 0, j = 0; i < frames; i += DECIMATION, j += 1) signal[j] = channel0[i];
  const rate = sampleRate / DECIMATION;
  const minLag = Math.max(1, Math.floor(rate / 1200));
  const maxLag = Math.floor(rate / 40);
  let bestLag = 0;
  let bestSum = 0;
  for (let lag = minLag; lag <= maxLag; lag += 1) {
    let sum = 0;
    for (let i = 0; i + lag < signal.length; i += 1) sum += signal[i] * signal[i + lag];
    if (sum > bestSum) {
      bestSum = sum;
      bestLag = lag;
    }
  }
  return bestLag > 0 ? rate / bestLag : null;
}
