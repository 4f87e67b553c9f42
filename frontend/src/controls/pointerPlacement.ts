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

export interface ClientBox { left: number; top: number; right: number; bottom: number }

export interface AnchoredPlacement extends Placement {
  // Set when neither side holds the whole menu: it scrolls.
  maxHeight: number | null;
}

// Where a dropdown of `size` opened from `anchor` goes, all in client
// pixels: on its preferred side of the anchor, on the other when only that
// one has room, else on the roomier one with its height capped; lined up
// with the anchor's start or end edge and moved back inside `bounds`.
export function placeBesideAnchor(
  anchor: ClientBox, size: { width: number; height: number }, bounds: ClientBox,
  side: 'below' | 'above', align: 'start' | 'end', gap: number,
): AnchoredPlacement {
  const room = { below: bounds.bottom - anchor.bottom - gap, above: anchor.top - gap - bounds.top };
  const other = side === 'below' ? 'above' : 'below';
  let chosen: 'below' | 'above' = side;
  if (size.height > room[side]) chosen = size.height <= room[other] || room[other] > room[side] ? other : side;
  const height = Math.min(size.height, Math.max(0, room[chosen]));
  const top = chosen === 'below' ? anchor.bottom + gap : anchor.top - gap - height;
  const left = clampSpan(align === 'start' ? anchor.left : anchor.right - size.width, size.width, bounds.left, bounds.right);
  return { left, top, maxHeight: height < size.height ? height : null };
}

const clientBoxOf = (element: Element): ClientBox => {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

// What a dropdown may cover: its panel (or the transformed frame it is
// drawn in) inside the window.
function dropdownBounds(menu: HTMLElement, anchor: HTMLElement): ClientBox {
  const panel = anchor.closest('.hw-panel');
  let box: ClientBox;
  if (panel) {
    box = clientBoxOf(panel);
  } else {
    const f = fixedFrameOf(menu);
    const left = f.left + f.borderLeft * f.scale;
    const top = f.top + f.borderTop * f.scale;
    box = { left, top, right: left + f.width * f.scale, bottom: top + f.height * f.scale };
  }
  return {
    left: Math.max(0, box.left), top: Math.max(0, box.top),
    right: Math.min(window.innerWidth, box.right), bottom: Math.min(window.innerHeight, box.bottom),
  };
}

// Places an absolutely positioned dropdown beside the box it is positioned
// in (its button's wrapper) before it is drawn, and again when the window
// resizes; `content` names what it lists, so a change of its entries
// places it anew.
export function useAnchoredPlacement(
  ref: RefObject<HTMLElement | null>, side: 'below' | 'above', align: 'start' | 'end', gap: number, content: unknown,
) {
  useLayoutEffect(() => {
    const menu = ref.current;
    const anchor = menu?.offsetParent;
    if (!menu || !(anchor instanceof HTMLElement)) return undefined;
    const place = () => {
      menu.style.maxHeight = '';
      const at = clientBoxOf(anchor);
      const scale = anchor.offsetWidth > 0 ? (at.right - at.left) / anchor.offsetWidth || 1 : 1;
      const spot = placeBesideAnchor(at, { width: menu.offsetWidth * scale, height: menu.offsetHeight * scale },
        dropdownBounds(menu, anchor), side, align, gap * scale);
      Object.assign(menu.style, {
        left: `${(spot.left - at.left) / scale - anchor.clientLeft}px`, top: `${(spot.top - at.top) / scale - anchor.clientTop}px`,
        right: 'auto', bottom: 'auto', maxHeight: spot.maxHeight === null ? '' : `${spot.maxHeight / scale}px`,
      });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [ref, side, align, gap, content]);
}
