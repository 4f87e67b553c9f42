// The processing rack card: which sample it shows, the chain and settings of
// that sample, the native preview with live updates, the destructive edit
// session and APPLY PROCESSING. Components only read the store and call the
// methods here.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { RequestCounter } from '../../polling/requestCounter';
import type { FrameScheduler, Stoppable } from '../../polling/timers';
import { startFrameLoop } from '../../polling/timers';
import { Store } from '../../state/store';
import { PROCESSING_OWNER, type TraySample } from '../../model/traySample';
import { cleanLane, type AutomationPoint, type InstanceAutomation } from '../../controls/automation/automationParams';
import { baseSettingsOnOpen, defaultBaseSettings, overlayBaseSettings, type RackBaseSettings } from './baseSettings';
import { defaultRackChain, INIT_PRESET, type RackModuleInstance } from '../../model/rackChain';
import { EditHistory, regionsAfter, type AiRegion, type EditKind } from './editHistory';
import {
  initStructure, readPreset, structureFromPreset, withoutPreset, withPreset, PRESET_NAME_LIMIT, type LoadedStructure, type RackPreset,
} from './presets';
import { duplicateModule, moveModule, removeDuplicate, RACK_MODULE_LIMIT, type DuplicateResult } from './rackModules';
import type { RackCardTarget, RackRegionTarget } from '../../requests/rackCardHost';
import { buildRackSettingsJson, chainHasEnabledSpace, type RackJsonInput } from './rackSettingsJson';

export const CARD_HOLDER = PROCESSING_OWNER;
export const SPACE_TAIL_MS = 10_000;
export const ASSUMED_DURATION_MS = 8_000;
export const PAGE_STATE_MS = 100;
const PREVIEWING = 'PREVIEWING...';
// What the status line reads once a card's own status has ended.
export const RESTING_STATUS = 'READY';

export interface RackStructure {
  chain: RackModuleInstance[];
  instanceSettings: Record<string, RackBaseSettings>;
  selectedPreset: string;
}

export interface RackSelection { startRatio: number; endRatio: number }

export interface RackCardState {
  open: boolean;
  // The tray entry the card shows (negative for a RONDELAY region's copy).
  trayId: number | null;
  region: RackRegionTarget | null;
  chain: RackModuleInstance[];
  instanceSettings: Record<string, RackBaseSettings>;
  base: RackBaseSettings;
  automation: InstanceAutomation;
  selectedPreset: string;
  presets: RackPreset[];
  loop: boolean;
  previewing: boolean;
  progress: number;
  busy: string | null;
  applying: boolean;
  selection: RackSelection | null;
  canUndo: boolean;
  canRedo: boolean;
  spectralShown: boolean;
  flashId: string | null;
}

// What the card needs of the tray.
export interface RackTrayPort {
  lookup(id: number): TraySample | undefined;
  list(): readonly TraySample[];
  prepend(sample: TraySample): void;
  update(id: number, patch: Partial<Omit<TraySample, 'id'>>): TraySample | undefined;
  remove(id: number): TraySample | undefined;
  subscribe(listener: (samples: readonly TraySample[]) => void): () => void;
  ensureCached(id: number): Promise<number | null>;
  // Caches a file and holds the id under `holder`.
  cachePath(path: string, holder: string): Promise<number | null>;
  nextTrayId(): number;
  setPage(page: number): void;
}

export interface RackPlaybackPort {
  // Silence; `beforeOtherPlayback` is the variant that keeps the engine
  // call optional and says "STOPPED".
  fullStop(options?: { beforeOtherPlayback?: boolean; stopEngine?: boolean }): Promise<void>;
  // The tray's play action, always starting.
  playOriginal(trayId: number): Promise<void>;
  onFullStop(listener: () => void): () => void;
}

// The spectral stage's part in the card's flows, registered by the stage.
export interface SpectralStagePort {
  hasSession(): boolean;
  preview(): Promise<void>;
  // The JSON to send while a spectral session exists.
  rackJson(cardJson: string): string;
  close(): Promise<void>;
  // The stage's own APPLY PROCESSING while it holds a session.
  apply?(): Promise<void>;
}

export interface RackCardDeps {
  channel: CommandChannel;
  tray: RackTrayPort;
  playback: RackPlaybackPort;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release' | 'handOver'>;
  setStatus(status: string): void;
  // The status line as it reads now.
  status(): string;
  bpm(): number;
  previewVolumePercent(): number;
  onBpmChange(listener: () => void): () => void;
  detectPitch(sample: TraySample): void;
  durations: Map<string, number>;
  readWaveform(path: string, points: number): Promise<{ peaks: number[]; durationMs: number }>;
  versionedName(sourceName: string, trayNames: readonly string[]): string;
  announceExternalPlayback(): void;
  onExternalPlayback(listener: () => void): () => void;
  announceAutomation(detail: { active: boolean; progress: number }): void;
  // A DAW LIVE route of the card, when the plug-in routing is mounted.
  liveRoute?: { switchOff(): Promise<void>; push(json: string): void; active(): boolean };
  frames: FrameScheduler;
  clock(): number;
  now(): number;
  log(message: string, detail: string): void;
}

