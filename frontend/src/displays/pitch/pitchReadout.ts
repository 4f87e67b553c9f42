// The tray's pitch readout: one label for the sample last asked about. Every
// request bumps a counter; an answer of an older request is dropped.
import { errorText, invoke } from '../../native/invoke';
import { RequestCounter } from '../../polling/requestCounter';
import { createOneShot } from '../../polling/timers';
import { sampleIds, type SampleIdRegistry } from '../../native/sampleIds';
import { decodeUrlChannel0, type DecodedAudio } from '../pageAudioDecode';
import { autocorrelationPitch } from './autocorrelation';
import { NO_NOTE, noteName } from './noteName';

export const PITCH_PENDING = '...';
export const PREPARE_FAILED = 'The local sample could not be prepared for pitch detection';
export const PLAY_START_DELAY_MS = 300;
const TEMPORARY_HOLDER = 'pitch-readout';

export interface PitchSample {
  native_cache_id?: number | null;
  native_path?: string | null;
  url?: string | null;
}

export interface PitchReadoutDeps {
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  decodeUrl: (url: string) => Promise<DecodedAudio>;
  log: (message: string, detail: string) => void;
}

export class PitchReadout {
  private readonly requests = new RequestCounter();
  private readonly soon = createOneShot();
  private text = NO_NOTE;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: PitchReadoutDeps) {}

  get label(): string {
    return this.text;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): string => this.text;

  // A tray sample that starts playing is measured 300 ms later.
  detectSoon(sample: PitchSample, delayMs = PLAY_START_DELAY_MS): void {
    this.soon.schedule(() => void this.detect(sample), delayMs);
  }

  async detect(sample: PitchSample): Promise<void> {
    this.soon.cancel();
    const mine = this.requests.begin();
    this.show(PITCH_PENDING);
    let label = NO_NOTE;
    try {
      label = noteName(await this.measure(sample));
    } catch (error) {
      this.deps.log('Pitch detection failed:', errorText(error));
    }
    if (this.requests.isLatest(mine)) this.show(label);
  }

  private async measure(sample: PitchSample): Promise<unknown> {
    const { invoke: call } = this.deps;
    const cacheId = sample.native_cache_id;
    if (typeof cacheId === 'number' && cacheId > 0) {
      return call<number>('detect_kilnworth_pitch', { sampleId: cacheId, sourceStartMs: 0 });
    }
    if (sample.native_path) {
      let sampleId: number;
      try {
        await call('init_audio_engine');
        sampleId = await call<number>('cache_audio_file', { inputPath: sample.native_path });
      } catch (error) {
        throw `${PREPARE_FAILED}: ${errorText(error)}`;
      }
      // The engine may answer an id another panel holds: the registry
      // unloads it only when nobody else still does.
      this.deps.sampleIds.hold(sampleId, TEMPORARY_HOLDER);
      try {
        return await call<number>('detect_kilnworth_pitch', { sampleId, sourceStartMs: 0 });
      } finally {
        void this.deps.sampleIds.release(sampleId, TEMPORARY_HOLDER);
      }
    }
    if (sample.url) {
      const decoded = await this.deps.decodeUrl(sample.url);
      return autocorrelationPitch(decoded.channel0, decoded.sampleRate);
    }
    return null;
  }

  private show(label: string): void {
    if (label === this.text) return;
    this.text = label;
    for (const listener of this.listeners) listener();
  }
}

export const trayPitchReadout = new PitchReadout({
  invoke,
  sampleIds,
  decodeUrl: decodeUrlChannel0,
  log: (message, detail) => console.error(message, detail),
});
