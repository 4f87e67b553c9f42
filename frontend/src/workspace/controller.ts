// Save, load and delete of workspaces, storage statistics and cache
// emptying. One operation at a time: the busy flag refuses the others.
import type { CommandChannel } from '../native/commandChannel';
import { errorText } from '../native/invoke';
import type { SampleIdRegistry } from '../native/sampleIds';
import { monthPackLabel } from '../model/monthPack';
import { isRestrictedSample } from '../model/restrictedArtists';
import { PROCESSING_OWNER, TRAY_HOLDER, TRAY_OWNER_PREFIX, type TraySample } from '../model/traySample';
import type { Alert, Confirm } from '../state/dialogs';
import type { FarsteadInfo, Shell, WorkspaceStorageStats, WorkspaceSummary } from '../state/shellState';
import { UNTITLED } from '../state/shellState';
import { buildWorkspaceDocument, workspaceAssetIds } from './document';
import { MANUAL_SOURCE_HOLDER, type MorphSide, type WorkspaceProviders } from './hooks';
import { parseWorkspaceState, readWorkspaceDocument } from './readDocument';
import { restoreTraySamples, storeTraySamples } from './trayAssets';

export const RONDELAY_NOT_READY = 'RONDELAY workspace state is not ready yet';
export const WORKSPACE_NAME_MAX = 80;

interface WorkspaceDocument { id: string; name: string; stateJson: string; assetIds: string[] }
interface RondelayCloneResult { nativeCacheId: number }

export interface WorkspaceDeps {
  channel: CommandChannel;
  shell: Shell;
  providers: () => WorkspaceProviders;
  sampleIds: SampleIdRegistry;
  alert: Alert;
  confirm: Confirm;
  now?: () => number;
  monthLabel?: () => string;
}

const megabytes = (bytes: number) => (bytes / 1_048_576).toFixed(1);
export const formatMegabytes = megabytes;

// SAVE WORKSPACE saves at once under the current name; the first save and
// SAVE WORKSPACE AS ask for one.
export function saveNeedsName(asNew: boolean, workspaceId: string | null): boolean {
  return asNew || workspaceId === null;
}

export class WorkspaceController {
  private readonly now: () => number;
  private readonly monthLabel: () => string;

  constructor(private readonly deps: WorkspaceDeps) {
    this.now = deps.now ?? Date.now;
    this.monthLabel = deps.monthLabel ?? (() => monthPackLabel());
  }

  private get shell() {
    return this.deps.shell;
  }

  // Runs `work` with the busy flag, or answers false when another runs.
  private async exclusive(work: () => Promise<void>): Promise<boolean> {
    if (this.shell.state.busy) return false;
    this.shell.store.set({ busy: true });
    try {
      await work();
    } finally {
      this.shell.store.set({ busy: false });
    }
    return true;
  }

  private async fetchList(): Promise<WorkspaceSummary[]> {
    const list = await this.deps.channel<WorkspaceSummary[]>('workspace_list');
    this.shell.store.set({ workspaces: list });
    return list;
  }

  private async fetchStats(): Promise<WorkspaceStorageStats> {
    const stats = await this.deps.channel<WorkspaceStorageStats>('workspace_storage_stats');
    this.shell.store.set({ storage: stats });
    return stats;
  }

  // The list and statistics after a change; the change itself succeeded.
  private async refreshAfterChange(): Promise<void> {
    await this.fetchList().catch((e) => console.error('Could not list workspaces:', errorText(e)));
    await this.fetchStats().catch((e) => console.error('Could not read workspace storage:', errorText(e)));
  }

  listWorkspaces(): Promise<boolean> {
    return this.exclusive(async () => {
      try {
        await this.fetchList();
      } catch (error) {
        this.deps.alert(`Could not list workspaces:\n\n${errorText(error)}`);
        throw error;
      }
    }).catch(() => false);
  }

  readStorage(): Promise<boolean> {
    return this.exclusive(async () => {
      try {
        await this.fetchStats();
      } catch (error) {
        this.deps.alert(`Could not read workspace storage:\n\n${errorText(error)}`);
        throw error;
      }
    }).catch(() => false);
  }