interface EditSession { sessionId: number; outputCacheId: number; sourceTrayId: number; editTrayId: number | null }

const isWebAddress = (text: string) => /^(https?|blob|data):/i.test(text);
const upper = (s: string) => s.toUpperCase();

function closedState(presets: RackPreset[] = [], loop = true): RackCardState {
  return {
    open: false, trayId: null, region: null, chain: defaultRackChain(), instanceSettings: {}, base: defaultBaseSettings(),
    automation: {}, selectedPreset: INIT_PRESET, presets, loop, previewing: false, progress: 0, busy: null, applying: false,
    selection: null, canUndo: false, canRedo: false, spectralShown: false, flashId: null,
  };
}

export class RackCard {
  readonly store = new Store<RackCardState>(closedState());
  // Per tray sample: base settings, automation and rack structure.
  processingBySample: Record<string, RackBaseSettings> = {};
  automationBySample: Record<string, InstanceAutomation> = {};
  structureBySample: Record<string, RackStructure> = {};
  spectral: SpectralStagePort | null = null;
  // Elements of the presets file that are not presets, written back as they were.
  presetExtras: unknown[] = [];

  private previewGeneration = new RequestCounter();
  private frameLoop: Stoppable | undefined;
  private previewStart = 0;
  private previewDuration = ASSUMED_DURATION_MS;
  private previewSpan = ASSUMED_DURATION_MS;
  private lastPageState = 0;
  private session: EditSession | null = null;
  private history = new EditHistory();
  // Engine samples the card made for a RONDELAY region, released on close.
  private regionSamples = new Set<number>();
  private lastEditSample: number | null = null;
  private unsubscribe: Array<() => void> = [];
  // Removing a region's copy from the tray must not start a second close.
  private closing = false;
  // The last status the open card (or its stage) said; null once it ended.
  private said: string | null = null;
  // Counts closes, so a preview still starting learns that its card went.
  private closes = 0;
  // Counts the previews that said "PREVIEWING...": only the last may take it back.
  private previewStatusMarks = 0;

  constructor(private readonly deps: RackCardDeps) {
    this.unsubscribe.push(
      deps.playback.onFullStop(() => this.endPreviewState()),
      deps.onExternalPlayback(() => this.endPreviewState()),
      deps.onBpmChange(() => this.pushLive()),
      deps.tray.subscribe(() => this.followTray()),
    );
  }

  // The plug-in routing attaches the card's DAW LIVE route once it exists.
  attachLiveRoute(route: RackCardDeps['liveRoute']): void {
    this.deps.liveRoute = route;
  }

  switchOffLiveRoute(): Promise<void> {
    return this.deps.liveRoute?.switchOff() ?? Promise.resolve();
  }

  dispose(): void {
    for (const stop of this.unsubscribe) stop();
    this.unsubscribe = [];
    this.stopFrameLoop();
  }

  get state(): RackCardState {
    return this.store.get();
  }

  shownSample(): TraySample | undefined {
    const id = this.state.trayId;
    return id === null ? undefined : this.deps.tray.lookup(id);
  }

  jsonInput(): RackJsonInput {
    const s = this.state;
    return { base: s.base, chain: s.chain, instanceSettings: s.instanceSettings, automation: s.automation, bpm: this.deps.bpm() };
  }

  settingsJson(): string {
    return buildRackSettingsJson(this.jsonInput());
  }

  // ---- opening and closing

  async request(target: RackCardTarget): Promise<void> {
    if (target.kind === 'tray') await this.openTray(target.trayId);
    else await this.openRegion(target.region);
  }

  async openTray(trayId: number): Promise<boolean> {
    const sample = this.deps.tray.lookup(trayId);
    if (!sample) return false;
    await this.closeEditSession();
    if (this.state.region && trayId >= 0) await this.close();
    const s = this.state;
    if (!s.open) this.said = null;
    if (s.open && s.trayId !== null && s.trayId !== trayId) {
      this.keepStructure();
      this.endStatuses();
      await this.spectral?.close();
      this.store.set({ spectralShown: false });
    }
    const structure = this.structureBySample[String(trayId)];
    const base = baseSettingsOnOpen(this.processingBySample[String(trayId)]);
    this.processingBySample[String(trayId)] = base;
    this.store.set({
      open: true, trayId, chain: structure ? structuredClone(structure.chain) : defaultRackChain(),
      instanceSettings: structure ? structuredClone(structure.instanceSettings) : {},
      selectedPreset: structure?.selectedPreset ?? INIT_PRESET, base, automation: this.automationBySample[String(trayId)] ?? {},
      selection: null, canUndo: false, canRedo: false, flashId: null,
      region: trayId < 0 ? s.region : null,
    });
    this.history.clear();
    this.deps.detectPitch(sample);
    return true;
  }

