// The spectral editor stage of the rack card: the engine objects behind it
// (boundary fades, constant-Q session, PRE HEAT render), strokes with their
// history, the images, the spectral preview and APPLY. Every operation runs
// through one serial queue and gives up when the stage was reset or the card
// moved to another sample while it waited.
import { invokeFloat32, type BytesCall } from '../../../native/binaryAnswers';
import { errorText } from '../../../native/invoke';
import type { CommandChannel } from '../../../native/commandChannel';
import { readPlaybackTelemetry, type PlaybackTelemetry } from '../../../native/playbackTelemetry';
import { isEngineId, type SampleIdRegistry } from '../../../native/sampleIds';
import { RequestCounter } from '../../../polling/requestCounter';
import { startChainedPoll, startFrameLoop, type FrameScheduler, type Stoppable } from '../../../polling/timers';
import { Store } from '../../../state/store';
import { defaultBaseSettings } from '../baseSettings';
import type { RackCard, SpectralStagePort } from '../rackCard';
import type { RackViewSettings } from '../rackProvider';
import type { SpectralGridDivision } from '../../../model/spectralGrid';
import type { TraySample } from '../../../model/traySample';
import { TOOL_IMAGE, type EncodeImage, type ToolImageName } from './colorMaps';
import {
  appliedEntries, canRedo, canUndo, emptyHistory, keptByEngine, moveCursor, pushEntry, type SpectralHistory,
} from './spectralHistory';
import {
  defaultSpectralHeat, heatTool, PRE_HEAT_BAKED, preHeatJson, previewHadEnded, stageRackJson, withRefreshKey,
  type HeatPosition, type SpectralHeat,
} from './spectralHeat';
import { TOOL_LABELS, withinStrokeLimit, type SpectralEdit, type SpectralTool } from './strokeGeometry';

export const STAGE_HOLDER = 'spectral-stage';
export const IMAGE_WIDTH = 960;
export const PLAIN_HEIGHT = 384;
export const TOOL_HEIGHT = 385;
export const BOUNDARY_FADE_MS = 5;
export const ASSUMED_SECONDS = 8;
const CLOSED = 'The Processing session has closed';
const PAGE_STATE_MS = 100;
// A picture that takes longer than this shows in the status line how much of it is drawn.
const BUILD_PROGRESS_AFTER_MS = 3_000;
const BUILD_PROGRESS_EVERY_MS = 500;
// What the status line says of work that closing the card or switching
// samples dropped: its working status would otherwise stay on.
export const BUILD_DROPPED = 'SPECTROGRAM CANCELLED';
export const EDIT_DROPPED = 'SPECTRAL EDIT CANCELLED';
const PLAYING_STATUS = 'PLAYING SPECTRAL EDIT';

export interface CqtSession { sessionId: number; outputCacheId: number; durationSeconds: number }
// The boundary-fade session and the source it was made from: its output
// serves every chain on that source until a PRE HEAT render takes its place.
export interface BoundarySession { sessionId: number; outputCacheId: number; source: string }
export interface SpectralChain {
  boundary: BoundarySession | null;
  inputCacheId: number;
  session: CqtSession;
  baseSourceId: number | null;
  signature: string;
}

export interface ChalkStroke { points: Array<{ x: number; y: number }> }

export interface SpectralStageState {
  loading: boolean;
  busy: boolean;
  tool: SpectralTool;
  plainImage: string | null;
  toolImages: Partial<Record<ToolImageName, string>>;
  canUndo: boolean;
  canRedo: boolean;
  heat: SpectralHeat;
  heatPosition: HeatPosition;
  heatPanelOpen: boolean;
  baked: boolean;
  gridShown: boolean;
  gridDivision: SpectralGridDivision;
  chalk: boolean;
  chalkStrokes: ChalkStroke[];
  previewing: boolean;
  progress: number;
  durationSeconds: number;
  replay: boolean;
  outputCacheId: number | null;
}

export interface SpectralStageDeps {
  card: RackCard;
  channel: CommandChannel;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release' | 'handOver'>;
  tray: {
    lookup(id: number): TraySample | undefined;
    list(): readonly TraySample[];
    prepend(sample: TraySample): void;
    ensureCached(id: number): Promise<number | null>;
    cachePath(path: string, holder: string): Promise<number | null>;
    nextTrayId(): number;
    setPage(page: number): void;
  };
  playback: { fullStop(options?: { beforeOtherPlayback?: boolean; stopEngine?: boolean; keepStatus?: boolean }): Promise<void>; onFullStop(listener: () => void): () => void };
  view: RackViewSettings;
  encodeImage: EncodeImage;
  // Resolves once the page can have drawn this picture.
  pictureDrawn?: (image: string) => Promise<void>;
  callWithBytes: BytesCall;
  setStatus(status: string): void;
  bpm(): number;
  previewVolumePercent(): number;
  readWaveform(path: string, points: number): Promise<{ peaks: number[]; durationMs: number }>;
  versionedName(sourceName: string, trayNames: readonly string[]): string;
  announceExternalPlayback(): void;
  onExternalPlayback(listener: () => void): () => void;
  announceAutomation(detail: { active: boolean; progress: number }): void;
  // A SPECTRO LIVE plug-in route: answers true when the edit was pushed.
  spectroLive?: { push(outputCacheId: number): Promise<boolean> };
  frames: FrameScheduler;
  clock(): number;
  now(): number;
  log(message: string, detail: string): void;
}

