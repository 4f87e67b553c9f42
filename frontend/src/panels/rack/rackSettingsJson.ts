// The settings text the engine's rack reads: the base settings with the
// tempo, the chain order and one entry per module in chain order.
import type { InstanceAutomation } from '../../controls/automation/automationParams';
import type { RackBaseSettings } from './baseSettings';
import type { RackModuleInstance } from '../../model/rackChain';

export interface RackJsonInput {
  base: RackBaseSettings;
  chain: readonly RackModuleInstance[];
  instanceSettings: Readonly<Record<string, unknown>>;
  automation: Readonly<InstanceAutomation>;
  bpm: number;
}

export function moduleSettings(input: RackJsonInput, module: RackModuleInstance): Record<string, unknown> {
  const own = module.duplicate ? input.instanceSettings[module.instanceId] : undefined;
  const settings = typeof own === 'object' && own !== null ? { ...input.base, ...(own as object) } : { ...input.base };
  return settings;
}

export function buildRackSettings(input: RackJsonInput): Record<string, unknown> {
  return {
    ...input.base,
    bpm: input.bpm,
    chainOrder: input.chain.map((m) => m.effect),
    rackModules: input.chain.map((m) => ({
      id: m.instanceId,
      effect: m.effect,
      settings: { ...moduleSettings(input, m), bpm: input.bpm, automation: input.automation[m.instanceId] ?? {} },
    })),
  };
}

export const buildRackSettingsJson = (input: RackJsonInput): string => JSON.stringify(buildRackSettings(input));

// A SPACE module rings on after the sample; only an enabled one counts.
export function chainHasEnabledSpace(input: Pick<RackJsonInput, 'base' | 'chain' | 'instanceSettings'>): boolean {
  return input.chain.some((m) => {
    if (m.effect !== 'space') return false;
    if (!m.duplicate) return input.base.spaceEnabled;
    const own = input.instanceSettings[m.instanceId] as Partial<RackBaseSettings> | undefined;
    return (own?.spaceEnabled ?? input.base.spaceEnabled) === true;
  });
}