  async openRegion(region: RackRegionTarget): Promise<void> {
    if (this.state.region) return;
    const part = upper(region.part);
    await this.deps.playback.fullStop();
    this.say(`OPENING ${part} FX...`);
    try {
      const path = await this.deps.channel<string>('export_cached_audio', { sampleId: region.nativeCacheId });
      try {
        const { durationMs } = await this.deps.readWaveform(path, 12);
        if (durationMs > 0) this.deps.durations.set(path, durationMs);
      } catch (error) {
        this.deps.log('Could not pre-cache exact RONDELAY processing duration:', errorText(error));
      }
      const id = -Math.floor(this.deps.now());
      this.deps.tray.prepend({
        id, name: region.name, url: path, native_path: path, native_cache_id: region.nativeCacheId,
        artistA: 'RONDELAY', isUserUpload: true,
      });
      this.processingBySample[String(id)] = defaultBaseSettings();
      this.automationBySample[String(id)] = {};
      this.store.set({ region });
      await this.openTray(id);
      this.say(`${part} FX READY`);
    } catch (error) {
      this.store.set({ region: null });
      this.deps.log('Could not open RONDELAY region processing:', errorText(error));
      this.say('RONDELAY FX ERROR');
    }
  }

  // `outcome` is what the status line says once the card has gone (an
  // apply's result); otherwise the card's own last status ends with it.
  async close(options: { outcome?: string } = {}): Promise<void> {
    const s = this.state;
    if (!s.open || this.closing) return;
    this.closing = true;
    this.closes += 1;
    try {
      await this.closeOpenCard(s);
    } finally {
      this.closing = false;
    }
    if (options.outcome) this.deps.setStatus(options.outcome);
  }

  // Every status the card and its stage show goes through here, so the
  // card knows which one is its own.
  say = (status: string): void => {
    this.said = status;
    this.deps.setStatus(status);
  };

  // The card's last status leaves the line with the card (unless another
  // part of the page spoke since), so the next card never starts with it.
  private endStatuses(): void {
    if (this.said !== null && this.deps.status() === this.said) this.deps.setStatus(RESTING_STATUS);
    this.said = null;
  }

  private async closeOpenCard(s: RackCardState): Promise<void> {
    await this.endOwnPreview();
    await this.closeEditSession();
    await this.deps.liveRoute?.switchOff();
    if (s.trayId !== null) this.keepStructure();
    this.endStatuses();
    if (s.region && s.trayId !== null) {
      const key = String(s.trayId);
      this.deps.tray.remove(s.trayId);
      delete this.processingBySample[key];
      delete this.automationBySample[key];
      delete this.structureBySample[key];
      for (const id of this.regionSamples) await this.deps.sampleIds.release(id, CARD_HOLDER);
      this.regionSamples.clear();
      this.lastEditSample = null;
    }
    await this.spectral?.close();
    this.store.set({ ...closedState(s.presets, s.loop) });
  }

  // The rack that is open goes back under its sample.
  keepStructure(): void {
    const s = this.state;
    if (s.trayId === null) return;
    this.structureBySample[String(s.trayId)] = {
      chain: structuredClone(s.chain), instanceSettings: structuredClone(s.instanceSettings), selectedPreset: s.selectedPreset,
    };
  }

  // A deleted entry takes its rack settings along and closes the card that
  // shows it.
  private followTray(): void {
    const present = new Set(this.deps.tray.list().map((e) => String(e.id)));
    for (const map of [this.processingBySample, this.automationBySample, this.structureBySample] as Array<Record<string, unknown>>) {
      for (const id of Object.keys(map)) if (!present.has(id)) delete map[id];
    }
    const s = this.state;
    if (s.open && !this.closing && s.trayId !== null && !this.deps.tray.lookup(s.trayId) && !s.busy && !s.applying) void this.close();
  }

  // ---- settings, chain and automation

  setBase(change: Partial<RackBaseSettings>): void {
    const base = { ...this.state.base, ...change };
    if (this.state.trayId !== null) this.processingBySample[String(this.state.trayId)] = base;
    this.store.set({ base });
    this.pushLive();
  }

  // One module's settings: the base for an original, its own for a duplicate.
  settingsOf(instanceId: string): RackBaseSettings {
    const module = this.state.chain.find((m) => m.instanceId === instanceId);
    if (module?.duplicate) return this.state.instanceSettings[instanceId] ?? this.state.base;
    return this.state.base;
  }

