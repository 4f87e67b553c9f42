// What the workspace flows ask of the panels. Each panel registers its
// provider once mounted; until then a small in-memory stand-in answers, so
// save and load still round-trip what the page has. The tray and the rack
// card are always there: the shell hands their page providers over at start.
import { sampleIds as pageSampleIds, type SampleIdRegistry } from '../native/sampleIds';
import { defaultRackChain, INIT_PRESET } from '../model/rackChain';
import { defaultPlexwellSettings, type PlexwellSettings } from '../model/plexwellSettings';
import type { TraySample } from '../model/traySample';
import type { SpectralGridDivision } from '../model/spectralGrid';

export interface RondelayWorkspaceHook {
  // Stores the panel's region audio itself and answers the asset ids it used.
  capture(): Promise<{ state: Record<string, unknown>; assetIds: string[] }>;
  // null rebuilds the panel with its defaults.
  restore(state: Record<string, unknown> | null): Promise<void>;
  // null drops the panel's live plug-in route.
  restoreRouting(farsteadId: string | null): Promise<void>;
}

export interface TrayProvider {
  samples(): TraySample[];
  page(): number;
  replace(samples: TraySample[], page: number): void;
  clearRouting(): void;
  // Silence everything the page plays.
  fullStop(): Promise<void>;
}

export { SPECTRAL_GRID_DIVISIONS, type SpectralGridDivision } from '../model/spectralGrid';

export interface RackCapture {
  processingBySample: Record<string, unknown>;
  processingAutomationBySample: Record<string, unknown>;
  rackStructureBySample: Record<string, unknown>;
  effectChain: unknown[];
  effectInstanceSettings: Record<string, unknown>;
  selectedRackPreset: string;
  rackPresets: unknown[];
  processingPreviewLoopEnabled: boolean;
  showSpectralGrid: boolean;
  spectralGridDivision: SpectralGridDivision;
}

export interface RackRestore {
  processingBySample: Record<string, unknown>;
  processingAutomationBySample: Record<string, unknown>;
  rackStructureBySample: Record<string, unknown>;
  rackPresets: unknown[];
  processingPreviewLoopEnabled?: boolean;
  showSpectralGrid?: boolean;
  spectralGridDivision?: SpectralGridDivision;
}

export interface RackProvider {
  // The open rack's structure is stored under its sample before capture.
  capture(): RackCapture;
  // Replaces the maps; the open rack goes back to the default chain and "INIT".
  restore(state: RackRestore): void;
  // Switches a DAW LIVE route off and waits for a pending switch-off.
  switchOffLiveRoute(): Promise<void>;
}

export interface FarsteadRoutingProvider {
  configurations(): unknown[];
  selectedConfigurationId(): string | null;
  // Refreshes the configurations from the live instances.
  captureFromLiveInstances(): Promise<void>;
  // Advances the generation, drops pending restores and awaits a running one.
  quiet(): Promise<void>;
  restore(configurations: unknown[], selectedId: string | null): void;
  openModesDialog?: () => void;
}

export type MorphSide = 'A' | 'B';
export interface ManualMorphSource { traySampleId: number; name: string; nativeCacheId: number; restricted: boolean }

export interface PlexwellProvider {
  capture(): PlexwellSettings;
  apply(settings: Partial<PlexwellSettings>): void;
  manualSourceTrayIds(): { A: number | null; B: number | null };
  // Unloads both private source copies and clears the sides.
  releaseManualSources(): Promise<void>;
  lockManualSource(side: MorphSide, source: ManualMorphSource): void;
  // The shell's CARVEX button while RONDELAY is not shown.
  startRender(): void;
  // Set on the page's stand-in while the panel is not mounted.
  standIn?: boolean;
}

export interface WorkspaceProviders {
  rondelay: RondelayWorkspaceHook | null;
  tray: TrayProvider;
  rack: RackProvider;
  farstead: FarsteadRoutingProvider;
  plexwell: PlexwellProvider;
}

const clone = <T,>(value: T): T => structuredClone(value);

