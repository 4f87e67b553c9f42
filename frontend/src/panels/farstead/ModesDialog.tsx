import './farstead.css';
import { useState, type KeyboardEvent } from 'react';
import { Modal } from '../../controls/Modal';
import { useStore } from '../../state/store';
import type { FarsteadInfo } from '../../state/shellState';
import { bySlot, type FarsteadConfiguration } from './configurationRecords';
import type { FarsteadConfigurations } from './configurations';
import { EnvelopeDrawing } from './EnvelopeDrawing';
import { MODE_RANGES, shownModes, type FarsteadModesState } from './modes';
import { instanceLabel } from '../../routing/names';

interface Props {
  configurations: FarsteadConfigurations;
  instances: FarsteadInfo[];
  busy: boolean;
  onClose(): void;
}

function Choice({ label, off, on, value, disabledOn, onChoose, testId }: {
  label: string; off: string; on: string; value: boolean; disabledOn?: boolean; onChoose(value: boolean): void; testId: string;
}) {
  return (
    <div className="modes-switch" role="group" aria-label={label}>
      <span className="modes-switch__label">{label}</span>
      <button type="button" className={`hw-button${!value ? ' hw-button--accent' : ''}`} aria-pressed={!value}
        data-testid={`${testId}-${off.toLowerCase()}`} onClick={() => onChoose(false)}>{off}</button>
      <button type="button" className={`hw-button${value ? ' hw-button--accent' : ''}`} aria-pressed={value} disabled={disabledOn}
        data-testid={`${testId}-${on.toLowerCase()}`} onClick={() => onChoose(true)}>{on}</button>
    </div>
  );
}

function NumberField({ label, value, min, max, disabled, onValue, testId }: {
  label: string; value: number; min: number; max: number; disabled?: boolean; onValue(v: number): void; testId: string;
}) {
  return (
    <label className="modes-number">
      <span>{label}</span>
      <input className="lcd" type="number" min={min} max={max} value={value} disabled={disabled} data-testid={testId}
        onChange={(e) => {
          const v = Number(e.currentTarget.value);
          if (e.currentTarget.value !== '' && Number.isFinite(v)) onValue(Math.min(max, Math.max(min, v)));
        }} />
    </label>
  );
}

function restoreButton(pending: boolean, failed: boolean, linked: boolean) {
  if (!pending) return null;
  if (failed) return { text: 'RETRY RESTORE', disabled: false };
  return linked ? { text: 'RESTORING…', disabled: true } : { text: 'WAITING FOR FARSTEAD', disabled: true };
}