  setModule(instanceId: string, change: Partial<RackBaseSettings>): void {
    const module = this.state.chain.find((m) => m.instanceId === instanceId);
    if (!module?.duplicate) {
      this.setBase(change);
      return;
    }
    const current = this.state.instanceSettings[instanceId] ?? this.state.base;
    this.store.set({ instanceSettings: { ...this.state.instanceSettings, [instanceId]: { ...current, ...change } } });
    this.pushLive();
  }

  duplicate(instanceId: string): DuplicateResult | null {
    const s = this.state;
    const result = duplicateModule(s.chain, s.instanceSettings, s.base, instanceId);
    if (!result) return null;
    if (!result.ok) {
      this.say(result.status);
      return result;
    }
    this.store.set({ chain: result.chain, instanceSettings: result.instanceSettings as Record<string, RackBaseSettings> });
    this.pushLive();
    return result;
  }

  remove(instanceId: string): void {
    const next = removeDuplicate(this.state.chain, this.state.instanceSettings, instanceId);
    const automation = { ...this.state.automation };
    delete automation[instanceId];
    this.setAutomation(automation, false);
    this.store.set({ chain: next.chain, instanceSettings: next.instanceSettings as Record<string, RackBaseSettings> });
    this.pushLive();
  }

  move(instanceId: string, targetIndex: number): void {
    this.store.set({ chain: moveModule(this.state.chain, instanceId, targetIndex), flashId: instanceId });
    this.pushLive();
  }

  clearFlash(): void {
    this.store.set({ flashId: null });
  }

  lane(instanceId: string, key: string): AutomationPoint[] {
    return this.state.automation[instanceId]?.[key] ?? [];
  }

  setLane(instanceId: string, key: string, points: AutomationPoint[]): void {
    const forInstance = { ...(this.state.automation[instanceId] ?? {}) };
    if (points.length === 0) delete forInstance[key]; else forInstance[key] = cleanLane(points);
    this.setAutomation({ ...this.state.automation, [instanceId]: forInstance });
  }

  clearAllAutomation(): void {
    this.setAutomation({});
  }

  private setAutomation(automation: InstanceAutomation, push = true): void {
    if (this.state.trayId !== null) this.automationBySample[String(this.state.trayId)] = automation;
    this.store.set({ automation });
    if (push) this.pushLive();
  }

  setLoop(loop: boolean): void {
    this.store.set({ loop });
  }

  setSelection(selection: RackSelection | null): void {
    this.store.set({ selection });
  }

  setSpectralShown(spectralShown: boolean): void {
    this.store.set({ spectralShown });
  }

  // Every change reaches a playing preview and a DAW LIVE route.
  pushLive(): void {
    if (!this.state.open) return;
    const cardJson = this.settingsJson();
    const json = this.spectral?.hasSession() ? this.spectral.rackJson(cardJson) : cardJson;
    if (this.state.previewing) {
      this.deps.channel('update_processing_rack', { settingsJson: json }).catch((error: unknown) =>
        this.deps.log('Could not update native processing preview:', errorText(error)));
    }
    if (this.deps.liveRoute?.active()) this.deps.liveRoute.push(json);
  }

  // ---- preview

