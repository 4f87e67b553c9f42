import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import { dispatchPageEvent } from '../../state/pageEvents';
import { useStore } from '../../state/store';
import { curveOf, isAutomatedRegion, knobParam, knobValue } from './automationCurves';
import type { CurveKey } from './forgeState';
import { easedValueAt } from './laneDrawing';
import { fromRangeFraction, Knob, rangeFraction, rangeSensitivity, Switch } from '../../controls';
import { noteName } from '../../displays/pitch/noteName';
import type { Forge, ForgeView } from './forge';
import { REGION_TITLES, regionEnabledKey, type RegionName, type RegionParamKey, type RegionParams } from './forgeState';
import { formatHz, formatMs, formatSemitones } from './formats';
import { SourcePicker } from './SourcePicker';
import { pickerLabel, type PickerSource } from './sources';

const hzToSteps = (hz: number) => Math.round(rangeFraction(hz, 20, 20000, 'log') * 1000);
const stepsToHz = (steps: number) => Math.round(fromRangeFraction(steps / 1000, 20, 20000, 'log'));

interface Props {
  forge: Forge;
  region: RegionName;
  view: ForgeView;
  sources: PickerSource[];
  tray: ReadonlyArray<{ id: number; name: string }>;
}

function StartField({ value, max, onCommit, testId }: { value: number; max: number; onCommit(v: number): void; testId: string }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const v = Number(draft);
    setDraft(null);
    if (draft.trim() !== '' && Number.isFinite(v)) onCommit(Math.min(Math.max(0, v), max));
  };
  return (
    <input className="lcd forge-start" type="text" inputMode="numeric" aria-label="START" data-testid={testId}
      value={draft ?? String(Math.round(value))}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setDraft(null);
      }} />
  );
}