const imageBuffer = (height: number) => new ArrayBuffer(IMAGE_WIDTH * height * Float32Array.BYTES_PER_ELEMENT);
const isWebAddress = (text: string) => /^(https?|blob|data):/i.test(text);

function initialState(view: RackViewSettings): SpectralStageState {
  return {
    loading: false, busy: false, tool: 'blackhole', plainImage: null, toolImages: {}, canUndo: false, canRedo: false,
    heat: defaultSpectralHeat(), heatPosition: 'post', heatPanelOpen: false, baked: false,
    gridShown: view.showSpectralGrid, gridDivision: view.spectralGridDivision, chalk: false, chalkStrokes: [],
    previewing: false, progress: 0, durationSeconds: ASSUMED_SECONDS, replay: false, outputCacheId: null,
  };
}

interface OpContext { check(): void; stale(): boolean }

export class SpectralStage implements SpectralStagePort {
  readonly store: Store<SpectralStageState>;
  private chain: SpectralChain | null = null;
  private plainBuffer: ArrayBuffer | undefined;
  private toolBuffer: ArrayBuffer | undefined;
  // The last tool picture's values and the audio they show: every change of
  // the session's audio moves the version on.
  private toolValues: { values: Float32Array; version: number } | null = null;
  private audioVersion = 0;
  private history: SpectralHistory = emptyHistory();
  private preHeat: string | null = null;
  private generation = 0;
  private tail: Promise<unknown> = Promise.resolve();
  private running = 0;
  private applying = false;
  // The spectral preview: what plays, since when, for how long.
  private previewGeneration = new RequestCounter();
  private playing: { outputId: number; loop: boolean; start: number; duration: number } | null = null;
  private frameLoop: Stoppable | undefined;
  private positionPoll: Stoppable | undefined;
  private lastPageState = 0;
  private unsubscribe: Array<() => void>;
  // Builds and edits queued or running, whose working status is shown.
  private pending = { builds: 0, edits: 0 };

  constructor(private readonly deps: SpectralStageDeps) {
    this.store = new Store(initialState(deps.view));
    this.unsubscribe = [
      deps.playback.onFullStop(() => this.endPreview()),
      deps.onExternalPlayback(() => this.endPreview()),
    ];
  }

  dispose(): void {
    for (const stop of this.unsubscribe) stop();
    this.endPreview();
  }

  get state(): SpectralStageState {
    return this.store.get();
  }

  get historySnapshot(): SpectralHistory {
    return this.history;
  }

  get currentChain(): SpectralChain | null {
    return this.chain;
  }

  private get card(): RackCard {
    return this.deps.card;
  }

  private sample(): TraySample | undefined {
    return this.card.shownSample();
  }

  // ---- the card's port

  hasSession(): boolean {
    return this.chain !== null;
  }

  rackJson(cardJson: string): string {
    const s = this.state;
    return stageRackJson(cardJson, { heat: s.heat, position: s.heatPosition, baked: s.baked, tool: s.tool }, this.deps.bpm());
  }

  private stageJson(): string {
    return this.rackJson(this.card.settingsJson());
  }

  async preview(): Promise<void> {
    await this.enqueue(async (op) => {
      await this.keepCurrent(op, { byPreview: true });
      await this.startPreview(op);
    }, (error) => {
      this.deps.setStatus('SPECTRAL PLAYBACK ERROR');
      this.deps.log('Spectral preview failed:', errorText(error));
    }, async () => {
      this.endPreview();
      await this.deps.channel('engine_stop').catch(() => {});
    });
  }

  // Switching samples or closing the card: everything the stage made goes.
  async close(): Promise<void> {
    const dropped = this.pending.builds > 0 ? BUILD_DROPPED : this.pending.edits > 0 ? EDIT_DROPPED : null;
    this.generation += 1;
    this.applying = false;
    const chain = this.chain;
    this.chain = null;
    this.history = emptyHistory();
    this.preHeat = null;
    this.toolValues = null;
    this.endPreview();
    this.store.set({ ...initialState(this.deps.view) });
    if (dropped) this.deps.setStatus(dropped);
    if (chain) await this.releaseChain(chain);
  }

  // Counts a build or edit from the moment it is asked for until it ends.
  private tracked(kind: keyof SpectralStage['pending'], job: () => Promise<void>): Promise<void> {
    this.pending[kind] += 1;
    return job().finally(() => { this.pending[kind] -= 1; });
  }

  // ---- the queue