  async save(rawName: string, asNew: boolean): Promise<boolean> {
    const name = rawName.trim().slice(0, WORKSPACE_NAME_MAX);
    if (!name) return false;
    let saved = false;
    await this.exclusive(async () => {
      this.shell.setStatus('SAVING WORKSPACE...');
      try {
        const { channel } = this.deps;
        const providers = this.deps.providers();
        const rondelay = providers.rondelay;
        if (!rondelay) throw RONDELAY_NOT_READY;
        const samples = await storeTraySamples(channel, providers.tray.samples());
        const captured = await rondelay.capture();
        await providers.farstead.captureFromLiveInstances();
        const state = this.shell.state;
        const sources = providers.plexwell.manualSourceTrayIds();
        const document = buildWorkspaceDocument({
          farsteadConfigurations: providers.farstead.configurations(),
          selectedFarsteadConfigurationId: providers.farstead.selectedConfigurationId(),
          savedAt: this.now(),
          skin: state.skin,
          activeCoreModule: state.activeModule,
          previewVolume: state.previewVolume,
          bpm: state.bpm,
          rondelay: captured.state,
          plexwell: providers.plexwell.capture(),
          manualMorphSourceAId: sources.A,
          manualMorphSourceBId: sources.B,
          samples,
          rack: providers.rack.capture(),
          trayPage: providers.tray.page(),
        });
        const summary = await channel<WorkspaceSummary>('workspace_save', {
          workspaceId: asNew ? null : state.workspace.id,
          name,
          stateJson: JSON.stringify(document),
          assetIds: workspaceAssetIds(samples, captured.assetIds),
        });
        this.shell.setWorkspace(summary.id, summary.name);
        await this.refreshAfterChange();
        this.shell.setStatus(`WORKSPACE SAVED — ${summary.name}`);
        saved = true;
      } catch (error) {
        this.shell.setStatus('WORKSPACE SAVE FAILED');
        this.deps.alert(`Workspace save failed:\n\n${errorText(error)}`);
      }
    });
    return saved;
  }

  async load(workspaceId: string): Promise<boolean> {
    let loaded = false;
    await this.exclusive(async () => {
      this.shell.setStatus('LOADING WORKSPACE...');
      // The skin menu stays open during a load; a skin chosen meanwhile is newer than the workspace's.
      const skinMark = this.shell.skinMark();
      const cached: number[] = [];
      let placed = false;
      try {
        const { channel } = this.deps;
        const providers = this.deps.providers();
        const rondelay = providers.rondelay;
        if (!rondelay) throw RONDELAY_NOT_READY;
        await providers.tray.fullStop();
        this.shell.setStatus('LOADING WORKSPACE...');

        const document = await channel<WorkspaceDocument>('workspace_load', { workspaceId });
        const state = readWorkspaceDocument(parseWorkspaceState(document.stateJson), this.monthLabel());

        await this.quietPlugins(providers);

        const samples = await restoreTraySamples(channel, state.samples, (id) => {
          this.deps.sampleIds.hold(id, TRAY_HOLDER);
          cached.push(id);
        });
        await rondelay.restore(state.rondelay);

        if (state.skin && this.shell.skinMark() === skinMark) this.shell.setSkin(state.skin);
        if (state.activeCoreModule) this.shell.chooseModule(state.activeCoreModule);
        if (state.previewVolume !== undefined) this.shell.setPreviewVolume(state.previewVolume);
        if (state.bpm !== undefined) this.shell.setBpm(state.bpm);
        providers.plexwell.apply(state.plexwell);

        await this.relockManualSources(providers, samples, state.manualMorphSourceAId, state.manualMorphSourceBId);

        providers.tray.replace(samples, state.trayPage);
        placed = true;
        providers.rack.restore({
          processingBySample: state.processingBySample,
          processingAutomationBySample: state.processingAutomationBySample,
          rackStructureBySample: state.rackStructureBySample,
          rackPresets: state.rackPresets,
          processingPreviewLoopEnabled: state.processingPreviewLoopEnabled,
          showSpectralGrid: state.showSpectralGrid,
          spectralGridDivision: state.spectralGridDivision,
        });
        const selected = state.farsteadConfigurations.some(
          (c) => (c as { id?: unknown })?.id === state.selectedFarsteadConfigurationId,
        ) ? state.selectedFarsteadConfigurationId : null;
        providers.farstead.restore(state.farsteadConfigurations, selected);

        this.shell.setWorkspace(document.id, document.name);
        this.shell.setStatus(`WORKSPACE LOADED — ${document.name}`);
        loaded = true;
      } catch (error) {
        // Engine samples restored for a tray that never took them go again.
        if (!placed) for (const id of cached) void this.deps.sampleIds.release(id, TRAY_HOLDER);
        this.shell.setStatus('WORKSPACE LOAD FAILED');
        this.deps.alert(`Workspace load failed:\n\n${errorText(error)}`);
      }
    });
    return loaded;
  }

