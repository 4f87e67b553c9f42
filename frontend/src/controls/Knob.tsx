import './controls.css';
import { type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { clampToRange, knobDrag, rangeFraction, resetValue, snapToStep, RING_SENSITIVITY, type KnobSensitivity } from './knobMath';
import { isShortClick } from './pointerDrag';
import { useDragValue } from './useDragValue';
import { contextMenuHandler, controlClassName, sliderAttributes, type ValueControlProps } from './valueControl';

export type KnobReset = 'doubleClick' | 'shortClick' | 'none';

export interface KnobProps extends ValueControlProps {
  sensitivity?: KnobSensitivity;
  reset?: KnobReset;
  resetTo?: number;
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

// A ring knob: dragging up turns it up, finer with Shift; the arrow keys
// step it, a quarter step with Shift.
export function Knob(props: KnobProps) {
  const { label, value, min, max, step, format, reset = 'doubleClick', resetTo = 0, scale = 'linear' } = props;
  const { shown, dragging, commit, startDrag, keyHandler } = useDragValue(props);

  const range = { min, max, step };
  const fraction = rangeFraction(shown, min, max, scale);
  const text = format ? format(shown) : String(Math.round(shown));
  const doReset = () => commit(resetValue(range, resetTo));

  const onPointerDown = (event: ReactPointerEvent) => startDrag(event, () => {
    const drag = knobDrag(value, range, props.sensitivity ?? RING_SENSITIVITY);
    return {
      moveValue: (move) => (move.dy === 0 ? null : drag.move(move.dy, move.point.shiftKey)),
      onEnd: (end) => {
        if (reset === 'shortClick' && isShortClick(end)) doReset();
      },
    };
  });

  const onKeyDown = keyHandler((event: KeyboardEvent) => {
    const unit = step ?? (max - min) / 100;
    const delta = { ArrowUp: unit, ArrowRight: unit, ArrowDown: -unit, ArrowLeft: -unit }[event.key];
    if (delta === undefined) return undefined;
    return clampToRange(snapToStep(value + delta * (event.shiftKey ? 0.25 : 1), min, step), min, max);
  });

  return (
    <div
      className={controlClassName('knob', props.className, dragging)}
      {...sliderAttributes(props, shown, text)}
      onPointerDown={onPointerDown}
      onDoubleClick={reset === 'doubleClick' && !props.disabled ? doReset : undefined}
      onKeyDown={onKeyDown}
      onContextMenu={contextMenuHandler(props.onContextMenu)}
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