  private enqueue(
    run: (op: OpContext) => Promise<void>,
    onError: (error: unknown) => void,
    cleanup?: () => Promise<void>,
  ): Promise<void> {
    const generation = this.generation;
    const trayId = this.card.state.trayId;
    const stale = () => generation !== this.generation || trayId !== this.card.state.trayId;
    const op: OpContext = { stale, check: () => { if (stale()) throw CLOSED; } };
    const job = this.tail.then(async () => {
      if (stale()) return;
      this.running += 1;
      this.store.set({ busy: true });
      try {
        await run(op);
      } catch (error) {
        if (cleanup) await cleanup();
        // An operation overtaken by a reset says nothing on the status line.
        if (stale()) this.deps.log('Spectral operation dropped:', errorText(error));
        else onError(error);
      } finally {
        this.running -= 1;
        if (this.running === 0) this.store.set({ busy: false });
      }
    });
    this.tail = job;
    return job;
  }

  private async step<T>(op: OpContext, name: string, args: Record<string, unknown> = {}): Promise<T> {
    const answer = await this.deps.channel<T>(name, args);
    op.check();
    return answer;
  }

  // ---- the chain

  private signature(): string {
    const sample = this.sample();
    return JSON.stringify([sample?.id ?? null, sample?.native_path || sample?.url || null, this.preHeat]);
  }

  // What a boundary session was made from: the signature without PRE HEAT.
  private sourceKey(): string {
    const sample = this.sample();
    return JSON.stringify([sample?.id ?? null, sample?.native_path || sample?.url || null]);
  }

  private async sourceCacheId(op: OpContext): Promise<number> {
    const sample = this.sample();
    if (!sample) throw 'This sample is not available to the native spectral engine';
    await this.step(op, 'init_audio_engine');
    if (isEngineId(sample.native_cache_id)) return sample.native_cache_id;
    const path = sample.native_path || sample.url || '';
    if (!path || isWebAddress(path)) throw 'This sample is not available to the native spectral engine';
    const id = await this.deps.tray.ensureCached(sample.id);
    op.check();
    if (!isEngineId(id)) throw 'The sample could not be loaded into the native spectral engine';
    return id;
  }

  private async beginSession(op: OpContext, inputCacheId: number): Promise<CqtSession> {
    const answer = await this.deps.channel<CqtSession>('begin_cqt_spectral_session', { sampleId: inputCacheId });
    const session = {
      sessionId: answer.sessionId, outputCacheId: answer.outputCacheId,
      durationSeconds: answer.durationSeconds > 0 ? answer.durationSeconds : ASSUMED_SECONDS,
    };
    if (op.stale()) {
      await this.endSession(session.sessionId);
      throw CLOSED;
    }
    return session;
  }

  private async replay(op: OpContext, session: CqtSession, history: SpectralHistory): Promise<void> {
    for (const entry of appliedEntries(history)) {
      await this.step(op, 'apply_cqt_spectral_session_stroke', { sessionId: session.sessionId, edits: entry.edits });
    }
  }

  // The engine drops its oldest steps past its history's budget: UNDO goes as far as it keeps them.
  private async followEngineHistory(op: OpContext, session: CqtSession): Promise<void> {
    const kept = await this.step<{ undoSteps: number }>(op, 'read_cqt_spectral_session_history', { sessionId: session.sessionId });
    if (this.chain?.session === session) this.history = keptByEngine(this.history, Number(kept?.undoSteps ?? 0));
  }

  // The boundary's fades and reversals run once per boundary session: a
  // rebuild on the same source is handed the old chain's one.
  private async buildChain(
    op: OpContext, history: SpectralHistory, preHeat: string | null, signature: string, kept: BoundarySession | null = null,
  ): Promise<SpectralChain> {
    let boundary = kept;
    // Owned from its begin on, so a failure halfway ends it too.
    let fadeSessionId = kept?.sessionId ?? null;
    let session: CqtSession | null = null;
    let baseSourceId: number | null = null;
    try {
      if (!boundary) {
        const source = this.sourceKey();
        const sourceId = await this.sourceCacheId(op);
        const fade = await this.deps.channel<{ sessionId: number; outputCacheId: number }>('begin_processing_edit_session', { sampleId: sourceId });
        fadeSessionId = fade.sessionId;
        op.check();
        for (const name of ['end_fade_processing_edit_session', 'reverse_processing_edit_session', 'end_fade_processing_edit_session', 'reverse_processing_edit_session']) {
          const args = name.startsWith('end_fade') ? { sessionId: fadeSessionId, fadeMs: BOUNDARY_FADE_MS } : { sessionId: fadeSessionId };
          await this.step(op, name, args);
        }
        boundary = { sessionId: fade.sessionId, outputCacheId: fade.outputCacheId, source };
      }
      let inputCacheId = boundary.outputCacheId;
      session = await this.beginSession(op, inputCacheId);
      if (preHeat !== null) {
        const render = await this.step<{ name: string; nativePath: string }>(op, 'render_processing_rack', {
          sampleId: session.outputCacheId, settingsJson: preHeat, outputName: `spectro_preheat_${this.deps.now()}.wav`,
        });
        baseSourceId = await this.deps.tray.cachePath(render.nativePath, STAGE_HOLDER);
        op.check();
        if (!isEngineId(baseSourceId)) throw 'Could not cache PRE HEAT render';
        const first = session;
        session = null;
        await this.endSession(first.sessionId);
        const fadeId = fadeSessionId;
        fadeSessionId = null;
        boundary = null;
        await this.endFadeSession(fadeId);
        op.check();
        inputCacheId = baseSourceId;
        session = await this.beginSession(op, inputCacheId);
      }
      await this.replay(op, session, history);
      return { boundary, inputCacheId, session, baseSourceId, signature };
    } catch (error) {
      await this.releaseChain({ boundary: fadeSessionId === null ? null : { sessionId: fadeSessionId }, session, baseSourceId });
      throw error;
    }
  }

