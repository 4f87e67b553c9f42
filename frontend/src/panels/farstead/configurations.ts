// The MODES configurations: discovery of instances, mode senders, RELINK,
// capture into and restore from workspaces, and the restore worker that
// re-applies saved modes and routes when instances come back.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { Store } from '../../state/store';
import type { FarsteadInfo } from '../../state/shellState';
import type { RondelayWorkspaceHook } from '../../workspace/hooks';
import {
  adoptingConfiguration, readModesState, readSavedConfigurations, routeFromOwner, slotFor,
  type FarsteadConfiguration, type PendingRestore, type SavedRoute,
} from './configurationRecords';
import { normaliseModes, pitchModeArgs, type FarsteadModesState } from './modes';
import { cleanSampleName, readFarsteadList } from '../../routing/names';
import { trayOwner } from './trayRouting';

export const SETTINGS_ERROR = 'FARSTEAD SETTINGS ERROR — RETRY IN MODES';
export const RESTORE_ERROR = 'FARSTEAD RESTORE ERROR — RETRY IN MODES';
export const REBUILD_NOTICE = 'REBUILD FARSTEAD TO ENABLE INSTANCE SETTINGS';

export interface ConfigurationsState {
  configurations: FarsteadConfiguration[];
  selectedId: string | null;
  pending: Record<string, PendingRestore>;
  failed: string[];
}

export interface RestorePorts {
  trayExists(trayId: number): boolean;
  routeTray(trayId: number, farsteadId: string): Promise<boolean>;
  rondelay(): RondelayWorkspaceHook | null;
  cardShows(trayId: number): boolean;
  openCard(trayId: number): void;
  startLive(farsteadId: string): Promise<boolean>;
  liveInstance(): string | null;
}

export interface ConfigurationsDeps {
  channel: CommandChannel;
  instances(): FarsteadInfo[];
  processingSampleOf(farsteadId: string): number | undefined;
  restore: RestorePorts;
  workspaceBusy(): boolean;
  setStatus(status: string): void;
  log(message: string, detail: string): void;
}

class Stale extends Error {}

export class FarsteadConfigurations {
  readonly store = new Store<ConfigurationsState>({ configurations: [], selectedId: null, pending: {}, failed: [] });
  private generation = 0;
  private querying = new Set<string>();
  private pendingModes = new Map<string, FarsteadModesState>();
  private senders = new Map<string, Promise<void>>();
  private pass: Promise<void> | null = null;

  constructor(private readonly deps: ConfigurationsDeps) {}

  get state(): ConfigurationsState {
    return this.store.get();
  }

  private configuration(id: string): FarsteadConfiguration | undefined {
    return this.state.configurations.find((c) => c.id === id);
  }

  private linkedTo(farsteadId: string): FarsteadConfiguration | undefined {
    return this.state.configurations.find((c) => c.farsteadId === farsteadId);
  }

  private update(id: string, change: Partial<FarsteadConfiguration>): void {
    this.store.set((s) => ({ configurations: s.configurations.map((c) => (c.id === id ? { ...c, ...change } : c)) }));
  }

  private setPending(id: string, pending: PendingRestore | null): void {
    this.store.set((s) => {
      const next = { ...s.pending };
      if (pending) next[id] = pending;
      else delete next[id];
      return { pending: next };
    });
  }

  private setFailed(id: string, failed: boolean): void {
    this.store.set((s) => ({ failed: failed ? [...new Set([...s.failed, id])] : s.failed.filter((f) => f !== id) }));
  }

  select(id: string): void {
    if (this.configuration(id)) this.store.set({ selectedId: id });
  }

  // ---- discovery

  discover(list: FarsteadInfo[] = this.deps.instances()): Promise<void> {
    const listed = new Map(list.map((f) => [f.farsteadId, f]));
    this.store.set((s) => ({
      configurations: s.configurations.map((c) => {
        if (c.farsteadId === null) return c;
        const instance = listed.get(c.farsteadId);
        if (!instance) return { ...c, farsteadId: null };
        if (s.pending[c.id]) return c;
        return {
          ...c,
          route: routeFromOwner(instance.ownerId, this.deps.processingSampleOf(instance.farsteadId), c.route),
          sampleName: cleanSampleName(instance.sampleName),
        };
      }),
    }));
    const queries = list
      .filter((f) => !this.linkedTo(f.farsteadId) && !this.querying.has(f.farsteadId))
      .map((f) => this.query(f));
    return Promise.all(queries).then(() => {});
  }

