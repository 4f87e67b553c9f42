// Reads a loaded workspace document: every optional value is taken only when
// present and of the right type or value set; everything else keeps the page
// as it is (or the stated default).
import { isCoreModule, type CoreModule } from '../state/coreModules';
import { TEMPO_MAX, TEMPO_MIN } from '../state/tempo';
import { SKINS, type Skin } from '../state/skins';
import { isMonthPackLabel } from '../model/monthPack';
import {
  CARVEX_FX_ORDERS, isMorphRate, MIX_CATEGORIES, type CarvexFxOrder, type PlexwellSettings, type Mix,
} from '../model/plexwellSettings';
import type { TraySample } from '../model/traySample';
import { SPECTRAL_GRID_DIVISIONS, type SpectralGridDivision } from './hooks';
import type { StemAssets, StoredTrayEntry } from './document';

export interface LoadedWorkspaceState {
  rondelay: Record<string, unknown> | null;
  skin?: Skin;
  activeCoreModule?: CoreModule;
  previewVolume?: number;
  bpm?: number;
  plexwell: Partial<PlexwellSettings>;
  manualMorphSourceAId: number | null;
  manualMorphSourceBId: number | null;
  samples: StoredTrayEntry[];
  processingBySample: Record<string, unknown>;
  processingAutomationBySample: Record<string, unknown>;
  rackStructureBySample: Record<string, unknown>;
  rackPresets: unknown[];
  trayPage: number;
  processingPreviewLoopEnabled?: boolean;
  showSpectralGrid?: boolean;
  spectralGridDivision?: SpectralGridDivision;
  farsteadConfigurations: unknown[];
  selectedFarsteadConfigurationId: string | null;
}

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const oneOf = <T extends string>(values: readonly T[], v: unknown): v is T =>
  typeof v === 'string' && (values as readonly string[]).includes(v);

function percent(v: unknown): number | undefined {
  return finite(v) ? clamp(v, 0, 100) : undefined;
}

function artist(v: unknown, monthLabel: string): string | undefined {
  if (typeof v !== 'string') return undefined;
  return isMonthPackLabel(v) ? monthLabel : v;
}

function mix(v: unknown): Mix | undefined {
  if (!isRecord(v)) return undefined;
  return Object.fromEntries(MIX_CATEGORIES.map((c) => [c, percent(v[c]) ?? 0])) as Mix;
}

function stemAssets(v: unknown): Record<string, StemAssets> {
  if (!isRecord(v)) return {};
  const out: Record<string, StemAssets> = {};
  for (const [layer, raw] of Object.entries(v)) {
    if (!isRecord(raw)) continue;
    const entry: StemAssets = {};
    for (const key of ['nativePathAssetId', 'nativePathName', 'pendingFileAssetId', 'pendingFileName'] as const) {
      if (typeof raw[key] === 'string') entry[key] = raw[key] as string;
    }
    out[layer] = entry;
  }
  return out;
}

// Tray entries need at least an id and a name; others are dropped.
function trayEntries(v: unknown): StoredTrayEntry[] {
  if (!Array.isArray(v)) return [];
  const out: StoredTrayEntry[] = [];
  for (const raw of v) {
    if (!isRecord(raw) || !isRecord(raw.sample)) continue;
    const sample = raw.sample as TraySample;
    if (!finite(sample.id) || typeof sample.name !== 'string') continue;
    const entry: StoredTrayEntry = { sample, stemAssets: stemAssets(raw.stemAssets) };
    if (typeof raw.assetId === 'string') entry.assetId = raw.assetId;
    if (typeof raw.assetName === 'string') entry.assetName = raw.assetName;
    out.push(entry);
  }
  return out;
}

const trayId = (v: unknown): number | null => (finite(v) ? v : null);
const record = (v: unknown): Record<string, unknown> => (isRecord(v) ? v : {});

export function parseWorkspaceState(stateJson: string): unknown {
  return JSON.parse(stateJson);
}

export function readWorkspaceDocument(doc: unknown, monthLabel: string): LoadedWorkspaceState {
  if (!isRecord(doc)) throw 'The saved workspace state is not a TESSARINE workspace document.';
  const d = doc;
  const plexwell: Partial<PlexwellSettings> = {};
  const put = <K extends keyof PlexwellSettings>(key: K, value: PlexwellSettings[K] | undefined) => {
    if (value !== undefined) plexwell[key] = value;
  };
  put('artistA', artist(d.artistA, monthLabel));
  put('artistB', artist(d.artistB, monthLabel));
  put('blend', percent(d.blend));
  put('morphEnabled', typeof d.morphEnabled === 'boolean' ? d.morphEnabled : undefined);
  put('morphStyle', oneOf(['wrench', 'smooth'] as const, d.morphStyle) ? d.morphStyle : undefined);
  put('morphRate', isMorphRate(d.morphRate) ? d.morphRate : undefined);
  put('mix', mix(d.mix));
  put('foleyType', oneOf(['clicky', 'washy'] as const, d.foleyType) ? d.foleyType : undefined);
  put('ombraEx', percent(d.ombraEx));
  put('riftMode', oneOf(['C', 'W'] as const, d.riftMode) ? d.riftMode : undefined);
  put('rift', percent(d.rift));
  put('carvexFxOrder', oneOf<CarvexFxOrder>(CARVEX_FX_ORDERS, d.carvexFxOrder) ? d.carvexFxOrder : undefined);

  const page = d.trayPage;
  return {
    rondelay: isRecord(d.rondelay) ? d.rondelay : null,
    skin: oneOf(SKINS, d.skin) ? d.skin : undefined,
    activeCoreModule: isCoreModule(d.activeCoreModule) ? d.activeCoreModule : undefined,
    previewVolume: finite(d.previewVolume) ? clamp(d.previewVolume, 0, 1) : undefined,
    bpm: finite(d.bpm) && d.bpm > 0 ? clamp(d.bpm, TEMPO_MIN, TEMPO_MAX) : undefined,
    plexwell,
    manualMorphSourceAId: trayId(d.manualMorphSourceAId),
    manualMorphSourceBId: trayId(d.manualMorphSourceBId),
    samples: trayEntries(d.samples),
    processingBySample: record(d.processingBySample),
    processingAutomationBySample: record(d.processingAutomationBySample),
    rackStructureBySample: record(d.rackStructureBySample),
    rackPresets: Array.isArray(d.rackPresets) ? d.rackPresets : [],
    trayPage: Number.isInteger(page) && (page as number) >= 0 ? (page as number) : 0,
    processingPreviewLoopEnabled: typeof d.processingPreviewLoopEnabled === 'boolean' ? d.processingPreviewLoopEnabled : undefined,
    showSpectralGrid: typeof d.showSpectralGrid === 'boolean' ? d.showSpectralGrid : undefined,
    spectralGridDivision: oneOf(SPECTRAL_GRID_DIVISIONS, d.spectralGridDivision) ? d.spectralGridDivision : undefined,
    farsteadConfigurations: Array.isArray(d.farsteadConfigurations) ? d.farsteadConfigurations : [],
    selectedFarsteadConfigurationId:
      typeof d.selectedFarsteadConfigurationId === 'string' ? d.selectedFarsteadConfigurationId : null,
  };
}
