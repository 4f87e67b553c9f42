// The nine mix faders and the rules morph mode and locked sources put on them.
import { MIX_CATEGORIES, zeroMix, type Mix, type MixCategory } from '../../model/plexwellSettings';

export const CATEGORY_LABELS: Record<MixCategory, string> = {
  bass: 'BASS', kick: 'KICK', beat: 'BEAT', snare: 'SNARE', mid: 'MID', fx: 'FX', atmosphere: 'ATMOS', perc: 'PERC', foley: 'FOLEY',
};

const clampPercent = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0);

// In morph mode one category at a time: raising one above 0 zeroes the rest.
export function withFader(mix: Mix, category: MixCategory, value: number, morphEnabled: boolean): Mix {
  const level = clampPercent(value);
  if (morphEnabled && level > 0) return { ...zeroMix(), [category]: level };
  return { ...mix, [category]: level };
}

// BEAT is hidden while morph mode is on.
export function shownCategories(morphEnabled: boolean): MixCategory[] {
  return MIX_CATEGORIES.filter((c) => !(morphEnabled && c === 'beat'));
}

export function fadersLocked(sources: { A: unknown; B: unknown }): boolean {
  return sources.A !== null && sources.B !== null;
}
