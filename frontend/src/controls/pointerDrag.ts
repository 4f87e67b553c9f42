// One pointer drag from a press to its release, followed on the window so the
// drag survives the pointer leaving the control. Pointer cancel and window
// blur end it as cancelled. No text is selected while it runs.

export interface DragPoint { x: number; y: number; time: number; shiftKey: boolean }

export interface DragMove {
  dx: number;
  dy: number;
  // From the press.
  totalDx: number;
  totalDy: number;
  point: DragPoint;
}

export interface DragEnd {
  // The farthest the pointer got from the press, in pixels.
  distance: number;
  durationMs: number;
  cancelled: boolean;
  point: DragPoint;
}

export interface DragHandlers {
  onMove?(move: DragMove): void;
  onEnd?(end: DragEnd): void;
}

interface PointerLike { clientX: number; clientY: number; shiftKey?: boolean; pointerId?: number; timeStamp?: number }

import { holdPageSelection } from './dragSelection';

type Listen = Pick<Window, 'addEventListener' | 'removeEventListener'>;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// Plain state of a drag, fed with points; the window wiring below and the
// tests share it.
export function dragTracker(start: DragPoint) {
  let last = start;
  let distance = 0;
  return {
    move(point: DragPoint): DragMove {
      const move = { dx: point.x - last.x, dy: point.y - last.y, totalDx: point.x - start.x, totalDy: point.y - start.y, point };
      distance = Math.max(distance, Math.hypot(move.totalDx, move.totalDy));
      last = point;
      return move;
    },
    end(point: DragPoint, cancelled: boolean): DragEnd {
      distance = Math.max(distance, Math.hypot(point.x - start.x, point.y - start.y));
      return { distance, durationMs: Math.max(0, point.time - start.time), cancelled, point };
    },
    last: () => last,
  };
}

const toPoint = (event: PointerLike): DragPoint => ({
  x: event.clientX, y: event.clientY, time: now(), shiftKey: Boolean(event.shiftKey),
});

// Starts following the pointer of `press`; answers a function that abandons
// the drag without calling onEnd.
export function startPointerDrag(press: PointerLike, handlers: DragHandlers, target: Listen = window): () => void {
  const tracker = dragTracker(toPoint(press));
  const releaseSelection = holdPageSelection();
  const samePointer = (event: PointerEvent) => press.pointerId === undefined || event.pointerId === press.pointerId;
  const onMove = (event: Event) => {
    const pointer = event as PointerEvent;
    if (!samePointer(pointer)) return;
    handlers.onMove?.(tracker.move(toPoint(pointer)));
  };
  const finish = (cancelled: boolean) => (event: Event) => {
    const pointer = event as PointerEvent;
    if (event.type !== 'blur' && !samePointer(pointer)) return;
    detach();
    const point = event.type === 'blur' ? { ...tracker.last(), time: now() } : toPoint(pointer);
    handlers.onEnd?.(tracker.end(point, cancelled));
  };
  const onUp = finish(false);
  const onCancel = finish(true);
  function detach() {
    releaseSelection();
    target.removeEventListener('pointermove', onMove);
    target.removeEventListener('pointerup', onUp);
    target.removeEventListener('pointercancel', onCancel);
    target.removeEventListener('blur', onCancel);
  }
  target.addEventListener('pointermove', onMove);
  target.addEventListener('pointerup', onUp);
  target.addEventListener('pointercancel', onCancel);
  target.addEventListener('blur', onCancel);
  return detach;
}

// A press released quickly without travelling counts as a click.
export const SHORT_CLICK = { maxMs: 220, maxPx: 5 } as const;
export function isShortClick(end: Pick<DragEnd, 'distance' | 'durationMs' | 'cancelled'>, limits = SHORT_CLICK): boolean {
  return !end.cancelled && end.durationMs < limits.maxMs && end.distance <= limits.maxPx;
}
