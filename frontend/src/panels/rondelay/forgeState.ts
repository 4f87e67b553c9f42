// The forge panel's state: what a workspace stores, with its defaults.
import type { AutomationPoint } from '../../controls/automation/automationParams';

export type RegionName = 'transient' | 'body' | 'tail' | 'overtone';
export const REGIONS: readonly RegionName[] = ['transient', 'body', 'tail', 'overtone'];

// The regions RONDELAY automates and the keys it automates in each.
export type AutomatedRegion = 'transient' | 'body' | 'tail';
export type CurveKey = 'pitch' | 'vol' | 'hpf' | 'lpf' | 'character' | 'width' | 'hpfRes' | 'lpfRes';
// Per region, per key; a missing or empty list is no automation.
export type AutomationCurves = Partial<Record<AutomatedRegion, Partial<Record<CurveKey, AutomationPoint[]>>>>;

export type MorphSpeed = 'fast' | 'slow';
export type RulerMode = 'beats' | 'ms';

// Every knob of every region; each region uses the keys listed in REGION_KEYS.
export interface RegionParams {
  mono: number;
  pitch: number;
  attack: number;
  vol: number;
  hpf: number;
  hpfOn: boolean;
  hpfRes: number;
  lpf: number;
  lpfOn: boolean;
  lpfRes: number;
  start: number;
  fadeIn: number;
  sat: number;
  width: number;
  dist: number;
  distMode: number;
  phaseInvert: boolean;
  resonance: number;
  fadeOut: number;
}
export type RegionParamKey = keyof RegionParams;

const FILTER_KEYS: RegionParamKey[] = ['hpf', 'hpfOn', 'hpfRes', 'lpf', 'lpfOn', 'lpfRes'];
export const REGION_KEYS: Record<RegionName, readonly RegionParamKey[]> = {
  transient: ['mono', 'pitch', 'attack', 'vol', ...FILTER_KEYS, 'start', 'fadeIn'],
  body: ['mono', 'pitch', 'vol', ...FILTER_KEYS, 'sat', 'start'],
  tail: ['mono', 'pitch', 'vol', ...FILTER_KEYS, 'width', 'dist', 'distMode', 'start'],
  overtone: ['mono', 'phaseInvert', 'pitch', 'vol', 'hpf', 'hpfOn', 'lpf', 'lpfOn', 'resonance', 'fadeIn', 'fadeOut'],
};

export function defaultRegionParams(region: RegionName): RegionParams {
  return {
    mono: 0, pitch: 0, attack: 0, vol: 100, hpf: 20, hpfOn: false, hpfRes: 0, lpf: 20000, lpfOn: false, lpfRes: 0,
    start: 0, fadeIn: 0, sat: 0, width: 0, dist: 0, distMode: 0, phaseInvert: false, resonance: 0,
    fadeOut: region === 'overtone' ? 22 : 0,
  };
}

// Knob ranges; START is a share of the source length and is clamped where
// the source is known.
export const PARAM_RANGES: Partial<Record<RegionParamKey, [number, number]>> = {
  mono: [0, 1], pitch: [-24, 24], attack: [-100, 100], vol: [0, 100], hpf: [20, 20000], hpfRes: [0, 100],
  lpf: [20, 20000], lpfRes: [0, 100], fadeIn: [0, 100], sat: [0, 100], width: [-100, 100], dist: [0, 100],
  distMode: [0, 2], resonance: [0, 100], fadeOut: [0, 100], start: [0, Number.MAX_SAFE_INTEGER],
};

// What a source answered for a loaded region.
export interface LoadedRegion {
  success?: boolean;
  artist?: string;
  category?: string;
  region?: string;
  name: string;
  sample_rate: number;
  frames: number;
  duration_ms: number;
  waveform: number[];
  source_file?: string;
  cache_uri?: string;
  url?: string;
  sample_id?: number | null;
}

export interface RegionSlot {
  assetId?: string;
  assetName?: string;
  loaded: LoadedRegion;
}

export interface RondelayPanelState {
  rulerMode: RulerMode;
  snareMode: boolean;
  driftleMode: boolean;
  masterFullLength: boolean;
  masterPitch: number;
  fadeOut: number;
  transientEnd: number;
  bodyEnd: number;
  transientMorphSpeed: MorphSpeed;
  tailMorphSpeed: MorphSpeed;
  transientEnabled: boolean;
  bodyEnabled: boolean;
  tailEnabled: boolean;
  overtoneEnabled: boolean;
  overtoneOffset: number;
  overtoneTrimStart: number;
  overtoneTrimEnd: number;
  variate: number;
  artists: Record<RegionName, string>;
  categories: Record<RegionName, string>;
  params: Record<RegionName, RegionParams>;
  mainLoop: boolean;
  automationCurves: AutomationCurves;
  regions: Record<RegionName, LoadedRegion | null>;
}

export const OVERTONE_BOX = 620;
export const MORPH_MS: Record<MorphSpeed, number> = { fast: 80, slow: 400 };

const perRegion = <T,>(make: (r: RegionName) => T): Record<RegionName, T> =>
  Object.fromEntries(REGIONS.map((r) => [r, make(r)])) as Record<RegionName, T>;
export { perRegion };

export function defaultForgeState(): RondelayPanelState {
  return {
    rulerMode: 'beats', snareMode: false, driftleMode: false, masterFullLength: false, masterPitch: 0, fadeOut: 0,
    transientEnd: 1000, bodyEnd: 1000, transientMorphSpeed: 'fast', tailMorphSpeed: 'fast',
    transientEnabled: false, bodyEnabled: false, tailEnabled: false, overtoneEnabled: false,
    overtoneOffset: 190, overtoneTrimStart: 0, overtoneTrimEnd: OVERTONE_BOX, variate: 50,
    artists: perRegion(() => 'INIT'), categories: perRegion(() => 'init'), params: perRegion(defaultRegionParams),
    mainLoop: true, automationCurves: {}, regions: perRegion(() => null),
  };
}

export const REGION_TITLES: Record<RegionName, [string, string]> = {
  transient: ['TRANSIENT', 'Attack & Punch'],
  body: ['BODY', 'Weight & Tone'],
  tail: ['TAIL', 'Decay & Ambience'],
  overtone: ['OVERTONE', 'Harmonics & Sheen'],
};

export const regionEnabledKey = (r: RegionName) => `${r}Enabled` as 'transientEnabled' | 'bodyEnabled' | 'tailEnabled' | 'overtoneEnabled';
