// Playback from the tray: one playing entry at a time, native through the
// engine or from a page URL in an audio element. Every step after a wait
// checks the playback generation, so a newer play or a stop wins.
import { errorText } from '../native/invoke';
import type { CommandChannel } from '../native/commandChannel';
import { RequestCounter } from '../polling/requestCounter';
import { startFrameLoop, type FrameScheduler, type Stoppable } from '../polling/timers';
import type { TraySample } from './traySample';
import { isEngineId } from '../native/sampleIds';

export const FALLBACK_DURATION_MS = 8000;
export const PROGRESS_PUBLISH_MS = 100;
export const FADE_STEPS = 8;
export const FADE_MS = 35;

export interface TrayPlaybackState {
  // The entry that plays or loads (its button reads "STOP").
  playingId: number | null;
  // 0..1, written at most every 100 ms.
  progress: number;
  // True while the engine (not a page audio element) plays the entry.
  native: boolean;
}

// The slice of a page audio element the tray uses.
export interface PageAudio {
  volume: number;
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  play(): Promise<void>;
  pause(): void;
  addEventListener(name: string, listener: (event: Event) => void): void;
}

export interface TrayPlaybackDeps {
  channel: CommandChannel;
  lookup: (id: number) => TraySample | undefined;
  setStatus: (status: string) => void;
  previewVolume: () => number;
  readDuration: (path: string) => Promise<number>;
  detectPitchSoon: (sample: TraySample) => void;
  announceExternalPlayback: () => void;
  announceAutomationInactive: () => void;
  meterFullStop: () => void;
  createAudio: (url: string) => PageAudio;
  attachToMeter: (audio: PageAudio) => () => void;
  frames: FrameScheduler;
  clock: () => number;
  wait: (ms: number) => Promise<void>;
  log: (message: string, detail: string) => void;
}

export interface FullStopOptions {
  // The variant used before other playback: "STOPPED", and the engine is
  // stopped only when asked.
  beforeOtherPlayback?: boolean;
  stopEngine?: boolean;
  // The line is left as it is: a build that is still drawing its picture
  // keeps saying so while a preview starts under it.
  keepStatus?: boolean;
}

export interface ToggleOptions {
  // Always starts (the rack card's ORIGINAL).
  force?: boolean;
  // A flow that plays its result keeps its own status line: this playback
  // writes no loading, playing or ready status (errors still show).
  keepStatus?: boolean;
}

type StatusWriter = (status: string) => void;
const leaveStatus: StatusWriter = () => {};


export class TrayPlayback {
  private readonly generation = new RequestCounter();
  private state: TrayPlaybackState = { playingId: null, progress: 0, native: false };
  private listeners = new Set<() => void>();
  private fullStopListeners = new Set<() => void>();
  private frameLoop: Stoppable | undefined;
  private audio: { element: PageAudio; detach: () => void } | null = null;
  private liveProgress = 0;

  constructor(private readonly deps: TrayPlaybackDeps) {}

  snapshot = (): TrayPlaybackState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Progress of this very frame, for playheads that move every frame.
  progressNow(): number {
    return this.liveProgress;
  }

  // Panels with playback flags of their own clear them on every full stop.
  onFullStop(listener: () => void): () => void {
    this.fullStopListeners.add(listener);
    return () => this.fullStopListeners.delete(listener);
  }

  // The slot's PLAY/STOP.
  async toggle(id: number, options: ToggleOptions = {}): Promise<void> {
    this.deps.announceExternalPlayback();
    if (!options.force && this.state.playingId === id) {
      this.generation.invalidate();
      this.stopFrameLoop();
      await this.deps.channel('engine_stop').catch((error: unknown) => this.deps.log('Native stop failed:', errorText(error)));
      await this.fadeOutAudio();
      this.set({ playingId: null, progress: 0, native: false });
      this.deps.setStatus('STOPPED');
      return;
    }
    const mine = this.generation.begin();
    this.stopFrameLoop();
    const fading = this.fadeOutAudio();
    await this.deps.channel('engine_stop').catch(() => {});
    await fading;
    if (!this.generation.isLatest(mine)) return;
    const sample = this.deps.lookup(id);
    if (!sample) {
      this.set({ playingId: null, progress: 0, native: false });
      return;
    }
    const progressStatus = options.keepStatus ? leaveStatus : this.deps.setStatus;
    if (sample.native_path) await this.playNative(mine, sample, sample.native_path, progressStatus);
    else if (sample.url) await this.playUrl(mine, sample, sample.url, progressStatus);
    else this.set({ playingId: null, progress: 0, native: false });
  }

  // Silence for everything the tray plays.
  async fullStop(options: FullStopOptions = {}): Promise<void> {
    this.generation.invalidate();
    for (const listener of [...this.fullStopListeners]) listener();
    this.deps.announceAutomationInactive();
    this.stopFrameLoop();
    const stopEngine = options.beforeOtherPlayback ? options.stopEngine === true : true;
    const fading = this.fadeOutAudio();
    if (stopEngine) await this.deps.channel('engine_stop').catch(() => {});
    await fading;
    this.set({ playingId: null, progress: 0, native: false });
    if (!options.keepStatus) this.deps.setStatus(options.beforeOtherPlayback ? 'STOPPED' : 'READY');
    this.deps.meterFullStop();
  }