function ConfigurationPanel({ c, controller, instances, pending, failed }: {
  c: FarsteadConfiguration; controller: FarsteadConfigurations; instances: FarsteadInfo[]; pending: boolean; failed: boolean;
}) {
  const [relinking, setRelinking] = useState(false);
  const instance = c.farsteadId ? instances.find((f) => f.farsteadId === c.farsteadId) : undefined;
  const m = c.modes;
  const shown = shownModes(m);
  const set = (change: Partial<FarsteadModesState>) => controller.setModes(c.id, change);
  const restore = restoreButton(pending, failed, c.farsteadId !== null);
  return (
    <div className="modes-panel" data-testid="modes-panel" data-configuration-id={c.id}>
      <header className="modes-panel__header">
        <span className="modes-panel__sample" data-testid="modes-sample">{c.sampleName ?? 'No sample loaded'}</span>
        <span className="modes-panel__link" data-testid="modes-link">
          {instance ? <>{instanceLabel(instance)} · <b>CONNECTED</b></> : 'OFFLINE · SETTINGS RETAINED'}
        </span>
        {restore ? (
          <button type="button" className="hw-button" disabled={restore.disabled} data-testid="modes-restore"
            onClick={() => controller.retry(c.id)}>{restore.text}</button>
        ) : null}
        {!instance ? (
          <button type="button" className="hw-button" data-testid="modes-relink" onClick={() => setRelinking(!relinking)}>RELINK</button>
        ) : null}
      </header>
      {relinking && !instance ? (
        <div className="modes-relink" role="menu">
          <span>SELECT FARSTEAD TO RELINK</span>
          {instances.map((f) => (
            <button type="button" key={f.farsteadId} className="hw-button" onClick={() => { setRelinking(false); controller.relink(c.id, f.farsteadId); }}>
              {instanceLabel(f)}{f.sampleName ? ` · ${f.sampleName}` : ''}
            </button>
          ))}
        </div>
      ) : null}
      <div className="modes-switches">
        <Choice label="LIVE PLAYBACK PITCH VIA MIDI" off="CLASSIC" on="TIMESTRETCH" value={m.preserveDuration}
          onChoose={(preserveDuration) => set({ preserveDuration })} testId="modes-pitch" />
        <Choice label="VOICES" off="MONO" on="POLY" value={shown.polyphonic} disabledOn={shown.cpuFriendly}
          onChoose={(polyphonic) => set({ polyphonic })} testId="modes-voices" />
        <Choice label="TRIGGER" off="RETRIG" on="LEGATO" value={m.legato} onChoose={(legato) => set({ legato })} testId="modes-trigger" />
        <div className="modes-switch">
          <span className="modes-switch__label">CPU FRIENDLY</span>
          <button type="button" className={`hw-button${m.cpuFriendlyMode ? ' hw-button--accent' : ''}`} aria-pressed={m.cpuFriendlyMode}
            disabled={!m.preserveDuration} data-testid="modes-cpu"
            title={m.preserveDuration ? 'Use Mono; Retrig release is locked to 3 ms. Legato release remains adjustable.' : 'Available in Timestretch mode'}
            onClick={() => set({ cpuFriendlyMode: !m.cpuFriendlyMode })}>MODE</button>
        </div>
      </div>
      <div className="modes-row">
        <label className="modes-portamento">
          <span data-testid="modes-portamento-label">PORTAMENTO {m.portamentoMs} ms</span>
          <input type="range" min={0} max={1000} step={10} value={m.portamentoMs} data-testid="modes-portamento"
            onChange={(e) => set({ portamentoMs: Number(e.currentTarget.value) })} />
        </label>
        <span className="modes-bend">PITCH BEND RANGE <b>±12 ST</b></span>
      </div>
      <div className="modes-envelope-box">
        <span className="modes-envelope__title">AMPLITUDE ENVELOPE · ADSR</span>
        <EnvelopeDrawing envelope={{ attackMs: m.attackMs, decayMs: m.decayMs, sustain: m.sustain, releaseMs: shown.releaseMs }}
          releaseLocked={shown.releaseLocked} disabled={false} onChange={set} />
        <div className="modes-numbers">
          <NumberField label="ATTACK" value={m.attackMs} min={MODE_RANGES.attackMs[0]} max={MODE_RANGES.attackMs[1]}
            onValue={(attackMs) => set({ attackMs })} testId="modes-attack" />
          <NumberField label="DECAY" value={m.decayMs} min={MODE_RANGES.decayMs[0]} max={MODE_RANGES.decayMs[1]}
            onValue={(decayMs) => set({ decayMs })} testId="modes-decay" />
          <NumberField label="SUSTAIN" value={Math.round(m.sustain * 100)} min={0} max={100}
            onValue={(v) => set({ sustain: v / 100 })} testId="modes-sustain" />
          <NumberField label="RELEASE" value={shown.releaseMs} min={MODE_RANGES.releaseMs[0]} max={MODE_RANGES.releaseMs[1]}
            disabled={shown.releaseLocked} onValue={(releaseMs) => set({ releaseMs })} testId="modes-release" />
          {shown.releaseLocked ? <span className="modes-locked" data-testid="modes-release-locked">LOCKED</span> : null}
        </div>
      </div>
    </div>
  );
}

export function ModesDialog({ configurations, instances, busy, onClose }: Props) {
  const s = useStore(configurations.store, (state) => state);
  const tabs = [...s.configurations].sort(bySlot);
  const selected = tabs.find((c) => c.id === s.selectedId) ?? tabs[0];
  const onTabKey = (event: KeyboardEvent) => {
    if (!selected || tabs.length === 0) return;
    const at = tabs.indexOf(selected);
    const next = { ArrowLeft: (at - 1 + tabs.length) % tabs.length, ArrowRight: (at + 1) % tabs.length, Home: 0, End: tabs.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    configurations.select(tabs[next].id);
    (event.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.focus();
  };
  return (
    <Modal title="FARSTEAD MODES" subtitle="MIDI PERFORMANCE ENGINE" onClose={onClose} className="modes-dialog" testId="modes-dialog">
      <button type="button" className="hw-button modes-dialog__close" aria-label="Close" data-testid="modes-close" onClick={onClose}>✕</button>
      {tabs.length === 0 ? (
        <p className="modal__text">Open an FARSTEAD instance in your DAW to configure its MIDI modes and envelope.</p>
      ) : (
        <>
          <div className="modes-tabs" role="tablist">
            {tabs.map((c) => (
              <button type="button" role="tab" key={c.id} aria-selected={c === selected} tabIndex={c === selected ? 0 : -1}
                className={`hw-button modes-tab${c === selected ? ' hw-button--accent' : ''}`} disabled={busy}
                title={c.farsteadId ? 'Connected' : 'Offline · settings retained'} data-testid="modes-tab"
                onClick={() => configurations.select(c.id)} onKeyDown={onTabKey}>{c.slot}</button>
            ))}
          </div>
          {selected ? (
            <ConfigurationPanel key={selected.id} c={selected} controller={configurations} instances={instances}
              pending={Boolean(s.pending[selected.id])} failed={s.failed.includes(selected.id)} />
          ) : null}
        </>
      )}
    </Modal>
  );
}
