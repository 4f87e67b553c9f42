// The master meter: the chained poll of the master bus, its buffers, the
// page-audio fallback and the draw loop's start and stop rules.
import { invoke } from '../../native/invoke';
import { browserFrames, startChainedPoll, startFrameLoop, type FrameScheduler, type Stoppable } from '../../polling/timers';
import { NO_NOTE } from '../pitch/noteName';
import { MasterMeterBuffers, SCOPE_POINTS, SPECTRUM_BYTES, type MasterSpectrumFrame } from './meterBuffers';

export const RONDELAY_REGION_DRAG_EVENT = 'tessarine:rondelay-region-drag';
export const METER_POLL_MS = 16;
export const METER_DRAG_RETRY_MS = 32;
export const PITCH_EVERY_NTH_CALL = 5;
// Frames an unchanged reading is still drawn: each lays a quarter of black
// over the last, so after these the picture no longer changes and the loop
// rests until a reading differs.
export const SETTLE_FRAMES = 32;

// A playing page audio element that can feed the meter when the native
// master bus is silent.
export interface PageAudioFeed {
  isPlaying(): boolean;
  read(spectrum: Uint8Array, left: Float32Array, right: Float32Array): void;
}

export interface MeterSource {
  kind: 'native' | 'page' | 'none';
  spectrum: Uint8Array;
  left: Float32Array;
  right: Float32Array;
}

export interface MeterDrawer {
  frame(source: MeterSource): void;
  clear(): void;
}

export interface MeterSnapshot {
  active: boolean;
  noteLabel: string;
}

export interface MasterMeterDeps {
  read: (includePitch: boolean) => Promise<MasterSpectrumFrame>;
  events: EventTarget;
  frames: FrameScheduler;
}

export class MasterMeter {
  readonly buffers = new MasterMeterBuffers();
  private readonly pageBuffers = {
    spectrum: new Uint8Array(SPECTRUM_BYTES),
    left: new Float32Array(SCOPE_POINTS),
    right: new Float32Array(SCOPE_POINTS),
  };
  private poll: Stoppable | undefined;
  private drawLoop: Stoppable | undefined;
  private dragActive = false;
  private callCount = 0;
  private feed: PageAudioFeed | null = null;
  private drawer: MeterDrawer | null = null;
  private listeners = new Set<() => void>();
  private shown: MeterSnapshot = { active: false, noteLabel: NO_NOTE };
  // The reading the last frame drew, and how many frames drew it unchanged.
  private readonly lastDrawn = {
    kind: 'none' as MeterSource['kind'],
    spectrum: new Uint8Array(SPECTRUM_BYTES),
    left: new Float32Array(SCOPE_POINTS),
    right: new Float32Array(SCOPE_POINTS),
  };
  private unchangedFrames = 0;

  constructor(private readonly deps: MasterMeterDeps) {}

  private readonly onDrag = (event: Event) => {
    this.dragActive = (event as CustomEvent<{ active?: unknown }>).detail?.active === true;
  };

  start(): void {
    if (this.poll?.running) return;
    this.deps.events.addEventListener(RONDELAY_REGION_DRAG_EVENT, this.onDrag);
    this.callCount = 0;
    this.poll = startChainedPoll({
      call: () => this.deps.read(this.callCount++ % PITCH_EVERY_NTH_CALL === 0),
      intervalMs: METER_POLL_MS,
      hold: { while: () => this.dragActive, retryMs: METER_DRAG_RETRY_MS },
      onAnswer: (frame) => this.onFrame(frame ?? {}),
      // A missed frame is simply drawn from the last one.
      onError: () => {},
    });
  }

  stop(): void {
    this.poll?.stop();
    this.poll = undefined;
    this.deps.events.removeEventListener(RONDELAY_REGION_DRAG_EVENT, this.onDrag);
    this.stopDrawLoop();
  }

  // A full stop of playback: silent buffers, no active flag, no drawing.
  fullStop(): void {
    this.buffers.zero();
    this.stopDrawLoop();
    this.publish();
  }

