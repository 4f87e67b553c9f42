import './spectral.css';
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { CycleButton, Knob, startPointerDrag, Switch } from '../../../controls';
import { useStore } from '../../../state/store';
import { HEAT_MODES } from '../baseSettings';
import { formatPercent } from '../formats';
import { SPECTRAL_GRID_DIVISIONS } from '../../../model/spectralGrid';
import { TOOL_IMAGE } from './colorMaps';
import { gridLines, SPECTRO_TEMPO } from './gridLines';
import { heatTool } from './spectralHeat';
import type { SpectralStage, SpectralStageState } from './spectralStage';
import { TempoField } from '../../../controls/TempoField';
import { SpectroLabel } from '../SpectroLabel';
import {
  BLACKHOLE_MARK_PX, boxEdit, chalkAdd, isBoxTool, SPECTRAL_TOOLS, strokeBuilder, TOOL_LABELS, type SpectralEdit, type SpectralTool,
} from './strokeGeometry';

export function displayedImage(s: Pick<SpectralStageState, 'tool' | 'plainImage' | 'toolImages'>): string | null {
  if (s.tool === 'erase') return s.plainImage;
  return s.toolImages[TOOL_IMAGE[s.tool]] ?? s.plainImage;
}

export function SpectralToggleButton({ stage, shown }: { stage: SpectralStage; shown: boolean }) {
  const s = useStore(stage.store, (state) => state);
  const image = displayedImage(s);
  return (
    <button type="button" className="hw-cycle spectral-toggle" data-testid="spectro-filter" data-loading={s.loading}
      style={{ backgroundImage: image ? `url("${image}")` : undefined }} onClick={() => stage.toggle()}>
      <SpectroLabel loading={s.loading} shown={shown} />
    </button>
  );
}

type Gesture =
  | { kind: 'paint'; builder: ReturnType<typeof strokeBuilder> }
  | { kind: 'box'; tool: 'reduce' | 'harmonic'; from: { x: number; y: number } }
  | { kind: 'chalk'; points: Array<{ x: number; y: number }> };

interface Marks { edits: SpectralEdit[]; box: { x0: number; y0: number; x1: number; y1: number } | null; chalk: Array<{ x: number; y: number }> | null }
const NO_MARKS: Marks = { edits: [], box: null, chalk: null };

export interface SpectralStageViewProps {
  stage: SpectralStage;
  bpm: number;
  onBpm(bpm: number): void;
  tempoSynced?: boolean;
}

