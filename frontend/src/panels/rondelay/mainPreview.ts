// The forge's main preview: one start at a time, telemetry every 16 ms,
// a refresh at the loop wrap when something changed, and the page's own
// end of a one-shot preview.
import type { CommandChannel } from '../../native/commandChannel';
import { playedFraction, readPlaybackTelemetry, type PlaybackTelemetry } from '../../native/playbackTelemetry';
import { startChainedPoll, type Stoppable } from '../../polling/timers';
import { pitchRatio } from './previewLength';

export interface MainPreviewDeps {
  channel: CommandChannel;
  params(): Record<string, unknown>;
  lengthMs(): number;
  masterPitch(): number;
  loop(): boolean;
  // The samples the forge needs are there (logs what is missing otherwise).
  ready(): boolean;
  syncAutomation(): Promise<void>;
  // A knob or crossover drag is in progress.
  dragging(): boolean;
  // Other page parts stop their own playback.
  announce(): void;
  onChange(): void;
  onPosition?(fraction: number): void;
  log(message: string, error?: unknown): void;
  now?(): number;
}

export const MAIN_PREVIEW_POLL_MS = 16;

export class MainPreview {
  active = false;
  private dirty = false;
  // The generation of the start that runs, if any; a stop or a forget
  // voids it, and a voided start no longer counts as starting.
  private startRunning: number | null = null;
  private restartWanted = false;
  private generation = 0;
  private poll: Stoppable | null = null;
  private endTimer: ReturnType<typeof setTimeout> | undefined;
  private refreshing = false;

  constructor(private readonly deps: MainPreviewDeps) {}

  private now = () => (this.deps.now ? this.deps.now() : Date.now());

  get starting(): boolean {
    return this.startRunning !== null && this.startRunning === this.generation;
  }

  // Playing, starting, or a press waiting for a voided start to finish.
  get engaged(): boolean {
    return this.active || this.starting || this.restartWanted;
  }

  // A press waits for a voided start to finish before it runs.
  get queued(): boolean {
    return this.restartWanted && !this.active;
  }

  get isDirty(): boolean {
    return this.dirty;
  }

  // A press while one waits takes the waiting one back.
  press = async (): Promise<void> => {
    if (this.active) {
      await this.stop();
      return;
    }
    if (this.queued) {
      this.restartWanted = false;
      this.deps.onChange();
      return;
    }
    await this.start();
  };

  async start(): Promise<void> {
    if (this.startRunning !== null) {
      // A voided start still finishing: this one runs right after it.
      if (!this.starting && !this.restartWanted) {
        this.restartWanted = true;
        this.deps.onChange();
      }
      return;
    }
    if (!this.deps.ready()) return;
    const generation = this.clearPlayback();
    this.startRunning = generation;
    this.deps.onChange();
    try {
      await this.run(generation);
    } catch (error) {
      this.deps.log('[THE FORGE] Main preview failed:', error);
    } finally {
      this.startRunning = null;
      this.deps.onChange();
    }
    if (this.restartWanted) {
      this.restartWanted = false;
      await this.start();
    }
  }

  // The steps of one start; each gives up once the start is voided.
  private async run(generation: number): Promise<void> {
    this.deps.announce();
    await this.deps.syncAutomation();
    if (generation !== this.generation) return;
    await this.deps.channel('engine_stop');
    if (generation !== this.generation) return;
    this.dirty = false;
    await this.deps.channel('play_kilnworth_preview', { ...this.deps.params(), loopEnabled: this.deps.loop() });
    if (generation !== this.generation) return;
    try {
      await this.deps.channel('set_kilnworth_main_preview_pitch', { pitchSemitones: this.deps.masterPitch() });
    } catch (error) {
      this.deps.log('[THE FORGE] Main preview pitch failed:', error);
    }
    if (generation !== this.generation) return;
    this.active = true;
    this.follow(generation, this.now());
  }