export function RegionCard({ forge, region, view, sources, tray }: Props) {
  const s = view.forge;
  const p = s.params[region];
  const record = s.regions[region];
  const sampleId = view.samples[region];
  const enabled = s[regionEnabledKey(region)];
  const [title, subtitle] = REGION_TITLES[region];
  const set = <K extends RegionParamKey>(key: K) => (value: RegionParams[K]) => forge.setParam(region, key, value);
  const drag = (active: boolean) => forge.knobDrag(active);
  const playhead = useStore(forge.playhead.store, (h) => (h.active && h.region === region ? h.x : null));
  // An automated knob shows its curve at the playhead while the forge plays.
  const shown = (key: CurveKey): number | undefined => {
    if (playhead === null || !isAutomatedRegion(region)) return undefined;
    const y = easedValueAt(curveOf(s.automationCurves, region, key), playhead);
    return y === null ? undefined : knobValue(key, y);
  };
  const menuFor = (knobKey: CurveKey | null) => (event: ReactMouseEvent) => {
    event.preventDefault();
    if (knobKey && isAutomatedRegion(region)) {
      forge.openAutomationMenu({ x: event.clientX, y: event.clientY, target: { region, knob: knobKey } });
    } else {
      dispatchPageEvent('tessarine:kilnworth-automation-menu', { x: event.clientX, y: event.clientY });
    }
  };
  const automatedKnob = (key: RegionParamKey): CurveKey | null => {
    if (!isAutomatedRegion(region)) return null;
    if (key === 'pitch' || key === 'vol' || key === 'width') return key;
    if (key === knobParam(region, 'character') && region !== 'transient') return 'character';
    return null;
  };
  const knob = (label: string, key: RegionParamKey, min: number, max: number, extra: Partial<Parameters<typeof Knob>[0]> = {}) => {
    const curveKey = automatedKnob(key);
    return (
      <Knob label={label} value={p[key] as number} min={min} max={max} step={1} onChange={set(key) as (v: number) => void}
        onDragChange={drag} testId={`rondelay-${region}-${key}`} onContextMenu={menuFor(curveKey)}
        shownValue={curveKey ? shown(curveKey) : undefined} {...extra} />
    );
  };
  // The cutoff knobs turn over 0..1000 steps laid logarithmically on 20..20,000 Hz;
  // turned to their resonance face they edit 0..100.
  const filter = (kind: 'hpf' | 'lpf') => {
    const resonance = region !== 'overtone' && forge.curveKeyOf(region, kind) !== kind;
    const resKey = kind === 'hpf' ? 'hpfRes' : 'lpfRes';
    const cutoffShown = shown(kind);
    return (
      <div className="forge-filter">
        {resonance ? (
          <Knob label={kind === 'hpf' ? 'HP RES' : 'LP RES'} value={p[resKey]} min={0} max={100} step={1}
            onChange={set(resKey)} onDragChange={drag} testId={`rondelay-${region}-${resKey}`}
            onContextMenu={menuFor(kind)} shownValue={shown(resKey)} />
        ) : (
          <Knob label={kind.toUpperCase()} value={hzToSteps(p[kind])} min={0} max={1000} step={1}
            onChange={(steps) => forge.setParam(region, kind, stepsToHz(steps))} onDragChange={drag}
            format={(steps) => formatHz(stepsToHz(steps))} sensitivity={rangeSensitivity(0, 1000)} reset="none"
            testId={`rondelay-${region}-${kind}`} onContextMenu={menuFor(isAutomatedRegion(region) ? kind : null)}
            shownValue={cutoffShown === undefined ? undefined : hzToSteps(cutoffShown)} />
        )}
        <Switch on={p[`${kind}On`]} onToggle={set(`${kind}On`)} testId={`rondelay-${region}-${kind}On`} />
      </div>
    );
  };
  const detected = view.detectedHz[region];
  const note = detected !== null ? noteName(detected * 2 ** (p.pitch / 12)) : noteName(null);
  const duration = record?.duration_ms ?? 0;
  const playing = view.auditioning === region;
  const animation = useStore(forge.spanlink.store, (v) => (region === 'body' ? v.animation : null));
  return (
    <article className={`forge-region${enabled ? ' is-on' : ''}${record ? ' is-loaded' : ''}${animation ? ` is-spanlink-${animation}` : ''}`} data-testid={`rondelay-region-${region}`}
      data-region={region} data-enabled={enabled} data-loaded={record !== null} data-sample-id={sampleId ?? ''}
      data-loading={view.loading[region]} data-note={note} data-name={record?.name ?? ''}>
      <header className="forge-region__header">
        <button type="button" className={`forge-power${enabled ? ' is-on' : ''}`} aria-pressed={enabled}
          title={`${title} on/off`} data-testid={`rondelay-switch-${region}`} onClick={() => forge.switchRegion(region, !enabled)}>
          <span className="led" />
        </button>
        <div className="forge-region__title">
          <strong>{title}</strong>
          <span>{subtitle}</span>
        </div>
        <span className="forge-region__note lcd" title="Detected note">{note}</span>
      </header>
      <div className="forge-region__tools">
        <Switch on={p.mono === 1} onToggle={(on) => forge.setParam(region, 'mono', on ? 1 : 0)} onLabel="MONO" offLabel="MONO"
          testId={`rondelay-${region}-mono`} />
        <button type="button" className={`hw-button forge-play${playing ? ' is-playing' : ''}`} data-testid={`rondelay-audition-${region}`}
          data-playing={playing} title={playing ? `Stop ${title}` : `Play ${title}`} onClick={() => void forge.audition.press(region)}>
          {playing ? '■' : '▶'}
        </button>
        <button type="button" className="hw-button forge-reload" title="Reload sample" data-testid={`rondelay-reload-${region}`}
          disabled={s.artists[region] === 'INIT' || view.loading[region]} onClick={() => void forge.reload(region)}>⟳</button>
        <button type="button" className="hw-button forge-fx" title={`Edit ${region} in the processing rack`}
          data-testid={`rondelay-fx-${region}`} disabled={sampleId === null} onClick={() => void forge.openFx(region)}>FX</button>
      </div>
      <SourcePicker region={region} sources={sources} hasRoot={view.myRoot !== null}
        label={view.loading[region] ? 'LOADING…' : pickerLabel(s.artists[region], s.categories[region], { tray, utility: view.utility })}
        onChoose={(source, category) => void forge.choose(region, source, category)}
        onChooseRoot={() => void forge.chooseRoot()} />
      <div className="forge-region__knobs">
        {knob('PITCH', 'pitch', -24, 24, { reset: 'shortClick', format: formatSemitones })}
        {knob('VOL', 'vol', 0, 100)}
        {filter('hpf')}
        {filter('lpf')}
        {region !== 'overtone' ? (
          <div className="forge-startbox">
            {knob('START', 'start', 0, Math.max(1, Math.round(duration)), { format: formatMs, reset: 'none' })}
            <StartField value={p.start} max={duration} onCommit={set('start')} testId={`rondelay-${region}-start-field`} />
          </div>
        ) : null}
        {region === 'transient' ? knob('ATTACK', 'attack', -100, 100) : null}
        {region === 'transient' ? knob('FADE IN', 'fadeIn', 0, 100) : null}
        {region === 'body' ? knob('DRIVE', 'sat', 0, 100) : null}
        {region === 'tail' ? knob('WIDTH', 'width', -100, 100) : null}
        {region === 'tail' ? knob('DIST', 'dist', 0, 100) : null}
        {region === 'overtone' ? knob('DIST', 'resonance', 0, 100) : null}
        {region === 'overtone' ? knob('FADE IN', 'fadeIn', 0, 100) : null}
        {region === 'overtone' ? knob('FADE OUT', 'fadeOut', 0, 100) : null}
      </div>
      {region === 'tail' ? (
        <div className="forge-region__modes" role="group" aria-label="Tail distortion mode">
          {[0, 1, 2].map((m) => (
            <button type="button" key={m} className={`hw-switch${p.distMode === m ? ' hw-switch--on' : ''}`} aria-pressed={p.distMode === m}
              data-testid={`rondelay-tail-mode-${m}`} onClick={() => forge.setParam('tail', 'distMode', m)}>{['I', 'II', 'III'][m]}</button>
          ))}
        </div>
      ) : null}
      {region === 'overtone' ? (
        <div className="forge-region__modes">
          <Switch on={p.phaseInvert} onToggle={set('phaseInvert')} onLabel="Ø INV" offLabel="Ø" title="Invert overtone phase"
            testId="rondelay-overtone-phase" />
        </div>
      ) : null}
    </article>
  );
}