  async previewFx(): Promise<void> {
    const sample = this.shownSample();
    if (!sample) return;
    const shown = this.stillShowing(sample.id);
    await this.deps.liveRoute?.switchOff();
    if (!shown()) return;
    if (this.spectral?.hasSession()) {
      await this.spectral.preview();
      return;
    }
    this.deps.announceExternalPlayback();
    const loop = this.state.loop;
    this.say(PREVIEWING);
    const statusMark = ++this.previewStatusMarks;
    // A preview whose card closed or moved on gives up without a word, unless
    // its own status would be left behind.
    const giveUp = () => {
      if (shown() || statusMark !== this.previewStatusMarks) return;
      if (this.deps.status() === PREVIEWING) this.say('READY');
    };
    try {
      await this.deps.channel('init_audio_engine');
      if (!shown()) return giveUp();
      const cacheId = await this.deps.tray.ensureCached(sample.id);
      if (!shown()) return giveUp();
      if (!isEngineId(cacheId)) throw 'The source sample could not be loaded into the native rack';
      await this.deps.playback.fullStop({ beforeOtherPlayback: true, stopEngine: true });
      if (!shown()) return giveUp();
      const mine = this.previewGeneration.begin();
      this.say(PREVIEWING);
      this.store.set({ previewing: true, progress: 0 });
      const tail = !loop && chainHasEnabledSpace(this.jsonInput()) ? SPACE_TAIL_MS : 0;
      const path = sample.native_path ?? sample.url ?? '';
      let duration = this.deps.durations.get(path);
      let readAfter = false;
      if (duration === undefined && this.state.region) {
        try {
          duration = (await this.deps.readWaveform(path, 12)).durationMs;
          this.deps.durations.set(path, duration);
        } catch (error) {
          this.deps.log('Could not resolve exact RONDELAY preview duration:', errorText(error));
        }
      }
      if (duration === undefined || !(duration > 0)) {
        duration = ASSUMED_DURATION_MS;
        readAfter = true;
      }
      // From here on a close ends the preview's generation.
      if (!this.previewGeneration.isLatest(mine)) return giveUp();
      await this.deps.channel('play_cached_audio_with_processing', {
        sampleId: cacheId, settingsJson: this.settingsJson(), volume: this.deps.previewVolumePercent(), loopAudio: loop,
      });
      if (!this.previewGeneration.isLatest(mine)) return giveUp();
      this.previewDuration = duration;
      this.previewSpan = duration + tail;
      this.previewStart = this.deps.clock();
      this.say('PLAYING NATIVE PREVIEW');
      this.runPreviewLoop(mine, loop);
      if (readAfter && path && !isWebAddress(path)) {
        this.deps.readWaveform(path, 36).then(({ durationMs }) => {
          if (!(durationMs > 0)) return;
          this.deps.durations.set(path, durationMs);
          if (this.previewGeneration.isLatest(mine)) {
            this.previewDuration = durationMs;
            this.previewSpan = durationMs + tail;
          }
        }, (error: unknown) => this.deps.log('Could not read native processing duration:', errorText(error)));
      }
    } catch (error) {
      this.deps.log('Native processing preview failed:', errorText(error));
      // A preview its card outlived leaves later playback alone.
      if (!shown()) return giveUp();
      this.endPreviewState();
      await this.deps.channel('engine_stop').catch(() => {});
      this.say('PREVIEW ERROR');
    }
  }

  // Whether the card is still open on this sample, with no close in between.
  private stillShowing(trayId: number): () => boolean {
    const closes = this.closes;
    return () => this.closes === closes && this.state.open && this.state.trayId === trayId;
  }

  async playOriginal(): Promise<void> {
    const sample = this.shownSample();
    if (!sample) return;
    await this.deps.liveRoute?.switchOff();
    await this.deps.playback.playOriginal(sample.id);
  }

  async stop(): Promise<void> {
    await this.deps.liveRoute?.switchOff();
    await this.deps.playback.fullStop({ beforeOtherPlayback: true, stopEngine: true });
  }

  private runPreviewLoop(mine: number, loop: boolean): void {
    this.stopFrameLoop();
    this.frameLoop = startFrameLoop(() => {
      if (!this.previewGeneration.isLatest(mine)) return false;
      const t = this.deps.clock() - this.previewStart;
      const span = this.previewSpan;
      const position = loop ? t % span : Math.min(t, span);
      const progress = Math.min(1, position / this.previewDuration);
      this.deps.announceAutomation({ active: true, progress });
      const now = this.deps.clock();
      if (now - this.lastPageState >= PAGE_STATE_MS) {
        this.lastPageState = now;
        this.store.set({ progress });
      }
      if (!loop && t >= span) {
        this.endPreviewState();
        this.say('READY');
        return false;
      }
      return true;
    }, this.deps.frames);
  }

  private stopFrameLoop(): void {
    this.frameLoop?.stop();
    this.frameLoop = undefined;
  }

  private stopPreviewLoop(): void {
    this.previewGeneration.invalidate();
    this.stopFrameLoop();
  }

  // The card's preview (its own or the spectral stage's) ends with the card:
  // its STOP goes with it.
  private async endOwnPreview(): Promise<void> {
    const sounding = this.state.previewing;
    this.stopPreviewLoop();
    if (!sounding) return;
    this.endPreviewState();
    await this.deps.channel('engine_stop').catch((error: unknown) => this.deps.log('Native stop failed:', errorText(error)));
  }

  // Any other playback or a full stop ends the card's preview flag.
  private endPreviewState(): void {
    if (!this.state.previewing && !this.frameLoop) return;
    this.stopPreviewLoop();
    this.store.set({ previewing: false, progress: 0 });
    this.deps.announceAutomation({ active: false, progress: 0 });
  }

  // ---- edit session

