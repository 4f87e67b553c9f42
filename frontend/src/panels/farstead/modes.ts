// The per-instance MIDI modes and envelope the MODES dialog edits and the
// plug-in receives with set_farstead_pitch_mode.
export interface FarsteadModesState {
  preserveDuration: boolean;
  polyphonic: boolean;
  cpuFriendlyMode: boolean;
  legato: boolean;
  portamentoMs: number;
  attackMs: number;
  decayMs: number;
  sustain: number;
  releaseMs: number;
}

export const DEFAULT_MODES: Readonly<FarsteadModesState> = Object.freeze({
  preserveDuration: false, polyphonic: true, cpuFriendlyMode: false, legato: false,
  portamentoMs: 0, attackMs: 1, decayMs: 0, sustain: 1, releaseMs: 5,
});

export const MODE_RANGES = {
  portamentoMs: [0, 1000], attackMs: [0, 5000], decayMs: [0, 10000], sustain: [0, 1], releaseMs: [0, 10000],
} as const;
type NumberKey = keyof typeof MODE_RANGES;
const NUMBER_KEYS = Object.keys(MODE_RANGES) as NumberKey[];

export const CPU_FRIENDLY_RELEASE_MS = 3;

export function normaliseModes(value: unknown): FarsteadModesState {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  const modes: FarsteadModesState = {
    ...DEFAULT_MODES,
    preserveDuration: v.preserveDuration === true,
    polyphonic: typeof v.polyphonic === 'boolean' ? v.polyphonic : true,
    cpuFriendlyMode: v.cpuFriendlyMode === true,
    legato: v.legato === true,
  };
  for (const key of NUMBER_KEYS) {
    const n = v[key];
    const [lo, hi] = MODE_RANGES[key];
    modes[key] = typeof n === 'number' && Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : DEFAULT_MODES[key];
  }
  return modes;
}

// What the dialog shows; the stored modes stay as chosen.
export function shownModes(modes: FarsteadModesState) {
  const cpuFriendly = modes.cpuFriendlyMode && modes.preserveDuration;
  const releaseLocked = cpuFriendly && !modes.legato;
  return {
    cpuFriendly,
    polyphonic: cpuFriendly ? false : modes.polyphonic,
    releaseLocked,
    releaseMs: releaseLocked ? CPU_FRIENDLY_RELEASE_MS : modes.releaseMs,
  };
}

export const pitchModeArgs = (farsteadId: string, modes: FarsteadModesState) => ({ farsteadId, ...modes });
