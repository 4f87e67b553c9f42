// Names the DRAVEL BRUTE panel gives its results.
import type { FiveDigitIds } from '../../model/trayNames';

export const DRAVEL_ARTIST = 'DRAVEL BRUTE';
export const MORPH_BLEND = 50;
export const MORPH_NAME = `DRAVEL_CQT_MORPH_${MORPH_BLEND}.wav`;

export type DravelKind = 'a' | 'b' | 'morph' | 'remodel';

export function mutantName(answerName: string): string {
  return answerName.replace(/_remodel/gi, '_MUTANT');
}

export function withWav(name: string): string {
  return /\.wav$/i.test(name) ? name : `${name}.wav`;
}

export function dravelTrayName(kind: DravelKind, ids: FiveDigitIds): string {
  return `TSSRN_Dravelbrute_${ids.next()}${kind === 'remodel' ? '_Remodel' : ''}.wav`;
}

export type RemodelLabel = 'MILD' | 'SUBTLE' | 'BALANCED' | 'BOLD' | 'WILD';

export function remodelAmountLabel(amount: number): RemodelLabel {
  if (amount <= 2) return 'MILD';
  if (amount <= 4) return 'SUBTLE';
  if (amount <= 6) return 'BALANCED';
  if (amount <= 8) return 'BOLD';
  return 'WILD';
}

// The two strands and rungs of one side's DNA over a 300 x 75 box.
export const DNA_WIDTH = 300;
export const DNA_HEIGHT = 75;

export interface DnaGeometry {
  upper: string;
  lower: string;
  rungs: Array<{ x: number; y1: number; y2: number; opacity: number }>;
}

export function dnaGeometry(dna: readonly number[]): DnaGeometry {
  const n = dna.length;
  if (n === 0) return { upper: '', lower: '', rungs: [] };
  const upper: string[] = [];
  const lower: string[] = [];
  const rungs: DnaGeometry['rungs'] = [];
  dna.forEach((raw, i) => {
    const v = Math.min(1, Math.max(0, Number.isFinite(raw) ? raw : 0));
    const x = n === 1 ? 0 : i / (n - 1);
    const px = x * DNA_WIDTH;
    const swing = Math.sin(8 * Math.PI * x) * (4 + 17 * v);
    const y1 = DNA_HEIGHT / 2 - swing;
    const y2 = DNA_HEIGHT / 2 + swing;
    upper.push(`${i === 0 ? 'M' : 'L'}${px.toFixed(2)} ${y1.toFixed(2)}`);
    lower.push(`${i === 0 ? 'M' : 'L'}${px.toFixed(2)} ${y2.toFixed(2)}`);
    if (i % 3 === 0) rungs.push({ x: px, y1, y2, opacity: 0.18 + 0.55 * v });
  });
  return { upper: upper.join(' '), lower: lower.join(' '), rungs };
}

// A waveform read as DNA: absolute values over their maximum.
export function dnaFromPeaks(peaks: readonly number[]): number[] {
  const abs = peaks.map((p) => (Number.isFinite(p) ? Math.abs(p) : 0));
  const max = Math.max(1e-9, ...abs);
  return abs.map((p) => p / max);
}

// The specimen's peaks over their 92nd percentile, clamped to 0.018..1 and
// spread over `count` points.
export function specimenLevels(peaks: readonly number[], count: number): number[] {
  const finite = peaks.map((p) => (Number.isFinite(p) ? Math.abs(p) : 0));
  if (finite.length === 0 || count < 1) return new Array(Math.max(0, count)).fill(0.018);
  const sorted = [...finite].sort((a, b) => a - b);
  const reference = sorted[Math.min(sorted.length - 1, Math.floor(0.92 * (sorted.length - 1)))] || 1e-9;
  return Array.from({ length: count }, (_, i) => {
    const at = count === 1 ? 0 : Math.round((i / (count - 1)) * (finite.length - 1));
    return Math.min(1, Math.max(0.018, finite[at] / reference));
  });
}