  private async endSession(sessionId: number): Promise<void> {
    await this.deps.channel('end_cqt_spectral_session', { sessionId }).catch((e: unknown) => this.deps.log('Could not end spectral session:', errorText(e)));
  }

  private async endFadeSession(sessionId: number | null): Promise<void> {
    if (sessionId === null) return;
    await this.deps.channel('end_processing_edit_session', { sessionId }).catch((e: unknown) => this.deps.log('Could not end boundary session:', errorText(e)));
  }

  private async releaseChain(chain: { boundary: { sessionId: number } | null; session: CqtSession | null; baseSourceId: number | null }): Promise<void> {
    if (chain.session) await this.endSession(chain.session.sessionId);
    await this.endFadeSession(chain.boundary?.sessionId ?? null);
    if (chain.baseSourceId !== null) await this.deps.sampleIds.release(chain.baseSourceId, STAGE_HOLDER);
  }

  private async keepCurrent(op: OpContext, options: { byPreview?: boolean } = {}): Promise<void> {
    if (this.chain && this.chain.signature === this.signature()) return;
    let boundary = await this.releaseStaleChain();
    let built: SpectralChain;
    let fromHistory: boolean;
    for (;;) {
      const signature = this.signature();
      const history = this.history;
      fromHistory = history.entries.length > 0;
      if (boundary && boundary.source !== this.sourceKey()) {
        await this.endFadeSession(boundary.sessionId);
        boundary = null;
      }
      try {
        built = await this.buildChain(op, history, this.preHeat, signature, boundary);
      } finally {
        boundary = null;
      }
      if (this.signature() === signature) break;
      await this.releaseChain(built);
      op.check();
    }
    await this.install(op, built, options);
    if (fromHistory) this.store.set({ replay: true });
  }

  private async install(op: OpContext, chain: SpectralChain, options: { byPreview?: boolean }): Promise<void> {
    const old = this.chain;
    this.chain = chain;
    this.audioVersion += 1;
    this.store.set({ outputCacheId: chain.session.outputCacheId, durationSeconds: chain.session.durationSeconds });
    try {
      if (!options.byPreview) await this.followPreview(op, old !== null);
    } finally {
      if (old) await this.releaseChain(old);
    }
  }

  // The old chain goes before a new one is built, so the engine never holds
  // both: all of it, or, while its preview plays (which the new chain takes
  // over in place), all but its spectral session. Its boundary session, when
  // it has one, is handed to the new build, which owns it from then on.
  private async releaseStaleChain(): Promise<BoundarySession | null> {
    const old = this.chain;
    if (!old) return null;
    const released = { boundary: null, baseSourceId: old.baseSourceId };
    if (this.playing === null) {
      this.chain = null;
      await this.releaseChain({ ...released, session: old.session });
    } else {
      this.chain = { ...old, boundary: null, baseSourceId: null };
      await this.releaseChain({ ...released, session: null });
    }
    return old.boundary;
  }

  // A swapped session keeps the boundary session and the base source.
  private async swapSession(op: OpContext, session: CqtSession): Promise<void> {
    const chain = this.chain!;
    const old = chain.session;
    this.chain = { ...chain, session };
    this.audioVersion += 1;
    this.store.set({ outputCacheId: session.outputCacheId, durationSeconds: session.durationSeconds });
    try {
      await this.followPreview(op, true);
    } catch (error) {
      // The old session stays with the history it matches.
      if (this.chain?.session === session) {
        this.chain = { ...this.chain, session: old };
        this.store.set({ outputCacheId: old.outputCacheId, durationSeconds: old.durationSeconds });
      }
      await this.endSession(session.sessionId);
      throw error;
    }
    await this.endSession(old.sessionId);
  }

  // ---- opening

  toggle(): void {
    if (this.card.state.spectralShown) {
      this.card.setSpectralShown(false);
      return;
    }
    void this.open();
  }

