import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { automatableParam, laneValueLabel, type AutomationPoint } from './automationParams';
import { AutomationStroke } from './automationStroke';
import type { RackCard } from './rackCard';

interface LaneProps { card: RackCard; instanceId: string; paramKey: string; onHide(): void }

// The lane over the waveform: drawing replaces the curve under the stroke.
export function AutomationLane({ card, instanceId, paramKey, onHide }: LaneProps) {
  const meta = automatableParam(paramKey)!;
  const [points, setPoints] = useState<AutomationPoint[]>(() => card.lane(instanceId, paramKey));
  const stroke = useRef<AutomationStroke | null>(null);
  const surface = useRef<HTMLDivElement>(null);
  useEffect(() => setPoints(card.lane(instanceId, paramKey)), [card, instanceId, paramKey]);

  const at = (event: ReactPointerEvent) => {
    const rect = surface.current!.getBoundingClientRect();
    return { x: rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0, y: rect.height > 0 ? 1 - (event.clientY - rect.top) / rect.height : 0 };
  };
  const onDown = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    stroke.current = new AutomationStroke(card.lane(instanceId, paramKey));
    const p = at(event);
    setPoints(stroke.current.start(p.x, p.y, event.timeStamp));
  };
  const onMove = (event: ReactPointerEvent) => {
    if (!stroke.current) return;
    const p = at(event);
    const next = stroke.current.move(p.x, p.y, event.timeStamp);
    if (next) setPoints(next);
  };
  const onUp = () => {
    if (!stroke.current) return;
    const finished = stroke.current.finish();
    stroke.current = null;
    card.setLane(instanceId, paramKey, finished);
    setPoints(finished);
  };
  const path = points.map((p, i) => `${i === 0 ? 'M' : 'L'} ${(p.x * 1000).toFixed(1)} ${((1 - p.y) * 100).toFixed(2)}`).join(' ');
  return (
    <div className="automation-lane" data-testid="automation-lane" data-points={points.length}>
      <header className="automation-lane__header">
        <span>AUTOMATION · {meta.label}</span>
        <button type="button" className="hw-cycle" onClick={onHide}>HIDE AUTOMATION</button>
      </header>
      <div className="automation-lane__labels">
        <span>{laneValueLabel(meta, 1)}</span><span>{laneValueLabel(meta, 0.5)}</span><span>{laneValueLabel(meta, 0)}</span>
      </div>
      <div ref={surface} className="automation-lane__surface" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp}>
        <svg viewBox="0 0 1000 100" preserveAspectRatio="none"><path d={path} /></svg>
      </div>
    </div>
  );
}
