import './dravel.css';
import { useEffect } from 'react';
import { Knob } from '../../controls';
import { onPageEvent } from '../../state/pageEvents';
import { useStore } from '../../state/store';
import { ModuleBay } from '../../controls/ModuleBay';
import { DnaStrand } from './DnaStrand';
import { MorphSpecimen } from './MorphSpecimen';
import type { DravelBrute, MutantControl, MutantSource, Playable, Side } from './dravelBrute';
import { dravelBrute } from './pageDravel';

const CONTROLS: Array<{ key: MutantControl; label: string; low: string; high: string }> = [
  { key: 'tone', label: 'TONE', low: 'CLEAN', high: 'DISTORTED' },
  { key: 'length', label: 'LENGTH', low: 'STAB', high: 'LONG' },
  { key: 'character', label: 'CHARACTER', low: 'O G', high: 'ADVANCED' },
  { key: 'movement', label: 'MOVEMENT', low: 'SIMPLE', high: 'COMPLEX' },
];

function PlayButton({ panel, item, enabled }: { panel: DravelBrute; item: Playable; enabled: boolean }) {
  const playing = useStore(panel.store, (s) => s.playing === item);
  return (
    <button type="button" className="hw-button dravel-button" data-testid={`dravel-play-${item.toLowerCase()}`}
      data-playing={playing || undefined} disabled={!enabled} onClick={() => void panel.togglePlay(item)}>
      {playing ? '■' : '▶'}
    </button>
  );
}

function SourceCard({ panel, side }: { panel: DravelBrute; side: Side }) {
  const source = useStore(panel.store, (s) => s[side]);
  const hasAudio = source.loaded && (source.cacheId !== null || source.remote !== null);
  return (
    <div className="dravel-source" data-testid={`dravel-source-${side.toLowerCase()}`} data-loaded={source.loaded}
      data-busy={source.busy || undefined} data-engine-sample-id={source.cacheId ?? undefined}
      data-native-path={source.path ?? undefined}>
      <div className="dravel-source__title">
        {`DRAVEL DNA - ${side}`}{source.localPath ? ' · LOCAL' : ''}
      </div>
      <DnaStrand dna={source.dna} dimmed={!source.loaded} testId={`dravel-dna-${side.toLowerCase()}`} />
      <div className="dravel-source__name" data-testid={`dravel-name-${side.toLowerCase()}`}>{source.loaded ? source.name : '—'}</div>
      <div className="dravel-row">
        <button type="button" className="hw-button dravel-button dravel-button--main" data-testid={`dravel-carvex-${side.toLowerCase()}`}
          disabled={source.busy} onClick={() => void panel.carvex(side)}>{source.busy ? 'RENDERING' : 'CARVEX'}</button>
        <button type="button" className="hw-button dravel-button" data-testid={`dravel-load-${side.toLowerCase()}`}
          disabled={source.busy} onClick={() => void panel.load(side)}>LOAD</button>
        <PlayButton panel={panel} item={side} enabled={hasAudio} />
        <button type="button" className="hw-button dravel-button" data-testid={`dravel-tray-${side.toLowerCase()}`}
          disabled={!hasAudio} onClick={() => void panel.toTray(side)}>TRAY ↧</button>
      </div>
    </div>
  );
}

function MorphSection({ panel }: { panel: DravelBrute }) {
  const morph = useStore(panel.store, (s) => s.morph);
  const canMorph = useStore(panel.store, () => panel.canMorph());
  const hasAudio = morph.loaded && (morph.cacheId !== null || morph.remote !== null);
  return (
    <section className="dravel-section" data-testid="dravel-morph" data-loaded={morph.loaded}
      data-engine-sample-id={morph.cacheId ?? undefined}>
      <header className="dravel-section__header"><span className="dravel-section__number">2</span> GENETIC <strong>MORPH</strong></header>
      <MorphSpecimen specimen={morph.specimen} />
      <div className="dravel-source__name">{morph.loaded ? morph.name : '—'}</div>
      <div className="dravel-row">
        <button type="button" className="hw-button dravel-button dravel-button--main" data-testid="dravel-create-morph"
          disabled={!canMorph} onClick={() => void panel.createMorph()}>{morph.busy ? 'HYBRIDISING' : 'CREATE DNA MORPH'}</button>
        <PlayButton panel={panel} item="MORPH" enabled={hasAudio} />
        <button type="button" className="hw-button dravel-button" data-testid="dravel-tray-morph" disabled={!hasAudio}
          onClick={() => void panel.toTray('MORPH')}>TRAY ↧</button>
      </div>
    </section>
  );
}

