// Where the forge's playback is on the automation curves: the main preview
// (or the plug-in's loop) over the timeline, a region audition over its own
// region. Per display frame from the latest telemetry reading, or from the
// wall clock while none has come in.
import { browserFrames, startFrameLoop, type FrameScheduler, type Stoppable } from '../../polling/timers';
import { Store } from '../../state/store';
import { LIVE_TELEMETRY_MS, type FarsteadTelemetry, type TelemetryFeed } from '../../routing/telemetryFeed';
import type { AutomatedRegion } from './forgeState';
import type { RondelayPanelState, RegionName } from './forgeState';
import { fadeFactor } from './previewLength';
import { regionSpans, timelineEnd } from './timeline';

export interface PlayheadView {
  active: boolean;
  // The region under the playhead and the position inside its span.
  region: AutomatedRegion | null;
  x: number;
}

type Source = 'preview' | 'farstead' | RegionName;

// A main-preview position p (0..1) on the timeline, and the region there.
export function previewSpot(state: RondelayPanelState, p: number): { region: AutomatedRegion; x: number } | null {
  const position = Math.min(1, Math.max(0, p)) * timelineEnd(state.snareMode) * fadeFactor(state.fadeOut);
  const spans = regionSpans(state);
  const span = spans.find((s, i) => position < s.to || i === spans.length - 1);
  if (!span) return null;
  const width = span.to - span.from;
  return { region: span.region, x: width > 0 ? Math.min(1, Math.max(0, (position - span.from) / width)) : 0 };
}

const STALE_MS = 250;

// Outside a window (tests) frames come from a 16 ms timer.
const timerFrames: FrameScheduler = {
  request: (callback) => setTimeout(() => callback(Date.now()), 16) as unknown as number,
  cancel: (handle) => clearTimeout(handle),
};
const defaultFrames = () => (typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function' ? browserFrames : timerFrames);
export const FARSTEAD_PHASE_MS = LIVE_TELEMETRY_MS;

export class ForgePlayhead {
  readonly store = new Store<PlayheadView>({ active: false, region: null, x: 0 });
  private source: Source | null = null;
  private startedAt = 0;
  private lengthMs: () => number = () => 0;
  private loop = false;
  private reading: { fraction: number; at: number } | null = null;
  private loopHandle: Stoppable | null = null;

  constructor(private readonly state: () => RondelayPanelState, private readonly frames?: FrameScheduler,
    private readonly now: () => number = () => performance.now()) {}

  get following(): Source | null {
    return this.source;
  }

  begin(source: Source, lengthMs: () => number, loop: boolean): void {
    this.source = source;
    this.startedAt = this.now();
    this.lengthMs = lengthMs;
    this.loop = loop;
    this.reading = null;
    this.loopHandle?.stop();
    this.loopHandle = startFrameLoop(() => this.frame(), this.frames ?? defaultFrames());
  }

  read(source: Source, fraction: number): void {
    if (source !== this.source) return;
    this.reading = { fraction, at: this.now() };
  }

  end(source?: Source): void {
    if (source !== undefined && source !== this.source) return;
    this.source = null;
    this.loopHandle?.stop();
    this.loopHandle = null;
    this.store.set({ active: false, region: null, x: 0 });
  }

  private fraction(): number {
    const now = this.now();
    if (this.reading && now - this.reading.at < STALE_MS) return this.reading.fraction;
    const length = this.lengthMs();
    if (!(length > 0)) return this.reading?.fraction ?? 0;
    const f = (now - this.startedAt) / length;
    return this.loop ? f % 1 : Math.min(1, f);
  }

  private frame(): boolean {
    const source = this.source;
    if (source === null) return false;
    const f = this.fraction();
    if (source === 'preview' || source === 'farstead') {
      const spot = previewSpot(this.state(), f);
      this.store.set({ active: true, region: spot?.region ?? null, x: spot?.x ?? 0 });
    } else {
      this.store.set({ active: true, region: source === 'overtone' ? null : source, x: Math.min(1, Math.max(0, f)) });
    }
    return true;
  }
}

// The plug-in's loop phase while the panel is routed and nothing plays
// here, from the page's telemetry feed of the routed instance.
export function followFarstead(deps: {
  feed: Pick<TelemetryFeed, 'subscribe'>;
  routed(): string | null;
  onRouteChange(listener: () => void): () => void;
  playingLocally(): boolean;
  playhead: ForgePlayhead;
}): () => void {
  let current: string | null = null;
  let unsubscribe: (() => void) | null = null;
  const letGo = () => {
    if (deps.playhead.following === 'farstead') deps.playhead.end('farstead');
  };
  const onTelemetry = (t: FarsteadTelemetry | null) => {
    if (!t || deps.playingLocally()) {
      letGo();
      return;
    }
    if (deps.playhead.following !== 'farstead') deps.playhead.begin('farstead', () => 0, true);
    deps.playhead.read('farstead', t.loopPhase);
  };
  const follow = () => {
    const routed = deps.routed();
    if (routed === current) return;
    unsubscribe?.();
    unsubscribe = null;
    letGo();
    current = routed;
    if (routed !== null) unsubscribe = deps.feed.subscribe(routed, onTelemetry, FARSTEAD_PHASE_MS);
  };
  const stopRoute = deps.onRouteChange(follow);
  follow();
  return () => {
    stopRoute();
    unsubscribe?.();
    letGo();
  };
}
