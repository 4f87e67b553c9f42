// The tray's routes to plug-in instances: one instance per tray sample, one
// tray sample per instance, owned as "sample-tray:<id>".
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { Store } from '../../state/store';
import type { FarsteadInfo } from '../../state/shellState';
import { TRAY_OWNER_PREFIX, type TraySample } from '../../model/traySample';
import { traySampleFile } from '../../model/traySampleFile';
import { instanceLabel } from '../../routing/names';
import { DISCONNECT_ERROR, unbindRoute } from '../../routing/unbind';

export const trayOwner = (trayId: number) => `${TRAY_OWNER_PREFIX}${trayId}`;

export interface TrayRoutingState {
  // tray sample id -> instance
  routes: ReadonlyMap<number, string>;
  menuFor: number | null;
}

export interface TrayRoutingDeps {
  channel: CommandChannel;
  lookup(trayId: number): TraySample | undefined;
  ensureCached(trayId: number): Promise<number | null>;
  instances(): FarsteadInfo[];
  setStatus(status: string): void;
  // The rack card's DAW LIVE route, switched off before its instance is taken.
  live: { instance(): string | null; switchOff(): Promise<void> };
  log(message: string, detail: string): void;
}

export class TrayRouting {
  readonly store = new Store<TrayRoutingState>({ routes: new Map(), menuFor: null });

  constructor(private readonly deps: TrayRoutingDeps) {}

  routeOf(trayId: number): string | null {
    return this.store.get().routes.get(trayId) ?? null;
  }

  toggleMenu(trayId: number): void {
    this.store.set({ menuFor: this.store.get().menuFor === trayId ? null : trayId });
  }

  closeMenu(): void {
    this.store.set({ menuFor: null });
  }

  private setRoutes(edit: (routes: Map<number, string>) => void): void {
    const routes = new Map(this.store.get().routes);
    edit(routes);
    this.store.set({ routes });
  }

  // Routes of other tray samples to the instance go.
  removeRoutesTo(farsteadId: string, except?: number): void {
    if (![...this.store.get().routes.values()].includes(farsteadId)) return;
    this.setRoutes((routes) => {
      for (const [trayId, id] of routes) if (id === farsteadId && trayId !== except) routes.delete(trayId);
    });
  }

  clear(): void {
    this.store.set({ routes: new Map(), menuFor: null });
  }

  // A new instance list: routes whose instance left or changed owner go.
  listChanged(list: FarsteadInfo[]): void {
    const stale = [...this.store.get().routes].filter(([trayId, farsteadId]) => {
      const instance = list.find((f) => f.farsteadId === farsteadId);
      return !instance || instance.ownerId !== trayOwner(trayId);
    });
    if (stale.length > 0) this.setRoutes((routes) => { for (const [trayId] of stale) routes.delete(trayId); });
  }

  async route(trayId: number, farsteadId: string): Promise<boolean> {
    const { channel, setStatus } = this.deps;
    const sample = this.deps.lookup(trayId);
    const instance = this.deps.instances().find((f) => f.farsteadId === farsteadId);
    if (!sample || !instance) return false;
    const label = instanceLabel(instance);
    try {
      let path: string | null;
      try {
        path = await traySampleFile(channel, sample, this.deps.ensureCached);
      } catch (error) {
        this.deps.log('FARSTEAD source unavailable:', errorText(error));
        path = null;
      }
      if (!path) {
        setStatus('FARSTEAD SOURCE UNAVAILABLE');
        return false;
      }
      setStatus(`LINKING ${label}...`);
      if (this.deps.live.instance() === farsteadId) await this.deps.live.switchOff();
      await channel('bind_farstead_sample', {
        farsteadId, inputPath: path, sampleName: sample.name, ownerId: trayOwner(trayId), takeOwnership: true,
      });
      this.setRoutes((routes) => {
        for (const [id, f] of routes) if (f === farsteadId) routes.delete(id);
        routes.set(trayId, farsteadId);
      });
      this.closeMenu();
      setStatus(`${label} READY`);
      return true;
    } catch (error) {
      this.deps.log('FARSTEAD route failed:', errorText(error));
      setStatus('FARSTEAD LINK ERROR');
      return false;
    }
  }

  // Answers whether the route ended.
  async disconnect(trayId: number): Promise<boolean> {
    const farsteadId = this.routeOf(trayId);
    if (farsteadId === null) return true;
    if (this.deps.live.instance() === farsteadId) await this.deps.live.switchOff();
    const outcome = await unbindRoute(this.deps.channel, farsteadId, trayOwner(trayId), this.deps.log);
    if (outcome === 'failed') {
      this.deps.setStatus(DISCONNECT_ERROR);
      return false;
    }
    if (this.routeOf(trayId) === farsteadId) this.setRoutes((routes) => routes.delete(trayId));
    this.closeMenu();
    this.deps.setStatus('FARSTEAD DISCONNECTED');
    return true;
  }
}