  async edit(kind: EditKind, options: { fadeMs?: number } = {}): Promise<void> {
    const texts = {
      reverse: ['REVERSING...', 'REVERSED', 'REVERSE ERROR'],
      endFade: ['FADING END...', 'END FADED', 'FADE ERROR'],
      crop: ['CROPPING...', 'CROPPED', 'CROP ERROR'],
    }[kind];
    let crop: RackSelection | undefined;
    if (kind === 'crop') {
      const sel = this.state.selection;
      if (!sel || !(sel.endRatio > sel.startRatio)) {
        this.say('INVALID CROP REGION');
        return;
      }
      crop = sel;
    }
    await this.runEdit(texts, async (sessionId) => {
      if (kind === 'reverse') return this.deps.channel<number>('reverse_processing_edit_session', { sessionId });
      if (kind === 'endFade') {
        return this.deps.channel<number>('end_fade_processing_edit_session', { sessionId, fadeMs: options.fadeMs ?? this.state.base.endFadeMs ?? 50 });
      }
      return this.deps.channel<number>('crop_processing_edit_session', { sessionId, startRatio: crop!.startRatio, endRatio: crop!.endRatio });
    }, (before) => {
      const after = regionsAfter(kind, before, crop);
      this.history.record({ kind, before, after });
      return after;
    }, 'undo_processing_edit_session');
  }

  async undo(): Promise<void> {
    if (!this.history.canUndo) return;
    await this.runEdit(['UNDOING...', 'UNDO', 'UNDO ERROR'],
      (sessionId) => this.deps.channel<number>('undo_processing_edit_session', { sessionId }),
      () => this.history.undo() ?? [], 'redo_processing_edit_session');
  }

  async redo(): Promise<void> {
    if (!this.history.canRedo) return;
    await this.runEdit(['REDOING...', 'REDO', 'REDO ERROR'],
      (sessionId) => this.deps.channel<number>('redo_processing_edit_session', { sessionId }),
      () => this.history.redo() ?? [], 'undo_processing_edit_session');
  }

  private async ensureSession(): Promise<EditSession> {
    if (this.session) return this.session;
    const sample = this.shownSample();
    if (!sample) throw 'No sample is open in the processing editor';
    await this.deps.channel('init_audio_engine');
    const path = sample.native_path ?? sample.url ?? '';
    if (!isEngineId(sample.native_cache_id) && (!path || isWebAddress(path))) throw 'This sample is not available to the native processing editor';
    const cacheId = await this.deps.tray.ensureCached(sample.id);
    if (!isEngineId(cacheId)) throw 'The sample could not be loaded into the native processing editor';
    const answer = await this.deps.channel<{ sessionId: number; outputCacheId: number }>('begin_processing_edit_session', { sampleId: cacheId });
    this.session = { sessionId: answer.sessionId, outputCacheId: answer.outputCacheId, sourceTrayId: sample.id, editTrayId: null };
    return this.session;
  }

  private async closeEditSession(): Promise<void> {
    const session = this.session;
    this.session = null;
    this.history.clear();
    if (!session) return;
    await this.deps.channel('end_processing_edit_session', { sessionId: session.sessionId }).catch((error: unknown) =>
      this.deps.log('Could not close processing edit session:', errorText(error)));
  }

  private async runEdit(
    [busyText, doneText, failText]: string[],
    command: (sessionId: number) => Promise<number>,
    nextRegions: (before: AiRegion[]) => AiRegion[],
    rollback: 'undo_processing_edit_session' | 'redo_processing_edit_session',
  ): Promise<void> {
    const s = this.state;
    if (s.busy || s.applying || s.spectralShown || !s.open) return;
    this.store.set({ busy: busyText });
    let ran: EditSession | null = null;
    try {
      const session = await this.ensureSession();
      await this.deps.liveRoute?.switchOff();
      await this.deps.playback.fullStop({ beforeOtherPlayback: true, stopEngine: true });
      this.say(busyText);
      const workingId = await command(session.sessionId);
      ran = session;
      const before = this.shownSample()?.aiRegions ?? [];
      await this.publishEdit(session, isEngineId(workingId) ? workingId : session.outputCacheId, () => nextRegions([...before]));
      if (busyText === 'CROPPING...') this.store.set({ selection: null });
      this.store.set({ canUndo: this.history.canUndo, canRedo: this.history.canRedo });
      this.say(doneText);
    } catch (error) {
      if (ran) await this.deps.channel(rollback, { sessionId: ran.sessionId }).catch(() => {});
      this.deps.log(`${failText}:`, errorText(error));
      this.say(failText);
    } finally {
      this.store.set({ busy: null });
    }
  }

