import { CycleButton, Switch } from '../../../controls/Switch';
import { FILTER_MODES, HEAT_MODES, LFO_SHAPES, LFO_TIMINGS, type RackBaseSettings } from '../baseSettings';
import type { RackModuleKind } from '../../../model/rackChain';
import {
  formatCepsShift, formatCepsWarp, formatCrossover, formatFactor, formatFilterFreq, formatLfoRate, formatMs, formatPercent,
  formatResBoost, formatSigned1,
} from '../formats';
import { useRackCardUi } from '../rackCardContext';
import { Param } from './ParamControls';

interface BodyProps { instanceId: string; settings: RackBaseSettings }

function useSet(instanceId: string) {
  const { card } = useRackCardUi();
  return (change: Partial<RackBaseSettings>) => card.setModule(instanceId, change);
}

function Power({ instanceId, on, field }: { instanceId: string; on: boolean; field: keyof RackBaseSettings }) {
  const set = useSet(instanceId);
  return <Switch on={on} onToggle={(next) => set({ [field]: next } as Partial<RackBaseSettings>)} testId={`power-${instanceId}`} />;
}

function Heat({ instanceId, settings: s }: BodyProps) {
  const set = useSet(instanceId);
  return (
    <>
      <div className="rack-module__row">
        <Power instanceId={instanceId} on={s.heatEnabled} field="heatEnabled" />
        <CycleButton options={HEAT_MODES} value={s.heatMode} onChange={(heatMode) => set({ heatMode })} testId={`mode-${instanceId}`} />
      </div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="heatDrive" label="DRIVE" format={formatPercent} />
        <Param instanceId={instanceId} settings={s} param="heatMix" label="MIX" format={formatPercent} />
      </div>
    </>
  );
}

const PAGES = ['ADV', 'LFO', 'ENV'];

