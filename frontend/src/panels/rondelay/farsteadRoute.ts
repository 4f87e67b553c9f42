// The main preview routed to a plug-in instance: the composite is exported,
// bound to the instance and kept live; every later change is exported again
// a moment after it (never during a drag).
import type { CommandChannel } from '../../native/commandChannel';
import { createOneShot, startFixedInterval, type Stoppable } from '../../polling/timers';
import type { FarsteadInfo } from '../../state/shellState';
import { readFarsteadList } from '../../routing/names';
import { DISCONNECT_ERROR, RONDELAY_OWNER, unbindRoute } from '../../routing/unbind';

export const ROUTE_LIST_MS = 250;
export const REEXPORT_MS = 35;
export const FOLLOW_UP_MS = 20;

export interface RouteDeps {
  channel: CommandChannel;
  // The composite as a file: its path and sample name.
  exportComposite(): Promise<{ path: string; name: string }>;
  dragging(): boolean;
  onChange(): void;
  log(message: string, error?: unknown): void;
  setStatus?(status: string): void;
}

export class FarsteadRoute {
  routed: string | null = null;
  instances: FarsteadInfo[] = [];
  private poll: Stoppable | null = null;
  private reexport = createOneShot();
  private running = false;
  private again = false;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: RouteDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private notify(): void {
    this.deps.onChange();
    for (const l of [...this.listeners]) l();
  }

  startListPoll(): () => void {
    this.poll?.stop();
    this.poll = startFixedInterval(() => this.refreshList(), ROUTE_LIST_MS, { immediate: true });
    return () => this.stop();
  }

  stop(): void {
    this.poll?.stop();
    this.poll = null;
    this.reexport.cancel();
  }

  async refreshList(): Promise<void> {
    try {
      const list = await this.deps.channel<unknown>('list_farsteads');
      this.instances = readFarsteadList(list);
    } catch (error) {
      this.deps.log('[TESSARINE FARSTEAD] list failed', error);
      return;
    }
    if (this.routed !== null) {
      const instance = this.instances.find((f) => f.farsteadId === this.routed);
      if (!instance || instance.ownerId !== RONDELAY_OWNER) this.forget();
    }
    this.notify();
  }

  private forget(): void {
    this.routed = null;
    this.reexport.cancel();
    this.again = false;
    this.notify();
  }

  async connect(farsteadId: string): Promise<boolean> {
    try {
      const { path, name } = await this.deps.exportComposite();
      await this.deps.channel('bind_farstead_sample', {
        farsteadId, inputPath: path, sampleName: name, ownerId: RONDELAY_OWNER, takeOwnership: true,
      });
      await this.deps.channel('set_farstead_live_sync', { farsteadId, enabled: true, ownerId: RONDELAY_OWNER });
      this.routed = farsteadId;
      this.notify();
      return true;
    } catch (error) {
      this.deps.log('[THE FORGE] FARSTEAD route failed:', error);
      return false;
    }
  }

  // Answers whether the route ended.
  async disconnect(): Promise<boolean> {
    const farsteadId = this.routed;
    if (farsteadId === null) return true;
    await this.deps.channel('set_farstead_live_sync', { farsteadId, enabled: false, ownerId: RONDELAY_OWNER }).catch(() => {});
    const outcome = await unbindRoute(this.deps.channel, farsteadId, RONDELAY_OWNER, (m, d) => this.deps.log(m, d));
    if (outcome === 'failed') {
      this.deps.setStatus?.(DISCONNECT_ERROR);
      return false;
    }
    if (this.routed === farsteadId) this.forget();
    return true;
  }

  // A composite change while routed.
  changed(): void {
    if (this.routed === null || this.deps.dragging()) return;
    if (this.running) {
      this.again = true;
      return;
    }
    this.reexport.schedule(() => void this.send(), REEXPORT_MS);
  }

  private async send(): Promise<void> {
    const farsteadId = this.routed;
    if (farsteadId === null) return;
    this.running = true;
    try {
      const { path, name } = await this.deps.exportComposite();
      if (this.routed === farsteadId) {
        await this.deps.channel('bind_farstead_sample', {
          farsteadId, inputPath: path, sampleName: name, ownerId: RONDELAY_OWNER, takeOwnership: false,
        });
      }
    } catch (error) {
      this.deps.log('[THE FORGE] FARSTEAD live refresh failed:', error);
    } finally {
      this.running = false;
    }
    if (this.again && this.routed !== null) {
      this.again = false;
      this.reexport.schedule(() => void this.send(), FOLLOW_UP_MS);
    }
  }

  // The workspace hook's routing restore.
  async restore(farsteadId: string | null): Promise<void> {
    if (farsteadId === null) {
      await this.disconnect();
      if (this.routed !== null) throw 'RONDELAY FARSTEAD routing is busy';
      return;
    }
    await this.refreshList();
    if (!this.instances.some((f) => f.farsteadId === farsteadId)) throw 'RONDELAY FARSTEAD is disconnected';
    if (!(await this.connect(farsteadId))) throw 'RONDELAY FARSTEAD could not be restored';
  }
}
