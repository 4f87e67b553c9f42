import { defaultRackChain, RACK_MODULE_KINDS, type RackModuleInstance, type RackModuleKind } from '../../model/rackChain';

export { defaultRackChain, RACK_MODULE_KINDS, type RackModuleInstance, type RackModuleKind };

export const RACK_MODULE_LIMIT = 24;
export const RACK_LIMIT_STATUS = 'RACK LIMIT: 24 MODULES';

export const MODULE_TITLES: Record<RackModuleKind, { title: string; subtitle: string }> = {
  heat: { title: 'HEAT', subtitle: 'SATURATOR' },
  deess: { title: 'SIEVRA', subtitle: 'MULTI FILTER' },
  transient: { title: 'EDGE', subtitle: 'TRANSIENT CHISEL' },
  freqshift: { title: 'VEERIX', subtitle: 'ADVANCED RE-PITCHING' },
  spectraldelay: { title: 'STYLUS', subtitle: 'DRIFTING NOISE' },
  space: { title: 'SPACE', subtitle: 'HD CONVOLUTION' },
  stereo: { title: 'WIDTH', subtitle: 'IMAGER' },
};

export const isRackModuleKind = (value: unknown): value is RackModuleKind =>
  typeof value === 'string' && (RACK_MODULE_KINDS as readonly string[]).includes(value);

let duplicateCounter = 0;
export function duplicateId(kind: RackModuleKind, now: number = Date.now()): string {
  duplicateCounter += 1;
  return `${kind}-copy-${now}-${duplicateCounter}`;
}

export type DuplicateResult =
  | { ok: true; chain: RackModuleInstance[]; instanceSettings: Record<string, unknown>; copy: RackModuleInstance }
  | { ok: false; status: typeof RACK_LIMIT_STATUS };

// The copy goes right after its source with the source's current settings.
export function duplicateModule(
  chain: readonly RackModuleInstance[],
  instanceSettings: Readonly<Record<string, unknown>>,
  base: unknown,
  sourceId: string,
  newId: (kind: RackModuleKind) => string = (kind) => duplicateId(kind),
): DuplicateResult | null {
  if (chain.length >= RACK_MODULE_LIMIT) return { ok: false, status: RACK_LIMIT_STATUS };
  const index = chain.findIndex((m) => m.instanceId === sourceId);
  if (index < 0) return null;
  const source = chain[index];
  const copy: RackModuleInstance = { instanceId: newId(source.effect), effect: source.effect, duplicate: true };
  const settings = source.duplicate ? instanceSettings[source.instanceId] ?? base : base;
  const next = [...chain];
  next.splice(index + 1, 0, copy);
  return { ok: true, chain: next, instanceSettings: { ...instanceSettings, [copy.instanceId]: structuredClone(settings) }, copy };
}

export function removeDuplicate(
  chain: readonly RackModuleInstance[],
  instanceSettings: Readonly<Record<string, unknown>>,
  id: string,
): { chain: RackModuleInstance[]; instanceSettings: Record<string, unknown> } {
  const target = chain.find((m) => m.instanceId === id);
  if (!target?.duplicate) return { chain: [...chain], instanceSettings: { ...instanceSettings } };
  const rest = { ...instanceSettings };
  delete rest[id];
  return { chain: chain.filter((m) => m.instanceId !== id), instanceSettings: rest };
}

// The module whose horizontal centre is nearest to the pointer.
export function nearestModuleIndex(centres: readonly number[], pointerX: number): number {
  let best = 0;
  for (let i = 1; i < centres.length; i += 1) {
    if (Math.abs(centres[i] - pointerX) < Math.abs(centres[best] - pointerX)) best = i;
  }
  return best;
}

export function moveModule(chain: readonly RackModuleInstance[], id: string, targetIndex: number): RackModuleInstance[] {
  const from = chain.findIndex((m) => m.instanceId === id);
  if (from < 0 || targetIndex < 0 || targetIndex >= chain.length) return [...chain];
  const next = [...chain];
  const [moved] = next.splice(from, 1);
  next.splice(targetIndex, 0, moved);
  return next;
}

export function signalFlowText(chain: readonly RackModuleInstance[]): string {
  return `SIGNAL FLOW: ${chain.map((m) => MODULE_TITLES[m.effect].title).join(' → ')}`;
}