  // Starts again with the current parameters; one asked for during a start
  // runs right after it.
  async restart(): Promise<void> {
    if (this.startRunning !== null) {
      if (!this.restartWanted) {
        this.restartWanted = true;
        this.deps.onChange();
      }
      return;
    }
    await this.start();
  }

  async stop(): Promise<void> {
    this.clearPlayback();
    this.restartWanted = false;
    this.deps.onChange();
    await this.deps.channel('engine_stop').catch((error) => this.deps.log('[THE FORGE] Stop failed:', error));
  }

  // Another part of the page plays: forget the preview without the engine.
  forget(): void {
    this.clearPlayback();
    this.restartWanted = false;
    this.deps.onChange();
  }

  markDirty(): void {
    if (this.active || this.starting) this.dirty = true;
  }

  async setPitch(semitones: number): Promise<void> {
    if (!this.active) return;
    await this.deps.channel('set_kilnworth_main_preview_pitch', { pitchSemitones: semitones })
      .catch((error) => this.deps.log('[THE FORGE] Main preview pitch failed:', error));
  }

  async setLooping(loop: boolean): Promise<void> {
    if (!this.active) return;
    await this.deps.channel('set_kilnworth_main_preview_looping', { loopEnabled: loop })
      .catch((error) => this.deps.log('[THE FORGE] Main preview loop failed:', error));
  }

  private clearPlayback(): number {
    this.generation += 1;
    this.active = false;
    this.dirty = false;
    this.poll?.stop();
    this.poll = null;
    if (this.endTimer !== undefined) clearTimeout(this.endTimer);
    this.endTimer = undefined;
    return this.generation;
  }

  private follow(generation: number, startedAt: number): void {
    let previous: number | null = null;
    let ending = false;
    this.poll = startChainedPoll<PlaybackTelemetry | null>({
      call: () => readPlaybackTelemetry(this.deps.channel),
      intervalMs: MAIN_PREVIEW_POLL_MS,
      immediate: false,
      onAnswer: (t) => {
        if (generation !== this.generation || ending) return;
        const position = Number(t?.positionSeconds) || 0;
        const duration = Number(t?.durationSeconds) || 0;
        const fraction = playedFraction(t);
        if (fraction !== null) this.deps.onPosition?.(fraction);
        if (this.deps.loop() && t?.playing) {
          if (previous !== null && position < previous - 0.002) void this.wrapped(generation);
          previous = position;
          return;
        }
        previous = position;
        if (!t?.playing || position >= duration - 0.001) {
          ending = true;
          const remaining = Math.max(0, duration - position) / pitchRatio(this.deps.masterPitch());
          this.endLater(generation, remaining * 1000);
        }
      },
      stopWhen: () => ending || generation !== this.generation,
      onError: (error) => {
        if (generation !== this.generation || ending) return;
        ending = true;
        this.poll?.stop();
        this.deps.log('[THE FORGE] Main preview telemetry failed:', error);
        this.endLater(generation, Math.max(0, startedAt + this.deps.lengthMs() - this.now()));
      },
    });
  }

  private endLater(generation: number, delayMs: number): void {
    this.endTimer = setTimeout(() => {
      this.endTimer = undefined;
      if (generation !== this.generation) return;
      this.clearPlayback();
      this.deps.onChange();
      void this.deps.channel('engine_stop').catch((error) => this.deps.log('[THE FORGE] Stop failed:', error));
    }, Math.round(delayMs));
  }

  // At the loop wrap a changed forge is rendered again, never during a drag
  // (the next wrap picks it up).
  private async wrapped(generation: number): Promise<void> {
    if (!this.dirty || this.refreshing || this.deps.dragging()) return;
    this.refreshing = true;
    this.dirty = false;
    try {
      await this.deps.syncAutomation();
      if (generation !== this.generation) return;
      await this.deps.channel('refresh_kilnworth_preview', this.deps.params());
    } catch (error) {
      if (generation === this.generation) this.dirty = true;
      this.deps.log('[THE FORGE] Main preview refresh failed:', error);
    } finally {
      this.refreshing = false;
    }
  }
}
