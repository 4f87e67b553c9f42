// The rack card's DAW LIVE and SPECTRO LIVE routes: the open sample bound to
// an instance as "processing-modal", every rack change sent after it (one
// update in flight, the newest pending one sent right after), and the
// instance's loop phase as the card's playhead.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { createOneShot } from '../../polling/timers';
import { Store } from '../../state/store';
import type { FarsteadInfo } from '../../state/shellState';
import { PROCESSING_OWNER, type TraySample } from '../../model/traySample';
import { traySampleFile } from '../../model/traySampleFile';
import { instanceLabel } from '../../routing/names';
import type { FarsteadTelemetry, TelemetryFeed } from '../../routing/telemetryFeed';

export const LIVE_UPDATE_MS = 16;
export const PAGE_PROGRESS_MS = 100;
export const NO_SOURCE = 'This Processing preview has no native FARSTEAD source';

export interface LiveRouteState {
  instance: string | null;
  spectro: boolean;
  // The instance's loop phase while live, for the card's playhead.
  progress: number | null;
  note: string | null;
}

export interface LiveCardPort {
  trayId(): number | null;
  shownSample(): TraySample | undefined;
  settingsJson(): string;
  // The spectral stage's JSON while it holds a session.
  spectralJson(cardJson: string): string | null;
  setPageProgress(progress: number): void;
}

export interface SpectroPort {
  hasSession(): boolean;
  // Runs `start` in the stage's queue with the chain brought up to date.
  runLive(start: (outputCacheId: number) => Promise<void>): Promise<void>;
}

export interface LiveRouteDeps {
  channel: CommandChannel;
  card: LiveCardPort;
  spectro(): SpectroPort | null;
  instances(): FarsteadInfo[];
  trayRouteOf(trayId: number): string | null;
  removeTrayRoutesTo(farsteadId: string): void;
  ensureCached(trayId: number): Promise<number | null>;
  // Sends the modes of a configuration linked to the instance, if any.
  sendLinkedModes(farsteadId: string): Promise<void>;
  // Playback stops, the engine included.
  stopPlayback(): Promise<void>;
  feed: Pick<TelemetryFeed, 'subscribe'>;
  announceAutomation(detail: { active: boolean; progress: number; playing?: boolean }): void;
  clock(): number;
  setStatus(status: string): void;
  log(message: string, detail: string): void;
}

export class LiveRoute {
  readonly store = new Store<LiveRouteState>({ instance: null, spectro: false, progress: null, note: null });
  // instance -> tray sample last bound to it as the processing owner
  readonly processingMap = new Map<string, number>();
  private pending: { farsteadId: string; json: string } | null = null;
  private sending = false;
  private timer = createOneShot();
  private switchingOff: Promise<void> | null = null;
  private stopTelemetry: (() => void) | null = null;
  private lastPageProgress = 0;

  constructor(private readonly deps: LiveRouteDeps) {}

  get instance(): string | null {
    return this.store.get().instance;
  }

  active = (): boolean => this.instance !== null;

  // ---- starting

  // The card's routing menu: SPECTRO LIVE while the spectral stage holds a
  // session, DAW LIVE otherwise. Answers whether the route runs.
  choose(farsteadId: string | null): Promise<boolean> {
    const spectro = this.deps.spectro();
    if (spectro?.hasSession() && farsteadId !== null) return this.startSpectro(farsteadId, spectro);
    return this.startDawLive(farsteadId);
  }

  private findInstance(chosen: string | null): FarsteadInfo | string {
    const trayId = this.deps.card.trayId();
    const farsteadId = chosen ?? (trayId === null ? null : this.deps.trayRouteOf(trayId));
    if (farsteadId === null) return 'ROUTE SAMPLE TO FARSTEAD FIRST';
    return this.deps.instances().find((f) => f.farsteadId === farsteadId) ?? 'FARSTEAD OFFLINE';
  }