  open(options: { keepHeat?: boolean; fresh?: boolean; doneStatus?: string; failStatus?: string } = {}): Promise<void> {
    if (!options.fresh) this.deps.setStatus('BUILDING SPECTROGRAM...');
    this.store.set({ loading: true });
    return this.tracked('builds', () => this.enqueue(async (op) => {
      if (this.chain && !options.fresh) {
        await this.keepCurrent(op);
      } else {
        const history = this.history;
        const preHeat = this.preHeat;
        this.history = emptyHistory();
        this.preHeat = null;
        try {
          const chain = await this.buildChain(op, this.history, null, this.signature());
          await this.install(op, chain, {});
        } catch (error) {
          if (!op.stale()) {
            this.history = history;
            this.preHeat = preHeat;
          }
          throw error;
        }
        this.store.set({
          ...(options.keepHeat ? {} : { heat: defaultSpectralHeat(), heatPosition: 'post' as const, heatPanelOpen: false }),
          baked: false, replay: false, tool: 'blackhole', chalkStrokes: [], chalk: false,
        });
        this.publishHistory();
      }
      const stopProgress = this.showBuildProgress();
      try {
        await this.readImages(op, this.state.tool, () => this.card.setSpectralShown(true));
      } finally {
        stopProgress();
      }
      this.store.set({ loading: false, gridShown: this.deps.view.showSpectralGrid, gridDivision: this.deps.view.spectralGridDivision });
      // A preview that started under the build speaks only now that the
      // picture is drawn.
      if (options.doneStatus) this.deps.setStatus(options.doneStatus);
      else this.deps.setStatus(this.state.previewing ? PLAYING_STATUS : 'SPECTROGRAM READY');
    }, (error) => {
      this.store.set({ loading: false });
      this.deps.log('Spectrogram failed:', errorText(error));
      this.deps.setStatus(options.failStatus ?? 'SPECTROGRAM ERROR');
    })).finally(() => {
      if (this.state.loading) this.store.set({ loading: false });
    });
  }

  resetPreHeat(): Promise<void> {
    return this.open({ fresh: true, keepHeat: true, doneStatus: 'SPECTRO FILTER RESET', failStatus: 'SPECTRO RESET ERROR' });
  }

  // The share of the picture the engine has drawn, asked every half second
  // once the picture has taken a few seconds.
  private showBuildProgress(): () => void {
    const sessionId = this.chain?.session.sessionId;
    const started = this.deps.clock();
    let asked = started;
    let waiting = false;
    let stopped = false;
    const loop = startFrameLoop(() => {
      if (stopped || sessionId === undefined) return false;
      const now = this.deps.clock();
      if (waiting || now - started < BUILD_PROGRESS_AFTER_MS || now - asked < BUILD_PROGRESS_EVERY_MS) return true;
      asked = now;
      waiting = true;
      void this.deps.channel<{ share: number }>('read_cqt_spectral_session_progress', { sessionId }).then((answer) => {
        if (!stopped && answer.share < 1) this.deps.setStatus(`BUILDING SPECTROGRAM... ${Math.round(answer.share * 100)}%`);
      }, () => {}).finally(() => { waiting = false; });
      return true;
    }, this.deps.frames);
    return () => { stopped = true; loop.stop(); };
  }

  // ---- images

  private async readImage(op: OpContext, height: number): Promise<Float32Array> {
    const chain = this.chain;
    if (!chain) throw 'Spectral session is unavailable';
    // Each height has a buffer of its own, so the tool picture's values stay
    // for the other tools' colour maps while the plain one is read.
    const buffer = height === TOOL_HEIGHT ? (this.toolBuffer ??= imageBuffer(height)) : (this.plainBuffer ??= imageBuffer(height));
    const { values } = await invokeFloat32(this.deps.callWithBytes, 'read_cqt_spectral_session', {
      sessionId: chain.session.sessionId, timeBins: IMAGE_WIDTH, frequencyBins: height, binaryValues: true,
    }, 'valuesReference', IMAGE_WIDTH * height, buffer);
    op.check();
    return values;
  }

  // After the audio changed: only the picture the page shows is read and
  // encoded; the others are stale and made when first shown. The old
  // picture stays up until the new one replaces it.
  private async readImages(op: OpContext, tool: SpectralTool, shown?: () => void): Promise<void> {
    this.audioVersion += 1;
    await this.showPicture(op, tool, { replacesAll: true, shown });
  }

  private pictureShown(tool: SpectralTool): boolean {
    return tool === 'erase' ? this.state.plainImage !== null : this.state.toolImages[TOOL_IMAGE[tool]] !== undefined;
  }

  // Draws the tool's picture, from the tool values already read for this
  // audio when there are any. Resolves once the page can have drawn it.
  private async showPicture(op: OpContext, tool: SpectralTool, options: { replacesAll?: boolean; shown?: () => void } = {}): Promise<void> {
    const replacesAll = options.replacesAll ?? false;
    let image: string;
    if (tool === 'erase') {
      const plain = await this.readImage(op, PLAIN_HEIGHT);
      image = this.deps.encodeImage('stft', plain, IMAGE_WIDTH, PLAIN_HEIGHT);
      this.store.set({ plainImage: image, toolImages: replacesAll ? {} : this.state.toolImages });
    } else {
      const version = this.audioVersion;
      let kept = this.toolValues;
      if (kept?.version !== version) {
        kept = { values: await this.readImage(op, TOOL_HEIGHT), version };
        this.toolValues = kept;
      }
      const name = TOOL_IMAGE[tool];
      image = this.deps.encodeImage(name, kept.values, IMAGE_WIDTH, TOOL_HEIGHT);
      this.store.set({
        plainImage: replacesAll ? null : this.state.plainImage,
        toolImages: { ...(replacesAll ? {} : this.state.toolImages), [name]: image },
      });
    }
    options.shown?.();
    if (this.deps.pictureDrawn) {
      await this.deps.pictureDrawn(image);
      op.check();
    }
  }

