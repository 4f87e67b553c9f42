import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import {
  dragChange, envelopePoints, ENVELOPE_HEIGHT, ENVELOPE_WIDTH, LEVEL_BOTTOM, START_X, type EnvelopeHandle, type EnvelopeInput,
} from './envelopeGeometry';
import { MODE_RANGES } from './modes';

interface Props {
  envelope: EnvelopeInput;
  releaseLocked: boolean;
  disabled: boolean;
  onChange(change: Partial<EnvelopeInput>): void;
}

const TIME_KEY: Record<EnvelopeHandle, keyof EnvelopeInput | null> = { attack: 'attackMs', decay: 'decayMs', sustain: null, release: 'releaseMs' };

// The ADSR drawing with its four handles: drag them, or use the arrow keys
// (sustain by 0.01, times by 10 ms, 100 ms with Shift).
export function EnvelopeDrawing({ envelope, releaseLocked, disabled, onChange }: Props) {
  const svg = useRef<SVGSVGElement>(null);
  const dragging = useRef<EnvelopeHandle | null>(null);
  const p = envelopePoints(envelope);
  const handles: Array<{ handle: EnvelopeHandle; x: number; y: number; locked: boolean }> = [
    { handle: 'attack', ...p.attack, locked: false },
    { handle: 'decay', ...p.decay, locked: false },
    { handle: 'sustain', ...p.sustainEnd, locked: false },
    { handle: 'release', ...p.release, locked: releaseLocked },
  ];

  const toLocal = (event: PointerEvent) => {
    const box = svg.current?.getBoundingClientRect();
    if (!box || box.width === 0 || box.height === 0) return null;
    return { x: ((event.clientX - box.left) / box.width) * ENVELOPE_WIDTH, y: ((event.clientY - box.top) / box.height) * ENVELOPE_HEIGHT };
  };
  const move = (event: PointerEvent) => {
    const handle = dragging.current;
    const at = handle ? toLocal(event) : null;
    if (handle && at) onChange(dragChange(handle, at.x, at.y, envelope));
  };
  const key = (handle: EnvelopeHandle, event: KeyboardEvent) => {
    const up = event.key === 'ArrowUp' || event.key === 'ArrowRight';
    const down = event.key === 'ArrowDown' || event.key === 'ArrowLeft';
    if (!up && !down) return;
    event.preventDefault();
    const sign = up ? 1 : -1;
    const vertical = event.key === 'ArrowUp' || event.key === 'ArrowDown';
    const timeKey = TIME_KEY[handle];
    if (timeKey === null || (vertical && handle === 'decay')) {
      onChange({ sustain: Math.round(Math.min(1, Math.max(0, envelope.sustain + sign * 0.01)) * 100) / 100 });
      return;
    }
    const [lo, hi] = MODE_RANGES[timeKey as 'attackMs' | 'decayMs' | 'releaseMs'];
    onChange({ [timeKey]: Math.min(hi, Math.max(lo, envelope[timeKey] + sign * (event.shiftKey ? 100 : 10))) });
  };

  const path = `M ${START_X} ${LEVEL_BOTTOM} L ${p.attack.x} ${p.attack.y} L ${p.decay.x} ${p.decay.y} L ${p.sustainEnd.x} ${p.sustainEnd.y} L ${p.release.x} ${p.release.y}`;
  return (
    <svg ref={svg} className="modes-envelope" viewBox={`0 0 ${ENVELOPE_WIDTH} ${ENVELOPE_HEIGHT}`} width={ENVELOPE_WIDTH} height={ENVELOPE_HEIGHT}
      data-testid="modes-envelope" onPointerMove={move} onPointerUp={() => { dragging.current = null; }}
      onPointerLeave={() => { dragging.current = null; }}>
      <path d={path} className="modes-envelope__line" fill="none" />
      {handles.map(({ handle, x, y, locked }) => (
        <circle key={handle} cx={x} cy={y} r={8} className={`modes-envelope__handle${locked ? ' is-locked' : ''}`}
          data-testid={`modes-handle-${handle}`} tabIndex={disabled || locked ? -1 : 0} role="slider" aria-label={handle.toUpperCase()}
          aria-disabled={disabled || locked}
          onPointerDown={(event) => {
            if (disabled || locked) return;
            dragging.current = handle;
            (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
          }}
          onKeyDown={(event) => { if (!disabled && !locked) key(handle, event); }} />
      ))}
    </svg>
  );
}
