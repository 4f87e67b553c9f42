// The page's own workspace document: built with its keys in a fixed order,
// stored opaquely by the back end.
import type { CoreModule } from '../state/coreModules';
import type { Skin } from '../state/skins';
import type { PlexwellSettings } from '../model/plexwellSettings';
import type { TraySample } from '../model/traySample';
import type { RackCapture } from './hooks';

export const WORKSPACE_DOCUMENT_VERSION = 3;

export interface StemAssets {
  nativePathAssetId?: string;
  nativePathName?: string;
  pendingFileAssetId?: string;
  pendingFileName?: string;
}

export interface StoredTrayEntry {
  sample: TraySample;
  assetId?: string;
  assetName?: string;
  stemAssets: Record<string, StemAssets>;
}

export interface WorkspaceDocumentParts {
  farsteadConfigurations: unknown[];
  selectedFarsteadConfigurationId: string | null;
  savedAt: number;
  skin: Skin;
  activeCoreModule: CoreModule;
  previewVolume: number;
  bpm: number;
  rondelay: Record<string, unknown>;
  plexwell: PlexwellSettings;
  manualMorphSourceAId: number | null;
  manualMorphSourceBId: number | null;
  samples: StoredTrayEntry[];
  rack: RackCapture;
  trayPage: number;
}

export function buildWorkspaceDocument(p: WorkspaceDocumentParts) {
  const { plexwell: x, rack: r } = p;
  return {
    version: WORKSPACE_DOCUMENT_VERSION,
    farsteadConfigurations: p.farsteadConfigurations,
    selectedFarsteadConfigurationId: p.selectedFarsteadConfigurationId,
    savedAt: p.savedAt,
    skin: p.skin,
    activeCoreModule: p.activeCoreModule,
    previewVolume: p.previewVolume,
    bpm: p.bpm,
    rondelay: p.rondelay,
    artistA: x.artistA,
    artistB: x.artistB,
    blend: x.blend,
    morphEnabled: x.morphEnabled,
    morphStyle: x.morphStyle,
    morphRate: x.morphRate,
    manualMorphSourceAId: p.manualMorphSourceAId,
    manualMorphSourceBId: p.manualMorphSourceBId,
    mix: x.mix,
    foleyType: x.foleyType,
    ombraEx: x.ombraEx,
    riftMode: x.riftMode,
    rift: x.rift,
    carvexFxOrder: x.carvexFxOrder,
    samples: p.samples,
    processingBySample: r.processingBySample,
    processingAutomationBySample: r.processingAutomationBySample,
    rackStructureBySample: r.rackStructureBySample,
    effectChain: r.effectChain,
    effectInstanceSettings: r.effectInstanceSettings,
    selectedRackPreset: r.selectedRackPreset,
    rackPresets: r.rackPresets,
    trayPage: p.trayPage,
    processingPreviewLoopEnabled: r.processingPreviewLoopEnabled,
    showSpectralGrid: r.showSpectralGrid,
    spectralGridDivision: r.spectralGridDivision,
  };
}

export type WorkspaceStateDocument = ReturnType<typeof buildWorkspaceDocument>;

// Every asset the workspace refers to, once each, in first-seen order.
export function workspaceAssetIds(samples: StoredTrayEntry[], rondelayAssetIds: string[]): string[] {
  const ids = new Set<string>();
  for (const entry of samples) {
    if (entry.assetId) ids.add(entry.assetId);
    for (const stem of Object.values(entry.stemAssets)) {
      if (stem.nativePathAssetId) ids.add(stem.nativePathAssetId);
      if (stem.pendingFileAssetId) ids.add(stem.pendingFileAssetId);
    }
  }
  for (const id of rondelayAssetIds) ids.add(id);
  return [...ids];
}

// The tray record as it is stored: no paths or engine ids, which mean
// nothing after a restart.
export function storableTraySample(sample: TraySample): TraySample {
  const { native_path: _path, native_cache_id: _id, ...rest } = structuredClone(sample);
  if (rest.stems) {
    rest.stems = Object.fromEntries(
      Object.entries(rest.stems).map(([layer, stem]) => {
        const { nativePath: _p, pendingFile: _f, ...kept } = stem;
        return [layer, kept];
      }),
    );
  }
  return rest;
}
