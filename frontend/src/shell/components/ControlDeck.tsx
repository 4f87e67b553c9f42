import { MASTER_METER_HOST_ID, MasterMeterMount } from '../../displays/meter/MasterMeter';
import { ReadoutPanel } from '../readout/ReadoutPanel';
import { CORE_MODULE_LABELS, CORE_MODULES, type CoreModule } from '../../state/coreModules';
import { CARVEX_HINT } from '../../panels/plexwell/hints';
import { hoverHintHandlers } from '../../state/hoverHint';
import { StatusDisplay } from './StatusDisplay';
import { TempoField } from '../../controls/TempoField';

interface Props {
  activeModule: CoreModule;
  status: string;
  carvexRendering: boolean;
  previewVolume: number;
  bpm: number;
  tempoSynced?: boolean;
  onChooseModule: (module: CoreModule) => void;
  onCarvex: () => void;
  onPreviewVolume: (value: number) => void;
  onBpm: (value: number) => void;
  showEnvisia: boolean;
}

export function ControlDeck(p: Props) {
  return (
    <section className="control-deck hw-panel">
      <div className="module-switch" role="tablist" aria-label="Core module">
        {CORE_MODULES.map((m) => (
          <button type="button" role="tab" key={m} aria-selected={m === p.activeModule} data-testid={`module-${m}`}
            className={`module-switch__button${m === p.activeModule ? ' is-active' : ''}`} onClick={() => p.onChooseModule(m)}>
            <span className="led" />
            {CORE_MODULE_LABELS[m]}
          </button>
        ))}
      </div>
      <StatusDisplay status={p.status} />
      <ReadoutPanel showEnvisia={p.showEnvisia} />
      <button type="button" className={`carvex-button${p.carvexRendering ? ' is-rendering' : ''}`} data-testid="carvex"
        title="CARVEX — Engine renders sample to tray" onClick={p.onCarvex} {...hoverHintHandlers(CARVEX_HINT)}>
        <span className="carvex-button__ring" />
        CARVEX
      </button>
      <div className="deck-control">
        <span className="deck-control__label">AUDITION LVL</span>
        <input type="range" className="deck-slider" min={0} max={1} step={0.01} value={p.previewVolume}
          aria-label="AUDITION LVL" data-testid="audition-level" onChange={(e) => p.onPreviewVolume(Number(e.target.value))} />
        <span className="lcd deck-control__value">{Math.round(p.previewVolume * 100)}%</span>
      </div>
      <div className="deck-control deck-control--tempo">
        <span className="deck-control__label">BPM</span>
        <TempoField bpm={p.bpm} onBpm={p.onBpm} synced={p.tempoSynced} />
      </div>
      <div className="meter-bezel">
        <span className="meter-bezel__label">MASTER</span>
        <div id={MASTER_METER_HOST_ID} className="meter-place" />
        <MasterMeterMount />
      </div>
    </section>
  );
}