  private async publishEdit(session: EditSession, workingId: number, regionsFor: () => AiRegion[]): Promise<void> {
    const path = await this.deps.channel<string>('export_cached_audio', { sampleId: workingId });
    const cacheId = await this.deps.tray.cachePath(path, CARD_HOLDER);
    if (!isEngineId(cacheId)) throw 'The edited sample could not be cached for native preview';
    try {
      const { durationMs } = await this.deps.readWaveform(path, 12);
      if (durationMs > 0) this.deps.durations.set(path, durationMs);
    } catch (error) {
      this.deps.log('Could not refresh edited processing duration:', errorText(error));
    }
    const regions = regionsFor();
    const s = this.state;
    const source = this.deps.tray.lookup(session.sourceTrayId);
    if (s.region && s.trayId !== null) {
      this.deps.tray.update(s.trayId, { url: path, native_path: path, native_cache_id: cacheId, aiRegions: regions });
      this.regionSamples.add(cacheId);
      const previous = this.lastEditSample;
      this.lastEditSample = cacheId;
      if (previous !== null && previous !== cacheId) {
        this.regionSamples.delete(previous);
        await this.deps.sampleIds.release(previous, CARD_HOLDER);
      }
    } else if (session.editTrayId !== null && this.deps.tray.lookup(session.editTrayId)) {
      this.deps.tray.update(session.editTrayId, { url: path, native_path: path, native_cache_id: cacheId, aiRegions: regions });
      void this.deps.sampleIds.release(cacheId, CARD_HOLDER);
    } else {
      const id = this.deps.tray.nextTrayId();
      const sourceName = source?.name ?? this.shownSample()?.name ?? '';
      const name = this.deps.versionedName(sourceName, this.deps.tray.list().map((e) => e.name));
      this.keepStructure();
      const structure = this.state.trayId !== null ? this.structureBySample[String(this.state.trayId)] : undefined;
      this.deps.tray.prepend({
        id, name, url: path, native_path: path, native_cache_id: cacheId,
        artistA: source?.artistA, artistB: source?.artistB, morphEnabled: source?.morphEnabled, isUserUpload: source?.isUserUpload,
        qvrsRestricted: source?.qvrsRestricted, generationId: source?.generationId, fullAiType: source?.fullAiType, aiRegions: regions,
      });
      void this.deps.sampleIds.release(cacheId, CARD_HOLDER);
      session.editTrayId = id;
      this.processingBySample[String(id)] = structuredClone(this.state.base);
      this.automationBySample[String(id)] = structuredClone(this.state.automation);
      if (structure) this.structureBySample[String(id)] = structuredClone(structure);
      this.store.set({ trayId: id });
    }
    const shown = this.shownSample();
    if (shown) this.deps.detectPitch(shown);
  }

  // ---- apply

  async apply(): Promise<void> {
    const s = this.state;
    const sample = this.shownSample();
    if (!sample || s.applying || s.busy) return;
    if (this.spectral?.hasSession() && this.spectral.apply) {
      await this.spectral.apply();
      return;
    }
    this.store.set({ applying: true });
    this.say('PROCESSING...');
    let held: number | null = null;
    let outcome: string;
    try {
      await this.deps.channel('init_audio_engine');
      const cacheId = await this.deps.tray.ensureCached(sample.id);
      if (!isEngineId(cacheId)) throw 'The source sample could not be loaded into the native rack';
      const outputName = this.deps.versionedName(sample.name, this.deps.tray.list().map((e) => e.name));
      const answer = await this.deps.channel<{ name: string; nativePath: string }>('render_processing_rack', {
        sampleId: cacheId, settingsJson: this.settingsJson(), outputName,
      });
      held = await this.deps.tray.cachePath(answer.nativePath, CARD_HOLDER);
      const region = this.state.region;
      if (region) {
        if (!isEngineId(held)) throw 'The processed RONDELAY region could not be cached';
        const { peaks, durationMs } = await this.deps.readWaveform(answer.nativePath, 360);
        // The region owns the rendered sample before the card closes, so the
        // close never unloads it.
        const to = region.holder ?? `rondelay-region:${region.part}`;
        this.deps.sampleIds.handOver(held, CARD_HOLDER, to);
        const id = held;
        held = null;
        await region.onApply({ name: answer.name, nativePath: answer.nativePath, nativeCacheId: id, waveform: peaks, durationMs });
        outcome = `${upper(region.part)} FX APPLIED`;
      } else {
        const id = this.deps.tray.nextTrayId();
        this.deps.tray.prepend({
          id, name: answer.name, url: answer.nativePath, native_path: answer.nativePath,
          native_cache_id: isEngineId(held) ? held : null,
          artistA: sample.artistA, artistB: sample.artistB, morphEnabled: sample.morphEnabled,
          qvrsRestricted: sample.qvrsRestricted, aiRegions: sample.aiRegions, fullAiType: sample.fullAiType,
        });
        if (isEngineId(held)) void this.deps.sampleIds.release(held, CARD_HOLDER);
        held = null;
        this.processingBySample[String(id)] = defaultBaseSettings();
        this.deps.tray.setPage(0);
        outcome = 'PROCESSED';
      }
      this.store.set({ applying: false });
      await this.close({ outcome });
    } catch (error) {
      if (isEngineId(held)) void this.deps.sampleIds.release(held, CARD_HOLDER);
      this.store.set({ applying: false });
      this.deps.log('Processing apply failed:', errorText(error));
      this.say('PROCESS ERROR');
    }
  }