function Sievra({ instanceId, settings: s }: BodyProps) {
  const set = useSet(instanceId);
  const ceps = s.filterMode === 'CEPS';
  const page = Math.min(2, Math.max(0, Math.round(s.filterAdvancedPage)));
  return (
    <>
      <div className="rack-module__row">
        <Power instanceId={instanceId} on={s.deEssEnabled} field="deEssEnabled" />
        <CycleButton options={FILTER_MODES} value={s.filterMode} onChange={(filterMode) => set({ filterMode })} label={(v) => v} testId={`mode-${instanceId}`} />
        <button type="button" className="hw-cycle" onClick={() => set({ filterAdvancedPage: (page + 1) % 3 })}>{PAGES[page]}</button>
      </div>
      {page === 0 ? (
        <div className="rack-module__row">
          {ceps ? (
            <>
              <Param instanceId={instanceId} settings={s} param="filterCepsShift" label="SHIFT" min={-12} max={12} fine="range" format={formatCepsShift} />
              <Param instanceId={instanceId} settings={s} param="filterCepsWarp" label="WARP" min={-100} max={100} fine="range" format={formatCepsWarp} />
              <Param instanceId={instanceId} settings={s} param="filterCepsAmount" label="AMOUNT" kind="slider" format={formatPercent} />
            </>
          ) : (
            <>
              <Param instanceId={instanceId} settings={s} param="filterFreq" label="FREQ" format={formatFilterFreq} />
              <Param instanceId={instanceId} settings={s} param="filterRes" label="RES" format={s.filterMode === 'RES' ? formatResBoost : formatPercent} />
              <Param instanceId={instanceId} settings={s} param="filterDrive" label="DRIVE" format={formatPercent} />
            </>
          )}
        </div>
      ) : null}
      {page === 1 ? (
        <div className="rack-module__row">
          <Param instanceId={instanceId} settings={s} param="filterLfo" label={ceps ? 'AMOUNT' : 'LFO'} format={formatPercent} />
          <Param instanceId={instanceId} settings={s} param="filterLfoRate" label="RATE" format={(v) => formatLfoRate(v, s.filterLfoSync)} />
          <div className="rack-module__stack">
            <Switch on={s.filterLfoSync} onLabel="SYNC" offLabel="FREE" onToggle={(filterLfoSync) => set({ filterLfoSync })} />
            <CycleButton options={LFO_SHAPES} value={s.filterLfoShape} onChange={(filterLfoShape) => set({ filterLfoShape })} label={(v) => v} />
            <CycleButton options={LFO_TIMINGS} value={s.filterLfoTiming} onChange={(filterLfoTiming) => set({ filterLfoTiming })} label={(v) => v} />
          </div>
        </div>
      ) : null}
      {page === 2 ? (
        <>
          <div className="rack-module__row">
            <Switch on={s.filterEnvEnabled} onToggle={(filterEnvEnabled) => set({ filterEnvEnabled })} />
            <Switch on={s.filterEnvInvert} onLabel="INV" offLabel="INV" onToggle={(filterEnvInvert) => set({ filterEnvInvert })} />
            {ceps ? (
              <>
                <Switch on={s.filterCepsEnvTargetAmount} onLabel="AMOUNT" offLabel="AMOUNT" onToggle={(v) => set({ filterCepsEnvTargetAmount: v })} />
                <Switch on={s.filterCepsEnvTargetShift} onLabel="SHIFT" offLabel="SHIFT" onToggle={(v) => set({ filterCepsEnvTargetShift: v })} />
                <Switch on={s.filterCepsEnvTargetWarp} onLabel="WARP" offLabel="WARP" onToggle={(v) => set({ filterCepsEnvTargetWarp: v })} />
              </>
            ) : (
              <>
                <Switch on={s.filterEnvTargetFreq} onLabel="FREQ" offLabel="FREQ" onToggle={(v) => set({ filterEnvTargetFreq: v })} />
                <Switch on={s.filterEnvTargetLfo} onLabel="LFO" offLabel="LFO" onToggle={(v) => set({ filterEnvTargetLfo: v })} />
                <Switch on={s.filterEnvTargetDrive} onLabel="DRV" offLabel="DRV" onToggle={(v) => set({ filterEnvTargetDrive: v })} />
              </>
            )}
          </div>
          <div className="rack-module__row">
            <Param instanceId={instanceId} settings={s} param="filterEnvDelay" label="T" kind="fader" />
            <Param instanceId={instanceId} settings={s} param="filterEnvAttack" label="A" kind="fader" />
            <Param instanceId={instanceId} settings={s} param="filterEnvDecay" label="D" kind="fader" />
            <Param instanceId={instanceId} settings={s} param="filterEnvSustain" label="S" kind="fader" />
            <Param instanceId={instanceId} settings={s} param="filterEnvAmount" label="M" kind="fader" />
          </div>
        </>
      ) : null}
    </>
  );
}

function Edge({ instanceId, settings: s }: BodyProps) {
  return (
    <>
      <div className="rack-module__row"><Power instanceId={instanceId} on={s.transientEnabled} field="transientEnabled" /></div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="transientAttack" label="ATTACK" min={-10} max={10} format={formatSigned1} />
        <Param instanceId={instanceId} settings={s} param="transientSustain" label="SUSTAIN" min={-10} max={10} format={formatSigned1} />
      </div>
    </>
  );
}

