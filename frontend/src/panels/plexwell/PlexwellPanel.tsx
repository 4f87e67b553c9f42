import './plexwell.css';
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { holdPageSelection, Knob, Slider, Switch } from '../../controls';
import { desktopChannel } from '../../native/commandChannel';
import { makerApiBase } from '../../native/makerHost';
import { errorText, isDesktop } from '../../native/invoke';
import { startFixedInterval } from '../../polling/timers';
import { hoverHintHandlers } from '../../state/hoverHint';
import { shell } from '../../state/shellState';
import { useStore } from '../../state/store';
import { TempoField } from '../../controls/TempoField';
import { registerWorkspaceProvider, type MorphSide } from '../../workspace/hooks';
import { ModuleBay } from '../../controls/ModuleBay';
import { fetchCatalogue } from '../../model/libraryLists';
import { trayStore } from '../../model/trayStore';
import {
  ARTIST_HINT, BLEND_HINT, BPM_HINT, CATEGORY_HINTS, COVALENT_HINT, OMBRA_HINT, VRENN_HINT, WRENCH_HINT,
} from './hints';
import { onSourceMatrixRequest } from '../../requests/matrixHost';
import { CATEGORY_LABELS, fadersLocked, shownCategories } from './mixRules';
import { onMorphSourceDrag } from '../../requests/morphDragHost';
import { GHOST_OFFSET, type Plexwell, type PlexwellView } from './plexwell';
import { plexwell, sourceMatrix } from './pagePlexwell';
import { shortSourceName } from './plexwellNames';
import { isRestrictedText } from '../../model/restrictedArtists';
import { MORPH_RATES, type MorphRate } from '../../model/plexwellSettings';

const MONTH_REFRESH_MS = 60_000;
const CATALOGUE_FAILED = '[PLEXWELL] library catalogue failed:';

const RATE_LABELS: Record<MorphRate, string> = {
  bar: '1 BAR', '1/2': '1/2', '1/4': '1/4', '1/8': '1/8', '1/16': '1/16',
  bart: '1 BAR T', '1/2t': '1/2 T', '1/4t': '1/4 T', '1/8t': '1/8 T', '1/16t': '1/16 T',
  bard: '1 BAR D', '1/2d': '1/2 D', '1/4d': '1/4 D', '1/8d': '1/8 D', '1/16d': '1/16 D',
};

function sideUnder(x: number, y: number): MorphSide | null {
  const side = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-morph-side]')?.dataset.morphSide;
  return side === 'A' || side === 'B' ? side : null;
}

// The tray slot hands a press over; the drag runs on window events from here.
function usePageDuties(model: Plexwell) {
  useEffect(() => {
    const unregister = registerWorkspaceProvider('plexwell', model.provider(() => void model.render()));
    const stopMatrix = onSourceMatrixRequest((trayId) => void sourceMatrix.open(trayId));
    const month = startFixedInterval(() => model.refreshMonth(), MONTH_REFRESH_MS);
    let live = true;
    if (isDesktop()) {
      makerApiBase(desktopChannel)
        .then((base) => fetchCatalogue(base, (url, init) => window.fetch(url, init), (detail) => console.error(CATALOGUE_FAILED, detail)))
        .then((catalogue) => { if (live) model.setCatalogue(catalogue); })
        .catch((error: unknown) => console.error(CATALOGUE_FAILED, errorText(error)));
    }
    let endDrag = () => {};
    const stopDrag = onMorphSourceDrag((start) => {
      endDrag();
      model.beginDrag(start.trayId, start.clientX, start.clientY);
      const releaseSelection = holdPageSelection();
      const move = (e: PointerEvent) => model.moveDrag(e.clientX, e.clientY, sideUnder(e.clientX, e.clientY));
      const finish = () => { endDrag(); void model.endDrag(); };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', finish);
      window.addEventListener('blur', finish);
      endDrag = () => {
        releaseSelection();
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', finish);
        window.removeEventListener('blur', finish);
        endDrag = () => {};
      };
    });
    return () => {
      live = false;
      unregister();
      stopMatrix();
      month.stop();
      stopDrag();
      endDrag();
      void model.unmount();
    };
  }, [model]);
}