  // ---- presets

  setPresets(presets: RackPreset[]): void {
    this.store.set({ presets });
  }

  private applyStructure(structure: LoadedStructure, selectedPreset: string): void {
    if (this.state.trayId !== null) this.processingBySample[String(this.state.trayId)] = structure.base;
    this.store.set({ chain: structure.chain, instanceSettings: structure.instanceSettings, base: structure.base, selectedPreset });
    this.pushLive();
  }

  selectPreset(name: string): void {
    if (name === INIT_PRESET) {
      this.applyStructure(initStructure(), INIT_PRESET);
      this.store.set({ loop: true });
      this.say('INIT');
      return;
    }
    const preset = this.state.presets.find((p) => p.name === name);
    if (!preset) return;
    const structure = structureFromPreset(preset);
    if (!structure) {
      this.selectPreset(INIT_PRESET);
      return;
    }
    this.applyStructure(structure, preset.name);
    this.say(`PRESET: ${upper(preset.name)}`);
  }

  // Answers true when saved; the dialog stays open otherwise.
  async savePreset(rawName: string): Promise<boolean> {
    const name = rawName.trim().slice(0, PRESET_NAME_LIMIT);
    if (!name) return false;
    const s = this.state;
    const preset: RackPreset = {
      name, chain: structuredClone(s.chain), baseSettings: structuredClone(s.base),
      instanceSettings: structuredClone(s.instanceSettings), savedAt: this.deps.now(),
    };
    const next = withPreset(s.presets, preset);
    try {
      await this.deps.channel('save_processing_rack_presets', { presetsJson: JSON.stringify([...next, ...this.presetExtras]) });
    } catch (error) {
      this.deps.log('Could not save processing-rack presets:', errorText(error));
      this.say('PRESET SAVE FAILED');
      return false;
    }
    const saved = next.find((p) => p.name.toLowerCase() === name.toLowerCase())!;
    this.store.set({ presets: next, selectedPreset: saved.name });
    this.say('SAVED');
    return true;
  }

  async deletePreset(): Promise<void> {
    const name = this.state.selectedPreset;
    if (name === INIT_PRESET) return;
    const next = withoutPreset(this.state.presets, name);
    try {
      await this.deps.channel('save_processing_rack_presets', { presetsJson: JSON.stringify([...next, ...this.presetExtras]) });
    } catch (error) {
      this.deps.log('Could not save processing-rack presets:', errorText(error));
      this.say('PRESET SAVE FAILED');
      return;
    }
    this.store.set({ presets: next });
    this.selectPreset(INIT_PRESET);
  }

  // ---- workspace

  restoreMaps(maps: { processingBySample: unknown; processingAutomationBySample: unknown; rackStructureBySample: unknown }): void {
    this.processingBySample = {};
    for (const [id, settings] of Object.entries(asRecord(maps.processingBySample))) this.processingBySample[id] = overlayBaseSettings(settings);
    this.automationBySample = {};
    for (const [id, byInstance] of Object.entries(asRecord(maps.processingAutomationBySample))) {
      const lanes: InstanceAutomation = {};
      for (const [instance, byKey] of Object.entries(asRecord(byInstance))) {
        lanes[instance] = {};
        for (const [key, points] of Object.entries(asRecord(byKey))) lanes[instance][key] = cleanLane(points);
      }
      this.automationBySample[id] = lanes;
    }
    this.structureBySample = {};
    for (const [id, raw] of Object.entries(asRecord(maps.rackStructureBySample))) {
      const r = asRecord(raw);
      const preset = readPreset({ name: 'workspace', chain: r.chain, instanceSettings: r.instanceSettings });
      const loaded = preset && structureFromPreset(preset);
      if (!loaded) continue;
      const selected = typeof r.selectedPreset === 'string' ? r.selectedPreset : INIT_PRESET;
      this.structureBySample[id] = { chain: loaded.chain.slice(0, RACK_MODULE_LIMIT), instanceSettings: loaded.instanceSettings, selectedPreset: selected };
    }
    const s = this.state;
    const base = s.trayId !== null ? baseSettingsOnOpen(this.processingBySample[String(s.trayId)]) : defaultBaseSettings();
    this.store.set({
      chain: defaultRackChain(), instanceSettings: {}, selectedPreset: INIT_PRESET, base,
      automation: s.trayId !== null ? this.automationBySample[String(s.trayId)] ?? {} : {},
    });
  }
}

function asRecord(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
