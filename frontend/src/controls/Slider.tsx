import './controls.css';
import { useRef } from 'react';
import { fromRangeFraction, rangeFraction, snapToStep } from './knobMath';
import { Fader } from './Fader';
import { contextMenuHandler, type SliderProps } from './valueControl';


const RESOLUTION = 1000;

// A vertical slider is our own upright fader; a horizontal one a native
// range input.
export function Slider(props: SliderProps) {
  return props.orientation === 'vertical' ? <Fader {...props} /> : <RangeSlider {...props} />;
}

// A native range input under a 0..1000 position, so a logarithmic range
// moves evenly and keyboard and pointer both work.
function RangeSlider(props: SliderProps) {
  const { value, min, max, step, scale = 'linear' } = props;
  const dragging = useRef(false);
  const shown = props.shownValue ?? value;
  const position = Math.round(rangeFraction(shown, min, max, scale) * RESOLUTION);
  const toValue = (pos: number) => snapToStep(fromRangeFraction(pos / RESOLUTION, min, max, scale), min, step);
  const setDragging = (next: boolean) => {
    if (dragging.current === next) return;
    dragging.current = next;
    props.onDragChange?.(next);
  };
  return (
    <label className={`slider slider--horizontal${props.className ? ` ${props.className}` : ''}`}
      onContextMenu={contextMenuHandler(props.onContextMenu)}>
      <span className="slider__label">{props.label}</span>
      <input
        type="range"
        min={0}
        max={RESOLUTION}
        step={1}
        value={position}
        disabled={props.disabled}
        aria-label={props.label}
        aria-valuetext={props.format ? props.format(shown) : String(shown)}
        data-testid={props.testId}
        data-value={shown}
        onPointerDown={() => setDragging(true)}
        onPointerUp={() => setDragging(false)}
        onPointerCancel={() => setDragging(false)}
        onBlur={() => setDragging(false)}
        onChange={(e) => {
          const next = toValue(Number(e.currentTarget.value));
          if (next !== value) props.onChange(next);
        }}
      />
      {props.format ? <span className="slider__value">{props.format(shown)}</span> : null}
    </label>
  );
}