function MutantSection({ panel }: { panel: DravelBrute }) {
  const mutant = useStore(panel.store, (s) => s.mutant);
  const notice = useStore(panel.store, (s) => s.warmupNotice);
  const usable: Record<MutantSource, boolean> = {
    A: useStore(panel.store, () => panel.sourceRemote('A') !== null),
    B: useStore(panel.store, () => panel.sourceRemote('B') !== null),
    MORPH: useStore(panel.store, () => panel.sourceRemote('MORPH') !== null),
  };
  return (
    <section className="dravel-section" data-testid="dravel-mutant">
      <header className="dravel-section__header"><span className="dravel-section__number">3</span> MUTANT</header>
      <div className="dravel-row" role="radiogroup" aria-label="Mutant source">
        {(['A', 'B', 'MORPH'] as MutantSource[]).map((source) => (
          <button key={source} type="button" role="radio" aria-checked={mutant.source === source}
            className={`hw-button dravel-button${mutant.source === source ? ' is-active' : ''}`}
            data-testid={`dravel-mutant-source-${source.toLowerCase()}`} disabled={!usable[source]}
            onClick={() => panel.chooseMutantSource(source)}>{source}</button>
        ))}
      </div>
      <div className="dravel-knobs">
        {CONTROLS.map((c) => (
          <div className="dravel-knob" key={c.key}>
            <Knob label={c.label} value={mutant[c.key]} min={0} max={100} step={1} resetTo={100}
              testId={`dravel-${c.key}`} onChange={(v) => panel.setMutantControl(c.key, v)} />
            <div className="dravel-knob__ends"><span>{c.low}</span><span>{c.high}</span></div>
          </div>
        ))}
      </div>
      <div className="dravel-row">
        <button type="button" className="hw-button dravel-button dravel-button--main" data-testid="dravel-mutate"
          disabled={mutant.busy || !usable[mutant.source]} onClick={() => void panel.mutate()}>
          {mutant.busy ? 'MUTATING' : 'MUTATE'}
        </button>
        <PlayButton panel={panel} item="MUTANT" enabled={mutant.cacheId !== null || mutant.remote !== null} />
      </div>
      {notice ? (
        <div className="dravel-notice" role="status" data-testid="dravel-warmup-notice">
          <strong>GPU COLD START - NEURAL ENGINES INITIALISING</strong>
          <p>The first mutation of a session takes longer while the remodel service warms up. Later ones are quicker.</p>
          <button type="button" className="dravel-notice__close" aria-label="Close" onClick={() => panel.closeWarmupNotice()}>×</button>
        </div>
      ) : null}
    </section>
  );
}

export function DravelPanel() {
  useEffect(() => {
    // Another part's playback ends this panel's own.
    const stop = onPageEvent('tessarine:external-playback-start', () => dravelBrute.stopPlayback());
    return () => { stop(); void dravelBrute.dispose(); };
  }, []);
  return (
    <ModuleBay title="DRAVEL BRUTE" subtitle="BASS RENDER ENGINE">
      <div className="dravel-panel" data-testid="dravel-panel">
        <section className="dravel-section">
          <header className="dravel-section__header"><span className="dravel-section__number">1</span> CARVEX</header>
          <SourceCard panel={dravelBrute} side="A" />
          <SourceCard panel={dravelBrute} side="B" />
        </section>
        <MorphSection panel={dravelBrute} />
        <MutantSection panel={dravelBrute} />
      </div>
    </ModuleBay>
  );
}