  // The tray hands its playing page audio here; null when it stops owning one.
  setPageAudio(feed: PageAudioFeed | null): void {
    this.feed = feed;
    this.pageAudioChanged();
  }

  // Called on the page audio's play, pause and ended events.
  pageAudioChanged(): void {
    const feeding = this.feed?.isPlaying() === true;
    if (feeding && !this.drawLoop?.running) this.startDrawLoop();
    else if (!feeding && !this.buffers.active) this.stopDrawLoop();
  }

  // Something drawn besides the reading changed (the mode): draw it again.
  redraw(): void {
    if (this.drawLoop && !this.drawLoop.running) this.startDrawLoop();
    this.unchangedFrames = 0;
  }

  setDrawer(drawer: MeterDrawer | null): void {
    this.drawer = drawer;
  }

  // Frames are being drawn: the loop runs and its picture still changes.
  get drawing(): boolean {
    return this.drawLoop?.running === true;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): MeterSnapshot => this.shown;

  private onFrame(frame: MasterSpectrumFrame): void {
    const { activeChanged, labelChanged } = this.buffers.apply(frame);
    if (activeChanged) {
      if (this.buffers.active) this.startDrawLoop();
      else if (this.feed?.isPlaying() !== true) this.stopDrawLoop();
    } else if (this.drawLoop && !this.drawLoop.running && !this.sameAsDrawn(this.currentSource())) {
      // A resting loop wakes when the reading would draw another picture.
      this.startDrawLoop();
    }
    if (activeChanged || labelChanged) this.publish();
  }

  private publish(): void {
    const next = { active: this.buffers.active, noteLabel: this.buffers.noteLabel };
    if (next.active === this.shown.active && next.noteLabel === this.shown.noteLabel) return;
    this.shown = next;
    for (const listener of this.listeners) listener();
  }

  private currentSource(): MeterSource {
    if (this.buffers.active) {
      const { spectrum, left, right } = this.buffers;
      return { kind: 'native', spectrum, left, right };
    }
    if (this.feed?.isPlaying()) {
      const page = this.pageBuffers;
      this.feed.read(page.spectrum, page.left, page.right);
      return { kind: 'page', ...page };
    }
    return { kind: 'none', ...this.pageBuffers };
  }

  private sameAsDrawn(source: MeterSource): boolean {
    const drawn = this.lastDrawn;
    return source.kind === drawn.kind && sameValues(source.spectrum, drawn.spectrum)
      && sameValues(source.left, drawn.left) && sameValues(source.right, drawn.right);
  }

  private keepDrawn(source: MeterSource): void {
    const drawn = this.lastDrawn;
    drawn.kind = source.kind;
    drawn.spectrum.set(source.spectrum);
    drawn.left.set(source.left);
    drawn.right.set(source.right);
  }

  private startDrawLoop(): void {
    this.drawLoop?.stop();
    this.unchangedFrames = 0;
    this.drawLoop = startFrameLoop(() => {
      const source = this.currentSource();
      if (this.sameAsDrawn(source)) {
        if (this.unchangedFrames >= SETTLE_FRAMES) return false;
        this.unchangedFrames += 1;
      } else {
        this.keepDrawn(source);
        this.unchangedFrames = 0;
      }
      this.drawer?.frame(source);
      return true;
    }, this.deps.frames);
  }

  private stopDrawLoop(): void {
    if (!this.drawLoop) return;
    this.drawLoop.stop();
    this.drawLoop = undefined;
    this.drawer?.clear();
  }
}

function sameValues(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

export const masterMeter = new MasterMeter({
  read: (includePitch) => invoke<MasterSpectrumFrame>('read_master_spectrum', { includePitch }),
  events: window,
  frames: browserFrames,
});

// What the tray calls on a full stop of playback.
export function fullStopMasterMeter(): void {
  masterMeter.fullStop();
}