  private async prepare(farsteadId: string): Promise<void> {
    if (this.instance !== null && this.instance !== farsteadId) await this.switchOff();
    await this.deps.stopPlayback();
    if (this.switchingOff) await this.switchingOff;
  }

  private async bind(farsteadId: string, path: string, name: string, trayId: number | null, takeOwnership: boolean): Promise<void> {
    await this.deps.channel('bind_farstead_sample', { farsteadId, inputPath: path, sampleName: name, ownerId: PROCESSING_OWNER, takeOwnership });
    if (trayId !== null) this.processingMap.set(farsteadId, trayId);
    this.deps.removeTrayRoutesTo(farsteadId);
  }

  async startDawLive(chosen: string | null): Promise<boolean> {
    const { channel, card, setStatus } = this.deps;
    const found = this.findInstance(chosen);
    if (typeof found === 'string') {
      setStatus(found);
      return false;
    }
    const farsteadId = found.farsteadId;
    try {
      await this.prepare(farsteadId);
      const sample = card.shownSample();
      const path = sample ? await traySampleFile(channel, sample, this.deps.ensureCached).catch(() => null) : null;
      if (!sample || !path) {
        setStatus(NO_SOURCE);
        return false;
      }
      await this.bind(farsteadId, path, sample.name, sample.id, true);
      await this.deps.sendLinkedModes(farsteadId);
      await channel('update_farstead_processing', { farsteadId, settingsJson: card.settingsJson(), ownerId: PROCESSING_OWNER });
      await channel('set_farstead_live_sync', { farsteadId, enabled: true, ownerId: PROCESSING_OWNER });
      this.goLive(farsteadId, false);
      setStatus(`${instanceLabel(found)} DAW LIVE`);
      return true;
    } catch (error) {
      this.deps.log('FARSTEAD live route failed:', errorText(error));
      setStatus('FARSTEAD LIVE ERROR');
      return false;
    }
  }

  private startSpectro(farsteadId: string, spectro: SpectroPort): Promise<boolean> {
    const { channel, card, setStatus } = this.deps;
    const instance = this.deps.instances().find((f) => f.farsteadId === farsteadId);
    if (!instance) {
      setStatus('FARSTEAD OFFLINE');
      return Promise.resolve(false);
    }
    let started = false;
    return spectro.runLive(async (outputCacheId) => {
      let bound = false;
      try {
        await this.prepare(farsteadId);
        const path = await channel<string>('export_cached_audio', { sampleId: outputCacheId });
        const sample = card.shownSample();
        await this.bind(farsteadId, path, sample?.name ?? 'SPECTRO', sample?.id ?? null, true);
        bound = true;
        await this.deps.sendLinkedModes(farsteadId);
        const json = card.spectralJson(card.settingsJson()) ?? card.settingsJson();
        await channel('update_farstead_processing', { farsteadId, settingsJson: json, ownerId: PROCESSING_OWNER });
        await channel('set_farstead_live_sync', { farsteadId, enabled: true, ownerId: PROCESSING_OWNER });
        this.goLive(farsteadId, true);
        setStatus(`${instanceLabel(instance)} · SPECTRO LIVE`);
        started = true;
      } catch (error) {
        this.deps.log('SPECTRO FARSTEAD route failed:', errorText(error));
        if (bound) {
          await channel('set_farstead_live_sync', { farsteadId, enabled: false, ownerId: PROCESSING_OWNER }).catch(() => {});
          await channel('clear_farstead_processing', { farsteadId, ownerId: PROCESSING_OWNER }).catch(() => {});
        }
        setStatus('SPECTRO FARSTEAD ERROR');
      }
    }).then(() => started);
  }

