// The ADSR drawing of the MODES dialog: times on a log scale per segment,
// handles placed from the modes and dragged back into them.
export const ENVELOPE_WIDTH = 880;
export const ENVELOPE_HEIGHT = 204;
export const LEVEL_TOP = 24;
export const LEVEL_BOTTOM = 168;
export const START_X = 20;
export const SEGMENT_UNITS = (840 * 120) / 424;
export const SUSTAIN_UNITS = (840 * 64) / 424;
export const ATTACK_MAX = 5000;
export const DECAY_MAX = 10000;
export const RELEASE_MAX = 10000;

export const timeUnits = (value: number, max: number): number =>
  (SEGMENT_UNITS * Math.log(1 + Math.max(0, value))) / Math.log(1 + max);

// A horizontal travel from the segment's start back to a time value.
export function timeFromUnits(units: number, max: number): number {
  const t = Math.min(1, Math.max(0, units / SEGMENT_UNITS));
  return Math.round(Math.exp(t * Math.log(1 + max)) - 1);
}

export const sustainY = (sustain: number): number => LEVEL_BOTTOM - sustain * (LEVEL_BOTTOM - LEVEL_TOP);
export const sustainFromY = (y: number): number =>
  Math.round(Math.min(1, Math.max(0, (LEVEL_BOTTOM - y) / (LEVEL_BOTTOM - LEVEL_TOP))) * 100) / 100;

export interface EnvelopeInput { attackMs: number; decayMs: number; sustain: number; releaseMs: number }

export interface EnvelopePoints {
  attack: { x: number; y: number };
  decay: { x: number; y: number };
  sustainEnd: { x: number; y: number };
  release: { x: number; y: number };
}

export function envelopePoints(e: EnvelopeInput): EnvelopePoints {
  const attackX = START_X + timeUnits(e.attackMs, ATTACK_MAX);
  const decayX = attackX + timeUnits(e.decayMs, DECAY_MAX);
  const y = sustainY(e.sustain);
  const sustainEndX = decayX + SUSTAIN_UNITS;
  return {
    attack: { x: attackX, y: LEVEL_TOP },
    decay: { x: decayX, y },
    sustainEnd: { x: sustainEndX, y },
    release: { x: sustainEndX + timeUnits(e.releaseMs, RELEASE_MAX), y: LEVEL_BOTTOM },
  };
}

export type EnvelopeHandle = 'attack' | 'decay' | 'sustain' | 'release';

// The change a drag to (x, y) makes; the decay and sustain handles set the
// sustain from the height.
export function dragChange(handle: EnvelopeHandle, x: number, y: number, e: EnvelopeInput): Partial<EnvelopeInput> {
  const p = envelopePoints(e);
  if (handle === 'attack') return { attackMs: timeFromUnits(x - START_X, ATTACK_MAX) };
  if (handle === 'decay') return { decayMs: timeFromUnits(x - p.attack.x, DECAY_MAX), sustain: sustainFromY(y) };
  if (handle === 'sustain') return { sustain: sustainFromY(y) };
  return { releaseMs: timeFromUnits(x - p.sustainEnd.x, RELEASE_MAX) };
}
