// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Knob } from './Knob';
import { Fader } from './Fader';
import { Slider } from './Slider';
import { Switch, CycleButton } from './Switch';
import { dragTracker, isShortClick, startPointerDrag } from './pointerDrag';
import { fromRangeFraction, knobDrag, rangeFraction, rangeSensitivity } from './knobMath';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host?.remove(); vi.useRealTimers(); });

function mount(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
}

const pointer = (target: EventTarget, type: string, x: number, y: number, extra: MouseEventInit = {}) =>
  act(() => { target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, ...extra })); });

// A knob that keeps its own value like a real owner does.
function OwnedKnob(props: { initial: number; reset?: 'doubleClick' | 'shortClick'; onValue: (v: number) => void; min?: number; max?: number; step?: number }) {
  const [value, setValue] = useState(props.initial);
  return <Knob label="DRIVE" value={value} min={props.min ?? 0} max={props.max ?? 100} step={props.step} reset={props.reset}
    onChange={(v) => { setValue(v); props.onValue(v); }} testId="knob" />;
}
describe('knob', () => {
  it('hands out every value while it is dragged, finer with Shift, and stops at the range ends', () => {
    const values: number[] = [];
    mount(<OwnedKnob initial={50} onValue={(v) => values.push(v)} />);
    const knob = host.querySelector('[data-testid="knob"]')!;
    pointer(knob, 'pointerdown', 10, 100);
    pointer(window, 'pointermove', 10, 90);
    expect(knob.getAttribute('data-value')).toBe('57.5');
    pointer(window, 'pointermove', 10, 70, { shiftKey: true });
    pointer(window, 'pointermove', 10, -500);
    pointer(window, 'pointerup', 10, -500);
    expect(values).toEqual([57.5, 62.5, 100]);
    pointer(window, 'pointermove', 10, 400);
    expect(values).toHaveLength(3);
  });

  it('resets on a short click but not on a slow press or a travelled one', () => {
    vi.useFakeTimers({ toFake: ['performance'] });
    const values: number[] = [];
    mount(<OwnedKnob initial={-4} min={-12} max={12} step={0.2} reset="shortClick" onValue={(v) => values.push(v)} />);
    const knob = host.querySelector('[data-testid="knob"]')!;
    pointer(knob, 'pointerdown', 0, 0);
    vi.advanceTimersByTime(300);
    pointer(window, 'pointerup', 0, 0);
    expect(values).toEqual([]);
    pointer(knob, 'pointerdown', 0, 0);
    pointer(window, 'pointermove', 0, -20);
    pointer(window, 'pointerup', 0, -20);
    expect(values).toEqual([11]);
    pointer(knob, 'pointerdown', 0, 0);
    vi.advanceTimersByTime(100);
    pointer(window, 'pointerup', 3, 2);
    expect(values).toEqual([11, 0]);
  });

  it('returns to 0 inside its range on a double click', () => {
    const values: number[] = [];
    mount(<OwnedKnob initial={80} min={20} max={100} onValue={(v) => values.push(v)} />);
    act(() => { host.querySelector('[data-testid="knob"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); });
    expect(values).toEqual([20]);
  });

  it('shows a curve value while not dragged and the dragged value while dragged', () => {
    mount(<Knob label="MIX" value={10} shownValue={70} min={0} max={100} onChange={() => {}} testId="k" />);
    const knob = host.querySelector('[data-testid="k"]')!;
    expect(knob.getAttribute('data-value')).toBe('70');
    pointer(knob, 'pointerdown', 0, 0);
    pointer(window, 'pointermove', 0, -4);
    expect(knob.getAttribute('data-value')).toBe('13');
  });
});

describe('dragged knobs and faders', () => {
  const isDragging = () => document.documentElement.classList.contains('is-dragging');

  it('tell the owner when a drag starts and ends, and let go of the page when unmounted mid-drag', () => {
    const drags: boolean[] = [];
    const values: number[] = [];
    mount(<Knob label="MIX" value={50} min={0} max={100} onChange={(v) => values.push(v)} onDragChange={(d) => drags.push(d)} testId="k" />);
    const knob = host.querySelector('[data-testid="k"]')!;
    pointer(knob, 'pointerdown', 0, 0);
    pointer(window, 'pointerup', 0, 0);
    expect(drags).toEqual([true, false]);
    pointer(knob, 'pointerdown', 0, 0);
    expect(isDragging()).toBe(true);
    act(() => root!.unmount());
    root = undefined;
    expect(isDragging()).toBe(false);
    pointer(window, 'pointermove', 0, -40);
    expect(values).toEqual([]);
  });

  it.each([
    ['knob', (onChange: (v: number) => void) => <Knob label="MIX" value={50} min={0} max={100} disabled onChange={onChange} testId="c" />],
    ['fader', (onChange: (v: number) => void) => <Fader label="MIX" value={50} min={0} max={100} disabled onChange={onChange} testId="c" />],
  ])('a disabled %s answers neither presses nor keys', (_name, control) => {
    const onChange = vi.fn();
    mount(control(onChange));
    const target = host.querySelector('[data-testid="c"]')!;
    pointer(target, 'pointerdown', 0, 0);
    pointer(window, 'pointermove', 0, -40);
    act(() => { target.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })); });
    expect(onChange).not.toHaveBeenCalled();
    expect(isDragging()).toBe(false);
    expect(target.getAttribute('tabindex')).toBe('-1');
  });
});

