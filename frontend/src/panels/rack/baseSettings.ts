// The rack's base settings of one sample: keys, defaults and the choices of
// the cycling buttons. The same object goes to the engine as it is.

export const HEAT_MODES = ['bleed', 'tube', 'warm', 'console', 'broken'] as const;
export const FILTER_MODES = ['CEPS', 'LP', 'HP', 'BP', 'N', 'RES'] as const;
export const LFO_SHAPES = ['SIN', 'TRI', 'SAW', 'SQR', 'RND'] as const;
export const LFO_TIMINGS = ['STR', 'DOT', 'TRI'] as const;
export const VEERIX_MODES = ['beat', 'synth', 'ambi'] as const;
export const END_FADE_LENGTHS = [50, 1000, 5000] as const;

export type HeatMode = (typeof HEAT_MODES)[number];
export type FilterMode = (typeof FILTER_MODES)[number];
export type LfoShape = (typeof LFO_SHAPES)[number];
export type LfoTiming = (typeof LFO_TIMINGS)[number];
export type VeerixMode = (typeof VEERIX_MODES)[number];

export interface RackBaseSettings {
  heatEnabled: boolean; heatMode: HeatMode; heatDrive: number; heatMix: number;
  deEssEnabled: boolean; filterMode: FilterMode;
  filterCepsShift: number; filterCepsWarp: number; filterCepsAmount: number;
  filterFreq: number; filterRes: number;
  filterLfo: number; filterLfoRate: number; filterDrive: number;
  filterLfoSync: boolean; filterLfoShape: LfoShape; filterLfoTiming: LfoTiming;
  filterEnvEnabled: boolean; filterEnvInvert: boolean;
  filterEnvDelay: number; filterEnvAttack: number; filterEnvDecay: number; filterEnvSustain: number;
  filterEnvAmount: number; filterEnvRelease: number;
  filterEnvTargetFreq: boolean; filterEnvTargetLfo: boolean; filterEnvTargetDrive: boolean;
  filterCepsEnvTargetAmount: boolean; filterCepsEnvTargetShift: boolean; filterCepsEnvTargetWarp: boolean;
  filterSootpanEnabled: boolean; filterAdvancedPage: number;
  transientEnabled: boolean; transientAttack: number; transientSustain: number;
  freqShiftEnabled: boolean; freqShiftMode: VeerixMode; pitchAdvancedOpen: boolean;
  freqShift: number; freqShiftMix: number; droneStretch: number; dronePitch: number;
  spectralDelayEnabled: boolean; spectralDelayTime: number; spectralDelayMix: number;
  spaceEnabled: boolean; spaceIrIndex: number; spaceSize: number; spaceWet: number;
  stereoEnabled: boolean; stereoWidthBelowCrossover: boolean; stereoMono: boolean; stereoWidth: number; stereoCrossover: number;
  endFadeMs: number;
}

export const DEFAULT_CROSSOVER_HZ = 500;

export function defaultBaseSettings(): RackBaseSettings {
  return {
    heatEnabled: false, heatMode: 'bleed', heatDrive: 25, heatMix: 50,
    deEssEnabled: false, filterMode: 'CEPS',
    filterCepsShift: 0, filterCepsWarp: 0, filterCepsAmount: 0,
    filterFreq: 50, filterRes: 20,
    filterLfo: 0, filterLfoRate: 75, filterDrive: 0,
    filterLfoSync: true, filterLfoShape: 'TRI', filterLfoTiming: 'DOT',
    filterEnvEnabled: false, filterEnvInvert: false,
    filterEnvDelay: 0, filterEnvAttack: 10, filterEnvDecay: 25, filterEnvSustain: 50, filterEnvAmount: 50, filterEnvRelease: 20,
    filterEnvTargetFreq: true, filterEnvTargetLfo: false, filterEnvTargetDrive: false,
    filterCepsEnvTargetAmount: true, filterCepsEnvTargetShift: false, filterCepsEnvTargetWarp: false,
    filterSootpanEnabled: false, filterAdvancedPage: 0,
    transientEnabled: false, transientAttack: 0, transientSustain: 0,
    freqShiftEnabled: false, freqShiftMode: 'beat', pitchAdvancedOpen: false,
    freqShift: 0, freqShiftMix: 9, droneStretch: 2, dronePitch: 0,
    spectralDelayEnabled: false, spectralDelayTime: 25, spectralDelayMix: 60,
    spaceEnabled: false, spaceIrIndex: 0, spaceSize: 70, spaceWet: 70,
    stereoEnabled: false, stereoWidthBelowCrossover: false, stereoMono: false, stereoWidth: 0, stereoCrossover: DEFAULT_CROSSOVER_HZ,
    endFadeMs: 50,
  };
}

const DEFAULTS = defaultBaseSettings();
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// The defaults overlaid by whatever stored keys have the default's type
// (numbers finite), so a damaged preset or workspace cannot put a text
// where a knob expects a number.
export function overlayBaseSettings(stored: unknown): RackBaseSettings {
  const result = defaultBaseSettings();
  if (!isRecord(stored)) return result;
  const target = result as unknown as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(DEFAULTS)) {
    const value = stored[key];
    if (typeof fallback === 'number' ? typeof value === 'number' && Number.isFinite(value) : typeof value === typeof fallback) {
      target[key] = value;
    }
  }
  return result;
}

// Every opening starts WIDTH's crossover at 500 Hz again; the other stored
// settings come back as they were.
export function baseSettingsOnOpen(stored: unknown): RackBaseSettings {
  return { ...overlayBaseSettings(stored), stereoCrossover: DEFAULT_CROSSOVER_HZ };
}
