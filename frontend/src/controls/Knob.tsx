import './controls.css';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type KeyboardEvent } from 'react';
import { clampToRange, knobDrag, rangeFraction, resetValue, snapToStep, RING_SENSITIVITY, type KnobSensitivity } from './knobMath';
import { isShortClick, startPointerDrag } from './pointerDrag';

export type KnobReset = 'doubleClick' | 'shortClick' | 'none';

export interface KnobProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  // Called on every move of a drag, so listeners hear the change at once.
  onChange(value: number): void;
  onDragChange?(dragging: boolean): void;
  format?(value: number): string;
  sensitivity?: KnobSensitivity;
  reset?: KnobReset;
  resetTo?: number;
  // A value to show instead of `value` while not dragging (an automation
  // curve at the playhead).
  shownValue?: number;
  scale?: 'linear' | 'log';
  onContextMenu?(event: ReactMouseEvent): void;
  disabled?: boolean;
  testId?: string;
  className?: string;
}

const SWEEP = 270;

function arcPath(fraction: number, r = 16, c = 20): string {
  const start = (-SWEEP / 2 - 90) * (Math.PI / 180);
  const end = start + Math.max(0.0001, fraction) * SWEEP * (Math.PI / 180);
  const x0 = c + r * Math.cos(start), y0 = c + r * Math.sin(start);
  const x1 = c + r * Math.cos(end), y1 = c + r * Math.sin(end);
  const large = fraction * SWEEP > 180 ? 1 : 0;
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

export function Knob(props: KnobProps) {
  const { label, value, min, max, step, format, reset = 'doubleClick', resetTo = 0, scale = 'linear' } = props;
  const [dragValue, setDragValue] = useState<number | null>(null);
  const abort = useRef<(() => void) | null>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => () => abort.current?.(), []);

  const range = { min, max, step };
  const shown = dragValue ?? props.shownValue ?? value;
  const fraction = rangeFraction(shown, min, max, scale);
  const text = format ? format(shown) : String(Math.round(shown));

  const commit = (next: number) => {
    if (next !== latest.current.value) latest.current.onChange(next);
  };
  const doReset = () => commit(resetValue(range, resetTo));

  const onPointerDown = (event: ReactPointerEvent) => {
    if (props.disabled || event.button !== 0) return;
    event.preventDefault();
    abort.current?.();
    const drag = knobDrag(value, range, props.sensitivity ?? RING_SENSITIVITY);
    props.onDragChange?.(true);
    abort.current = startPointerDrag(event.nativeEvent, {
      onMove(move) {
        if (move.dy === 0) return;
        const next = drag.move(move.dy, move.point.shiftKey);
        setDragValue(next);
        commit(next);
      },
      onEnd(end) {
        abort.current = null;
        setDragValue(null);
        latest.current.onDragChange?.(false);
        if (reset === 'shortClick' && isShortClick(end)) doReset();
      },
    });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (props.disabled) return;
    const unit = step ?? (max - min) / 100;
    const delta = { ArrowUp: unit, ArrowRight: unit, ArrowDown: -unit, ArrowLeft: -unit }[event.key];
    if (delta === undefined) return;
    event.preventDefault();
    commit(clampToRange(snapToStep(value + delta * (event.shiftKey ? 0.25 : 1), min, step), min, max));
  };

  return (
    <div
      className={`knob${props.className ? ` ${props.className}` : ''}${dragValue !== null ? ' knob--dragging' : ''}`}
      role="slider"
      tabIndex={props.disabled ? -1 : 0}
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={shown}
      aria-valuetext={text}
      aria-disabled={props.disabled || undefined}
      data-testid={props.testId}
      data-value={shown}
      onPointerDown={onPointerDown}
      onDoubleClick={reset === 'doubleClick' && !props.disabled ? doReset : undefined}
      onKeyDown={onKeyDown}
      onContextMenu={props.onContextMenu ? (e) => { e.preventDefault(); props.onContextMenu!(e); } : undefined}
    >
      <svg className="knob__dial" viewBox="0 0 40 40" width="40" height="40" aria-hidden="true">
        <path className="knob__track" d={arcPath(1)} />
        <path className="knob__arc" d={arcPath(fraction)} />
      </svg>
      <span className="knob__label">{label}</span>
      <span className="knob__value">{text}</span>
    </div>
  );
}
