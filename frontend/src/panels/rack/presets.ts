// Rack presets: the file's text read defensively, the one-time move of the
// old page-storage list, and the save and delete rules.
import { overlayBaseSettings, type RackBaseSettings } from './baseSettings';
import { defaultRackChain, type RackModuleInstance } from '../../model/rackChain';
import { isRackModuleKind, RACK_MODULE_LIMIT } from './rackModules';

export const PRESET_NAME_LIMIT = 48;
export const LEGACY_PRESETS_KEY = 'tessarine-processing-rack-presets-v1';

export interface RackPreset {
  name: string;
  chain: RackModuleInstance[];
  baseSettings: Partial<RackBaseSettings>;
  instanceSettings: Record<string, Partial<RackBaseSettings>>;
  savedAt: number;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function readChain(value: unknown): RackModuleInstance[] {
  if (!Array.isArray(value)) return [];
  const chain: RackModuleInstance[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (!isRecord(entry) || !isRackModuleKind(entry.effect)) continue;
    const id = typeof entry.instanceId === 'string' && entry.instanceId ? entry.instanceId : `${entry.effect}-original`;
    if (seen.has(id)) continue;
    seen.add(id);
    chain.push({ instanceId: id, effect: entry.effect, duplicate: entry.duplicate === true });
  }
  return chain;
}

// One array element as a preset, or null when it is not one.
export function readPreset(value: unknown): RackPreset | null {
  if (!isRecord(value) || typeof value.name !== 'string') return null;
  const name = value.name.trim().slice(0, PRESET_NAME_LIMIT);
  if (!name) return null;
  const instanceSettings: Record<string, Partial<RackBaseSettings>> = {};
  if (isRecord(value.instanceSettings)) {
    for (const [id, s] of Object.entries(value.instanceSettings)) if (isRecord(s)) instanceSettings[id] = s as Partial<RackBaseSettings>;
  }
  return {
    name,
    chain: readChain(value.chain),
    baseSettings: isRecord(value.baseSettings) ? (value.baseSettings as Partial<RackBaseSettings>) : {},
    instanceSettings,
    savedAt: typeof value.savedAt === 'number' && Number.isFinite(value.savedAt) ? value.savedAt : 0,
  };
}

export type PresetParse = { ok: true; presets: RackPreset[]; extras: unknown[] } | { ok: false; error: string };

// A damaged file gives a message, never a broken list: elements that are
// not presets are kept aside and written back unchanged on the next save.
export function parsePresetsText(text: unknown): PresetParse {
  if (typeof text !== 'string') return { ok: false, error: 'The presets file holds no text' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { ok: false, error: `The presets file is not valid JSON: ${(error as Error).message}` };
  }
  return parsePresetsValue(value);
}

export function parsePresetsValue(value: unknown): PresetParse {
  if (!Array.isArray(value)) return { ok: false, error: 'The presets file must hold a list of presets' };
  const presets: RackPreset[] = [];
  const extras: unknown[] = [];
  for (const element of value) {
    const preset = readPreset(element);
    if (preset) presets.push(preset); else extras.push(element);
  }
  return { ok: true, presets, extras };
}

const byName = (a: RackPreset, b: RackPreset) => a.name.toLowerCase().localeCompare(b.name.toLowerCase());

// Replaces a preset of the same name (ignoring case) or adds it; sorted by name.
export function withPreset(list: readonly RackPreset[], preset: RackPreset): RackPreset[] {
  const name = preset.name.trim().slice(0, PRESET_NAME_LIMIT);
  const kept = list.filter((p) => p.name.toLowerCase() !== name.toLowerCase());
  return [...kept, { ...preset, name }].sort(byName);
}

export const withoutPreset = (list: readonly RackPreset[], name: string): RackPreset[] =>
  list.filter((p) => p.name.toLowerCase() !== name.toLowerCase());

export interface LoadedStructure {
  chain: RackModuleInstance[];
  base: RackBaseSettings;
  instanceSettings: Record<string, RackBaseSettings>;
}

// A preset's chain (its first 24 modules), base and duplicate settings over
// the defaults; null means the preset is empty and INIT applies.
export function structureFromPreset(preset: RackPreset): LoadedStructure | null {
  const chain = preset.chain.slice(0, RACK_MODULE_LIMIT);
  if (chain.length === 0) return null;
  const instanceSettings: Record<string, RackBaseSettings> = {};
  for (const m of chain) if (m.duplicate) instanceSettings[m.instanceId] = overlayBaseSettings(preset.instanceSettings[m.instanceId]);
  return { chain, base: overlayBaseSettings(preset.baseSettings), instanceSettings };
}

export function initStructure(): LoadedStructure {
  return { chain: defaultRackChain(), base: overlayBaseSettings(undefined), instanceSettings: {} };
}

export interface PresetStoreDeps {
  load: () => Promise<unknown>;
  save: (presetsJson: string) => Promise<unknown>;
  storage: Pick<Storage, 'getItem' | 'removeItem'> | null;
  log: (message: string, detail: string) => void;
}

// Start-up read. A null answer moves the old page-storage list into the
// file; the old key goes only after that save succeeded.
export async function loadPresets(deps: PresetStoreDeps): Promise<{ presets: RackPreset[]; extras: unknown[]; message: string | null }> {
  let answer: unknown;
  try {
    answer = await deps.load();
  } catch (error) {
    deps.log('Could not load processing-rack presets:', String(error));
    return { presets: [], extras: [], message: 'PRESETS UNREADABLE' };
  }
  if (answer !== null && answer !== undefined) {
    const parsed = parsePresetsText(answer);
    if (!parsed.ok) {
      deps.log('Could not load processing-rack presets:', parsed.error);
      return { presets: [], extras: [], message: 'PRESETS FILE DAMAGED' };
    }
    if (parsed.extras.length > 0) {
      deps.log('Could not load processing-rack presets:', `${parsed.extras.length} damaged entries left out`);
      return { presets: parsed.presets, extras: parsed.extras, message: 'SOME PRESETS DAMAGED' };
    }
    return { presets: parsed.presets, extras: [], message: null };
  }
  const legacy = deps.storage?.getItem(LEGACY_PRESETS_KEY);
  if (!legacy) return { presets: [], extras: [], message: null };
  let value: unknown;
  try {
    value = JSON.parse(legacy);
  } catch {
    return { presets: [], extras: [], message: null };
  }
  if (!Array.isArray(value)) return { presets: [], extras: [], message: null };
  const parsed = parsePresetsValue(value);
  const presets = parsed.ok ? parsed.presets : [];
  const extras = parsed.ok ? parsed.extras : [];
  try {
    await deps.save(legacy);
  } catch (error) {
    deps.log('Could not load processing-rack presets:', String(error));
    return { presets, extras, message: null };
  }
  deps.storage?.removeItem(LEGACY_PRESETS_KEY);
  return { presets, extras, message: null };
}