  selectTool(tool: SpectralTool): void {
    this.store.set({ tool });
    this.deps.setStatus(TOOL_LABELS[tool]);
    this.card.pushLive();
    if (this.pictureShown(tool)) return;
    void this.enqueue(async (op) => {
      // The tool may have changed again, or an operation made its picture, meanwhile.
      const current = this.state.tool;
      if (!this.pictureShown(current)) await this.showPicture(op, current);
    }, (error) => {
      this.deps.log('Spectral tool image failed:', errorText(error));
      this.deps.setStatus(`${TOOL_LABELS[tool]} ERROR`);
    });
  }

  // ---- strokes

  get isBusy(): boolean {
    return this.running > 0 || this.state.busy;
  }

  commitStroke(rawEdits: SpectralEdit[]): Promise<void> {
    if (this.isBusy || rawEdits.length === 0) return Promise.resolve();
    const edits = withinStrokeLimit(rawEdits);
    this.deps.setStatus('UPDATING SOUND...');
    return this.tracked('edits', () => this.enqueue(async (op) => {
      await this.keepCurrent(op);
      await this.bakePreHeatIfDue(op, edits[0].tool);
      const chain = this.chain;
      if (!chain) throw 'Spectral session is unavailable';
      await this.step(op, 'apply_cqt_spectral_session_stroke', { sessionId: chain.session.sessionId, edits });
      this.history = pushEntry(this.history, { tool: edits[0].tool, edits });
      await this.followEngineHistory(op, chain.session);
      this.publishHistory();
      await this.readImages(op, this.state.tool);
      const pushed = await this.pushLive(op);
      this.deps.setStatus(pushed ? 'SPECTRO LIVE UPDATED' : 'SPECTRAL EDIT READY');
    }, (error) => {
      this.deps.log('Spectral stroke failed:', errorText(error));
      this.deps.setStatus('SPECTRAL STROKE ERROR');
    }));
  }

  attachSpectroLive(hook: SpectralStageDeps['spectroLive']): void {
    this.deps.spectroLive = hook;
  }

  // SPECTRO LIVE starts in the queue, with the chain up to date and no preview.
  runLive(start: (outputCacheId: number) => Promise<void>): Promise<void> {
    return this.enqueue(async (op) => {
      await this.keepCurrent(op);
      const chain = this.chain;
      if (!chain) throw 'Spectral session is unavailable';
      await start(chain.session.outputCacheId);
    }, (error) => {
      this.deps.log('SPECTRO FARSTEAD route failed:', errorText(error));
      this.deps.setStatus('SPECTRO FARSTEAD ERROR');
    });
  }

  private async pushLive(op: OpContext): Promise<boolean> {
    if (!this.deps.spectroLive || !this.chain) return false;
    const pushed = await this.deps.spectroLive.push(this.chain.session.outputCacheId);
    op.check();
    return pushed;
  }

  private async bakePreHeatIfDue(op: OpContext, tool: SpectralTool): Promise<void> {
    const s = this.state;
    if (!heatTool(tool) || s.heatPosition !== 'pre' || !s.heat.enabled || s.baked) return;
    if (this.history.entries.length > 0) throw 'PRE HEAT must be selected before the first spectral cut';
    const previous = this.preHeat;
    this.preHeat = preHeatJson(s.heat, this.deps.bpm());
    try {
      await this.keepCurrent(op);
    } catch (error) {
      if (!op.stale()) this.preHeat = previous;
      throw error;
    }
    this.store.set({ baked: true });
    this.card.pushLive();
  }

  private publishHistory(): void {
    this.store.set({ canUndo: canUndo(this.history), canRedo: canRedo(this.history) });
  }

  undo(): Promise<void> {
    return this.moveHistory(-1);
  }

  redo(): Promise<void> {
    return this.moveHistory(1);
  }

  private moveHistory(by: 1 | -1): Promise<void> {
    const action = by < 0 ? 'UNDO' : 'REDO';
    if (by < 0 ? canUndo(this.history) : canRedo(this.history)) this.deps.setStatus(by < 0 ? 'UNDOING...' : 'REDOING...');
    return this.tracked('edits', () => this.enqueue(async (op) => {
      await this.keepCurrent(op);
      if (by < 0 ? !canUndo(this.history) : !canRedo(this.history)) return;
      const chain = this.chain;
      if (!chain) throw 'Spectral session is unavailable';
      const next = moveCursor(this.history, by);
      if (!this.state.replay) {
        try {
          await this.step(op, by < 0 ? 'undo_cqt_spectral_session' : 'redo_cqt_spectral_session', { sessionId: chain.session.sessionId });
        } catch (error) {
          if (op.stale()) throw error;
          this.deps.log(`Spectral engine ${action.toLowerCase()} failed, replaying instead:`, errorText(error));
          this.store.set({ replay: true });
        }
      }
      if (this.state.replay) {
        const session = await this.beginSession(op, chain.inputCacheId);
        try {
          await this.replay(op, session, next);
        } catch (error) {
          await this.endSession(session.sessionId);
          throw error;
        }
        await this.swapSession(op, session);
      }
      this.history = next;
      if (this.chain) await this.followEngineHistory(op, this.chain.session);
      this.publishHistory();
      await this.readImages(op, this.state.tool);
      const pushed = await this.pushLive(op);
      this.deps.setStatus(pushed ? `SPECTRO LIVE ${action}` : `SPECTRAL ${action}`);
    }, (error) => {
      this.deps.log(`Spectral ${action.toLowerCase()} failed:`, errorText(error));
      this.deps.setStatus(`SPECTRAL ${action} ERROR`);
    }));
  }

