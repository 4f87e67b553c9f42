// The rack parameters that can be automated: lane label, range and how the
// lane's value labels read.

export interface AutomationPoint { x: number; y: number }
export type AutomationLanes = Record<string, AutomationPoint[]>;
// Per instance id, per parameter key.
export type InstanceAutomation = Record<string, AutomationLanes>;

type LabelStyle = 'percent' | 'signed' | 'ms' | 'hz';

export interface AutomatableParam { key: string; label: string; min: number; max: number; log?: boolean; style: LabelStyle }

const param = (key: string, label: string, min = 0, max = 100, style: LabelStyle = 'percent', log = false): AutomatableParam =>
  ({ key, label, min, max, style, log });

export const AUTOMATABLE_PARAMS: readonly AutomatableParam[] = [
  param('heatDrive', 'HEAT · DRIVE'),
  param('heatMix', 'HEAT · MIX'),
  param('spaceSize', 'SPACE · TONE'),
  param('spaceWet', 'SPACE · WET'),
  param('filterCepsShift', 'SIEVRA · CEPS SHIFT', -12, 12),
  param('filterCepsWarp', 'SIEVRA · CEPS WARP', -100, 100),
  param('filterCepsAmount', 'SIEVRA · CEPS AMOUNT'),
  param('filterFreq', 'SIEVRA · FREQ'),
  param('filterRes', 'SIEVRA · RES'),
  param('filterLfo', 'SIEVRA · LFO'),
  param('filterLfoRate', 'SIEVRA · RATE'),
  param('filterDrive', 'SIEVRA · DRIVE'),
  param('filterEnvDelay', 'SIEVRA · T'),
  param('filterEnvAttack', 'SIEVRA · A'),
  param('filterEnvDecay', 'SIEVRA · D'),
  param('filterEnvSustain', 'SIEVRA · S'),
  param('filterEnvAmount', 'SIEVRA · M'),
  param('stereoWidth', 'WIDTH · WIDTH', -10, 10, 'signed'),
  param('stereoCrossover', 'WIDTH · XOVER', 20, 20000, 'hz', true),
  param('transientAttack', 'EDGE · ATTACK', -10, 10, 'signed'),
  param('transientSustain', 'EDGE · SUSTAIN', -10, 10, 'signed'),
  param('dronePitch', 'VEERIX · preTUNE', -12, 12, 'signed'),
  param('freqShift', 'VEERIX · PITCH', -12, 12, 'signed'),
  param('freqShiftMix', 'VEERIX · TRANS PRESERVE', 0, 50, 'ms'),
];

const BY_KEY = new Map(AUTOMATABLE_PARAMS.map((p) => [p.key, p]));
export const automatableParam = (key: string): AutomatableParam | undefined => BY_KEY.get(key);

const clamp01 = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));

export function normaliseValue(p: AutomatableParam, value: number): number {
  if (p.log) return clamp01(Math.log(Math.max(p.min, value) / p.min) / Math.log(p.max / p.min));
  return clamp01((value - p.min) / (p.max - p.min));
}

export function denormaliseValue(p: AutomatableParam, y: number): number {
  const t = clamp01(y);
  if (p.log) return p.min * Math.pow(p.max / p.min, t);
  return p.min + t * (p.max - p.min);
}

export function laneValueLabel(p: AutomatableParam, y: number): string {
  const v = denormaliseValue(p, y);
  switch (p.style) {
    case 'hz':
      if (v >= 10000) return `${(v / 1000).toFixed(0)} kHz`;
      if (v >= 1000) return `${(v / 1000).toFixed(1)} kHz`;
      return `${Math.round(v)} Hz`;
    case 'signed': return `${v > 0 ? '+' : ''}${v.toFixed(1)}`;
    case 'ms': return `${Math.round(v)} ms`;
    default: return `${Math.round(y * 100)}%`;
  }
}

// Curve value at t: bisection for the segment, linear between points.
export function curveValueAt(points: readonly AutomationPoint[], t: number): number | null {
  if (points.length === 0) return null;
  const x = clamp01(t);
  if (x <= points[0].x) return clamp01(points[0].y);
  const last = points[points.length - 1];
  if (x >= last.x) return clamp01(last.y);
  let lo = 0;
  let hi = points.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (points[mid].x <= x) lo = mid; else hi = mid;
  }
  const a = points[lo], b = points[hi];
  const span = Math.max(b.x - a.x, 1e-6);
  return clamp01(a.y + ((b.y - a.y) * (x - a.x)) / span);
}

export const AUTOMATION_POINT_LIMIT = 1024;

export function thinPoints(points: readonly AutomationPoint[], limit = AUTOMATION_POINT_LIMIT): AutomationPoint[] {
  if (points.length <= limit) return [...points];
  const n = points.length;
  return Array.from({ length: limit }, (_, i) => points[Math.round((i / (limit - 1)) * (n - 1))]);
}

// Clamped, sorted and thinned: the form every stored lane has.
export function cleanLane(points: unknown): AutomationPoint[] {
  if (!Array.isArray(points)) return [];
  const clean = points
    .filter((p): p is AutomationPoint => typeof p === 'object' && p !== null
      && Number.isFinite((p as AutomationPoint).x) && Number.isFinite((p as AutomationPoint).y))
    .map((p) => ({ x: clamp01(p.x), y: clamp01(p.y) }))
    .sort((a, b) => a.x - b.x);
  return thinPoints(clean);
}
