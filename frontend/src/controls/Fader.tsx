import './controls.css';
import { useRef, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { clampToRange, fromRangeFraction, rangeFraction, snapToStep } from './knobMath';
import { useDragValue } from './useDragValue';
import { contextMenuHandler, controlClassName, sliderAttributes, type SliderProps } from './valueControl';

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
  const { label, min, max, step, scale = 'linear' } = props;
  const track = useRef<HTMLDivElement>(null);
  const { shown, dragging, startDrag, keyHandler } = useDragValue(props);

  const fraction = rangeFraction(shown, min, max, scale);
  const text = props.format ? props.format(shown) : String(shown);
  const toValue = (f: number) => clampToRange(snapToStep(fromRangeFraction(f, min, max, scale), min, step), min, max);

  const onPointerDown = (event: ReactPointerEvent) => {
    const element = track.current;
    if (!element) return;
    startDrag(event, () => {
      (event.currentTarget as HTMLElement).focus();
      const box = element.getBoundingClientRect();
      const at = (y: number) => toValue(trackFraction(y, box));
      return { pressValue: at(event.clientY), moveValue: (move) => at(move.point.y) };
    });
  };

  const onKeyDown = keyHandler((event: KeyboardEvent) => {
    if (event.key === 'Home') return min;
    if (event.key === 'End') return max;
    const delta = KEY_STEPS[event.key];
    if (delta === undefined) return undefined;
    // At least one step, so a coarse step still moves on each press.
    const moved = fromRangeFraction(clampToRange(fraction + delta, 0, 1), min, max, scale);
    const stepped = step && Math.abs(moved - shown) < step ? shown + Math.sign(delta) * step : moved;
    return clampToRange(snapToStep(stepped, min, step), min, max);
  });

  return (
    <div className={controlClassName('fader', props.className, dragging)} onContextMenu={contextMenuHandler(props.onContextMenu)}>
      <div
        className="fader__body"
        {...sliderAttributes(props, shown, text)}
        aria-orientation="vertical"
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