  // ---- heat

  private heatLocked(): boolean {
    if (this.state.baked && this.state.heatPosition === 'pre') {
      this.deps.setStatus(PRE_HEAT_BAKED);
      return true;
    }
    return false;
  }

  setHeat(change: Partial<SpectralHeat>): void {
    if (this.heatLocked()) return;
    this.store.set({ heat: { ...this.state.heat, ...change } });
    this.card.pushLive();
  }

  setHeatPosition(position: HeatPosition): void {
    if (this.heatLocked()) return;
    if (position === 'pre' && (canUndo(this.history) || this.state.baked)) return;
    this.store.set({ heatPosition: position });
    this.deps.setStatus(`HEAT ${position.toUpperCase()} SPECTRO`);
    this.card.pushLive();
  }

  toggleHeatPanel(): void {
    this.store.set({ heatPanelOpen: !this.state.heatPanelOpen });
  }

  get preHeatAllowed(): boolean {
    return !canUndo(this.history) && !this.state.baked;
  }

  // ---- grid and chalk

  setGrid(change: { shown?: boolean; division?: SpectralGridDivision }): void {
    if (change.shown !== undefined) this.deps.view.showSpectralGrid = change.shown;
    if (change.division !== undefined) this.deps.view.spectralGridDivision = change.division;
    this.store.set({ gridShown: this.deps.view.showSpectralGrid, gridDivision: this.deps.view.spectralGridDivision });
  }

  setChalk(on: boolean): void {
    this.store.set({ chalk: on });
    this.deps.setStatus(on ? 'CHALK READY' : 'CHALK OFF');
  }

  addChalkStroke(stroke: ChalkStroke): void {
    if (stroke.points.length > 0) this.store.set({ chalkStrokes: [...this.state.chalkStrokes, stroke] });
  }

  clearChalk(): void {
    this.store.set({ chalkStrokes: [] });
  }

  // ---- preview

  // Runs inside a queued operation; the chain is current.
  private async startPreview(op: OpContext): Promise<void> {
    const chain = this.chain;
    if (!chain) throw 'Spectral session is unavailable';
    this.deps.announceExternalPlayback();
    await this.deps.playback.fullStop({ beforeOtherPlayback: true, stopEngine: false, keepStatus: this.state.loading });
    op.check();
    const mine = this.previewGeneration.begin();
    await this.step(op, 'engine_stop');
    if (!this.previewGeneration.isLatest(mine)) throw 'Preview was superseded';
    const loop = this.card.state.loop;
    await this.step(op, 'play_cached_audio_with_processing', {
      sampleId: chain.session.outputCacheId, settingsJson: this.stageJson(), volume: this.deps.previewVolumePercent(), loopAudio: loop,
    });
    if (!this.previewGeneration.isLatest(mine)) throw 'Preview was superseded';
    this.playing = { outputId: chain.session.outputCacheId, loop, start: this.deps.clock(), duration: chain.session.durationSeconds * 1000 };
    this.store.set({ previewing: true, progress: 0 });
    this.card.store.set({ previewing: true, progress: 0 });
    // Until the build's picture is drawn the line keeps saying it is building.
    if (!this.state.loading) this.deps.setStatus(PLAYING_STATUS);
    this.runPreviewLoop(mine);
    this.followEnginePosition(mine);
  }

  // The playhead runs on the page's clock between frames but takes its place
  // from the engine, so a change that held the sound back never lets it run ahead.
  private followEnginePosition(mine: number): void {
    this.positionPoll?.stop();
    this.positionPoll = startChainedPoll<PlaybackTelemetry | null>({
      call: () => readPlaybackTelemetry(this.deps.channel),
      intervalMs: PAGE_STATE_MS,
      immediate: false,
      onAnswer: (t) => {
        const p = this.playing;
        const position = Number(t?.positionSeconds);
        if (!p || !this.previewGeneration.isLatest(mine) || !t?.playing || !Number.isFinite(position)) return;
        p.start = this.deps.clock() - position * 1000;
      },
      stopWhen: () => !this.previewGeneration.isLatest(mine),
      onError: (error) => this.deps.log('Spectral preview position failed:', errorText(error)),
    });
  }

