import './rackCard.css';
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { ReactNode } from 'react';
import { CycleButton } from '../../controls/Switch';
import { WaveformBarStrip } from '../../displays/waveform/WaveformBarStrip';
import { waveformDurations } from '../../displays/waveform/waveformSource';
import { Waveform3DView } from '../../displays/waveform3d/Waveform3DView';
import { useStore } from '../../state/store';
import type { PitchReadout } from '../../displays/pitch/pitchReadout';
import { openQuorvaneSuite } from '../../requests/quorvaneHost';
import { isRestrictedSample } from '../../model/restrictedArtists';
import type { TraySample } from '../../model/traySample';
import { automatableParam, normaliseValue } from '../../controls/automation/automationParams';
import { AutomationLane } from '../../controls/automation/AutomationLane';
import { END_FADE_LENGTHS } from './baseSettings';
import { INIT_PRESET } from '../../model/rackChain';
import { formatEndFade } from './formats';
import { ModuleCard } from './modules/ModuleCard';
import { PresetDialog } from './PresetDialog';
import type { RackCard } from './rackCard';
import { RackCardContext, type AutomationMenuRequest } from './rackCardContext';
import { signalFlowText } from './rackModules';
import { onSpectralStageChange, spectralStage, spectralToggle } from './spectralSlot';
import { CutName } from '../../controls/CutName';
import { SpectroLabel } from './SpectroLabel';
import { usePointerPlacement } from '../../controls/pointerPlacement';

const END_FADE_OPTIONS = END_FADE_LENGTHS.map(String) as string[];

export interface RackCardViewProps {
  card: RackCard;
  pitch: PitchReadout;
  impulseResponseNames: readonly string[];
  sampleFor(id: number | null): TraySample | undefined;
  // The tray's list version, so the shown entry's changes re-render.
  trayVersion: number;
  // The tray's own playback of the shown entry (ORIGINAL), when it plays.
  originalProgress: number | null;
  // A plug-in live route of the card: its menu, playhead and note.
  live?: { menu: ReactNode; progress: number | null; note: string | null };
  // The page's status line, shown in the header: the card covers the deck
  // that holds it.
  status?: ReactNode;
}

