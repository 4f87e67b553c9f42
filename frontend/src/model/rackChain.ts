// The processing rack's module kinds in default-chain order; each default
// instance is "<kind>-original" and not a duplicate.
export const RACK_MODULE_KINDS = ['heat', 'deess', 'transient', 'freqshift', 'spectraldelay', 'space', 'stereo'] as const;
export type RackModuleKind = (typeof RACK_MODULE_KINDS)[number];

export interface RackModuleInstance { instanceId: string; effect: RackModuleKind; duplicate: boolean }

export function defaultRackChain(): RackModuleInstance[] {
  return RACK_MODULE_KINDS.map((effect) => ({ instanceId: `${effect}-original`, effect, duplicate: false }));
}

export const INIT_PRESET = 'INIT';