  private async query(instance: FarsteadInfo, route?: SavedRoute): Promise<void> {
    const generation = this.generation;
    const farsteadId = instance.farsteadId;
    this.querying.add(farsteadId);
    try {
      const answer = readModesState(await this.deps.channel<unknown>('get_farstead_state', { farsteadId }));
      const list = this.deps.instances();
      const current = list.find((f) => f.farsteadId === farsteadId);
      if (generation !== this.generation || !current || this.linkedTo(farsteadId)) return;
      const persistentId = answer.persistentId ?? (current.persistentId || null);
      const adopted = adoptingConfiguration(persistentId, this.state.configurations, list);
      if (adopted) {
        const restoring = Boolean(this.state.pending[adopted.id]);
        this.update(adopted.id, restoring
          ? { farsteadId, persistentId }
          : { farsteadId, persistentId, modes: answer.modes, sampleName: answer.sampleName });
        void this.runRestores();
        return;
      }
      const configurations = this.state.configurations;
      let id = farsteadId;
      for (let n = 2; configurations.some((c) => c.id === id); n += 1) id = `${farsteadId}-${n}`;
      const made: FarsteadConfiguration = {
        id, persistentId, farsteadId, slot: slotFor(current.slot, configurations), sampleName: answer.sampleName,
        modes: answer.modes,
        route: route !== undefined ? route : routeFromOwner(current.ownerId, this.deps.processingSampleOf(farsteadId), null),
      };
      this.store.set((s) => ({ configurations: [...s.configurations, made], selectedId: s.selectedId ?? made.id }));
    } catch (error) {
      if (generation !== this.generation) return;
      this.deps.log('Could not read FARSTEAD settings:', errorText(error));
      this.deps.setStatus(REBUILD_NOTICE);
    } finally {
      this.querying.delete(farsteadId);
    }
  }

  // ---- modes

  setModes(id: string, change: Partial<FarsteadModesState>): void {
    const configuration = this.configuration(id);
    if (!configuration) return;
    const modes = normaliseModes({ ...configuration.modes, ...change });
    this.update(id, { modes });
    if (configuration.farsteadId === null) {
      const pending = this.state.pending[id];
      this.setPending(id, { modes: true, route: pending ? pending.route : null });
      return;
    }
    this.pendingModes.set(configuration.farsteadId, modes);
    this.startSender(configuration.farsteadId);
  }

  private startSender(farsteadId: string): Promise<void> {
    const running = this.senders.get(farsteadId);
    if (running) return running;
    const generation = this.generation;
    const job = (async () => {
      while (generation === this.generation) {
        const modes = this.pendingModes.get(farsteadId);
        if (!modes) return;
        this.pendingModes.delete(farsteadId);
        try {
          await this.deps.channel('set_farstead_pitch_mode', pitchModeArgs(farsteadId, modes));
        } catch (error) {
          if (generation !== this.generation) return;
          if (!this.pendingModes.has(farsteadId)) this.pendingModes.set(farsteadId, modes);
          const configuration = this.linkedTo(farsteadId);
          if (configuration) {
            const pending = this.state.pending[configuration.id];
            this.setPending(configuration.id, { modes: true, route: pending ? pending.route : null });
            this.setFailed(configuration.id, true);
          }
          this.deps.log('Could not send FARSTEAD modes:', errorText(error));
          this.deps.setStatus(SETTINGS_ERROR);
          return;
        }
      }
    })().finally(() => this.senders.delete(farsteadId));
    this.senders.set(farsteadId, job);
    return job;
  }

  private flushModes(farsteadId: string): Promise<void> {
    return this.pendingModes.has(farsteadId) ? this.startSender(farsteadId) : (this.senders.get(farsteadId) ?? Promise.resolve());
  }

  // DAW LIVE sends the modes of the configuration linked to its instance.
  async sendLinkedModes(farsteadId: string): Promise<void> {
    const configuration = this.linkedTo(farsteadId);
    if (configuration) await this.deps.channel('set_farstead_pitch_mode', pitchModeArgs(farsteadId, configuration.modes));
  }

  // ---- RELINK

  relink(id: string, farsteadId: string): void {
    const configuration = this.configuration(id);
    const instance = this.deps.instances().find((f) => f.farsteadId === farsteadId);
    if (!configuration || !instance) return;
    this.store.set((s) => ({
      configurations: s.configurations
        .filter((c) => c.id === id || c.farsteadId !== farsteadId || c.route !== null || Boolean(s.pending[c.id]))
        .map((c) => {
          if (c.id === id) {
            return {
              ...c, farsteadId, persistentId: instance.persistentId || null,
              sampleName: c.route ? c.sampleName : cleanSampleName(instance.sampleName),
            };
          }
          return c.farsteadId === farsteadId ? { ...c, farsteadId: null } : c;
        }),
      pending: { ...s.pending, [id]: { modes: true, route: configuration.route } },
      failed: s.failed.filter((f) => f !== id),
    }));
    if (!this.configuration(this.state.selectedId ?? '')) this.store.set({ selectedId: id });
    void this.runRestores();
  }

  retry(id: string): void {
    this.setFailed(id, false);
    void this.discover().then(() => this.runRestores());
  }

  // ---- workspaces

  configurationsForSave(): FarsteadConfiguration[] {
    return structuredClone(this.state.configurations);
  }

