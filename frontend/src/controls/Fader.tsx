import './controls.css';
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { clampToRange, fromRangeFraction, rangeFraction, snapToStep } from './knobMath';
import { startPointerDrag } from './pointerDrag';
import type { SliderProps } from './sliderProps';

// Fractions of the range a key moves the fader by.
const KEY_STEPS: Record<string, number> = { ArrowUp: 0.01, ArrowRight: 0.01, ArrowDown: -0.01, ArrowLeft: -0.01, PageUp: 0.1, PageDown: -0.1 };

// The fraction of the track under a pointer: 0 at the bottom, 1 at the top.
// Both the pointer and the track are in client pixels, so a scaled surface
// needs no correction.
function trackFraction(clientY: number, track: { top: number; height: number }): number {
  if (track.height <= 0) return 0;
  return clampToRange((track.top + track.height - clientY) / track.height, 0, 1);
}

// An upright fader of our own: the web view draws range inputs sideways
// whatever their writing mode. A press sets the value under the pointer and
// dragging up raises it; the arrow, Page and Home/End keys move it too.
export function Fader(props: SliderProps) {
  const { label, value, min, max, step, scale = 'linear' } = props;
  const [dragValue, setDragValue] = useState<number | null>(null);
  const track = useRef<HTMLDivElement>(null);
  const abort = useRef<(() => void) | null>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => () => abort.current?.(), []);

  const shown = dragValue ?? props.shownValue ?? value;
  const fraction = rangeFraction(shown, min, max, scale);
  const text = props.format ? props.format(shown) : String(shown);
  const toValue = (f: number) => clampToRange(snapToStep(fromRangeFraction(f, min, max, scale), min, step), min, max);
  const commit = (next: number) => {
    if (next !== latest.current.value) latest.current.onChange(next);
  };

  const onPointerDown = (event: ReactPointerEvent) => {
    if (props.disabled || event.button !== 0 || !track.current) return;
    event.preventDefault();
    (event.currentTarget as HTMLElement).focus();
    abort.current?.();
    const box = track.current.getBoundingClientRect();
    const at = (y: number) => toValue(trackFraction(y, box));
    props.onDragChange?.(true);
    const first = at(event.clientY);
    setDragValue(first);
    commit(first);
    abort.current = startPointerDrag(event.nativeEvent, {
      onMove(move) {
        const next = at(move.point.y);
        setDragValue(next);
        commit(next);
      },
      onEnd() {
        abort.current = null;
        setDragValue(null);
        latest.current.onDragChange?.(false);
      },
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (props.disabled) return;
    let next: number;
    if (event.key === 'Home') next = min;
    else if (event.key === 'End') next = max;
    else if (KEY_STEPS[event.key] !== undefined) {
      // At least one step, so a coarse step still moves on each press.
      const delta = KEY_STEPS[event.key];
      const moved = fromRangeFraction(clampToRange(fraction + delta, 0, 1), min, max, scale);
      const stepped = step && Math.abs(moved - shown) < step ? shown + Math.sign(delta) * step : moved;
      next = clampToRange(snapToStep(stepped, min, step), min, max);
    } else return;
    event.preventDefault();
    commit(next);
  };

  return (
    <div className={`fader${props.className ? ` ${props.className}` : ''}${dragValue !== null ? ' fader--dragging' : ''}`}
      onContextMenu={props.onContextMenu ? (e) => { e.preventDefault(); props.onContextMenu!(e); } : undefined}>
      <div
        className="fader__body"
        role="slider"
        tabIndex={props.disabled ? -1 : 0}
        aria-label={label}
        aria-orientation="vertical"
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={shown}
        aria-valuetext={text}
        aria-disabled={props.disabled || undefined}
        data-testid={props.testId}
        data-value={shown}
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      >
        <div className="fader__track" ref={track}>
          <div className="fader__fill" style={{ height: `${fraction * 100}%` }} />
          <div className="fader__cap" style={{ bottom: `${fraction * 100}%` }} />
        </div>
      </div>
      <span className="fader__label">{label}</span>
      {props.format ? <span className="fader__value">{text}</span> : null}
    </div>
  );
}
