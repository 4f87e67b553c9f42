// The PLEXWELL panel's saved settings, their defaults and value sets.

export const MIX_CATEGORIES = ['bass', 'kick', 'beat', 'snare', 'mid', 'fx', 'atmosphere', 'perc', 'foley'] as const;
export type MixCategory = (typeof MIX_CATEGORIES)[number];
export type Mix = Record<MixCategory, number>;

export const MORPH_RATES = [
  'bar', '1/2', '1/4', '1/8', '1/16', 'bart', '1/2t', '1/4t', '1/8t', '1/16t', 'bard', '1/2d', '1/4d', '1/8d', '1/16d',
] as const;
export type MorphRate = (typeof MORPH_RATES)[number];

export type MorphStyle = 'wrench' | 'smooth';
export type FoleyType = 'clicky' | 'washy';
export type RiftMode = 'C' | 'W';
export type CarvexFxOrder = 'ombra-vrenn' | 'vrenn-ombra';
export const CARVEX_FX_ORDERS: readonly CarvexFxOrder[] = ['ombra-vrenn', 'vrenn-ombra'];

export interface PlexwellSettings {
  artistA: string;
  artistB: string;
  blend: number;
  morphEnabled: boolean;
  morphStyle: MorphStyle;
  morphRate: MorphRate;
  mix: Mix;
  foleyType: FoleyType;
  ombraEx: number;
  riftMode: RiftMode;
  rift: number;
  carvexFxOrder: CarvexFxOrder;
}

export function zeroMix(): Mix {
  return Object.fromEntries(MIX_CATEGORIES.map((c) => [c, 0])) as Mix;
}

export function defaultPlexwellSettings(): PlexwellSettings {
  return {
    artistA: '', artistB: '', blend: 50, morphEnabled: false, morphStyle: 'wrench', morphRate: '1/2', mix: zeroMix(),
    foleyType: 'clicky', ombraEx: 0, riftMode: 'C', rift: 0, carvexFxOrder: 'vrenn-ombra',
  };
}

export const isMorphRate = (value: unknown): value is MorphRate =>
  typeof value === 'string' && (MORPH_RATES as readonly string[]).includes(value);
