import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import { startPointerDrag, type DragEnd, type DragMove } from './pointerDrag';
import type { ValueControlProps } from './valueControl';

// How one drag moves a control's value; each control keeps its own geometry.
export interface DragMapping {
  // The value the press itself sets, if any.
  pressValue?: number;
  // The value after a move; null leaves it.
  moveValue(move: DragMove): number | null;
  onEnd?(end: DragEnd): void;
}

// The drag and key handling the fader and the knob share: one drag at a time
// (a new press or unmounting abandons the last), the dragged value shown
// while it runs, the owner told when a drag starts and ends, and a change
// handed out only when the value differs from the owner's.
export function useDragValue(props: ValueControlProps) {
  const [dragValue, setDragValue] = useState<number | null>(null);
  const abort = useRef<(() => void) | null>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => () => abort.current?.(), []);

  const commit = (next: number) => {
    if (next !== latest.current.value) latest.current.onChange(next);
  };
  const drag = (next: number) => {
    setDragValue(next);
    commit(next);
  };

  // A primary press starts a drag that `begin` maps.
  const startDrag = (event: ReactPointerEvent, begin: () => DragMapping) => {
    if (props.disabled || event.button !== 0) return;
    event.preventDefault();
    abort.current?.();
    const mapping = begin();
    props.onDragChange?.(true);
    if (mapping.pressValue !== undefined) drag(mapping.pressValue);
    abort.current = startPointerDrag(event.nativeEvent, {
      onMove(move) {
        const next = mapping.moveValue(move);
        if (next !== null) drag(next);
      },
      onEnd(end) {
        abort.current = null;
        setDragValue(null);
        latest.current.onDragChange?.(false);
        mapping.onEnd?.(end);
      },
    });
  };

  // A key handler from the control's own key map (undefined: not its key).
  const keyHandler = (valueForKey: (event: KeyboardEvent) => number | undefined) => (event: KeyboardEvent) => {
    if (props.disabled) return;
    const next = valueForKey(event);
    if (next === undefined) return;
    event.preventDefault();
    commit(next);
  };

  return {
    shown: dragValue ?? props.shownValue ?? props.value,
    dragging: dragValue !== null,
    commit,
    startDrag,
    keyHandler,
  };
}