function ArtistSide({ model, view, side }: { model: Plexwell; view: PlexwellView; side: MorphSide }) {
  const source = view.sources[side];
  const value = side === 'A' ? view.settings.artistA : view.settings.artistB;
  const disabled = side === 'B' && !view.settings.morphEnabled;
  const over = view.drag?.moved === true && view.drag.over === side;
  return (
    <div className={`plexwell-side${over ? ' is-drop-target' : ''}`} data-morph-side={side} data-testid={`plexwell-side-${side}`}
      data-source-locked={source !== null} {...hoverHintHandlers(ARTIST_HINT)}>
      <span className="plexwell-side__label">ARTIST {side}</span>
      {source ? (
        <div className="plexwell-side__source" data-testid={`plexwell-source-${side}`}>
          <span className="plexwell-side__tag">TRAY</span>
          <span className="plexwell-side__name">{shortSourceName(source.name)}</span>
        </div>
      ) : null}
      <select className="plexwell-select" value={value} disabled={disabled} aria-label={`Artist ${side}`}
        data-testid={`plexwell-artist-${side}`} onChange={(e) => model.chooseArtist(side, e.target.value)}>
        {!view.choices.includes(value) && value ? <option value={value}>{value}</option> : null}
        {view.choices.map((name) => (
          <option key={name} value={name}>{isRestrictedText(name) ? name : `${name} ◆`}</option>
        ))}
      </select>
    </div>
  );
}

function MorphControls({ model, view }: { model: Plexwell; view: PlexwellView }) {
  const s = view.settings;
  const bpm = useStore(shell.store, (st) => st.bpm);
  const synced = useStore(shell.store, (st) => st.tempoSynced);
  return (
    <div className="plexwell-morph">
      <div className="plexwell-morph__row">
        <span className="plexwell-caption">MORPH MODE</span>
        <Switch on={s.morphEnabled} onToggle={(on) => model.set('morphEnabled', on)} testId="plexwell-morph-mode" />
        <button type="button" className={`hw-button plexwell-style${s.morphStyle === 'wrench' ? ' is-on' : ''}`}
          data-testid="plexwell-style-wrench" onClick={() => model.set('morphStyle', 'wrench')}
          {...hoverHintHandlers(WRENCH_HINT)}>WRENCHMORPH</button>
        <button type="button" className={`hw-button plexwell-style${s.morphStyle === 'smooth' ? ' is-on' : ''}`}
          data-testid="plexwell-style-smooth" onClick={() => model.set('morphStyle', 'smooth')}
          {...hoverHintHandlers(COVALENT_HINT)}>COVALENT</button>
      </div>
      {s.morphEnabled && s.morphStyle === 'wrench' ? (
        <div className="plexwell-morph__row">
          <span className="plexwell-tempo" title={synced ? undefined : 'WRENCHMORPH tempo'} {...hoverHintHandlers(BPM_HINT)}>
            BPM <TempoField bpm={bpm} onBpm={shell.setBpm} synced={synced} />
          </span>
          <select className="plexwell-select plexwell-rate" value={s.morphRate} title="WRENCHMORPH musical movement rate"
            aria-label="WRENCHMORPH rate" data-testid="plexwell-rate"
            onChange={(e) => model.set('morphRate', e.target.value as MorphRate)}>
            {MORPH_RATES.map((r) => <option key={r} value={r}>{RATE_LABELS[r]}</option>)}
          </select>
        </div>
      ) : null}
      <div {...hoverHintHandlers(BLEND_HINT)}>
        <Slider label="STYLE MORPH" value={s.blend} min={0} max={100} step={1} disabled={!s.morphEnabled}
          format={(v) => `${100 - Math.round(v)}% / ${Math.round(v)}%`} onChange={(v) => model.set('blend', v)}
          testId="plexwell-blend" />
      </div>
    </div>
  );
}