  // A spectral edit while SPECTRO LIVE runs: its output goes to the instance.
  async pushSpectral(outputCacheId: number): Promise<boolean> {
    const s = this.store.get();
    if (s.instance === null || !s.spectro) return false;
    const farsteadId = s.instance;
    const { channel, card } = this.deps;
    try {
      const path = await channel<string>('export_cached_audio', { sampleId: outputCacheId });
      const sample = card.shownSample();
      await channel('bind_farstead_sample', {
        farsteadId, inputPath: path, sampleName: sample?.name ?? 'SPECTRO', ownerId: PROCESSING_OWNER, takeOwnership: false,
      });
      const json = card.spectralJson(card.settingsJson()) ?? card.settingsJson();
      await channel('update_farstead_processing', { farsteadId, settingsJson: json, ownerId: PROCESSING_OWNER });
      return true;
    } catch (error) {
      this.deps.log('Could not update FARSTEAD processing:', errorText(error));
      return false;
    }
  }

  private goLive(farsteadId: string, spectro: boolean): void {
    this.store.set({ instance: farsteadId, spectro, progress: null, note: null });
    this.stopTelemetry?.();
    this.stopTelemetry = this.deps.feed.subscribe(farsteadId, (t) => this.telemetry(farsteadId, t));
  }

  // ---- live updates

  push(json: string): void {
    const farsteadId = this.instance;
    if (farsteadId === null) return;
    this.pending = { farsteadId, json };
    if (this.sending || this.timer.pending) return;
    this.timer.schedule(() => void this.flush(), LIVE_UPDATE_MS);
  }

  private async flush(): Promise<void> {
    this.sending = true;
    try {
      while (this.pending) {
        const { farsteadId, json } = this.pending;
        this.pending = null;
        if (farsteadId !== this.instance) continue;
        await this.deps.channel('update_farstead_processing', { farsteadId, settingsJson: json, ownerId: PROCESSING_OWNER })
          .catch((error: unknown) => this.deps.log('Could not update FARSTEAD processing:', errorText(error)));
      }
    } finally {
      this.sending = false;
    }
  }

  // ---- switching off

  private forget(): string | null {
    const farsteadId = this.instance;
    this.timer.cancel();
    this.pending = null;
    this.stopTelemetry?.();
    this.stopTelemetry = null;
    if (farsteadId !== null) {
      this.store.set({ instance: null, spectro: false, progress: null, note: null });
      this.deps.announceAutomation({ active: false, progress: 0 });
    }
    return farsteadId;
  }

  switchOff = (options: { announce?: boolean } = {}): Promise<void> => {
    const farsteadId = this.forget();
    if (farsteadId === null) return this.switchingOff ?? Promise.resolve();
    const job = (async () => {
      try {
        await this.deps.channel('set_farstead_live_sync', { farsteadId, enabled: false, ownerId: PROCESSING_OWNER });
        await this.deps.channel('clear_farstead_processing', { farsteadId, ownerId: PROCESSING_OWNER });
        if (options.announce) this.deps.setStatus('DAW LIVE OFF');
      } catch (error) {
        this.deps.log('Could not switch FARSTEAD live off:', errorText(error));
        if (options.announce) this.deps.setStatus('FARSTEAD STOP ERROR');
      }
    })();
    const tracked = job.finally(() => { if (this.switchingOff === tracked) this.switchingOff = null; });
    this.switchingOff = tracked;
    return tracked;
  };

  // The list shows the live instance owned by someone else: forget the
  // route without commands.
  listChanged(list: FarsteadInfo[]): void {
    const farsteadId = this.instance;
    if (farsteadId === null) return;
    const instance = list.find((f) => f.farsteadId === farsteadId);
    if (!instance || instance.ownerId !== PROCESSING_OWNER) this.forget();
  }

  // ---- playhead

  private telemetry(farsteadId: string, t: FarsteadTelemetry | null): void {
    if (this.instance !== farsteadId || !t) return;
    const progress = t.loopPhase;
    this.store.set({ progress, note: t.noteName || '—' });
    this.deps.announceAutomation({ active: true, progress, playing: t.playing });
    const now = this.deps.clock();
    if (now - this.lastPageProgress >= PAGE_PROGRESS_MS) {
      this.lastPageProgress = now;
      this.deps.card.setPageProgress(progress);
    }
  }
}
