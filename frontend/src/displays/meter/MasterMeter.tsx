import '../displays.css';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { isDesktop } from '../../native/invoke';
import { masterMeter, type MasterMeter as Meter } from './masterMeter';
import { canvasMeterDrawer } from './meterCanvas';
import { METER_SIZE, meterModeLabel, nextMeterMode, type MeterMode } from './meterDrawing';

export const MASTER_METER_HOST_ID = 'tessarine-master-meter';

// The shell's master meter: polls for the life of the page (in the desktop
// application; a plain browser has no master bus to read).
export function MasterMeter({ meter = masterMeter, poll = isDesktop() }: { meter?: Meter; poll?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [mode, setMode] = useState<MeterMode>('spectrum');
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const { active, noteLabel } = useSyncExternalStore(meter.subscribe, meter.snapshot);

  useEffect(() => {
    const element = canvas.current;
    let ctx: CanvasRenderingContext2D | null = null;
    try {
      ctx = element?.getContext('2d') ?? null;
    } catch {
      ctx = null;
    }
    if (element && ctx) meter.setDrawer(canvasMeterDrawer(element, ctx, () => modeRef.current));
    if (poll) meter.start();
    return () => {
      meter.stop();
      meter.setDrawer(null);
    };
  }, [meter, poll]);

  return (
    <div className="master-meter" data-active={active ? 'true' : 'false'}>
      <canvas
        ref={canvas}
        className="master-meter__canvas"
        data-testid="master-meter-canvas"
        data-source="none"
        data-level="0.00"
        data-scope="0.00"
        width={METER_SIZE}
        height={METER_SIZE}
      />
      <div className="master-meter__footer">
        <button type="button" className="master-meter__mode" onClick={() => { setMode(nextMeterMode); meter.redraw(); }}>
          {meterModeLabel(mode)}
        </button>
        <span className="master-meter__note" data-testid="master-meter-note">
          {noteLabel}
        </span>
      </div>
    </div>
  );
}

// Puts the meter into the shell's place for it, or right here without one.
export function MasterMeterMount() {
  const [host, setHost] = useState<HTMLElement | null | undefined>(undefined);
  useEffect(() => setHost(document.getElementById(MASTER_METER_HOST_ID)), []);
  if (host === undefined) return null;
  return host ? createPortal(<MasterMeter />, host) : <MasterMeter />;
}