  // A new chain or session while the card's preview plays: swap the playing
  // sound in place, or start the spectral preview when nothing of the stage
  // played yet.
  private async followPreview(op: OpContext, hadChain: boolean): Promise<void> {
    if (!this.card.state.previewing) return;
    const chain = this.chain!;
    const playing = this.playing;
    if (!hadChain || !playing) {
      await this.startPreview(op);
      return;
    }
    try {
      await this.step(op, 'play_cached_audio_with_processing', {
        sampleId: chain.session.outputCacheId, settingsJson: withRefreshKey(this.stageJson(), playing.outputId),
        volume: this.deps.previewVolumePercent(), loopAudio: playing.loop,
      });
    } catch (error) {
      if (!previewHadEnded(errorText(error))) throw error;
      this.endPreview();
      this.card.store.set({ previewing: false, progress: 0 });
      if (!this.state.loading) this.deps.setStatus('SPECTRAL EDIT READY');
      return;
    }
    const duration = chain.session.durationSeconds * 1000;
    if (duration !== playing.duration && duration > 0) {
      const elapsed = this.deps.clock() - playing.start;
      const position = playing.loop ? (elapsed % playing.duration) % duration : Math.min(elapsed, duration);
      playing.start = this.deps.clock() - position;
    }
    playing.outputId = chain.session.outputCacheId;
    playing.duration = duration;
  }

  private runPreviewLoop(mine: number): void {
    this.frameLoop?.stop();
    this.frameLoop = startFrameLoop(() => {
      const p = this.playing;
      if (!p || !this.previewGeneration.isLatest(mine)) return false;
      const elapsed = this.deps.clock() - p.start;
      const progress = p.loop ? (elapsed % p.duration) / p.duration : Math.min(1, elapsed / p.duration);
      this.deps.announceAutomation({ active: true, progress });
      const now = this.deps.clock();
      if (now - this.lastPageState >= PAGE_STATE_MS) {
        this.lastPageState = now;
        this.store.set({ progress });
        this.card.store.set({ progress });
      }
      if (!p.loop && elapsed >= p.duration) {
        this.endPreview();
        this.card.store.set({ previewing: false, progress: 0 });
        this.deps.setStatus('SPECTRAL EDIT READY');
        return false;
      }
      return true;
    }, this.deps.frames);
  }

  private endPreview(): void {
    const was = this.playing !== null || this.frameLoop !== undefined;
    this.previewGeneration.invalidate();
    this.frameLoop?.stop();
    this.frameLoop = undefined;
    this.positionPoll?.stop();
    this.positionPoll = undefined;
    this.playing = null;
    if (this.state.previewing) this.store.set({ previewing: false, progress: 0 });
    if (was) this.deps.announceAutomation({ active: false, progress: 0 });
  }

  // ---- apply

  apply(): Promise<void> {
    if (this.applying) return Promise.resolve();
    this.applying = true;
    this.clearChalk();
    this.deps.setStatus('PROCESSING...');
    let held: number | null = null;
    return this.enqueue(async (op) => {
      let outcome: string;
      await this.keepCurrent(op);
      const chain = this.chain;
      const sample = this.sample();
      if (!chain || !sample) throw 'Spectral session is unavailable';
      const outputName = this.deps.versionedName(sample.name, this.deps.tray.list().map((e) => e.name));
      const answer = await this.step<{ name: string; nativePath: string }>(op, 'render_processing_rack', {
        sampleId: chain.session.outputCacheId, settingsJson: this.stageJson(), outputName,
      });
      held = await this.deps.tray.cachePath(answer.nativePath, STAGE_HOLDER);
      op.check();
      const region = this.card.state.region;
      if (region) {
        if (!isEngineId(held)) throw 'The processed RONDELAY region could not be cached';
        const { peaks, durationMs } = await this.deps.readWaveform(answer.nativePath, 360);
        op.check();
        const id = held;
        this.deps.sampleIds.handOver(id, STAGE_HOLDER, region.holder ?? `rondelay-region:${region.part}`);
        held = null;
        await region.onApply({ name: answer.name, nativePath: answer.nativePath, nativeCacheId: id, waveform: peaks, durationMs });
        outcome = `${region.part.toUpperCase()} FX APPLIED`;
      } else {
        const id = this.deps.tray.nextTrayId();
        this.deps.tray.prepend({
          id, name: answer.name, url: answer.nativePath, native_path: answer.nativePath, native_cache_id: isEngineId(held) ? held : null,
          artistA: sample.artistA, artistB: sample.artistB, morphEnabled: sample.morphEnabled, isUserUpload: sample.isUserUpload,
          qvrsRestricted: sample.qvrsRestricted, generationId: sample.generationId, fullAiType: sample.fullAiType, aiRegions: sample.aiRegions,
        });
        if (isEngineId(held)) void this.deps.sampleIds.release(held, STAGE_HOLDER);
        held = null;
        this.card.processingBySample[String(id)] = defaultBaseSettings();
        this.deps.tray.setPage(0);
        outcome = 'PROCESSED';
      }
      this.applying = false;
      await this.card.close({ outcome });
    }, (error) => {
      this.deps.log('Spectral apply failed:', errorText(error));
      this.deps.setStatus('SPECTRAL ERROR');
    }, async () => {
      // Whatever was rendered but not placed goes, also when the stage closed meanwhile.
      if (isEngineId(held)) await this.deps.sampleIds.release(held, STAGE_HOLDER);
      held = null;
    }).finally(() => {
      this.applying = false;
    });
  }
}
