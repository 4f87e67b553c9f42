import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { startPointerDrag } from '../../controls';
import type { Forge, ForgeView } from './forge';
import { regionEnabledKey, type LoadedRegion, type RegionName } from './forgeState';
import { ForgeLane } from './ForgeLane';
import { dropTarget } from './joins';
import { fractionToPosition, positionToFraction, regionSpans, rulerMarks } from './timeline';

const pct = (f: number) => `${(Math.min(1, Math.max(0, f)) * 100).toFixed(3)}%`;

function Wave({ record }: { record: LoadedRegion | null }) {
  const points = record?.waveform ?? [];
  if (points.length === 0) return null;
  const peak = Math.max(...points, 1e-9);
  const d = points.map((v, i) => `${((i / Math.max(1, points.length - 1)) * 100).toFixed(2)},${(50 - (v / peak) * 46).toFixed(2)}`).join(' ');
  const mirror = points.map((v, i) => `${((i / Math.max(1, points.length - 1)) * 100).toFixed(2)},${(50 + (v / peak) * 46).toFixed(2)}`).reverse().join(' ');
  return (
    <svg className="forge-wave" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      <polygon points={`${d} ${mirror}`} />
    </svg>
  );
}

export function ForgeTimeline({ forge, view }: { forge: Forge; view: ForgeView }) {
  const s = view.forge;
  const track = useRef<HTMLDivElement>(null);
  const playhead = useRef<HTMLDivElement>(null);
  const f = (units: number) => positionToFraction(units, s.snareMode);

  useEffect(() => forge.onPosition((fraction) => {
    if (playhead.current) playhead.current.style.left = pct(fraction);
  }), [forge]);
  const playing = view.previewActive || view.auditioning !== null;

  const pointerUnits = (clientX: number) => {
    const rect = track.current?.getBoundingClientRect();
    if (!rect || rect.width <= 0) return 0;
    return fractionToPosition((clientX - rect.left) / rect.width, s.snareMode);
  };

  const dragHandle = (event: ReactPointerEvent, move: (units: number) => void) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    forge.crossoverDrag(true);
    startPointerDrag(event.nativeEvent, {
      onMove: (m) => move(pointerUnits(m.point.x)),
      onEnd: () => forge.crossoverDrag(false),
    });
  };

  const dragOvertone = (event: ReactPointerEvent) => {
    const grab = pointerUnits(event.clientX) - s.overtoneOffset;
    dragHandle(event, (units) => forge.dragOvertone(units - grab));
  };

  // The grip carries a region to the join it is dropped on.
  const dragRegion = (event: ReactPointerEvent, region: RegionName) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    forge.deps.status(`MOVING ${region.toUpperCase()}`);
    startPointerDrag(event.nativeEvent, {
      onEnd: (e) => {
        forge.deps.status('READY');
        const rect = track.current?.getBoundingClientRect();
        if (e.cancelled || !rect) return;
        if (e.point.y < rect.top - 40 || e.point.y > rect.bottom + 40) return;
        const target = dropTarget(forge.state, pointerUnits(e.point.x));
        if (target !== region) void forge.swap(region, target);
      },
    });
  };

  const bodyOn = s.bodyEnabled;
  const tailOn = s.tailEnabled;
  const bands = regionSpans(s);

  const otFrom = s.overtoneOffset + s.overtoneTrimStart;
  const otTo = s.overtoneOffset + s.overtoneTrimEnd;
  return (
    <section className={`forge-timeline${s.snareMode ? ' is-rattlex' : ''}`} data-testid="rondelay-timeline"
      data-mode={s.snareMode ? 'rattlex' : 'bars'} data-transient-end={s.transientEnd} data-body-end={s.bodyEnd}
      data-overtone-offset={s.overtoneOffset}>
      <div className="forge-ruler">
        {rulerMarks(s.rulerMode, s.snareMode, forge.deps.bpm()).map((m, i) => (
          <span key={i} className={`forge-ruler__mark${m.label ? ' is-labelled' : ''}`} style={{ left: pct(m.fraction) }}>
            {m.label}
          </span>
        ))}
      </div>
      <div className="forge-track" ref={track}>
        {bands.map((b) => (
          <div key={b.region} className={`forge-band forge-band--${b.region}${s[regionEnabledKey(b.region)] ? '' : ' is-off'}`}
            style={{ left: pct(f(b.from)), width: pct(f(b.to) - f(b.from)) }} data-testid={`rondelay-band-${b.region}`}>
            <Wave record={s.regions[b.region]} />
            <span className="forge-band__name">{b.region.toUpperCase()}</span>
            {s.regions[b.region] ? (
              <span className="forge-grip" title={`Move ${b.region}`} data-testid={`rondelay-grip-${b.region}`}
                onPointerDown={(e) => dragRegion(e, b.region)}>⠿</span>
            ) : null}
          </div>
        ))}
        {bodyOn || tailOn ? (
          <div className="forge-join" style={{ left: pct(f(s.transientEnd)) }} data-testid="rondelay-join-transient"
            onPointerDown={(e) => dragHandle(e, (u) => forge.dragTransientEnd(u))}>
            <button type="button" className="forge-join__speed" title="Transient Morph Speed" data-testid="rondelay-morph-transient"
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => forge.setMorphSpeed('transient', s.transientMorphSpeed === 'fast' ? 'slow' : 'fast')}>
              {s.transientMorphSpeed.toUpperCase()}
            </button>
          </div>
        ) : null}
        {tailOn ? (
          <div className="forge-join forge-join--tail" style={{ left: pct(f(s.bodyEnd)) }} data-testid="rondelay-join-tail"
            onPointerDown={(e) => dragHandle(e, (u) => forge.dragBodyEnd(u))}>
            <button type="button" className="forge-join__speed" title="Tail Morph Speed" data-testid="rondelay-morph-tail"
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => forge.setMorphSpeed('tail', s.tailMorphSpeed === 'fast' ? 'slow' : 'fast')}>
              {s.tailMorphSpeed.toUpperCase()}
            </button>
          </div>
        ) : null}
        <div className="forge-playhead" ref={playhead} hidden={!playing} />
      </div>
      <div className="forge-overtone-lane">
        <div className={`forge-overtone${s.overtoneEnabled ? '' : ' is-off'}`} data-testid="rondelay-overtone-box"
          style={{ left: pct(f(otFrom)), width: pct(f(otTo) - f(otFrom)) }} onPointerDown={dragOvertone}>
          <span className="forge-overtone__trim" data-testid="rondelay-overtone-trim-start"
            onPointerDown={(e) => dragHandle(e, (u) => forge.dragOvertoneTrim('start', u - s.overtoneOffset))} />
          <Wave record={s.regions.overtone} />
          <span className="forge-band__name">OVERTONE</span>
          {s.regions.overtone ? (
            <span className="forge-grip" title="Move overtone" onPointerDown={(e) => dragRegion(e, 'overtone')}>⠿</span>
          ) : null}
          <span className="forge-overtone__trim forge-overtone__trim--end" data-testid="rondelay-overtone-trim-end"
            onPointerDown={(e) => dragHandle(e, (u) => forge.dragOvertoneTrim('end', u - s.overtoneOffset))} />
        </div>
      </div>
      {view.lane ? <ForgeLane forge={forge} view={view} target={view.lane} /> : null}
    </section>
  );
}
