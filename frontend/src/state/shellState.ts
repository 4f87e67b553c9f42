import { createOneShot } from '../polling/timers';
import { DEFAULT_CORE_MODULE, MODULE_SWAP_MS, type CoreModule } from './coreModules';
import type { ViewMode } from './layout';
import { readSkin, readViewMode, writeSkin, writeViewMode } from './preferences';
import type { Skin } from './skins';
import { Store } from './store';

export const DEFAULT_STATUS = 'READY';
export const DEFAULT_BPM = 172;
export const UNTITLED = 'UNTITLED';

// A paid call's answer tells only the balance; the full read tells all three.
export interface NativeTokenBalance { balance: number; free_balance?: number; paid_balance?: number }
export interface NativeSpaceImpulseResponse { file: string; name: string }
export interface FarsteadInfo {
  farsteadId: string; persistentId: string; sampleName: string; slot: number; displayName: string;
  connected: boolean; lastSeenMsAgo: number; ownerId: string | null;
}
export interface WorkspaceSummary { id: string; name: string; createdAt: number; updatedAt: number; assetCount: number }
export interface WorkspaceStorageStats { workspaceCount: number; assetCount: number; storedAssetBytes: number }

export interface ShellState {
  activeModule: CoreModule;
  moduleSwapping: boolean;
  skin: Skin;
  viewMode: ViewMode;
  previewVolume: number;
  bpm: number;
  status: string;
  busy: boolean;
  workspace: { id: string | null; name: string };
  tokenBalance: { value: NativeTokenBalance | null; loading: boolean };
  impulseResponses: NativeSpaceImpulseResponse[];
  carvexRendering: boolean;
  farsteads: FarsteadInfo[];
  // The tempo follows a plug-in instance; tempo fields are disabled.
  tempoSynced: boolean;
  workspaces: WorkspaceSummary[];
  storage: WorkspaceStorageStats | null;
}

export function initialShellState(): ShellState {
  return {
    activeModule: DEFAULT_CORE_MODULE,
    moduleSwapping: false,
    skin: readSkin(),
    viewMode: readViewMode(),
    previewVolume: 1,
    bpm: DEFAULT_BPM,
    status: DEFAULT_STATUS,
    busy: false,
    workspace: { id: null, name: UNTITLED },
    tokenBalance: { value: null, loading: false },
    impulseResponses: [],
    carvexRendering: false,
    farsteads: [],
    tempoSynced: false,
    workspaces: [],
    storage: null,
  };
}

// The shell's state and the small rules that change it.
export class Shell {
  readonly store: Store<ShellState>;
  private readonly swapEnd = createOneShot();
  private skinChoices = 0;

  constructor(state: ShellState = initialShellState()) {
    this.store = new Store(state);
  }

  get state(): ShellState {
    return this.store.get();
  }

  setStatus = (status: string): void => this.store.set({ status });

  // Choosing the shown module starts the swap animation; the panels stay mounted.
  chooseModule = (module: CoreModule): void => {
    if (module === this.state.activeModule) return;
    this.store.set({ activeModule: module, moduleSwapping: true });
    this.swapEnd.schedule(() => this.store.set({ moduleSwapping: false }), MODULE_SWAP_MS);
  };

  setSkin = (skin: Skin): void => {
    this.skinChoices += 1;
    this.store.set({ skin });
    writeSkin(skin);
  };

  // Changes with every skin set: a restore that began before the producer
  // chose a skin leaves that choice on.
  skinMark = (): number => this.skinChoices;

  setViewMode = (viewMode: ViewMode): void => {
    this.store.set({ viewMode });
    writeViewMode(viewMode);
  };

  setPreviewVolume = (value: number): void => {
    if (!Number.isFinite(value)) return;
    this.store.set({ previewVolume: Math.round(Math.min(1, Math.max(0, value)) * 100) / 100 });
  };

  // What commands receive: the preview volume times 100.
  previewVolumePercent = (): number => Math.round(this.state.previewVolume * 100);

  setBpm = (bpm: number): void => {
    if (Number.isFinite(bpm) && bpm > 0) this.store.set({ bpm });
  };

  setWorkspace = (id: string | null, name: string): void => this.store.set({ workspace: { id, name } });
}

export const shell = new Shell();