  // Plug-in state goes quiet before anything is rebuilt, and every instance
  // the tray or the processing card owned is let go.
  private async quietPlugins(providers: WorkspaceProviders): Promise<void> {
    const { channel } = this.deps;
    await providers.farstead.quiet();
    await providers.rondelay?.restoreRouting(null);
    await providers.rack.switchOffLiveRoute();
    const instances = await channel<FarsteadInfo[]>('list_farsteads');
    for (const instance of instances) {
      const owner = instance.ownerId ?? '';
      if (!owner.startsWith(TRAY_OWNER_PREFIX) && owner !== PROCESSING_OWNER) continue;
      await channel('unbind_farstead', { farsteadId: instance.farsteadId, ownerId: owner }).catch((error) => {
        console.warn('Could not unbind FARSTEAD instance:', errorText(error));
      });
    }
    providers.tray.clearRouting();
  }

  private async relockManualSources(
    providers: WorkspaceProviders,
    samples: TraySample[],
    aId: number | null,
    bId: number | null,
  ): Promise<void> {
    await providers.plexwell.releaseManualSources();
    const sides: Array<[MorphSide, number | null]> = [['A', aId], ['B', bId]];
    for (const [side, trayId] of sides) {
      const sample = samples.find((s) => s.id === trayId);
      if (!sample || typeof sample.native_cache_id !== 'number') continue;
      const clone = await this.deps.channel<RondelayCloneResult>('clone_cached_audio_for_rondelay', {
        sampleId: sample.native_cache_id, trimStartMs: 0, fadeInMs: 0,
      });
      this.deps.sampleIds.hold(clone.nativeCacheId, MANUAL_SOURCE_HOLDER(side));
      providers.plexwell.lockManualSource(side, {
        traySampleId: sample.id, name: sample.name, nativeCacheId: clone.nativeCacheId,
        restricted: isRestrictedSample(sample),
      });
    }
  }

  async remove(summary: Pick<WorkspaceSummary, 'id' | 'name'>): Promise<boolean> {
    if (this.shell.state.busy) return false;
    const yes = await this.deps.confirm({
      title: `Delete workspace "${summary.name}"?`,
      message: 'Its audio is removed from storage only when no other saved workspace uses it.',
      confirmLabel: 'DELETE',
    });
    if (!yes) return false;
    let removed = false;
    await this.exclusive(async () => {
      try {
        await this.deps.channel('workspace_delete', { workspaceId: summary.id });
        if (this.shell.state.workspace.id === summary.id) this.shell.setWorkspace(null, UNTITLED);
        await this.refreshAfterChange();
        this.shell.setStatus(`WORKSPACE DELETED — ${summary.name}`);
        removed = true;
      } catch (error) {
        this.deps.alert(`Workspace delete failed:\n\n${errorText(error)}`);
      }
    });
    return removed;
  }

  async emptyCache(): Promise<boolean> {
    if (this.shell.state.busy) return false;
    const yes = await this.deps.confirm({
      title: "Empty TESSARINE's disposable cache?",
      message:
        'Saved workspaces and their audio stay. An open workspace that uses restored runtime files should be reloaded afterwards.',
      confirmLabel: 'EMPTY CACHE',
    });
    if (!yes) return false;
    let emptied = false;
    await this.exclusive(async () => {
      try {
        const result = await this.deps.channel<{ libraryCacheBytesReclaimed: number }>('empty_desktop_cache');
        await this.fetchStats().catch((e) => console.error('Could not read workspace storage:', errorText(e)));
        this.shell.setStatus(`CACHE EMPTIED — ${megabytes(result.libraryCacheBytesReclaimed ?? 0)} MB RECLAIMED`);
        emptied = true;
      } catch (error) {
        this.deps.alert(`Could not empty cache:\n\n${errorText(error)}`);
      }
    });
    return emptied;
  }
}
