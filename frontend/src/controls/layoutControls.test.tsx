// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Fader } from './Fader';
import { cutNameParts } from './CutName';
import { placeAtPoint, placeBesideAnchor, type FixedFrame } from './pointerPlacement';
import { startPointerDrag } from './pointerDrag';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host?.remove(); });

function OwnedFader({ onValue, step = 1 }: { onValue: (v: number) => void; step?: number }) {
  const [value, setValue] = useState(0);
  return <Fader label="BASS" value={value} min={0} max={100} step={step} onChange={(v) => { setValue(v); onValue(v); }} testId="f" />;
}

function mountFader(onValue: (v: number) => void) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<OwnedFader onValue={onValue} />));
  const body = host.querySelector<HTMLElement>('[data-testid="f"]')!;
  // A 100 px track from y = 200 (top) to y = 300 (bottom).
  host.querySelector<HTMLElement>('.fader__track')!.getBoundingClientRect = () =>
    ({ top: 200, height: 100, bottom: 300, left: 0, right: 6, width: 6, x: 0, y: 200, toJSON: () => ({}) });
  return body;
}

const pointer = (target: EventTarget, type: string, y: number) =>
  act(() => { target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: 3, clientY: y, button: 0 })); });
const key = (target: Element, k: string) =>
  act(() => { target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })); });

describe('upright fader', () => {
  it('sets the value under a press and rises as it is dragged up, stopping at the ends', () => {
    const values: number[] = [];
    const fader = mountFader((v) => values.push(v));
    expect(fader.getAttribute('role')).toBe('slider');
    expect(fader.getAttribute('aria-orientation')).toBe('vertical');
    pointer(fader, 'pointerdown', 250);
    expect(document.documentElement.classList.contains('is-dragging')).toBe(true);
    pointer(window, 'pointermove', 230);
    pointer(window, 'pointermove', 100);
    pointer(window, 'pointerup', 100);
    expect(values).toEqual([50, 70, 100]);
    expect(fader.getAttribute('aria-valuenow')).toBe('100');
    expect(document.documentElement.classList.contains('is-dragging')).toBe(false);
  });

  it('answers the arrow, Page and Home/End keys', () => {
    const values: number[] = [];
    const fader = mountFader((v) => values.push(v));
    for (const k of ['ArrowUp', 'ArrowUp', 'PageUp', 'ArrowDown', 'End', 'PageDown', 'Home', 'ArrowLeft', 'Tab']) key(fader, k);
    // ArrowLeft at 0 changes nothing; Tab is not ours.
    expect(values).toEqual([1, 2, 12, 11, 100, 90, 0]);
  });
});

describe('pointer drags', () => {
  it('keep the page from selecting text until the last one ends', () => {
    const selected = document.createElement('p');
    selected.textContent = 'TRAY';
    document.body.appendChild(selected);
    document.getSelection()!.selectAllChildren(selected);
    const stopFirst = startPointerDrag({ clientX: 0, clientY: 0 }, {});
    const stopSecond = startPointerDrag({ clientX: 0, clientY: 0 }, {});
    expect(document.getSelection()!.rangeCount).toBe(0);
    stopFirst();
    expect(document.documentElement.classList.contains('is-dragging')).toBe(true);
    stopSecond();
    expect(document.documentElement.classList.contains('is-dragging')).toBe(false);
    selected.remove();
  });
});

describe('menus at the pointer', () => {
  // The 1320 x 792 surface scaled 1.21 and centred in a 1600 x 1000 window.
  const surface: FixedFrame = { left: 1.4, top: 20.84, scale: 1.21, borderLeft: 1, borderTop: 1, width: 1318, height: 790 };
  const view = { width: 1600, height: 1000 };
  const menu = { width: 180, height: 120 };
  const client = (p: { left: number; top: number }) => ({
    x: surface.left + (p.left + surface.borderLeft) * surface.scale, y: surface.top + (p.top + surface.borderTop) * surface.scale,
  });

  it.each([
    ['in the middle of a scaled surface, at the pointer', { x: 800, y: 500 }, { x: 800, y: 500 }],
    ['near the bottom right, moved back inside', { x: 1590, y: 990 }, { x: 1600 - 180 * 1.21, y: 1000 - 120 * 1.21 }],
  ])('%s', (_name, point, corner) => {
    const at = client(placeAtPoint(point, menu, surface, view));
    expect(at.x).toBeCloseTo(Math.min(corner.x, surface.left + (surface.width + 1) * 1.21 - 180 * 1.21), 6);
    expect(at.y).toBeCloseTo(Math.min(corner.y, surface.top + (surface.height + 1) * 1.21 - 120 * 1.21), 6);
  });

  it('stays inside the window when the frame is wider than the window', () => {
    const wide: FixedFrame = { left: -100, top: 0, scale: 1, borderLeft: 0, borderTop: 0, width: 1500, height: 900 };
    expect(placeAtPoint({ x: 5, y: 5 }, menu, wide, { width: 1200, height: 900 })).toEqual({ left: 105, top: 5 });
    expect(placeAtPoint({ x: 1190, y: 5 }, menu, wide, { width: 1200, height: 900 }).left).toBe(1300 - 180);
  });
});

describe('dropdowns beside their button', () => {
  // A 20 px button in a panel from (0, 100) to (400, 500).
  const panel = { left: 0, top: 100, right: 400, bottom: 500 };
  const at = (left: number, top: number) => ({ left, top, right: left + 20, bottom: top + 20 });
  it.each([
    ['below, under the button', at(100, 200), 'below', 'start', { width: 120, height: 150 }, { left: 100, top: 222, maxHeight: null }],
    ['below a low button, flipped above', at(100, 400), 'below', 'start', { width: 120, height: 150 }, { left: 100, top: 248, maxHeight: null }],
    ['above a high button, flipped below', at(100, 150), 'above', 'start', { width: 120, height: 150 }, { left: 100, top: 172, maxHeight: null }],
    ['at its end edge, moved back inside', at(10, 200), 'below', 'end', { width: 120, height: 150 }, { left: 0, top: 222, maxHeight: null }],
    ['at its start edge near the right, moved back inside', at(370, 200), 'below', 'start', { width: 120, height: 150 }, { left: 280, top: 222, maxHeight: null }],
    ['too tall for either side, on the roomier one and capped', at(100, 250), 'below', 'start', { width: 120, height: 400 }, { left: 100, top: 272, maxHeight: 228 }],
  ] as const)('%s', (_name, anchor, side, align, size, expected) => {
    expect(placeBesideAnchor(anchor, size, panel, side, align, 2)).toEqual(expected);
  });
});

describe('cut names', () => {
  it('are shown in two halves, so a cut falls in the middle', () => {
    expect(cutNameParts('TSSRN_Orrin_Bass_Remodel_v2.wav')).toEqual(['TSSRN_Orrin_Bas', 's_Remodel_v2.wav']);
    expect(cutNameParts('KICK.wav')).toEqual(['KICK', '.wav']);
    expect(cutNameParts('K')).toEqual(['', 'K']);
    expect(cutNameParts('Klang_ö_🎵_x')).toEqual(['Klang', '_ö_🎵_x']);
  });
});