describe('knob arithmetic', () => {
  it('adds up slow moves before snapping to the step', () => {
    const drag = knobDrag(0, { min: -12, max: 12, step: 0.2 }, rangeSensitivity(-12, 12));
    const seen = [1, 1, 1].map(() => drag.move(-1, true));
    expect(seen).toEqual([0, 0, 0]);
    expect(drag.move(-1, true)).toBe(0.2);
  });

  it.each([[20, 0], [20000, 1], [632.455532, 0.5]])('maps %s Hz on a logarithmic 20..20000 range to %s', (hz, fraction) => {
    expect(rangeFraction(hz, 20, 20000, 'log')).toBeCloseTo(fraction, 6);
    expect(fromRangeFraction(fraction, 20, 20000, 'log')).toBeCloseTo(hz, 3);
  });
});

describe('pointer drag', () => {
  it('ends a drag as cancelled on window blur and forgets later moves', () => {
    const moves: number[] = [];
    const ends: boolean[] = [];
    startPointerDrag({ clientX: 0, clientY: 0 }, { onMove: (m) => moves.push(m.totalDx), onEnd: (e) => ends.push(e.cancelled) });
    pointer(window, 'pointermove', 7, 0);
    act(() => { window.dispatchEvent(new Event('blur')); });
    pointer(window, 'pointermove', 9, 0);
    expect(moves).toEqual([7]);
    expect(ends).toEqual([true]);
  });

  it('keeps the farthest distance so a press that wandered and came back is no click', () => {
    const tracker = dragTracker({ x: 0, y: 0, time: 0, shiftKey: false });
    tracker.move({ x: 30, y: 0, time: 50, shiftKey: false });
    const end = tracker.end({ x: 0, y: 0, time: 100, shiftKey: false }, false);
    expect(end.distance).toBe(30);
    expect(isShortClick(end)).toBe(false);
    expect(isShortClick({ distance: 5, durationMs: 219, cancelled: false })).toBe(true);
  });
});

describe('slider, switch and cycle', () => {
  it('moves a logarithmic slider evenly and hands out hertz', () => {
    const onChange = vi.fn();
    mount(<Slider label="XOVER" value={500} min={20} max={20000} scale="log" onChange={onChange} testId="s" />);
    const input = host.querySelector('input')!;
    expect(input.value).toBe(String(Math.round(rangeFraction(500, 20, 20000, 'log') * 1000)));
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    act(() => { setter.call(input, '500'); input.dispatchEvent(new Event('input', { bubbles: true })); });
    expect(onChange.mock.calls[0][0]).toBeCloseTo(632.4555, 3);
  });

  it('toggles a switch and wraps a cycle', () => {
    const toggled = vi.fn();
    const cycled = vi.fn();
    mount(<><Switch on={false} onToggle={toggled} testId="sw" /><CycleButton options={['bleed', 'tube']} value="tube" onChange={cycled} testId="cy" /></>);
    act(() => (host.querySelector('[data-testid="sw"]') as HTMLButtonElement).click());
    act(() => (host.querySelector('[data-testid="cy"]') as HTMLButtonElement).click());
    expect(toggled).toHaveBeenCalledWith(true);
    expect(cycled).toHaveBeenCalledWith('bleed');
    expect(host.querySelector('[data-testid="cy"]')!.textContent).toBe('TUBE');
  });
});