function AutomationMenu({ card, request, onClose, onAutomate }: { card: RackCard; request: AutomationMenuRequest; onClose(): void; onAutomate(): void }) {
  const hasPoints = card.lane(request.instanceId, request.key).length > 0;
  const box = useRef<HTMLDivElement>(null);
  usePointerPlacement(box, request.x, request.y);
  useEffect(() => {
    const close = () => onClose();
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [onClose]);
  const item = (label: string, action: () => void, disabled = false) => (
    <button type="button" className="menu__entry" disabled={disabled} onPointerDown={(e) => e.stopPropagation()}
      onClick={() => { action(); onClose(); }}>{label}</button>
  );
  return (
    <div ref={box} className="rack-automation-menu" data-testid="automation-menu">
      {item('AUTOMATE', onAutomate)}
      {item('CLEAR AUTOMATION', () => card.setLane(request.instanceId, request.key, []), !hasPoints)}
      {item('CLEAR ALL AUTOMATION', () => card.clearAllAutomation())}
    </div>
  );
}

export function RackCardView({ card, pitch, impulseResponseNames, sampleFor, originalProgress, live, status }: RackCardViewProps) {
  const s = useStore(card.store, (state) => state);
  const note = useSyncExternalStore(pitch.subscribe, pitch.snapshot);
  const Stage = useSyncExternalStore(onSpectralStageChange, spectralStage);
  const Toggle = useSyncExternalStore(onSpectralStageChange, spectralToggle);
  const sample = sampleFor(s.trayId);
  const row = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<AutomationMenuRequest | null>(null);
  const [lane, setLane] = useState<{ instanceId: string; key: string } | null>(null);
  const [dragTarget, setDragTarget] = useState<number | null>(null);
  const [naming, setNaming] = useState(false);
  useEffect(() => { setMenu(null); setLane(null); }, [s.trayId]);

  const automate = (request: AutomationMenuRequest) => {
    const meta = automatableParam(request.key);
    if (!meta) return;
    if (card.lane(request.instanceId, request.key).length === 0) {
      const v = normaliseValue(meta, request.value);
      card.setLane(request.instanceId, request.key, [{ x: 0, y: v }, { x: 1, y: v }]);
    }
    setLane({ instanceId: request.instanceId, key: request.key });
  };

  const editing = s.busy !== null || s.applying || s.spectralShown;
  const durationMs = waveformDurations.get(sample?.native_path ?? sample?.url ?? '');
  const regions = sample?.aiRegions ?? [];
  return (
    <RackCardContext.Provider value={{ card, openAutomationMenu: setMenu, impulseResponseNames }}>
      <div className="rack-card-backdrop">
        <div className="rack-card hw-panel" role="dialog" aria-label="PROCESS SAMPLE" data-testid="rack-card"
          data-tray-id={s.trayId ?? ''} data-previewing={s.previewing} data-busy={s.busy ?? ''} data-sample-name={sample?.name ?? ''}
          data-cache-id={sample?.native_cache_id ?? ''} data-can-undo={s.canUndo} data-can-redo={s.canRedo} data-preset={s.selectedPreset}
          data-modules={s.chain.length}>
          <header className="rack-card__header">
            <h2 className="rack-card__title">PROCESS SAMPLE</h2>
            <CutName className="rack-card__name" testId="rack-card-name" text={sample?.name ?? ''} />
            {status}
            <span className="rack-card__key">KEY <b data-testid="rack-card-key">{live?.note ?? note}</b></span>
            {live?.menu}
            {Toggle ? <Toggle card={card} shown={s.spectralShown} /> : (
              <button type="button" className="hw-cycle" data-testid="spectro-filter" onClick={() => card.setSpectralShown(!s.spectralShown)}>
                <SpectroLabel shown={s.spectralShown} />
              </button>
            )}
            <button type="button" className="hw-button hw-button--accent" data-testid="rack-ok" onClick={() => void card.close()}>OK</button>
          </header>

          <div className="rack-card__views">
            <div className="rack-card__strip">
              <WaveformBarStrip nativePath={sample?.native_path} url={sample?.url} large regions={regions}
                crop={{ snapMs: 30, durationMs, selection: s.selection, onSelect: (a, b) => card.setSelection({ startRatio: a, endRatio: b }), onClear: () => card.setSelection(null) }} />
              <div className="rack-card__playhead" data-testid="rack-card-playhead"
                style={{ left: `${(s.previewing ? s.progress : live?.progress ?? originalProgress ?? 0) * 100}%` }}
                hidden={!s.previewing && originalProgress === null && (live?.progress ?? null) === null} />
              {lane ? <AutomationLane card={card} instanceId={lane.instanceId} paramKey={lane.key} onHide={() => setLane(null)} /> : null}
            </div>
            {s.selection ? (
              <div className="rack-card__selection" data-testid="crop-box">
                <span>REGION SELECTED</span>
                <button type="button" className="hw-cycle" disabled={editing} onClick={() => void card.edit('crop')}>CROP</button>
                <button type="button" className="hw-cycle" onClick={() => card.setSelection(null)}>CLEAR</button>
                {sample && sample.id >= 0 && !isRestrictedSample(sample) ? (
                  <button type="button" className="hw-cycle" data-testid="crop-qvrs" disabled={editing}
                    onClick={() => openQuorvaneSuite(sample.id, {
                      sampleId: sample.native_cache_id ?? 0, startRatio: s.selection!.startRatio, endRatio: s.selection!.endRatio,
                    })}>QVRS</button>
                ) : null}
              </div>
            ) : null}
            <div className="rack-card__stage">
              {s.spectralShown && Stage && sample ? <Stage card={card} sample={sample} /> : (
                <Waveform3DView nativePath={sample?.native_path} progress={s.progress} playing={s.previewing} regions={regions}
                  wholeResult={sample?.fullAiType} width={420} height={150} />
              )}
            </div>
          </div>

          <div className="rack-card__controls">
            <button type="button" className="hw-button hw-button--accent" data-testid="preview-fx" onClick={() => void card.previewFx()}>PREVIEW FX</button>
            <button type="button" className={`hw-switch${s.loop ? ' hw-switch--on' : ''}`} aria-pressed={s.loop} title="Loop the desktop-local FX preview"
              data-testid="preview-loop" onClick={() => card.setLoop(!s.loop)}>↻</button>
            <button type="button" className="hw-button" data-testid="play-original" onClick={() => void card.playOriginal()}>ORIGINAL</button>
            <button type="button" className="hw-button" data-testid="rack-stop" onClick={() => void card.stop()}>STOP</button>
            <span className="rack-card__gap" />
            <button type="button" className="hw-button" disabled={editing} data-testid="edit-reverse" onClick={() => void card.edit('reverse')}>REVERSE</button>
            <button type="button" className="hw-button" disabled={editing} data-testid="edit-end-fade"
              onClick={() => void card.edit('endFade', { fadeMs: s.base.endFadeMs || 50 })}>END FADE</button>
            <CycleButton options={END_FADE_OPTIONS} value={String(s.base.endFadeMs)} label={(v) => formatEndFade(Number(v))}
              onChange={(v) => card.setBase({ endFadeMs: Number(v) })} testId="end-fade-length" />
            <button type="button" className="hw-button" disabled={editing || !s.canUndo} data-testid="edit-undo" onClick={() => void card.undo()}>UNDO</button>
            <button type="button" className="hw-button" disabled={editing || !s.canRedo} data-testid="edit-redo" onClick={() => void card.redo()}>REDO</button>
          </div>

          <div className="rack-card__presets">
            <select className="rack-card__preset-select" value={s.selectedPreset} data-testid="preset-select"
              onChange={(e) => card.selectPreset(e.currentTarget.value)}>
              <option value={INIT_PRESET}>INIT</option>
              {s.presets.map((p) => <option key={p.name} value={p.name}>{p.name.toUpperCase()}</option>)}
            </select>
            <button type="button" className="hw-cycle" title="Save the current processing chain" data-testid="preset-save" onClick={() => setNaming(true)}>SAVE</button>
            {s.selectedPreset !== INIT_PRESET ? (
              <button type="button" className="hw-cycle" title={`Delete ${s.selectedPreset} and return to INIT`} data-testid="preset-delete"
                onClick={() => void card.deletePreset()}>DEL</button>
            ) : null}
          </div>

          <div className="rack-card__rack" ref={row} data-testid="rack-row">
            {s.chain.map((m, i) => (
              <ModuleCard key={m.instanceId} module={m} settings={card.settingsOf(m.instanceId)} flashing={s.flashId === m.instanceId}
                row={() => row.current} dragTarget={dragTarget === i ? i : null} onDragTarget={setDragTarget} />
            ))}
          </div>

          <footer className="rack-card__footer">
            <span className="rack-card__flow" data-testid="signal-flow">{signalFlowText(s.chain)}</span>
            <button type="button" className="hw-button hw-button--accent" disabled={s.applying || s.busy !== null}
              data-testid="apply-processing" onClick={() => void card.apply()}>APPLY PROCESSING</button>
          </footer>
        </div>
        {menu ? <AutomationMenu card={card} request={menu} onClose={() => setMenu(null)} onAutomate={() => automate(menu)} /> : null}
        {naming ? (
          <PresetDialog initial={s.selectedPreset === INIT_PRESET ? '' : s.selectedPreset} onCancel={() => setNaming(false)}
            onSave={async (name) => { if (await card.savePreset(name)) setNaming(false); }} />
        ) : null}
      </div>
    </RackCardContext.Provider>
  );
}
