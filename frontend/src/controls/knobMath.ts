// How a vertical drag turns a knob: units per pixel, finer with Shift.

export interface KnobSensitivity { perPixel: number; finePerPixel: number }

// Ring knobs on 0..100-like ranges.
export const RING_SENSITIVITY: KnobSensitivity = { perPixel: 0.75, finePerPixel: 0.25 };

// Knobs that sweep their whole range in 260 px (800 px with Shift).
export function rangeSensitivity(min: number, max: number): KnobSensitivity {
  return { perPixel: (max - min) / 260, finePerPixel: (max - min) / 800 };
}

export function clampToRange(value: number, min: number, max: number): number {
  if (!Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, value));
}

export function snapToStep(value: number, min: number, step: number | undefined): number {
  if (!step || step <= 0) return value;
  const snapped = min + Math.round((value - min) / step) * step;
  // Keeps 0.2 steps from showing as 0.6000000000000001.
  return Number(snapped.toFixed(10));
}

export interface KnobRange { min: number; max: number; step?: number }

// Accumulates raw (unsnapped) movement so slow fine drags still add up; the
// shown value is the snapped, clamped one.
export function knobDrag(startValue: number, range: KnobRange, sensitivity: KnobSensitivity = RING_SENSITIVITY) {
  let raw = clampToRange(startValue, range.min, range.max);
  return {
    // dy in screen pixels (down is positive, so up turns the knob up).
    move(dy: number, fine: boolean): number {
      raw = clampToRange(raw - dy * (fine ? sensitivity.finePerPixel : sensitivity.perPixel), range.min, range.max);
      return clampToRange(snapToStep(raw, range.min, range.step), range.min, range.max);
    },
  };
}

// The value a reset returns to: 0 (or the given one) inside the range.
export function resetValue(range: KnobRange, to = 0): number {
  return clampToRange(to, range.min, range.max);
}

// Where the value sits in the range, 0..1.
export function rangeFraction(value: number, min: number, max: number, scale: 'linear' | 'log' = 'linear'): number {
  const v = clampToRange(value, min, max);
  if (max === min) return 0;
  if (scale === 'log') return Math.log(v / min) / Math.log(max / min);
  return (v - min) / (max - min);
}

export function fromRangeFraction(fraction: number, min: number, max: number, scale: 'linear' | 'log' = 'linear'): number {
  const f = clampToRange(fraction, 0, 1);
  if (scale === 'log') return min * Math.pow(max / min, f);
  return min + f * (max - min);
}

export function cycleNext<T>(options: readonly T[], current: T): T {
  const index = options.indexOf(current);
  return options[(index + 1) % options.length];
}