// A tray that only keeps what it was given, until the page's tray is handed over.
export function memoryTray(): TrayProvider {
  let kept: TraySample[] = [];
  let shownPage = 0;
  return {
    samples: () => kept,
    page: () => shownPage,
    replace(samples, page) {
      kept = samples;
      shownPage = page;
    },
    clearRouting() {},
    async fullStop() {},
  };
}

// A rack that only keeps what it was given, for flows tested without the card.
export function memoryRack(): RackProvider {
  let kept: RackRestore = { processingBySample: {}, processingAutomationBySample: {}, rackStructureBySample: {}, rackPresets: [] };
  return {
    capture: () => ({
      processingBySample: clone(kept.processingBySample),
      processingAutomationBySample: clone(kept.processingAutomationBySample),
      rackStructureBySample: clone(kept.rackStructureBySample),
      effectChain: defaultRackChain(),
      effectInstanceSettings: {},
      selectedRackPreset: INIT_PRESET,
      rackPresets: clone(kept.rackPresets),
      processingPreviewLoopEnabled: kept.processingPreviewLoopEnabled ?? true,
      showSpectralGrid: kept.showSpectralGrid ?? false,
      spectralGridDivision: kept.spectralGridDivision ?? '1/4',
    }),
    restore(state) {
      kept = { ...kept, ...clone(state) };
    },
    async switchOffLiveRoute() {},
  };
}

export function memoryFarstead(): FarsteadRoutingProvider {
  let configurations: unknown[] = [];
  let selected: string | null = null;
  return {
    configurations: () => configurations,
    selectedConfigurationId: () => selected,
    async captureFromLiveInstances() {},
    async quiet() {},
    restore(next, selectedId) {
      configurations = clone(next);
      selected = selectedId;
    },
  };
}

export const MANUAL_SOURCE_HOLDER = (side: MorphSide) => `plexwell-manual-${side}`;

export function memoryPlexwell(sampleIds: SampleIdRegistry = pageSampleIds, onRender: () => void = () => {}): PlexwellProvider {
  let settings = defaultPlexwellSettings();
  const sources: Record<MorphSide, ManualMorphSource | null> = { A: null, B: null };
  return {
    capture: () => clone(settings),
    apply(change) {
      settings = { ...settings, ...clone(change) };
    },
    manualSourceTrayIds: () => ({ A: sources.A?.traySampleId ?? null, B: sources.B?.traySampleId ?? null }),
    async releaseManualSources() {
      for (const side of ['A', 'B'] as const) {
        const source = sources[side];
        sources[side] = null;
        if (source) await sampleIds.release(source.nativeCacheId, MANUAL_SOURCE_HOLDER(side));
      }
    },
    lockManualSource(side, source) {
      sources[side] = source;
    },
    startRender: onRender,
    standIn: true,
  };
}

export type PageProviders = Pick<WorkspaceProviders, 'tray' | 'rack'>;

let pageProviders: PageProviders = { tray: memoryTray(), rack: memoryRack() };

export function defaultProviders(): WorkspaceProviders {
  return { rondelay: null, ...pageProviders, farstead: memoryFarstead(), plexwell: memoryPlexwell() };
}

const registered: WorkspaceProviders = defaultProviders();

// The shell hands over the page's own tray and rack; a provider a panel
// registered in their place stays until it is unregistered.
export function installPageProviders(page: PageProviders): void {
  if (registered.tray === pageProviders.tray) registered.tray = page.tray;
  if (registered.rack === pageProviders.rack) registered.rack = page.rack;
  pageProviders = page;
}

export function workspaceProviders(): WorkspaceProviders {
  return registered;
}

// A panel registers what it provides; the returned function puts the
// stand-ins back (for unmount).
export function registerWorkspaceProvider<K extends keyof WorkspaceProviders>(
  kind: K,
  provider: NonNullable<WorkspaceProviders[K]>,
): () => void {
  registered[kind] = provider;
  return () => {
    if (registered[kind] === provider) registered[kind] = defaultProviders()[kind];
  };
}
