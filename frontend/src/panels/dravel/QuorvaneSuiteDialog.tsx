import './dravel.css';
import { Modal } from '../../controls/Modal';
import { useStore } from '../../state/store';
import { WaveformBarStrip } from '../../displays/waveform/WaveformBarStrip';
import { displayName } from '../../model/trayNames';
import { remodelAmountLabel } from './dravelNames';
import type { QuorvaneSuite } from './quorvaneSuite';
import { CutName } from '../../controls/CutName';

const STRIP_BARS = 140;

function SuiteStrip({ suite }: { suite: QuorvaneSuite }) {
  const current = useStore(suite.store, (s) => s.history?.current ?? null);
  if (!current) return null;
  return (
    <div className="suite-strip" data-testid="suite-current" data-tray-id={current.id}>
      <WaveformBarStrip nativePath={current.native_path} url={current.native_path ? null : current.url} large bars={STRIP_BARS}
        regions={current.aiRegions} />
      <CutName className="tray-slot__name" text={displayName(current.name)} />
    </div>
  );
}

function HistoryButtons({ suite, applyLabel, busyLabel }: { suite: QuorvaneSuite; applyLabel: string; busyLabel: string }) {
  const busy = useStore(suite.store, (s) => s.busy);
  const undo = useStore(suite.store, () => suite.canUndo());
  const redo = useStore(suite.store, () => suite.canRedo());
  return (
    <div className="suite-row">
      <button type="button" className="hw-button" data-testid="suite-play" onClick={() => suite.play()}>PLAY</button>
      <button type="button" className="hw-button" data-testid="suite-undo" disabled={!undo || busy} onClick={() => suite.undo()}>UNDO</button>
      <button type="button" className="hw-button" data-testid="suite-redo" disabled={!redo || busy} onClick={() => suite.redo()}>REDO</button>
      <button type="button" className="hw-button hw-button--accent" data-testid="suite-apply" disabled={busy}
        onClick={() => void suite.apply()}>{busy ? busyLabel : applyLabel}</button>
      <button type="button" className="hw-button" data-testid="suite-ok" disabled={busy} onClick={() => suite.close()}>OK</button>
    </div>
  );
}

export function QuorvaneSuiteDialog({ suite }: { suite: QuorvaneSuite }) {
  const state = useStore(suite.store, (s) => s);
  if (!state.open) return null;
  const close = state.busy ? undefined : () => suite.close();
  if (state.view === 'choose') {
    return (
      <Modal title="QUORVANE RESAMPLING SUITE" onClose={close} testId="quorvane-suite">
        <p className="modal__note">Resample this tray sound with the maker&apos;s neural suite. Each result lands in the tray beside its source.</p>
        <div className="suite-row">
          <button type="button" className="hw-button suite-choice" data-testid="suite-transmuta" onClick={() => suite.choose('reenvisia')}>
            TRANSMUTA<small>Transformational Change</small>
          </button>
          <button type="button" className="hw-button suite-choice" data-testid="suite-remodel" onClick={() => suite.choose('remodel')}>
            REMODEL<small>Unique Versions</small>
          </button>
        </div>
        <footer className="modal__buttons">
          <button type="button" className="hw-button" onClick={() => suite.close()}>GO BACK</button>
        </footer>
      </Modal>
    );
  }
  if (state.view === 'remodel') {
    return (
      <Modal title="NEURAL REMODEL" subtitle="Unique iterations." onClose={close} testId="quorvane-suite">
        <SuiteStrip suite={suite} />
        <div className="suite-row">
          <span className="suite-label">REMODEL AMOUNT</span>
          <span className="lcd suite-label" data-testid="suite-amount-label">{remodelAmountLabel(state.remodelAmount)}</span>
        </div>
        <div className="suite-row">
          <span className="suite-label">MILD</span>
          <input type="range" min={0} max={10} step={1} value={state.remodelAmount} aria-label="REMODEL AMOUNT"
            data-testid="suite-amount" disabled={state.busy} onChange={(e) => suite.setRemodelAmount(Number(e.target.value))} />
          <span className="suite-label">WILD</span>
        </div>
        <HistoryButtons suite={suite} applyLabel="APPLY QVRS" busyLabel="REMODELLING..." />
      </Modal>
    );
  }
  return (
    <Modal title="TRANSMUTA" subtitle="Stochastic Reversioning" onClose={close} testId="quorvane-suite">
      <SuiteStrip suite={suite} />
      <div className="suite-row" role="radiogroup" aria-label="TRANSMUTA mode">
        {(['relative', 'unrelative'] as const).map((mode) => (
          <button key={mode} type="button" role="radio" aria-checked={state.transmutaMode === mode}
            className={`hw-button${state.transmutaMode === mode ? ' is-active' : ''}`} disabled={state.busy}
            onClick={() => suite.setTransmutaMode(mode)}>{mode.toUpperCase()}</button>
        ))}
      </div>
      <p className="modal__note">PROMPT Tip:Think emotive, conceptual &amp; stylistic changes (Type below)</p>
      <textarea className="field__input suite-prompt" value={state.prompt} disabled={state.busy} data-testid="suite-prompt"
        onChange={(e) => suite.setPrompt(e.target.value)} />
      <HistoryButtons suite={suite} applyLabel="APPLY QVRS" busyLabel="TRANSMUTAOSIS..." />
    </Modal>
  );
}
