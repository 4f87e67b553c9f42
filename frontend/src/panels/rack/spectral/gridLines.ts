// The tempo grid over the spectrogram: one line per step of the division,
// labelled in bars and beats.
import type { SpectralGridDivision } from '../../../model/spectralGrid';

export interface GridLine { seconds: number; label: string; strong: boolean }

const BEATS: Record<SpectralGridDivision, number> = { bar: 4, '1/2': 2, '1/4': 1, '1/8': 0.5 };
const STRONG_EVERY: Record<SpectralGridDivision, number> = { bar: 1, '1/2': 2, '1/4': 4, '1/8': 8 };

function label(division: SpectralGridDivision, i: number): string {
  if (division === 'bar') return String(i + 1);
  if (division === '1/2') return i % 2 === 0 ? String(i / 2 + 1) : `${Math.floor(i / 2) + 1}.3`;
  if (division === '1/4') return i % 4 === 0 ? String(i / 4 + 1) : `${Math.floor(i / 4) + 1}.${(i % 4) + 1}`;
  return `${Math.floor(i / 8) + 1}.${(i % 8) + 1}`;
}

export function gridLines(durationSeconds: number, bpm: number, division: SpectralGridDivision): GridLine[] {
  if (!(durationSeconds > 0) || !(bpm > 0)) return [];
  const step = (60 / bpm) * BEATS[division];
  const count = Math.floor(durationSeconds / step + 1e-9);
  const lines: GridLine[] = [];
  for (let i = 0; i <= count && i <= 4096; i += 1) {
    lines.push({ seconds: i * step, label: label(division, i), strong: i % STRONG_EVERY[division] === 0 });
  }
  return lines;
}

export const SPECTRO_TEMPO = { min: 60, max: 220, step: 0.001 } as const;
