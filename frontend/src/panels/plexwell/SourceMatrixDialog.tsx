import { Slider } from '../../controls';
import { Modal } from '../../controls/Modal';
import { useStore } from '../../state/store';
import { sourceMatrix } from './pagePlexwell';
import { layerFile, layerLabel, orderedLayers, type SourceMatrix } from './sourceMatrix';
import { CutName } from '../../controls/CutName';

function LayerRow({ matrix, layer }: { matrix: SourceMatrix; layer: string }) {
  const view = useStore(matrix.store, (v) => v);
  const stem = view.stems[layer];
  const label = layerLabel(layer);
  const playing = view.previewLayer === layer;
  const pending = typeof stem.pendingFile === 'string' && stem.pendingFile !== '';
  return (
    <div className="source-matrix__row" data-testid="matrix-row" data-layer={layer} data-pending={pending}>
      <span className="source-matrix__label">{label}</span>
      <CutName className="source-matrix__source" testId="matrix-source" text={typeof stem.source_name === 'string' ? stem.source_name : ''} />
      <span className="source-matrix__pending">{pending ? 'REPLACEMENT READY' : ''}</span>
      <Slider label="" value={view.gains[layer] ?? 1} min={0} max={1} step={0.01}
        format={(v) => `${Math.round(v * 100)}%`} onChange={(v) => matrix.setGain(layer, v)} testId="matrix-gain" />
      <button type="button" className={`hw-button${playing ? ' hw-button--accent' : ''}`} title={`Preview ${label} layer`}
        disabled={!layerFile(stem)} data-testid="matrix-layer-play"
        onClick={() => void matrix.toggleLayerPreview(layer)}>{playing ? '■' : '▶'}</button>
      <button type="button" className="hw-button" title={`Replace ${label} layer`} disabled={view.respinLayer !== null}
        data-testid="matrix-respin" onClick={() => void matrix.respin(layer)}>↻</button>
    </div>
  );
}

export function SourceMatrixDialog({ matrix }: { matrix: SourceMatrix }) {
  const view = useStore(matrix.store, (v) => v);
  if (!view.open) return null;
  return (
    <Modal title="SOURCE MATRIX" subtitle={view.sampleName} className="source-matrix"
      testId="source-matrix" onClose={() => void matrix.close()}>
      <div className="source-matrix__rows">
        {orderedLayers(view.stems).map((layer) => <LayerRow key={layer} matrix={matrix} layer={layer} />)}
      </div>
      <div className="modal__buttons">
        <button type="button" className="hw-button" data-testid="matrix-export" disabled={view.exporting}
          onClick={() => void matrix.exportLayers()}>{view.exporting ? 'EXPORTING...' : 'EXPORT LAYERS TO TRAY'}</button>
        <button type="button" className="hw-button" data-testid="matrix-stop" onClick={() => void matrix.stop()}>STOP</button>
        <button type="button" className="hw-button" data-testid="matrix-preview"
          onClick={() => void matrix.previewRemix()}>{view.remixLoading ? 'LOADING...' : 'PREVIEW REMIX'}</button>
        <button type="button" className="hw-button hw-button--accent" data-testid="matrix-apply"
          onClick={() => void matrix.apply()}>APPLY REMIX</button>
        <button type="button" className="hw-button" data-testid="matrix-close" onClick={() => void matrix.close()}>CLOSE</button>
      </div>
    </Modal>
  );
}

// The dialog's place in the page's dialog layer.
export function SourceMatrixMount() {
  return <SourceMatrixDialog matrix={sourceMatrix} />;
}
