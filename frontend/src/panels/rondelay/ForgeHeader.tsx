import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Knob, useAnchoredPlacement } from '../../controls';
import { dispatchPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { useStore } from '../../state/store';
import { TEMPO_SYNCED_TITLE } from '../../state/tempo';
import type { FarsteadRoute } from './farsteadRoute';
import type { Forge, ForgeView } from './forge';
import { committedTempo, formatSemitones, shownTempo } from './formats';

function ForgeTempo() {
  const bpm = useStore(shell.store, (s) => s.bpm);
  const synced = useStore(shell.store, (s) => s.tempoSynced);
  const [draft, setDraft] = useState<string | null>(null);
  useEffect(() => setDraft(null), [bpm]);
  const commit = () => {
    if (draft === null) return;
    const value = committedTempo(draft);
    setDraft(null);
    if (value !== null) shell.setBpm(value);
  };
  return (
    <label className="forge-tempo">
      <span>BPM</span>
      <input className="lcd" type="text" inputMode="decimal" aria-label="RONDELAY BPM" data-testid="rondelay-bpm"
        disabled={synced} title={synced ? TEMPO_SYNCED_TITLE : undefined}
        value={draft ?? shownTempo(bpm, synced)} onChange={(e) => setDraft(e.target.value)} onBlur={commit}
        onKeyDown={(e) => { if (e.key === 'Enter') commit(); }} />
    </label>
  );
}

function RouteMenu({ route }: { route: FarsteadRoute }) {
  const [open, setOpen] = useState(false);
  const snapshot = useSyncExternalStore(route.subscribe, () => route.routed);
  const routed = snapshot;
  const menu = useRef<HTMLDivElement>(null);
  useAnchoredPlacement(menu, 'below', 'end', 2, open ? `${route.instances.length} ${routed ?? ''}` : null);
  return (
    <div className="forge-route">
      <button type="button" className={`hw-button${routed ? ' hw-button--accent' : ''}`} data-testid="rondelay-route"
        data-routed={routed ?? ''} title="Route the main preview to FARSTEAD" onClick={() => setOpen(!open)}>
        FARSTEAD
      </button>
      {open ? (
        <div ref={menu} className="forge-picker__menu forge-route__menu" role="menu" data-testid="rondelay-route-menu">
          {route.instances.length === 0 ? <span className="forge-picker__empty">NO FARSTEAD INSTANCES</span> : null}
          {route.instances.map((f) => (
            <button type="button" key={f.farsteadId} className="forge-picker__entry" disabled={!f.connected}
              onClick={() => { setOpen(false); void route.connect(f.farsteadId); }}>
              {f.displayName || f.farsteadId}
            </button>
          ))}
          {routed ? (
            <button type="button" className="forge-picker__entry" onClick={() => { setOpen(false); void route.disconnect(); }}>DISCONNECT</button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function SpanlinkControls({ forge, view }: { forge: Forge; view: ForgeView }) {
  const spanlink = useStore(forge.spanlink.store, (v) => v);
  const rattlex = view.forge.snareMode;
  const stepDisabled = rattlex || spanlink.thinking || !spanlink.on || spanlink.candidates.length === 0;
  return (
    <div className="forge-spanlink" data-testid="rondelay-spanlink" data-on={spanlink.on} data-thinking={spanlink.thinking}
      data-count={spanlink.candidates.length} data-index={spanlink.index} data-status={spanlink.status}>
      <button type="button" className={`hw-button${spanlink.on ? ' hw-button--accent' : ''}`} data-testid="rondelay-spanlink-mode"
        aria-pressed={spanlink.on} disabled={rattlex || spanlink.thinking}
        title={rattlex ? 'SPANLINK MODE is unavailable while RATTLEX MODE is active' : 'Find spanlink samples between Sample 1 and Sample 3'}
        onClick={() => void forge.spanlink.toggle()}>
        {spanlink.thinking ? 'THINKING' : 'SPANLINK MODE'}
      </button>
      {spanlink.on ? (
        <>
          <button type="button" className="hw-button forge-spanlink__step" title="Previous DRIFTLE spanlink candidate"
            data-testid="rondelay-spanlink-previous" disabled={stepDisabled} onClick={() => void forge.spanlink.step(-1)}>▲</button>
          <button type="button" className="hw-button forge-spanlink__step" title="Next DRIFTLE spanlink candidate"
            data-testid="rondelay-spanlink-next" disabled={stepDisabled} onClick={() => void forge.spanlink.step(1)}>▼</button>
        </>
      ) : null}
    </div>
  );
}

const bareMenu = (event: { preventDefault(): void; clientX: number; clientY: number }) => {
  event.preventDefault();
  dispatchPageEvent('tessarine:kilnworth-automation-menu', { x: event.clientX, y: event.clientY });
};

export function ForgeHeader({ forge, view, route }: { forge: Forge; view: ForgeView; route: FarsteadRoute }) {
  const s = view.forge;
  const anyLoading = Object.values(view.loading).some(Boolean);
  return (
    <div className="forge-header">
      <ForgeTempo />
      <button type="button" className="hw-button" data-testid="rondelay-ruler" disabled={s.snareMode}
        title={s.snareMode ? 'Rattlex Mode uses a fixed millisecond ruler' : undefined} onClick={() => forge.toggleRuler()}>
        {s.rulerMode === 'beats' ? 'BEATS' : 'MS'}
      </button>
      <button type="button" className={`hw-button${s.snareMode ? ' hw-button--accent' : ''}`} data-testid="rondelay-rattlex"
        data-on={s.snareMode} aria-pressed={s.snareMode} title="Switch waveform editor to a fixed 400 ms snare timeline"
        onClick={() => forge.setSnareMode(!s.snareMode)}>
        RATTLEX MODE
      </button>
      <button type="button" className="hw-button" data-testid="rondelay-length" onClick={() => forge.setFullLength(!s.masterFullLength)}>
        {s.masterFullLength ? 'FULL LENGTH' : '2 BARS'}
      </button>
      <Knob label="Master pitch" value={s.masterPitch} min={-24} max={24} step={1} reset="shortClick" format={formatSemitones}
        onChange={(v) => forge.setMasterPitch(v)} onDragChange={(d) => forge.knobDrag(d)} testId="rondelay-master-pitch"
        onContextMenu={bareMenu} />
      <Knob label="FADE OUT" value={s.fadeOut} min={0} max={100} step={1} onChange={(v) => forge.setFadeOut(v)}
        onDragChange={(d) => forge.knobDrag(d)} testId="rondelay-fade-out" onContextMenu={bareMenu} />
      <button type="button" className={`hw-button forge-loop${s.mainLoop ? ' hw-button--accent' : ''}`} title="Loop main preview"
        aria-pressed={s.mainLoop} data-testid="rondelay-loop" onClick={() => forge.setLoop(!s.mainLoop)}>↻</button>
      <button type="button"
        className={`hw-button forge-main${view.previewActive ? ' is-playing' : ''}${view.previewQueued ? ' is-queued' : ''}`}
        data-testid="rondelay-main-preview" data-active={view.previewActive} data-starting={view.previewStarting}
        data-queued={view.previewQueued} aria-busy={view.previewQueued || view.previewStarting}
        disabled={anyLoading || (!view.previewActive && s.regions.transient === null)}
        title={view.previewActive ? 'Stop the forge' : view.previewQueued ? 'Waiting to play the forge: press to cancel' : 'Play the forge'}
        onClick={() => void forge.preview.press()}>
        {view.previewActive ? '■' : '▶'}
      </button>
      <SpanlinkControls forge={forge} view={view} />
      <RouteMenu route={route} />
    </div>
  );
}
