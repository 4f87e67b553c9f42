import './automationLane.css';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { automatableParam, laneValueLabel, type AutomationPoint } from './automationParams';
import { AutomationStroke } from './automationStroke';

export interface LaneSurfaceProps {
  // The stored curve; while a stroke is drawn the lane shows the stroke.
  points: AutomationPoint[];
  onCommit(points: AutomationPoint[]): void;
  title: string;
  labels: [string, string, string];
  onHide(): void;
  // A pointer's share of the surface (from the left, from the bottom) in
  // curve coordinates.
  toLane?(fx: number, fy: number): { x: number; y: number };
  newStroke?(original: readonly AutomationPoint[]): AutomationStroke;
  // The SVG path over a 1000 x 100 view box.
  path?(points: readonly AutomationPoint[]): string;
  className?: string;
  testId?: string;
  children?: ReactNode;
}

const plainPath = (points: readonly AutomationPoint[]) =>
  points.map((p, i) => `${i === 0 ? 'M' : 'L'} ${(p.x * 1000).toFixed(1)} ${((1 - p.y) * 100).toFixed(2)}`).join(' ');

// A lane to draw on: a stroke replaces the curve under it and is committed
// on release.
export function LaneSurface(props: LaneSurfaceProps) {
  const { points: stored, onCommit, title, labels, onHide, toLane, newStroke, path = plainPath } = props;
  const [drawing, setDrawing] = useState<AutomationPoint[] | null>(null);
  const stroke = useRef<AutomationStroke | null>(null);
  const surface = useRef<HTMLDivElement>(null);
  const points = drawing ?? stored;

  const at = (event: ReactPointerEvent) => {
    const rect = surface.current!.getBoundingClientRect();
    const fx = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
    const fy = rect.height > 0 ? 1 - (event.clientY - rect.top) / rect.height : 0;
    return toLane ? toLane(fx, fy) : { x: fx, y: fy };
  };
  const onDown = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    stroke.current = newStroke ? newStroke(stored) : new AutomationStroke(stored);
    const p = at(event);
    setDrawing(stroke.current.start(p.x, p.y, event.timeStamp));
  };
  const onMove = (event: ReactPointerEvent) => {
    if (!stroke.current) return;
    const p = at(event);
    const next = stroke.current.move(p.x, p.y, event.timeStamp);
    if (next) setDrawing(next);
  };
  const onUp = () => {
    if (!stroke.current) return;
    const finished = stroke.current.finish();
    stroke.current = null;
    setDrawing(null);
    onCommit(finished);
  };
  return (
    <div className={`automation-lane${props.className ? ` ${props.className}` : ''}`} data-testid={props.testId ?? 'automation-lane'}
      data-points={points.length} data-drawing={drawing !== null}>
      <header className="automation-lane__header">
        <span>{title}</span>
        <button type="button" className="hw-cycle" onClick={onHide}>HIDE AUTOMATION</button>
      </header>
      <div className="automation-lane__labels">
        <span>{labels[0]}</span><span>{labels[1]}</span><span>{labels[2]}</span>
      </div>
      <div ref={surface} className="automation-lane__surface" data-testid={`${props.testId ?? 'automation-lane'}-surface`}
        onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp}>
        <svg viewBox="0 0 1000 100" preserveAspectRatio="none"><path d={path(points)} /></svg>
        {props.children}
      </div>
    </div>
  );
}

// What the lane reads and writes of the rack card.
export interface LaneOwner {
  lane(instanceId: string, key: string): AutomationPoint[];
  setLane(instanceId: string, key: string, points: AutomationPoint[]): void;
}

interface LaneProps { card: LaneOwner; instanceId: string; paramKey: string; onHide(): void }

// The rack card's lane over the waveform.
export function AutomationLane({ card, instanceId, paramKey, onHide }: LaneProps) {
  const meta = automatableParam(paramKey)!;
  const [points, setPoints] = useState<AutomationPoint[]>(() => card.lane(instanceId, paramKey));
  useEffect(() => setPoints(card.lane(instanceId, paramKey)), [card, instanceId, paramKey]);
  return (
    <LaneSurface points={points} title={`AUTOMATION · ${meta.label}`} onHide={onHide}
      labels={[laneValueLabel(meta, 1), laneValueLabel(meta, 0.5), laneValueLabel(meta, 0)]}
      onCommit={(finished) => {
        card.setLane(instanceId, paramKey, finished);
        setPoints(finished);
      }} />
  );
}
