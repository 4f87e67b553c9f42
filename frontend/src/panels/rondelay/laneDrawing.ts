// Drawing on a forge lane: the rack card's stroke with the forge's own
// back-stroke blend, and the display easing at turning points that the
// engine applies to the same raw points.
import type { AutomationPoint } from '../../controls/automation/automationParams';
import { interpolate } from '../../controls/automation/automationStroke';

const byX = (a: AutomationPoint, b: AutomationPoint) => a.x - b.x;

// The back-stroke's points that lie over the forward part are laid into it,
// with the forward curve between them; the rest of the forward part stays.
// Back-stroke points beyond the forward part's range are drawn as they are.
export function blendForgeBackStroke(forward: readonly AutomationPoint[], backward: readonly AutomationPoint[],
  _direction: 1 | -1, spacing: number): AutomationPoint[] {
  const f = [...forward].sort(byX);
  const b = [...backward].sort(byX);
  if (f.length < 2 || b.length < 1) return [...f, ...b];
  const lo = f[0].x, hi = f[f.length - 1].x;
  const counted = b.filter((p) => p.x >= lo && p.x <= hi);
  if (counted.length === 0) return [...f, ...b];
  const first = counted[0], last = counted[counted.length - 1];
  const startPad = counted.length > 1 ? (counted[1].x - first.x) / 2 : spacing / 2;
  const endPad = counted.length > 1 ? (last.x - counted[counted.length - 2].x) / 2 : spacing / 2;
  const start = Math.max(lo, first.x - startPad);
  const end = Math.min(hi, last.x + endPad);
  const out = f.filter((p) => p.x < start || p.x > end);
  out.push({ x: start, y: interpolate(f, start) });
  counted.forEach((p, i) => {
    out.push(p);
    const next = counted[i + 1];
    if (next) {
      const mid = (p.x + next.x) / 2;
      out.push({ x: mid, y: interpolate(f, mid) });
    }
  });
  out.push({ x: end, y: interpolate(f, end) });
  out.push(...b.filter((p) => p.x < lo || p.x > hi));
  return out.sort(byX);
}

const DIRECTION_EPSILON = 1e-6;
const sign = (a: AutomationPoint, b: AutomationPoint) => {
  const d = b.y - a.y;
  return Math.abs(d) < DIRECTION_EPSILON ? 0 : d > 0 ? 1 : -1;
};

// Eased share of segment k (from point k to k + 1) at fraction t, and
// whether the segment is eased at all.
export function segmentEasing(points: readonly AutomationPoint[], k: number): ((t: number) => number) | null {
  const s = sign(points[k], points[k + 1]);
  if (s === 0) return null;
  const prev = k > 0 ? sign(points[k - 1], points[k]) : 0;
  const next = k + 2 < points.length ? sign(points[k + 1], points[k + 2]) : 0;
  const incoming = prev !== 0 && prev !== s;
  const outgoing = next !== 0 && next !== s;
  if (!incoming && !outgoing) return null;
  const ease = incoming && outgoing ? (t: number) => t * t * (3 - 2 * t)
    : incoming ? (t: number) => t * t * (2 - t)
      : (t: number) => t + t * t - t * t * t;
  return (t) => t + 0.18 * (ease(t) - t);
}

// The curve as the lane and the knobs show it.
export function easedValueAt(points: readonly AutomationPoint[], x: number): number | null {
  if (points.length === 0) return null;
  if (x <= points[0].x) return points[0].y;
  const lastPoint = points[points.length - 1];
  if (x >= lastPoint.x) return lastPoint.y;
  let k = 0;
  while (k + 1 < points.length - 1 && points[k + 1].x <= x) k += 1;
  const a = points[k], b = points[k + 1];
  const t = (x - a.x) / Math.max(b.x - a.x, 1e-6);
  const mix = segmentEasing(points, k)?.(t) ?? t;
  return a.y + mix * (b.y - a.y);
}

export const EASED_SUBSTEPS = 6;

// Points to draw: eased segments get sub-steps, straight ones stay straight.
export function drawnPoints(points: readonly AutomationPoint[]): AutomationPoint[] {
  if (points.length < 2) return [...points];
  const out: AutomationPoint[] = [points[0]];
  for (let k = 0; k + 1 < points.length; k += 1) {
    const a = points[k], b = points[k + 1];
    const ease = segmentEasing(points, k);
    if (ease) {
      for (let j = 1; j < EASED_SUBSTEPS; j += 1) {
        const t = j / EASED_SUBSTEPS;
        out.push({ x: a.x + t * (b.x - a.x), y: a.y + ease(t) * (b.y - a.y) });
      }
    }
    out.push(b);
  }
  return out;
}
