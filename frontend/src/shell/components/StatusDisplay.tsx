import { useLayoutEffect, useRef } from 'react';
import { splitStatusLine } from '../statusLine';

// Below this the text wraps and the display grows to the deck's height
// instead of shrinking further; only a text too long even for that goes
// smaller, so every status is read whole without scrolling.
const MIN_FONT_PX = 10;
const LAST_RESORT_FONT_PX = 6;

// Glyph widths do not scale exactly with the size: each size is measured,
// and lowered in small steps until the text fits.
function fitStatus(box: HTMLElement) {
  box.style.fontSize = '';
  box.classList.remove('status-display--wrap');
  const style = getComputedStyle(box);
  const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const widest = () => Math.max(0, ...[...box.children].map((line) => (line as HTMLElement).scrollWidth));
  if (widest() <= room || room <= 0) return;
  const setSize = (px: number) => { box.style.fontSize = `${Math.round(px * 10) / 10}px`; };
  for (let size = Math.floor((parseFloat(style.fontSize) * room * 10) / widest()) / 10; size >= MIN_FONT_PX; size -= 0.1) {
    setSize(size);
    if (widest() <= room) return;
  }
  setSize(MIN_FONT_PX);
  box.classList.add('status-display--wrap');
  for (let size = MIN_FONT_PX; box.scrollHeight > box.clientHeight && size > LAST_RESORT_FONT_PX;) {
    size -= 0.5;
    setSize(size);
  }
}

// The control deck's display, and the same text where an open card
// covers the deck.
export function StatusDisplay({ status, testId = 'status-line', className }: { status: string; testId?: string; className?: string }) {
  const lines = splitStatusLine(status);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    let live = true;
    if (box.current) fitStatus(box.current);
    // The display font may arrive after the first measure.
    void document.fonts?.ready.then(() => { if (live && box.current) fitStatus(box.current); });
    // A display measured while hidden (a window below the smallest size) or
    // in the other view fits again once its width changes.
    let width = box.current?.clientWidth ?? 0;
    const resized = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(() => {
      if (!box.current || box.current.clientWidth === width) return;
      width = box.current.clientWidth;
      fitStatus(box.current);
    });
    if (box.current) resized?.observe(box.current);
    return () => { live = false; resized?.disconnect(); };
  }, [status]);
  return (
    <div ref={box} className={`lcd status-display status-display--${lines.length === 1 ? 'one' : 'two'}${className ? ` ${className}` : ''}`}
      role="status" data-testid={testId} data-status={status} title={status}>
      {lines.map((line, i) => <div className="status-display__line" key={i}>{line}</div>)}
    </div>
  );
}
