// Drawing on an automation lane. A stroke keeps points spaced at least
// 0.0025 apart until it turns back; a back-stroke is spaced by its smoothed
// speed and blended with the forward part so a quick scribble reads as an
// oscillation instead of a smear.
import { thinPoints, type AutomationPoint } from './automationParams';

const IGNORE = 0.0001;
const STEP = 0.0025;
const MIN_SPACING = 0.04;
const MAX_SPACING = 0.11;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const clamp01 = (v: number) => clamp(v, 0, 1);
const byX = (a: AutomationPoint, b: AutomationPoint) => a.x - b.x;

// Linear value of a sorted curve at x, held flat past its ends.
export function interpolate(sorted: readonly AutomationPoint[], x: number): number {
  if (x <= sorted[0].x) return sorted[0].y;
  for (let i = 1; i < sorted.length; i += 1) {
    if (x <= sorted[i].x) {
      const a = sorted[i - 1], b = sorted[i];
      return a.y + ((b.y - a.y) * (x - a.x)) / Math.max(b.x - a.x, 1e-6);
    }
  }
  return sorted[sorted.length - 1].y;
}

// The stroke's points take the place of every original point inside the
// stroke's x range.
export function spliceStroke(original: readonly AutomationPoint[], stroke: readonly AutomationPoint[]): AutomationPoint[] {
  if (stroke.length === 0) return [...original];
  const sorted = [...stroke].sort(byX);
  const lo = sorted[0].x, hi = sorted[sorted.length - 1].x;
  return [...original.filter((p) => p.x < lo || p.x > hi), ...sorted].sort(byX);
}

// Forward and backward parts interleaved over the span they share.
export function blendBackStroke(forward: readonly AutomationPoint[], backward: readonly AutomationPoint[], direction: 1 | -1, spacing: number): AutomationPoint[] {
  if (forward.length === 0 || backward.length === 0) return [...forward, ...backward];
  const from = forward[forward.length - 1].x;
  const to = direction > 0 ? Math.min(...backward.map((p) => p.x)) : Math.max(...backward.map((p) => p.x));
  const span = Math.abs(to - from);
  if (span < STEP) return [...forward, ...backward];
  const k = Math.max(1, Math.round(span / clamp(spacing, MIN_SPACING, MAX_SPACING)));
  const fwd = [...forward].sort(byX);
  const back = [...backward].sort(byX);
  const lo = Math.min(from, to), hi = Math.max(from, to);
  const blended: AutomationPoint[] = fwd.filter((p) => p.x < lo || p.x > hi);
  const step = (to - from) / k;
  for (let j = 0; j <= k; j += 1) {
    const x = from + step * j;
    blended.push({ x, y: clamp01(interpolate(fwd, x)) });
    if (j < k) {
      const half = x + step / 2;
      blended.push({ x: half, y: clamp01(interpolate(back, half)) });
    }
  }
  return blended.sort(byX);
}

// How a reversed stroke's two parts become one.
export type BackStrokeBlend = (forward: readonly AutomationPoint[], backward: readonly AutomationPoint[],
  direction: 1 | -1, spacing: number) => AutomationPoint[];

export class AutomationStroke {
  private points: AutomationPoint[] = [];
  private last: { x: number; y: number; time: number } | null = null;
  private direction: 0 | 1 | -1 = 0;
  private reversedAt: number | null = null;
  private speed = 0;
  private spacing = STEP;
  private lane: AutomationPoint[];

  constructor(private readonly original: readonly AutomationPoint[], private readonly blend: BackStrokeBlend = blendBackStroke) {
    this.lane = [...original];
  }

  get current(): AutomationPoint[] {
    return this.lane;
  }

  get reversed(): boolean {
    return this.reversedAt !== null;
  }

  start(x: number, y: number, time: number): AutomationPoint[] {
    const p = { x: clamp01(x), y: clamp01(y) };
    this.points = [p];
    this.last = { ...p, time };
    return this.recompute();
  }

  // Answers the recomputed lane when the move kept a point, else null.
  move(rawX: number, rawY: number, time: number): AutomationPoint[] | null {
    if (!this.last) return this.start(rawX, rawY, time);
    const x = clamp01(rawX), y = clamp01(rawY);
    const dx = x - this.last.x;
    const distance = Math.hypot(dx, y - this.last.y);
    if (distance < IGNORE) return null;
    const dt = Math.max(1, time - this.last.time);
    const speedNow = Math.abs(dx) / dt;
    if (this.direction === 0) {
      if (Math.abs(dx) < STEP) return null;
      this.direction = dx > 0 ? 1 : -1;
    } else if (this.reversedAt === null && dx * this.direction <= -STEP) {
      this.reversedAt = this.points.length;
      this.speed = speedNow;
      this.spacing = clamp(MIN_SPACING + 32 * this.speed, MIN_SPACING, MAX_SPACING);
    } else if (this.reversedAt !== null) {
      this.speed = 0.72 * this.speed + 0.28 * speedNow;
      this.spacing = clamp(MIN_SPACING + 32 * this.speed, MIN_SPACING, MAX_SPACING);
    }
    if (distance < this.spacing && !(this.reversedAt === this.points.length)) return null;
    this.points.push({ x, y });
    this.last = { x, y, time };
    return this.recompute();
  }

  // The stored form: ends at 0 and 1, thinned.
  finish(): AutomationPoint[] {
    const lane = [...this.lane].sort(byX);
    if (lane.length === 0) return [];
    if (!lane.some((p) => p.x === 0)) lane.unshift({ x: 0, y: lane[0].y });
    if (!lane.some((p) => p.x === 1)) lane.push({ x: 1, y: lane[lane.length - 1].y });
    return thinPoints(lane);
  }

  private recompute(): AutomationPoint[] {
    let stroke = this.points;
    if (this.reversedAt !== null && this.direction !== 0) {
      stroke = this.blend(this.points.slice(0, this.reversedAt), this.points.slice(this.reversedAt), this.direction, this.spacing);
    }
    this.lane = spliceStroke(this.original, stroke);
    return this.lane;
  }
}
