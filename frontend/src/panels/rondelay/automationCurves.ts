// The forge's automation curves: three regions, eight keys each, points in
// 0..1 over the region's span. A curve maps onto the knob it automates.
import { cleanLane, denormaliseValue, normaliseValue, type AutomatableParam, type AutomationPoint } from '../../controls/automation/automationParams';
import type { AutomatedRegion, AutomationCurves, CurveKey, RondelayPanelState, RegionName, RegionParamKey, RegionParams } from './forgeState';

export const AUTOMATED_REGIONS: readonly AutomatedRegion[] = ['transient', 'body', 'tail'];
export const ENGINE_REGION: Record<AutomatedRegion, number> = { transient: 0, body: 1, tail: 2 };

export const CURVE_KEYS: readonly CurveKey[] = ['pitch', 'vol', 'hpf', 'lpf', 'character', 'width', 'hpfRes', 'lpfRes'];
export const ENGINE_PARAMETER: Record<CurveKey, number> = {
  pitch: 0, vol: 1, hpf: 2, lpf: 3, character: 4, width: 5, hpfRes: 6, lpfRes: 7,
};

export const isAutomatedRegion = (r: RegionName): r is AutomatedRegion => r !== 'overtone';

// The volume curve runs in decibels; the knob's 0..100 is 10^(dB/20) x 100.
const CURVE_RANGE: Record<CurveKey, AutomatableParam> = {
  pitch: { key: 'pitch', label: 'PITCH', min: -24, max: 24, style: 'signed' },
  vol: { key: 'vol', label: 'VOLUME', min: -60, max: 0, style: 'signed' },
  hpf: { key: 'hpf', label: 'HPF', min: 20, max: 20000, style: 'hz', log: true },
  lpf: { key: 'lpf', label: 'LPF', min: 20, max: 20000, style: 'hz', log: true },
  character: { key: 'character', label: 'DRIVE', min: 0, max: 100, style: 'percent' },
  width: { key: 'width', label: 'WIDTH', min: -100, max: 100, style: 'signed' },
  hpfRes: { key: 'hpfRes', label: 'HPF RESONANCE', min: 0, max: 100, style: 'percent' },
  lpfRes: { key: 'lpfRes', label: 'LPF RESONANCE', min: 0, max: 100, style: 'percent' },
};

// The keys a region's card offers; the engine holds all eight for each.
export const CARD_CURVE_KEYS: Record<AutomatedRegion, readonly CurveKey[]> = {
  transient: ['pitch', 'vol', 'hpf', 'lpf', 'hpfRes', 'lpfRes'],
  body: ['pitch', 'vol', 'hpf', 'lpf', 'character', 'hpfRes', 'lpfRes'],
  tail: ['pitch', 'vol', 'hpf', 'lpf', 'character', 'width', 'hpfRes', 'lpfRes'],
};

export function laneLabel(region: AutomatedRegion, key: CurveKey): string {
  if (key === 'character') return region === 'tail' ? 'DISTORTION' : 'DRIVE';
  return CURVE_RANGE[key].label;
}

export const laneTitle = (region: AutomatedRegion, key: CurveKey) => `${region.toUpperCase()} · ${laneLabel(region, key)}`;

// The knob value a curve key stands for in a region.
export function knobParam(region: AutomatedRegion, key: CurveKey): RegionParamKey {
  if (key === 'character') return region === 'tail' ? 'dist' : 'sat';
  return key;
}

// A curve key automates the filter whose switch decides whether it is sent.
export const filterOf = (key: CurveKey): 'hpfOn' | 'lpfOn' | null =>
  key === 'hpf' || key === 'hpfRes' ? 'hpfOn' : key === 'lpf' || key === 'lpfRes' ? 'lpfOn' : null;
export const filterKeys = (filter: 'hpfOn' | 'lpfOn'): CurveKey[] => (filter === 'hpfOn' ? ['hpf', 'hpfRes'] : ['lpf', 'lpfRes']);

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The knob's value as a curve height (decibels first for VOL).
export function normalisedKnob(region: AutomatedRegion, key: CurveKey, params: RegionParams): number {
  const raw = Number(params[knobParam(region, key)]) || 0;
  if (key === 'vol') return normaliseValue(CURVE_RANGE.vol, clamp(20 * Math.log10(clamp(raw / 100, 0.001, 1)), -60, 0));
  return normaliseValue(CURVE_RANGE[key], raw);
}

// A curve height as the knob's own value.
export function knobValue(key: CurveKey, y: number): number {
  if (key === 'vol') return 10 ** ((-60 + 60 * clamp(y, 0, 1)) / 20) * 100;
  return denormaliseValue(CURVE_RANGE[key], y);
}

export function curveValueLabel(key: CurveKey, y: number): string {
  const v = denormaliseValue(CURVE_RANGE[key], y);
  switch (key) {
    case 'hpf':
    case 'lpf':
      if (v >= 10000) return `${(v / 1000).toFixed(0)} kHz`;
      if (v >= 1000) return `${(v / 1000).toFixed(1)} kHz`;
      return `${Math.round(v)} Hz`;
    case 'pitch': return `${v > 0 ? '+' : ''}${v.toFixed(1)} st`;
    case 'vol': return `${v <= -10 ? v.toFixed(0) : v.toFixed(1)} dB`;
    case 'width': return `${Math.round(v)}`;
    default: return `${Math.round(v)}%`;
  }
}

export function curveOf(curves: AutomationCurves, region: AutomatedRegion, key: CurveKey): AutomationPoint[] {
  return curves[region]?.[key] ?? [];
}

export function withCurve(curves: AutomationCurves, region: AutomatedRegion, key: CurveKey,
  points: readonly AutomationPoint[]): AutomationCurves {
  const forRegion = { ...(curves[region] ?? {}) };
  if (points.length === 0) delete forRegion[key]; else forRegion[key] = cleanLane(points);
  return { ...curves, [region]: forRegion };
}

export const hasCurve = (curves: AutomationCurves, region: RegionName, key: CurveKey) =>
  isAutomatedRegion(region) && curveOf(curves, region, key).length > 0;

// What the engine gets for a key: the curve, or nothing while its filter is off.
export function sentCurve(state: Pick<RondelayPanelState, 'params'> & { automationCurves: AutomationCurves },
  region: AutomatedRegion, key: CurveKey): AutomationPoint[] {
  const filter = filterOf(key);
  if (filter && !state.params[region][filter]) return [];
  return curveOf(state.automationCurves, region, key);
}

// A stored or restored value: only known regions and keys, each curve
// clamped, sorted and thinned to what the engine accepts.
export function readCurves(value: unknown): AutomationCurves {
  const out: AutomationCurves = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const region of AUTOMATED_REGIONS) {
    const byKey = (value as Record<string, unknown>)[region];
    if (!byKey || typeof byKey !== 'object' || Array.isArray(byKey)) continue;
    for (const key of CURVE_KEYS) {
      const points = cleanLane((byKey as Record<string, unknown>)[key]);
      if (points.length > 0) (out[region] ??= {})[key] = points;
    }
  }
  return out;
}