function Veerix({ instanceId, settings: s }: BodyProps) {
  const set = useSet(instanceId);
  const modes = s.pitchAdvancedOpen ? (['beat', 'synth', 'ambi'] as const) : (['beat', 'synth'] as const);
  const mode = (modes as readonly string[]).includes(s.freqShiftMode) ? s.freqShiftMode : 'beat';
  const toggleAdvanced = () => {
    if (s.pitchAdvancedOpen) set({ pitchAdvancedOpen: false, ...(s.freqShiftMode === 'ambi' ? { freqShiftMode: 'beat' as const } : {}) });
    else set({ pitchAdvancedOpen: true, freqShiftMode: 'ambi' });
  };
  return (
    <>
      <div className="rack-module__row">
        <Power instanceId={instanceId} on={s.freqShiftEnabled} field="freqShiftEnabled" />
        <CycleButton options={modes} value={mode} onChange={(freqShiftMode) => set({ freqShiftMode })} />
        <Switch on={s.pitchAdvancedOpen} onLabel="ADV" offLabel="ADV" onToggle={toggleAdvanced} />
      </div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="freqShift" label="PITCH (semi)" min={-12} max={12} step={0.2} format={formatSigned1} />
        <Param instanceId={instanceId} settings={s} param="freqShiftMix" label="TRANS Preserve (ms) " min={0} max={50} format={formatMs} />
      </div>
      {s.pitchAdvancedOpen ? (
        <div className="rack-module__row">
          <Param instanceId={instanceId} settings={s} param="droneStretch" label="DRONE Factor (x)" min={2} max={20} format={formatFactor} />
          <Param instanceId={instanceId} settings={s} param="dronePitch" label="preTUNE (semi)" min={-12} max={12} format={formatSigned1} />
        </div>
      ) : null}
    </>
  );
}

function Stylus({ instanceId, settings: s }: BodyProps) {
  return (
    <>
      <div className="rack-module__row"><Power instanceId={instanceId} on={s.spectralDelayEnabled} field="spectralDelayEnabled" /></div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="spectralDelayTime" label="WEAR" format={formatPercent} />
        <Param instanceId={instanceId} settings={s} param="spectralDelayMix" label="NOISE" format={formatPercent} />
      </div>
    </>
  );
}

export function impulseResponseLabel(names: readonly string[], index: number): string {
  if (names.length === 0) return 'NO IRS';
  return names[((Math.floor(index) % names.length) + names.length) % names.length].toUpperCase();
}

function Space({ instanceId, settings: s }: BodyProps) {
  const set = useSet(instanceId);
  const { impulseResponseNames } = useRackCardUi();
  return (
    <>
      <div className="rack-module__row">
        <Power instanceId={instanceId} on={s.spaceEnabled} field="spaceEnabled" />
        <button type="button" className="hw-cycle rack-module__ir" data-testid={`ir-${instanceId}`}
          onClick={() => set({ spaceIrIndex: s.spaceIrIndex + 1 })}>{impulseResponseLabel(impulseResponseNames, s.spaceIrIndex)}</button>
      </div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="spaceSize" label="TONE" format={formatPercent} />
        <Param instanceId={instanceId} settings={s} param="spaceWet" label="WET" format={formatPercent} />
      </div>
    </>
  );
}

function Width({ instanceId, settings: s }: BodyProps) {
  const set = useSet(instanceId);
  return (
    <>
      <div className="rack-module__row">
        <Power instanceId={instanceId} on={s.stereoEnabled} field="stereoEnabled" />
        <Switch on={s.stereoWidthBelowCrossover} onLabel="BELOW" offLabel="ABOVE" onToggle={(v) => set({ stereoWidthBelowCrossover: v })} />
        <Switch on={s.stereoMono} onLabel="MONO" offLabel="MONO" title="Fold the full signal to mono at the output of this WIDTH module"
          onToggle={(v) => set({ stereoMono: v })} />
      </div>
      <div className="rack-module__row">
        <Param instanceId={instanceId} settings={s} param="stereoWidth" label="WIDTH" min={-10} max={10} format={formatSigned1} />
        <Param instanceId={instanceId} settings={s} param="stereoCrossover" label="XOVER" min={20} max={20000} scale="log" kind="slider" round format={formatCrossover} />
      </div>
    </>
  );
}

export const MODULE_BODIES: Record<RackModuleKind, (props: BodyProps) => React.JSX.Element> = {
  heat: Heat, deess: Sievra, transient: Edge, freqshift: Veerix, spectraldelay: Stylus, space: Space, stereo: Width,
};