  private async playNative(mine: number, sample: TraySample, path: string, progressStatus: StatusWriter): Promise<void> {
    this.set({ playingId: sample.id, progress: 0, native: true });
    progressStatus('LOADING AUDIO...');
    try {
      await this.deps.channel('init_audio_engine');
      if (!this.generation.isLatest(mine)) return;
      if (isEngineId(sample.native_cache_id)) {
        const volume = Math.round(this.deps.previewVolume() * 100);
        await this.deps.channel('play_cached_audio', { sampleId: sample.native_cache_id, pitchSemitones: 0, volume });
      } else {
        await this.deps.channel('engine_play_wav', { inputPath: path });
      }
    } catch (error) {
      if (!this.generation.isLatest(mine)) return;
      this.deps.log('Native tray playback failed:', errorText(error));
      this.set({ playingId: null, progress: 0, native: false });
      this.deps.setStatus('PLAY ERROR');
      return;
    }
    if (!this.generation.isLatest(mine)) return;
    const startedAt = this.deps.clock();
    progressStatus('PLAYING');
    this.deps.detectPitchSoon(sample);
    let durationMs = FALLBACK_DURATION_MS;
    try {
      const read = await this.deps.readDuration(path);
      if (Number.isFinite(read) && read > 0) durationMs = read;
    } catch (error) {
      this.deps.log('Could not read native tray duration:', errorText(error));
    }
    if (!this.generation.isLatest(mine)) return;
    this.runProgress(mine, startedAt, () => durationMs, progressStatus);
  }

  private async playUrl(mine: number, sample: TraySample, url: string, progressStatus: StatusWriter): Promise<void> {
    const element = this.deps.createAudio(url);
    element.volume = Math.min(1, Math.max(0, this.deps.previewVolume()));
    const detach = this.deps.attachToMeter(element);
    this.audio = { element, detach };
    this.set({ playingId: sample.id, progress: 0, native: false });
    progressStatus('LOADING AUDIO...');
    const startedAt = this.deps.clock();
    element.addEventListener('playing', () => {
      if (this.generation.isLatest(mine)) progressStatus('PLAYING');
    });
    element.addEventListener('ended', () => {
      if (!this.generation.isLatest(mine)) return;
      this.finish(progressStatus);
    });
    this.deps.detectPitchSoon(sample);
    this.runProgress(mine, startedAt, () => (Number.isFinite(element.duration) && element.duration > 0
      ? element.duration * 1000 : FALLBACK_DURATION_MS), progressStatus);
    try {
      await element.play();
    } catch (error) {
      if (!this.generation.isLatest(mine)) return;
      const name = (error as { name?: unknown })?.name;
      this.stopFrameLoop();
      this.set({ playingId: null, progress: 0, native: false });
      if (name === 'AbortError' || name === 'NotAllowedError') progressStatus('READY');
      else this.deps.setStatus('PLAY ERROR');
    }
  }

  private runProgress(mine: number, startedAt: number, durationMs: () => number, progressStatus: StatusWriter): void {
    let publishedAt = -Infinity;
    this.stopFrameLoop();
    this.frameLoop = startFrameLoop(() => {
      if (!this.generation.isLatest(mine)) return false;
      const now = this.deps.clock();
      const progress = Math.min(1, Math.max(0, (now - startedAt) / durationMs()));
      this.liveProgress = progress;
      if (progress >= 1) {
        this.finish(progressStatus);
        return false;
      }
      if (now - publishedAt >= PROGRESS_PUBLISH_MS) {
        publishedAt = now;
        this.set({ ...this.state, progress });
      }
      return true;
    }, this.deps.frames);
  }

  private finish(progressStatus: StatusWriter): void {
    this.stopFrameLoop();
    this.liveProgress = 0;
    this.set({ playingId: null, progress: 0, native: false });
    progressStatus('READY');
  }

  private stopFrameLoop(): void {
    this.frameLoop?.stop();
    this.frameLoop = undefined;
  }

  // Eight equal volume steps over 35 ms, then paused, rewound and restored.
  private async fadeOutAudio(): Promise<void> {
    const current = this.audio;
    if (!current) return;
    this.audio = null;
    const { element } = current;
    const start = element.volume;
    for (let step = 1; step <= FADE_STEPS; step += 1) {
      await this.deps.wait(FADE_MS / FADE_STEPS);
      element.volume = Math.max(0, start * (1 - step / FADE_STEPS));
    }
    element.pause();
    element.currentTime = 0;
    element.volume = start;
    current.detach();
  }

  private set(next: TrayPlaybackState): void {
    if (next.playingId === null) this.liveProgress = 0;
    const same = next.playingId === this.state.playingId && next.progress === this.state.progress && next.native === this.state.native;
    if (same) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
