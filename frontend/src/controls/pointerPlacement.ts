import { useLayoutEffect, type RefObject } from 'react';

// Where a `position: fixed` element sits: inside a transformed ancestor
// (the scaled shell surface, a scaled card) it is placed in that ancestor's
// own unscaled coordinates, not the window's.
export interface FixedFrame {
  // The frame's border box in client pixels.
  left: number;
  top: number;
  scale: number;
  // Its border widths and inner size in its own pixels.
  borderLeft: number;
  borderTop: number;
  width: number;
  height: number;
}

export interface Placement { left: number; top: number }

const WINDOW_FRAME = (): FixedFrame => ({
  left: 0, top: 0, scale: 1, borderLeft: 0, borderTop: 0, width: window.innerWidth, height: window.innerHeight,
});

export function fixedFrameOf(element: HTMLElement): FixedFrame {
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (getComputedStyle(node).transform === 'none') continue;
    const rect = node.getBoundingClientRect();
    const scale = node.offsetWidth > 0 ? rect.width / node.offsetWidth : 1;
    return {
      left: rect.left, top: rect.top, scale: scale || 1,
      borderLeft: node.clientLeft, borderTop: node.clientTop, width: node.clientWidth, height: node.clientHeight,
    };
  }
  return WINDOW_FRAME();
}

const clampSpan = (at: number, size: number, low: number, high: number) => Math.max(low, Math.min(at, high - size));

// The frame position of an element of `size` (its own pixels) opened at a
// client point: at the point, moved back only as far as it must to stay
// inside both the frame and the window.
export function placeAtPoint(
  point: { x: number; y: number }, size: { width: number; height: number }, frame: FixedFrame,
  view: { width: number; height: number },
): Placement {
  const toFrameX = (x: number) => (x - frame.left) / frame.scale - frame.borderLeft;
  const toFrameY = (y: number) => (y - frame.top) / frame.scale - frame.borderTop;
  const left = clampSpan(toFrameX(point.x), size.width, Math.max(0, toFrameX(0)), Math.min(frame.width, toFrameX(view.width)));
  const top = clampSpan(toFrameY(point.y), size.height, Math.max(0, toFrameY(0)), Math.min(frame.height, toFrameY(view.height)));
  return { left, top };
}

// Places a fixed menu or popover at the client point it was opened at,
// before it is drawn.
export function usePointerPlacement(ref: RefObject<HTMLElement | null>, x: number, y: number) {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const place = placeAtPoint({ x, y }, { width: element.offsetWidth, height: element.offsetHeight },
      fixedFrameOf(element), { width: window.innerWidth, height: window.innerHeight });
    element.style.left = `${place.left}px`;
    element.style.top = `${place.top}px`;
  }, [ref, x, y]);
}
