// One region heard on its own: cached on demand, played with its values,
// pitch detected, followed by telemetry until it ends; while it plays, its
// knobs reach the engine through the live setters.
import type { CommandChannel } from '../../native/commandChannel';
import { playedFraction, readPlaybackTelemetry, type PlaybackTelemetry } from '../../native/playbackTelemetry';
import { CACHE_REFERENCE_PREFIX } from '../../model/traySample';
import { startChainedPoll, type Stoppable } from '../../polling/timers';
import { auditionArgs, auditionCharacter, auditionFilters, liveSetterFor } from './auditionArgs';
import type { LoadedRegion, RegionName, RegionParams } from './forgeState';
import { pitchRatio } from './previewLength';
import { headTrim } from './sources';

export const AUDITION_POLL_MS = 32;

export interface AuditionDeps {
  channel: CommandChannel;
  sampleId(region: RegionName): number | null;
  // Keeps a sample cached for the region (through the registry).
  adoptCached(region: RegionName, sampleId: number): Promise<void>;
  record(region: RegionName): LoadedRegion | null;
  params(region: RegionName): RegionParams;
  pitchAutomated(region: RegionName): boolean;
  syncAutomation(): Promise<void>;
  // The panel's main preview ends before an audition starts, as it does for
  // playback from another panel.
  endPreview(): void;
  // A main preview that is not playing yet (starting, or a press waiting
  // behind a voided start) gives way to the region at once: it would
  // otherwise start while the region's audio is still being cached.
  endWaitingPreview(): void;
  announce(): void;
  onDetected(region: RegionName, hz: number | null): void;
  onChange(): void;
  onPosition?(fraction: number): void;
  log(message: string, error?: unknown): void;
}

export class RegionAudition {
  playing: RegionName | null = null;
  private poll: Stoppable | null = null;
  private generation = 0;
  // A press between its first step and the engine's answer.
  private pressing = 0;
  // Progress runs on the page's clock over the expected length.
  lengthMs = 0;

  constructor(private readonly deps: AuditionDeps) {}

  // Playing, or about to: the engine may be sounding for the audition.
  get sounding(): boolean {
    return this.playing !== null || this.pressing > 0;
  }

  async press(region: RegionName): Promise<void> {
    if (this.playing === region) {
      await this.stop();
      return;
    }
    const generation = this.clear();
    this.deps.endWaitingPreview();
    this.pressing += 1;
    try {
      const sampleId = await this.ensureSample(region);
      if (sampleId === null || generation !== this.generation) return;
      this.deps.endPreview();
      this.deps.announce();
      await this.deps.channel('init_audio_engine');
      await this.deps.syncAutomation();
      await this.deps.channel('engine_stop');
      if (generation !== this.generation) return;
      const p = this.deps.params(region);
      await this.deps.channel('play_kilnworth_region', auditionArgs(region, sampleId, p, this.deps.params('tail')));
      if (generation !== this.generation) return;
      this.playing = region;
      this.deps.onChange();
      const start = region === 'overtone' ? 0 : p.start;
      void this.detect(region, sampleId, start);
      const duration = this.deps.record(region)?.duration_ms ?? 0;
      this.lengthMs = Math.max(0, duration - start) / pitchRatio(this.deps.pitchAutomated(region) ? 0 : p.pitch);
      this.follow(generation);
    } catch (error) {
      this.deps.log('[THE FORGE] Region audition failed:', error);
    } finally {
      this.pressing -= 1;
    }
  }

  async stop(): Promise<void> {
    this.clear();
    await this.deps.channel('engine_stop').catch((e) => this.deps.log('[THE FORGE] Stop failed:', e));
  }

  // The region's audio is about to change: its audition stops first.
  async stopIf(region: RegionName): Promise<void> {
    if (this.playing === region) await this.stop();
  }

  // Detection blocks the desktop's main thread for a while (meter polls
  // included), and the engine never reuses an id: a sample measured from the
  // same start is not measured again.
  private detected = new Map<string, number | null>();

  async detect(region: RegionName, sampleId: number, sourceStartMs: number): Promise<void> {
    const key = `${sampleId}:${sourceStartMs}`;
    if (this.detected.has(key)) {
      this.deps.onDetected(region, this.detected.get(key)!);
      return;
    }
    try {
      const answer = await this.deps.channel<number>('detect_kilnworth_pitch', { sampleId, sourceStartMs });
      const hz = typeof answer === 'number' && Number.isFinite(answer) && answer > 0 ? answer : null;
      this.detected.set(key, hz);
      this.deps.onDetected(region, hz);
    } catch (error) {
      this.deps.log('Pitch detection failed:', error);
    }
  }

  // Sends what a changed knob needs while its region plays.
  async changed(region: RegionName, key: string): Promise<void> {
    if (this.playing !== region) return;
    const p = this.deps.params(region);
    const setter = liveSetterFor(key, p);
    try {
      if (setter === 'filters') await this.deps.channel('set_kilnworth_audition_filters', auditionFilters(region, p));
      if (setter === 'character') {
        await this.deps.channel('set_kilnworth_audition_character', auditionCharacter(region, p, this.deps.params('tail')));
      }
    } catch (error) {
      this.deps.log('[THE FORGE] Live audition update failed:', error);
    }
  }

  // Forgets the audition without the engine (another part plays, or the
  // region changed underneath it).
  clear(): number {
    this.generation += 1;
    this.poll?.stop();
    this.poll = null;
    if (this.playing !== null) {
      this.playing = null;
      this.deps.onChange();
    }
    return this.generation;
  }

  clearIf(region: RegionName): void {
    if (this.playing === region) this.clear();
  }

  private async ensureSample(region: RegionName): Promise<number | null> {
    const held = this.deps.sampleId(region);
    if (held !== null) return held;
    const file = this.deps.record(region)?.source_file;
    if (!file) return null;
    await this.deps.channel('init_audio_engine');
    const trim = headTrim(region);
    const id = file.startsWith(CACHE_REFERENCE_PREFIX)
      ? await this.deps.channel<number>('cache_library_audio', { cacheUri: file, trimStartMs: trim, fadeInMs: trim })
      : await this.deps.channel<number>('cache_audio_file', { inputPath: file });
    if (!(typeof id === 'number' && Number.isInteger(id) && id > 0)) throw 'The region audio could not be cached';
    await this.deps.adoptCached(region, id);
    return id;
  }

  private follow(generation: number): void {
    this.poll = startChainedPoll<PlaybackTelemetry | null>({
      call: () => readPlaybackTelemetry(this.deps.channel),
      intervalMs: AUDITION_POLL_MS,
      immediate: false,
      onAnswer: (t) => {
        if (generation !== this.generation) return;
        const fraction = playedFraction(t);
        if (fraction !== null) this.deps.onPosition?.(fraction);
      },
      stopWhen: (t) => {
        if (generation !== this.generation) return true;
        if (t?.playing) return false;
        this.playing = null;
        this.deps.onChange();
        return true;
      },
      onError: (error) => this.deps.log('[THE FORGE] Audition telemetry failed:', error),
    });
  }
}