function MixFaders({ model, view }: { model: Plexwell; view: PlexwellView }) {
  const s = view.settings;
  const locked = fadersLocked(view.sources);
  return (
    <div className="plexwell-faders" data-testid="plexwell-faders" data-locked={locked}>
      {shownCategories(s.morphEnabled).map((c) => (
        <div key={c} className="plexwell-fader" {...hoverHintHandlers(CATEGORY_HINTS[c])}>
          <Slider label={CATEGORY_LABELS[c]} orientation="vertical" value={s.mix[c]} min={0} max={100} step={1}
            disabled={locked} format={(v) => String(Math.round(v))} onChange={(v) => model.setFader(c, v)}
            testId={`plexwell-fader-${c}`} />
          {c === 'foley' ? (
            <Switch on={s.foleyType === 'washy'} onLabel="A" offLabel="T" title="Foley type: T clicky, A washy"
              onToggle={(on) => model.set('foleyType', on ? 'washy' : 'clicky')} testId="plexwell-foley-type" />
          ) : null}
        </div>
      ))}
    </div>
  );
}

function EffectDials({ model, view }: { model: Plexwell; view: PlexwellView }) {
  const s = view.settings;
  const ombraFirst = s.carvexFxOrder === 'ombra-vrenn';
  const orderButton = (position: number, testId: string) => (
    <button type="button" className="hw-button plexwell-order" title="Click to swap Vrenn and Ombra processing order"
      data-testid={testId} onClick={() => model.swapEffectOrder()}>{position}</button>
  );
  return (
    <div className="plexwell-effects">
      <div className="plexwell-dial" {...hoverHintHandlers(OMBRA_HINT)}>
        <Knob label={`OMBRA EX SOMNIVARE ${Math.round(s.ombraEx)}`} value={s.ombraEx} min={0} max={100} step={1}
          format={() => ''} onChange={(v) => model.set('ombraEx', v)} testId="plexwell-ombra" />
        {orderButton(ombraFirst ? 1 : 2, 'plexwell-ombra-order')}
      </div>
      <div className="plexwell-dial" {...hoverHintHandlers(VRENN_HINT)}>
        <Knob label={`VRENN TIMELINE ${Math.round(s.rift)}`} value={s.rift} min={0} max={100} step={1}
          format={() => ''} onChange={(v) => model.set('rift', v)} testId="plexwell-vrenn" />
        <Switch on={s.riftMode === 'W'} onLabel="S" offLabel="P" title="VRENN mode"
          onToggle={(on) => model.set('riftMode', on ? 'W' : 'C')} testId="plexwell-vrenn-mode" />
        {orderButton(ombraFirst ? 2 : 1, 'plexwell-vrenn-order')}
      </div>
    </div>
  );
}

function DragGhost({ view }: { view: PlexwellView }) {
  const drag = view.drag;
  if (!drag?.moved) return null;
  const name = trayStore.lookup(drag.trayId)?.name;
  return createPortal(
    <div className="plexwell-ghost" data-testid="plexwell-drag-ghost"
      style={{ left: drag.x - GHOST_OFFSET.x, top: drag.y - GHOST_OFFSET.y }}>{shortSourceName(name)}</div>,
    document.body,
  );
}

export function PlexwellPanel() {
  const view = useStore(plexwell.store, (v) => v);
  usePageDuties(plexwell);
  const s = view.settings;
  return (
    <ModuleBay title="PLEXWELL" subtitle="LAYER MATRIX">
      <div className="plexwell" data-testid="plexwell-panel" data-morph={s.morphEnabled} data-style={s.morphStyle}
        data-catalogue={view.catalogueSize}>
        <div className="plexwell-sides">
          <ArtistSide model={plexwell} view={view} side="A" />
          <ArtistSide model={plexwell} view={view} side="B" />
        </div>
        <MorphControls model={plexwell} view={view} />
        <MixFaders model={plexwell} view={view} />
        <EffectDials model={plexwell} view={view} />
        <DragGhost view={view} />
      </div>
    </ModuleBay>
  );
}
