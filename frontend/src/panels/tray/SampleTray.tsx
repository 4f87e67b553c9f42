import { useEffect, useReducer, useSyncExternalStore, type ReactNode } from 'react';
import { WaveformBarStrip } from '../../displays/waveform/WaveformBarStrip';
import { openEnvisiaDialog } from '../../requests/envisiaHost';
import { startMorphSourceDrag } from '../../requests/morphDragHost';
import { morphingSlots } from '../../requests/morphingSlots';
import { useStore } from '../../state/store';
import { lastTrayPage, SLOTS_PER_PAGE, type TrayStore } from '../../model/trayStore';
import { displayName } from '../../model/trayNames';
import { offersSourceMatrix } from '../../model/traySample';
import { offersResampling, type TrayActions } from './trayActions';
import type { TrayPlayback } from '../../model/trayPlayback';
import { TRAY_LIMIT, type TraySample } from '../../model/traySample';
import { CutName } from '../../controls/CutName';

interface Props {
  store: TrayStore;
  playback: TrayPlayback;
  actions: TrayActions;
  showFarsteadTag: boolean;
  showEnvisia: boolean;
  setStatus: (status: string) => void;
  // The plug-in routing button of a slot, when the routing is on the page.
  routeButton?: (trayId: number) => ReactNode;
}

function useTray(store: TrayStore) {
  const [, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => store.subscribe(() => changed()), [store]);
  return { samples: store.list(), page: store.page() };
}

function TraySlot({ sample, playing, actions, playback, routeButton }: {
  sample: TraySample; playing: boolean; actions: TrayActions; playback: TrayPlayback; routeButton?: (trayId: number) => ReactNode;
}) {
  const engineId = typeof sample.native_cache_id === 'number' ? sample.native_cache_id : undefined;
  const morphing = useStore(morphingSlots, (s) => s.ids.includes(sample.id));
  return (
    <div className={`tray-slot tray-slot--filled${playing ? ' is-playing' : ''}`} data-testid="tray-slot"
      data-tray-id={sample.id} data-engine-sample-id={engineId} data-native-path={sample.native_path ?? undefined}
      data-playing={playing} title="Drag this sound onto Hybrid Morph Artist A or B"
      onPointerDown={(event) => {
        // The slot's own controls keep their presses.
        if (event.button !== 0 || (event.target as Element).closest('button')) return;
        startMorphSourceDrag({ trayId: sample.id, clientX: event.clientX, clientY: event.clientY });
      }}>
      <CutName className="tray-slot__name" testId="tray-slot-name" text={displayName(sample.name)} />
      {routeButton?.(sample.id)}
      <div className="tray-slot__strip">
        {morphing ? <div className="tray-slot__morphing" data-testid="tray-morphing">MORPHING...</div> : (
          <WaveformBarStrip nativePath={sample.native_path} url={sample.native_path ? null : sample.url} previewOnly />
        )}
      </div>
      <div className="tray-slot__buttons">
        <button type="button" className={`hw-button tray-button${playing ? ' hw-button--accent' : ''}`} data-testid="tray-play"
          onClick={() => void playback.toggle(sample.id)}>{playing ? 'STOP' : 'PLAY'}</button>
        {offersSourceMatrix(sample) ? (
          <button type="button" className="hw-button tray-button" data-testid="tray-mtx"
            onClick={() => actions.openMatrix(sample.id)}>MTX</button>
        ) : null}
        {offersResampling(sample) ? (
          <button type="button" className="hw-button tray-button" data-testid="tray-qvrs"
            onClick={() => actions.openResampling(sample.id)}>QVRS</button>
        ) : null}
        <button type="button" className="hw-button tray-button" data-testid="tray-fx"
          onClick={() => actions.openRack(sample.id)}>FX</button>
        <button type="button" className="hw-button tray-button" data-testid="tray-dl"
          onClick={() => void actions.save(sample.id)}>DL</button>
        <button type="button" className="hw-button hw-button--danger tray-button" data-testid="tray-del"
          onClick={() => void actions.remove(sample.id)}>DEL</button>
      </div>
    </div>
  );
}

// The sample tray: four slots per page, newest first.
export function SampleTray({ store, playback, actions, showFarsteadTag, showEnvisia, setStatus, routeButton }: Props) {
  const { samples, page } = useTray(store);
  const { playingId } = useSyncExternalStore(playback.subscribe, playback.snapshot);
  const last = lastTrayPage(samples.length);
  const shown = samples.slice(page * SLOTS_PER_PAGE, page * SLOTS_PER_PAGE + SLOTS_PER_PAGE);
  return (
    <aside className="tray-place hw-panel" id="tessarine-sample-tray" data-testid="sample-tray"
      data-count={samples.length} data-page={page} data-last-page={last}>
      <header className="tray-header" id="tessarine-tray-header">
        <span className="tray-header__title">SAMPLE TRAY</span>
        {showFarsteadTag ? <span className="farstead-tag" data-testid="farstead-tag">FARSTEAD</span> : null}
        <span className="tray-header__count" data-testid="tray-count">{samples.length}/{TRAY_LIMIT} STORED</span>
      </header>
      <div className="tray-toolbar">
        <button type="button" className="hw-button tray-button" title="Previous tray page" data-testid="tray-previous"
          disabled={page <= 0} onClick={() => store.setPage(page - 1)}>‹</button>
        <button type="button" className="hw-button tray-button" title="Next tray page" data-testid="tray-next"
          disabled={page >= last} onClick={() => store.setPage(page + 1)}>›</button>
        <button type="button" className="hw-button hw-button--accent tray-button" title="Upload sample" data-testid="tray-upload"
          onClick={() => void actions.upload()}>UPLOAD</button>
        {showEnvisia ? (
          <button type="button" className="hw-button tray-button" data-testid="tray-envisia"
            onClick={() => { if (!openEnvisiaDialog()) setStatus('ENVISIA UNAVAILABLE'); }}>ENVISIA</button>
        ) : null}
      </div>
      <div className="tray-slots" id="tessarine-tray-slots">
        {Array.from({ length: SLOTS_PER_PAGE }, (_, i) => {
          const sample = shown[i];
          return sample ? (
            <TraySlot key={sample.id} sample={sample} playing={playingId === sample.id} actions={actions} playback={playback} routeButton={routeButton} />
          ) : (
            <div className="tray-slot tray-slot--empty" key={`empty-${i}`}>EMPTY SLOT</div>
          );
        })}
      </div>
    </aside>
  );
}