export function SpectralStageView({ stage, bpm, onBpm, tempoSynced = false }: SpectralStageViewProps) {
  const s = useStore(stage.store, (state) => state);
  const surface = useRef<HTMLDivElement>(null);
  const gesture = useRef<Gesture | null>(null);
  const [marks, setMarks] = useState<Marks>(NO_MARKS);
  // A committed stroke stays marked on the picture until its sound and
  // picture are updated; a later gesture owns the marks from its start.
  const marksOwner = useRef(0);
  const [size, setSize] = useState({ width: 1, height: 1 });
  const image = displayedImage(s);

  const local = (point: { clientX: number; clientY: number }) => {
    const rect = surface.current!.getBoundingClientRect();
    return { px: point.clientX - rect.left, py: point.clientY - rect.top, width: rect.width, height: rect.height };
  };

  const onPointerDown = (event: ReactPointerEvent) => {
    if (event.button !== 0 || !surface.current) return;
    const p = local(event);
    setSize({ width: p.width, height: p.height });
    marksOwner.current += 1;
    if (s.chalk) {
      const points: Array<{ x: number; y: number }> = [];
      chalkAdd(points, p.px, p.py);
      gesture.current = { kind: 'chalk', points };
    } else {
      if (stage.isBusy) return;
      if (isBoxTool(s.tool)) {
        gesture.current = { kind: 'box', tool: s.tool as 'reduce' | 'harmonic', from: { x: p.px / p.width, y: p.py / p.height } };
      } else {
        const builder = strokeBuilder(s.tool as 'blackhole' | 'erase' | 'laser', { width: p.width, height: p.height });
        if (!builder.add(p.px, p.py)) return;
        gesture.current = { kind: 'paint', builder };
        setMarks({ ...NO_MARKS, edits: [...builder.edits] });
      }
    }
    event.preventDefault();
    // Followed on the window, so the gesture survives leaving the picture.
    startPointerDrag(event, {
      onMove: ({ point }) => onPointerMove({ clientX: point.x, clientY: point.y }),
      onEnd: ({ point }) => finish({ clientX: point.x, clientY: point.y }, p.width, p.height),
    });
  };

  const onPointerMove = (at: { clientX: number; clientY: number }) => {
    const g = gesture.current;
    if (!g) return;
    const p = local(at);
    if (g.kind === 'chalk') {
      if (chalkAdd(g.points, p.px, p.py)) setMarks({ ...NO_MARKS, chalk: [...g.points] });
    } else if (g.kind === 'box') {
      const x = p.px / p.width;
      const y = p.py / p.height;
      if (x < 0 || x > 1 || y < 0 || y > 1) return;
      setMarks({ ...NO_MARKS, box: { x0: g.from.x, y0: g.from.y, x1: x, y1: y } });
    } else if (g.builder.add(p.px, p.py)) {
      setMarks({ ...NO_MARKS, edits: [...g.builder.edits] });
    }
  };

  const finish = (at: { clientX: number; clientY: number }, width: number, height: number) => {
    const g = gesture.current;
    gesture.current = null;
    if (!g) return;
    if (g.kind === 'chalk') {
      setMarks(NO_MARKS);
      stage.addChalkStroke({ points: g.points.map((pt) => ({ x: pt.x / width, y: pt.y / height })) });
      return;
    }
    let edits: SpectralEdit[] = [];
    if (g.kind === 'box') {
      const p = local(at);
      const to = { x: Math.min(1, Math.max(0, p.px / p.width)), y: Math.min(1, Math.max(0, p.py / p.height)) };
      const edit = boxEdit(g.tool, g.from, to);
      if (edit) edits = [edit];
    } else {
      edits = [...g.builder.edits];
    }
    const owner = marksOwner.current;
    const clear = () => { if (marksOwner.current === owner) setMarks(NO_MARKS); };
    if (edits.length === 0) clear();
    else void stage.commitStroke(edits).finally(clear);
  };

  const lines = s.gridShown ? gridLines(s.durationSeconds, bpm, s.gridDivision) : [];
  const heatShown = heatTool(s.tool);
  const lockedPre = s.baked && s.heatPosition === 'pre';
  return (
    <div className="spectral-stage" data-testid="spectral-stage" data-busy={s.busy} data-tool={s.tool} data-can-undo={s.canUndo}
      data-can-redo={s.canRedo} data-replay={s.replay} data-output-cache-id={s.outputCacheId ?? ''} data-previewing={s.previewing}
      data-baked={s.baked}>
      <div className="spectral-stage__tools">
        {SPECTRAL_TOOLS.map((tool) => (
          <button key={tool} type="button" className={`hw-cycle${s.tool === tool && !s.chalk ? ' spectral-stage__tool--on' : ''}`}
            data-testid={`spectral-tool-${tool}`} onClick={() => stage.selectTool(tool)}>{TOOL_LABELS[tool]}</button>
        ))}
        <Switch on={s.chalk} onToggle={(on) => stage.setChalk(on)} onLabel="CHALK" offLabel="CHALK" testId="spectral-chalk" />
        {s.chalkStrokes.length > 0 ? <button type="button" className="hw-cycle" onClick={() => stage.clearChalk()}>CLEAR</button> : null}
        {heatShown ? (
          <button type="button" className="hw-cycle" data-testid="spectral-heat" onClick={() => stage.toggleHeatPanel()}>
            HEAT {s.heatPanelOpen ? '▲' : '▼'}
          </button>
        ) : null}
        <span className="spectral-stage__gap" />
        <Switch on={s.gridShown} onToggle={(shown) => stage.setGrid({ shown })} onLabel="GRID" offLabel="GRID" testId="spectral-grid" />
        <CycleButton options={SPECTRAL_GRID_DIVISIONS} value={s.gridDivision} label={(v) => v.toUpperCase()}
          onChange={(division) => stage.setGrid({ division })} testId="spectral-grid-division" />
        <TempoField bpm={bpm} onBpm={onBpm} synced={tempoSynced} min={SPECTRO_TEMPO.min} max={SPECTRO_TEMPO.max} step={SPECTRO_TEMPO.step}
          className="spectral-stage__tempo" label="SPECTRO tempo" title="SPECTRO tempo" testId="spectral-tempo" />
        <button type="button" className="hw-cycle" disabled={!s.canUndo || s.busy} data-testid="spectral-undo" onClick={() => void stage.undo()}>↺ UNDO</button>
        <button type="button" className="hw-cycle" disabled={!s.canRedo || s.busy} data-testid="spectral-redo" onClick={() => void stage.redo()}>REDO ↻</button>
      </div>
      {heatShown && s.heatPanelOpen ? (
        <div className="spectral-stage__heat" data-testid="spectral-heat-panel">
          <span className="spectral-stage__heat-title">HEAT <small>SATURATOR</small></span>
          <Switch on={s.heat.enabled} onToggle={(enabled) => stage.setHeat({ enabled })} testId="spectral-heat-power" />
          <button type="button" className={`hw-cycle${s.heatPosition === 'pre' ? ' spectral-stage__tool--on' : ''}`}
            disabled={!stage.preHeatAllowed} data-testid="spectral-heat-pre" onClick={() => stage.setHeatPosition('pre')}>PRE</button>
          <button type="button" className={`hw-cycle${s.heatPosition === 'post' ? ' spectral-stage__tool--on' : ''}`}
            data-testid="spectral-heat-post" onClick={() => stage.setHeatPosition('post')}>POST</button>
          <CycleButton options={HEAT_MODES} value={s.heat.mode} onChange={(mode) => stage.setHeat({ mode })} testId="spectral-heat-mode" />
          <Knob label="DRIVE" value={s.heat.drive} min={0} max={100} format={formatPercent} onChange={(drive) => stage.setHeat({ drive })} />
          <Knob label="MIX" value={s.heat.mix} min={0} max={100} format={formatPercent} onChange={(mix) => stage.setHeat({ mix })} />
          {lockedPre ? (
            <button type="button" className="hw-cycle" data-testid="spectral-reset" onClick={() => void stage.resetPreHeat()}>RESET PRE HEAT / FILTER</button>
          ) : null}
        </div>
      ) : null}
      <div className="spectral-stage__surface" ref={surface} data-testid="spectral-surface" onPointerDown={onPointerDown}
        data-marks={marks.edits.length}>
        {image ? <img className="spectral-stage__image" src={image} alt="" draggable={false} data-testid="spectral-image" /> : null}
        <svg className="spectral-stage__overlay" viewBox="0 0 1 1" preserveAspectRatio="none">
          {lines.map((line) => (
            <line key={line.seconds} x1={line.seconds / s.durationSeconds} x2={line.seconds / s.durationSeconds} y1={0} y2={1}
              className={line.strong ? 'spectral-grid spectral-grid--strong' : 'spectral-grid'} />
          ))}
          {s.chalkStrokes.map((stroke, i) => (
            <polyline key={i} className="spectral-chalk" points={stroke.points.map((p) => `${p.x},${p.y}`).join(' ')} />
          ))}
          {marks.chalk ? <polyline className="spectral-chalk" points={marks.chalk.map((p) => `${p.x / size.width},${p.y / size.height}`).join(' ')} /> : null}
          {marks.box ? (
            <rect className="spectral-box" x={Math.min(marks.box.x0, marks.box.x1)} y={Math.min(marks.box.y0, marks.box.y1)}
              width={Math.abs(marks.box.x1 - marks.box.x0)} height={Math.abs(marks.box.y1 - marks.box.y0)} />
          ) : null}
          {s.tool !== 'blackhole' && marks.edits.length > 0 ? (
            <polyline className={`spectral-mark spectral-mark--${s.tool}`} points={marks.edits.map((e) => `${e.x},${e.y}`).join(' ')} />
          ) : null}
        </svg>
        {s.tool === 'blackhole' ? marks.edits.map((e, i) => (
          <span key={i} className="spectral-hole" style={{ left: `${e.x * 100}%`, top: `${e.y * 100}%`, width: BLACKHOLE_MARK_PX, height: BLACKHOLE_MARK_PX }} />
        )) : null}
        {lines.map((line) => (
          <span key={line.seconds} className="spectral-grid__label" style={{ left: `${(line.seconds / s.durationSeconds) * 100}%` }}>{line.label}</span>
        ))}
        {s.previewing ? <div className="spectral-stage__playhead" style={{ left: `${s.progress * 100}%` }} /> : null}
        {!image ? <div className="spectral-stage__empty">BUILDING SPECTROGRAM...</div> : null}
      </div>
    </div>
  );
}
