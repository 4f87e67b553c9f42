// The forge panel in a workspace: capture stores every region's audio and
// answers the panel state; restore rebuilds the panel from such a state.
import { isMonthPackLabel, monthPackLabel } from '../../model/monthPack';
import type { RondelayWorkspaceHook } from '../../workspace/hooks';
import type { Forge } from './forge';
import {
  defaultForgeState, defaultRegionParams, perRegion, REGIONS, REGION_KEYS, type RondelayPanelState, type LoadedRegion,
  type RegionName, type RegionParams,
} from './forgeState';
import { isEngineId } from '../../native/sampleIds';
import { readCurves } from './automationCurves';

export const RONDELAY_STATE_VERSION = 1;

const upper = (r: RegionName) => r.toUpperCase();
const withWav = (name: string) => (/\.wav$/i.test(name) ? name : `${name}.wav`);

export async function captureForge(forge: Forge): Promise<{ state: Record<string, unknown>; assetIds: string[] }> {
  await forge.spanlink.end();
  const s = forge.state;
  const regions: Record<string, unknown> = {};
  const assetIds: string[] = [];
  for (const r of REGIONS) {
    const loaded = s.regions[r];
    if (!loaded) continue;
    const sampleId = forge.samples.id(r);
    if (sampleId === null) throw `RONDELAY ${r} cannot be saved because its native audio buffer is unavailable`;
    const assetName = withWav(loaded.name);
    const asset = await forge.deps.channel<{ assetId?: unknown }>('workspace_store_cached_audio', { sampleId, originalName: assetName });
    if (typeof asset?.assetId !== 'string') throw `RONDELAY ${upper(r)} audio could not be stored`;
    regions[r] = { assetId: asset.assetId, assetName, loaded };
    assetIds.push(asset.assetId);
  }
  const params = Object.fromEntries(REGIONS.map((r) =>
    [r, Object.fromEntries(REGION_KEYS[r].map((k) => [k, s.params[r][k]]))]));
  return {
    state: {
      version: RONDELAY_STATE_VERSION,
      rulerMode: s.rulerMode, snareMode: s.snareMode, driftleMode: false, masterFullLength: s.masterFullLength,
      masterPitch: s.masterPitch, fadeOut: s.fadeOut, transientEnd: s.transientEnd, bodyEnd: s.bodyEnd,
      transientMorphSpeed: s.transientMorphSpeed, tailMorphSpeed: s.tailMorphSpeed,
      transientEnabled: s.transientEnabled, bodyEnabled: s.bodyEnabled, tailEnabled: s.tailEnabled,
      overtoneEnabled: s.overtoneEnabled, overtoneOffset: s.overtoneOffset, overtoneTrimStart: s.overtoneTrimStart,
      overtoneTrimEnd: s.overtoneTrimEnd, variate: s.variate, artists: { ...s.artists }, categories: { ...s.categories },
      params, mainLoop: s.mainLoop, automationCurves: structuredClone(s.automationCurves), regions,
    },
    assetIds,
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function pick<T>(value: unknown, fallback: T, ok: (v: unknown) => boolean): T {
  return ok(value) ? (value as T) : fallback;
}

function readParams(region: RegionName, value: unknown): RegionParams {
  const out = defaultRegionParams(region);
  if (!isObject(value)) return out;
  for (const key of REGION_KEYS[region]) {
    const v = value[key];
    const d = out[key];
    if (typeof d === 'boolean' && typeof v === 'boolean') (out as unknown as Record<string, unknown>)[key] = v;
    if (typeof d === 'number' && finite(v)) (out as unknown as Record<string, unknown>)[key] = v;
  }
  return out;
}

// Every field of the right type, else its default.
export function readForgeState(value: Record<string, unknown>, now = new Date()): RondelayPanelState {
  const d = defaultForgeState();
  const bool = (k: keyof RondelayPanelState) => pick(value[k], d[k], (v) => typeof v === 'boolean');
  const num = (k: keyof RondelayPanelState) => pick(value[k], d[k], finite);
  const oneOf = <T extends string>(k: keyof RondelayPanelState, options: readonly T[]) =>
    pick(value[k], d[k], (v) => typeof v === 'string' && (options as readonly string[]).includes(v));
  const texts = (k: 'artists' | 'categories') => {
    const src = isObject(value[k]) ? value[k] as Record<string, unknown> : {};
    return perRegion((r) => {
      const t = src[r];
      if (typeof t !== 'string') return d[k][r];
      return k === 'artists' && isMonthPackLabel(t) ? monthPackLabel(now) : t;
    });
  };
  const params = isObject(value.params) ? value.params : {};
  return {
    rulerMode: oneOf('rulerMode', ['beats', 'ms'] as const) as RondelayPanelState['rulerMode'],
    snareMode: bool('snareMode') as boolean,
    driftleMode: false,
    masterFullLength: bool('masterFullLength') as boolean,
    masterPitch: Math.round(Math.min(24, Math.max(-24, num('masterPitch') as number))),
    fadeOut: num('fadeOut') as number,
    transientEnd: num('transientEnd') as number,
    bodyEnd: num('bodyEnd') as number,
    transientMorphSpeed: oneOf('transientMorphSpeed', ['fast', 'slow'] as const) as RondelayPanelState['transientMorphSpeed'],
    tailMorphSpeed: oneOf('tailMorphSpeed', ['fast', 'slow'] as const) as RondelayPanelState['tailMorphSpeed'],
    transientEnabled: bool('transientEnabled') as boolean,
    bodyEnabled: bool('bodyEnabled') as boolean,
    tailEnabled: bool('tailEnabled') as boolean,
    overtoneEnabled: bool('overtoneEnabled') as boolean,
    overtoneOffset: num('overtoneOffset') as number,
    overtoneTrimStart: num('overtoneTrimStart') as number,
    overtoneTrimEnd: num('overtoneTrimEnd') as number,
    variate: num('variate') as number,
    artists: texts('artists'),
    categories: texts('categories'),
    params: perRegion((r) => readParams(r, params[r])),
    mainLoop: value.mainLoop !== false,
    automationCurves: readCurves(value.automationCurves),
    regions: perRegion(() => null),
  };
}

function readLoaded(value: unknown): LoadedRegion | null {
  if (!isObject(value) || typeof value.name !== 'string') return null;
  return {
    ...(value as unknown as LoadedRegion),
    sample_rate: finite(value.sample_rate) ? value.sample_rate : 48000,
    frames: finite(value.frames) ? value.frames : 0,
    duration_ms: finite(value.duration_ms) ? value.duration_ms : 0,
    waveform: Array.isArray(value.waveform) ? value.waveform.map((x) => (finite(x) ? x : 0)) : [],
  };
}

export async function restoreForge(forge: Forge, value: Record<string, unknown> | null): Promise<void> {
  await forge.reset();
  if (value === null) return;
  const state = readForgeState(value);
  const stored = isObject(value.regions) ? value.regions : {};
  const restored: Array<[RegionName, number]> = [];
  try {
    for (const r of REGIONS) {
      const entry = stored[r];
      if (!isObject(entry) || typeof entry.assetId !== 'string') continue;
      const loaded = readLoaded(entry.loaded);
      if (!loaded) continue;
      const asset = await forge.deps.channel<{ nativeCacheId?: unknown; nativePath?: unknown }>('workspace_restore_asset', {
        assetId: entry.assetId, originalName: typeof entry.assetName === 'string' ? entry.assetName : withWav(loaded.name),
        cacheInEngine: true,
      });
      if (!isEngineId(asset?.nativeCacheId)) throw `RONDELAY ${r} workspace audio could not be restored to the native engine`;
      await forge.samples.replace(r, asset.nativeCacheId);
      restored.push([r, asset.nativeCacheId]);
      const path = typeof asset.nativePath === 'string' ? asset.nativePath : undefined;
      state.regions[r] = { ...loaded, url: path, source_file: path };
    }
  } catch (error) {
    await forge.samples.releaseAll();
    throw error;
  }
  forge.replaceState(state);
  for (const [r, id] of restored) void forge.audition.detect(r, id, r === 'overtone' ? 0 : state.params[r].start);
}

export function forgeWorkspaceHook(forge: Forge, restoreRouting: (id: string | null) => Promise<void>): RondelayWorkspaceHook {
  return {
    capture: () => captureForge(forge),
    restore: (state) => restoreForge(forge, state),
    restoreRouting,
  };
}