  async capture(): Promise<void> {
    const generation = this.generation;
    const list = readFarsteadList(await this.deps.channel<unknown>('list_farsteads'));
    if (generation !== this.generation) return;
    await Promise.all(list.filter((f) => !this.linkedTo(f.farsteadId)).map((f) => this.query(f, null)));
    for (const configuration of this.state.configurations) {
      const farsteadId = configuration.farsteadId;
      if (farsteadId === null || generation !== this.generation) continue;
      await this.flushModes(farsteadId);
      try {
        const answer = readModesState(await this.deps.channel<unknown>('get_farstead_state', { farsteadId }));
        if (generation !== this.generation) return;
        const pending = this.state.pending[configuration.id];
        const instance = list.find((f) => f.farsteadId === farsteadId);
        const current = this.configuration(configuration.id) ?? configuration;
        this.update(configuration.id, {
          persistentId: answer.persistentId ?? current.persistentId,
          sampleName: pending?.route ? current.sampleName : answer.sampleName,
          modes: pending?.modes ? current.modes : answer.modes,
          route: pending ? pending.route
            : instance ? routeFromOwner(instance.ownerId, this.deps.processingSampleOf(farsteadId), current.route) : current.route,
        });
      } catch (error) {
        this.deps.log('Could not read FARSTEAD settings:', errorText(error));
      }
    }
  }

  // Voids every older query, sender and restore pass; awaits a running pass.
  async quiet(): Promise<void> {
    this.generation += 1;
    this.pendingModes.clear();
    this.store.set({ pending: {}, failed: [] });
    await this.pass;
  }

  restoreSaved(entries: readonly unknown[], selectedId: string | null): void {
    this.generation += 1;
    this.pendingModes.clear();
    this.querying.clear();
    const configurations = readSavedConfigurations(entries, this.deps.instances());
    const pending: Record<string, PendingRestore> = {};
    for (const c of configurations) pending[c.id] = { modes: true, route: c.route };
    const selected = configurations.some((c) => c.id === selectedId) ? selectedId : (configurations[0]?.id ?? null);
    this.store.set({ configurations, selectedId: selected, pending, failed: [] });
  }

  // ---- the restore worker

  runRestores(): Promise<void> {
    if (this.pass || this.deps.workspaceBusy() || Object.keys(this.state.pending).length === 0) return this.pass ?? Promise.resolve();
    const generation = this.generation;
    const job = this.restorePass(generation)
      .catch((error: unknown) => { if (!(error instanceof Stale)) throw error; })
      .finally(() => { this.pass = null; });
    this.pass = job;
    return job;
  }

  private async restorePass(generation: number): Promise<void> {
    const check = () => { if (generation !== this.generation) throw new Stale(); };
    for (const { id } of [...this.state.configurations]) {
      check();
      const configuration = this.configuration(id);
      const pending = this.state.pending[id];
      if (!configuration || !pending || this.state.failed.includes(id)) continue;
      const farsteadId = configuration.farsteadId;
      if (farsteadId === null || !this.deps.instances().some((f) => f.farsteadId === farsteadId)) continue;
      try {
        if (pending.modes) {
          await this.deps.channel('set_farstead_pitch_mode', pitchModeArgs(farsteadId, configuration.modes));
          check();
          this.setPending(id, { modes: false, route: pending.route });
        }
        const done = await this.restoreRoute(farsteadId, pending.route, check);
        if (!done) return;
        this.setPending(id, null);
      } catch (error) {
        if (error instanceof Stale) throw error;
        this.deps.log('Could not restore FARSTEAD instance:', errorText(error));
        this.setFailed(id, true);
        this.deps.setStatus(RESTORE_ERROR);
      }
    }
  }

  // false: the pass ends here and resumes later.
  private async restoreRoute(farsteadId: string, route: SavedRoute, check: () => void): Promise<boolean> {
    const ports = this.deps.restore;
    if (route === null) return true;
    if (route.kind === 'tray') {
      if (!ports.trayExists(route.sampleId)) throw 'Saved FARSTEAD sample is unavailable';
      const routed = await ports.routeTray(route.sampleId, farsteadId);
      check();
      const list = readFarsteadList(await this.deps.channel<unknown>('list_farsteads'));
      check();
      const owned = list.find((f) => f.farsteadId === farsteadId)?.ownerId === trayOwner(route.sampleId);
      if (!routed || !owned) throw 'Saved tray route could not be restored';
      return true;
    }
    if (route.kind === 'rondelay') {
      const hook = ports.rondelay();
      if (!hook) throw 'RONDELAY is not ready';
      await hook.restoreRouting(farsteadId);
      return true;
    }
    if (!ports.trayExists(route.sampleId)) throw 'Saved Processing sample is unavailable';
    if (!ports.cardShows(route.sampleId)) {
      ports.openCard(route.sampleId);
      return false;
    }
    await ports.startLive(farsteadId);
    check();
    if (ports.liveInstance() !== farsteadId) throw 'Saved Processing route could not be restored';
    return true;
  }
}
