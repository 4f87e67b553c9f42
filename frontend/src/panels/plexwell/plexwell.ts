// The PLEXWELL panel: its settings, the artist sides and their locked tray
// sources, the tray drag onto a side, and the CARVEX render into the tray.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { Store } from '../../state/store';
import { MANUAL_SOURCE_HOLDER, type ManualMorphSource, type MorphSide, type PlexwellProvider } from '../../workspace/hooks';
import type { CatalogueArtist } from '../../model/libraryLists';
import { shuffledNames } from '../../model/libraryLists';
import type { TrayStore } from '../../model/trayStore';
import { nativeSourcePath, type TraySample, type TrayStem } from '../../model/traySample';
import { artistChoices, artistId, hasMonthPack, PLEXWELL_ARTISTS, refreshedMonthChoice } from './artists';
import { fadersLocked, withFader } from './mixRules';
import { isMonthPackLabel } from '../../model/monthPack';
import { classicTrayName, morphTrayName, type PlexwellAnswer } from './plexwellNames';
import { isRestrictedSample, isRestrictedText } from '../../model/restrictedArtists';
import { defaultPlexwellSettings, type MixCategory, type PlexwellSettings } from '../../model/plexwellSettings';

export const DRAG_THRESHOLD_PX = 4;
export const GHOST_OFFSET = { x: 32, y: 14 };
export const MORPHING_SHOWN_MS = 2000;
const RENDER_HOLDER = 'plexwell-render';
const SIDES: readonly MorphSide[] = ['A', 'B'];

export interface MorphDrag {
  trayId: number;
  startX: number;
  startY: number;
  x: number;
  y: number;
  moved: boolean;
  over: MorphSide | null;
}

export interface PlexwellView {
  settings: PlexwellSettings;
  choices: string[];
  sources: Record<MorphSide, ManualMorphSource | null>;
  drag: MorphDrag | null;
  catalogueSize: number;
}

export interface PlexwellDeps {
  channel: CommandChannel;
  tray: Pick<TrayStore, 'lookup' | 'prepend' | 'nextTrayId' | 'ensureCached' | 'cachePath'>;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  setStatus(status: string): void;
  bpm(): number;
  monthLabel(): string;
  animation: { start(): void; endLater(): void };
  resetResampling(): void;
  markMorphing(trayId: number, ms: number): void;
  random?: () => number;
  log(message: string, detail: string): void;
}

const NOT_FOUND = 'MORPH SOURCE NOT FOUND';

function readAnswer(value: unknown): PlexwellAnswer {
  const a = (value ?? {}) as Record<string, unknown>;
  if (typeof a.nativePath !== 'string' || a.nativePath === '') throw 'The render answered no file';
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const stems = a.stems && typeof a.stems === 'object' && !Array.isArray(a.stems) ? (a.stems as PlexwellAnswer['stems']) : {};
  return {
    name: text(a.name) || 'TSSRN_PLEXWELL.wav', nativePath: a.nativePath, generationId: text(a.generationId),
    sourceA: text(a.sourceA), sourceB: text(a.sourceB), mode: text(a.mode), stems,
  };
}

export class Plexwell {
  readonly store: Store<PlexwellView>;
  private catalogue: CatalogueArtist[] = [];
  private shuffled: string[];
  private shownMonth: string;
  private lockGeneration: Record<MorphSide, number> = { A: 0, B: 0 };

  constructor(private readonly deps: PlexwellDeps) {
    this.shuffled = shuffledNames(PLEXWELL_ARTISTS, deps.random);
    this.shownMonth = deps.monthLabel();
    const settings = { ...defaultPlexwellSettings(), artistA: this.shuffled[0], artistB: this.shuffled[1] };
    this.store = new Store<PlexwellView>({ settings, choices: [...this.shuffled], sources: { A: null, B: null }, drag: null, catalogueSize: 0 });
  }

  get view(): PlexwellView {
    return this.store.get();
  }

  get settings(): PlexwellSettings {
    return this.view.settings;
  }

  private change(patch: Partial<PlexwellSettings>): void {
    this.store.set((v) => ({ settings: { ...v.settings, ...patch } }));
  }

  setCatalogue(catalogue: CatalogueArtist[]): void {
    this.catalogue = catalogue;
    this.store.set({
      choices: artistChoices(this.shuffled, hasMonthPack(catalogue), this.shownMonth), catalogueSize: catalogue.length,
    });
  }

  // Run every minute: a new month relabels the pack and the sides showing it.
  refreshMonth(): void {
    const next = this.deps.monthLabel();
    const old = this.shownMonth;
    if (next === old) return;
    this.shownMonth = next;
    const s = this.settings;
    this.store.set({ choices: artistChoices(this.shuffled, hasMonthPack(this.catalogue), next) });
    this.change({ artistA: refreshedMonthChoice(s.artistA, old, next), artistB: refreshedMonthChoice(s.artistB, old, next) });
  }

  artistIdOf(name: string): string {
    return artistId(name, this.catalogue);
  }

  chooseArtist(side: MorphSide, name: string): void {
    void this.clearSource(side);
    this.change(side === 'A' ? { artistA: name } : { artistB: name });
  }

  setFader(category: MixCategory, value: number): void {
    if (fadersLocked(this.view.sources)) return;
    this.change({ mix: withFader(this.settings.mix, category, value, this.settings.morphEnabled) });
  }

  set<K extends keyof PlexwellSettings>(key: K, value: PlexwellSettings[K]): void {
    this.change({ [key]: value } as Partial<PlexwellSettings>);
  }

  swapEffectOrder(): void {
    this.change({ carvexFxOrder: this.settings.carvexFxOrder === 'vrenn-ombra' ? 'ombra-vrenn' : 'vrenn-ombra' });
  }

  // --- manual morph sources -------------------------------------------------

  async lockSource(side: MorphSide, trayId: number): Promise<boolean> {
    const { channel, tray, sampleIds, setStatus } = this.deps;
    const generation = ++this.lockGeneration[side];
    setStatus(`LOCKING SOURCE ${side}...`);
    let clone: number | null = null;
    try {
      const entry = tray.lookup(trayId);
      if (!entry) throw NOT_FOUND;
      const hasSource = isEngineId(entry.native_cache_id) || nativeSourcePath(entry) !== '';
      if (!hasSource) throw 'This tray item has no native audio source';
      const engineId = await tray.ensureCached(trayId);
      if (engineId === null) throw 'Could not create a native tray cache for this sound';
      const answer = await channel<{ nativeCacheId?: unknown }>('clone_cached_audio_for_rondelay', {
        sampleId: engineId, trimStartMs: 0, fadeInMs: 0,
      });
      if (!isEngineId(answer?.nativeCacheId)) throw 'The tray sound could not be copied for the morph';
      clone = answer.nativeCacheId;
      sampleIds.hold(clone, MANUAL_SOURCE_HOLDER(side));
      if (generation !== this.lockGeneration[side]) {
        void sampleIds.release(clone, MANUAL_SOURCE_HOLDER(side));
        return false;
      }
      const wasLocked = fadersLocked(this.view.sources);
      this.setSource(side, { traySampleId: trayId, name: entry.name, nativeCacheId: clone, restricted: isRestrictedSample(entry) });
      const patch: Partial<PlexwellSettings> = { morphEnabled: true };
      if (!wasLocked && fadersLocked(this.view.sources)) patch.mix = defaultPlexwellSettings().mix;
      this.change(patch);
      setStatus(`MORPH SOURCE ${side} LOCKED`);
      return true;
    } catch (error) {
      this.deps.log('Could not lock the morph source:', errorText(error));
      if (generation === this.lockGeneration[side]) setStatus(error === NOT_FOUND ? NOT_FOUND : 'MORPH SOURCE ERROR');
      return false;
    }
  }

  // The side's previous copy goes once the new one has its place.
  private setSource(side: MorphSide, source: ManualMorphSource | null): void {
    const previous = this.view.sources[side];
    this.store.set((v) => ({ sources: { ...v.sources, [side]: source } }));
    if (previous && previous.nativeCacheId !== source?.nativeCacheId) {
      void this.deps.sampleIds.release(previous.nativeCacheId, MANUAL_SOURCE_HOLDER(side));
    }
  }

  async clearSource(side: MorphSide): Promise<void> {
    this.lockGeneration[side] += 1;
    this.setSource(side, null);
  }

  // --- dragging a tray slot onto a side ---------------------------------------

  beginDrag(trayId: number, x: number, y: number): void {
    this.store.set({ drag: { trayId, startX: x, startY: y, x, y, moved: false, over: null } });
  }

  moveDrag(x: number, y: number, over: MorphSide | null): void {
    const drag = this.view.drag;
    if (!drag) return;
    const moved = drag.moved || Math.hypot(x - drag.startX, y - drag.startY) >= DRAG_THRESHOLD_PX;
    this.store.set({ drag: { ...drag, x, y, moved, over: moved ? over : null } });
  }

  // A release (or the window losing focus) over a side after a real move locks it.
  endDrag(): Promise<boolean> {
    const drag = this.view.drag;
    this.store.set({ drag: null });
    if (!drag || !drag.moved || !drag.over) return Promise.resolve(false);
    return this.lockSource(drag.over, drag.trayId);
  }

  // --- CARVEX -----------------------------------------------------------------

  async render(): Promise<TraySample | null> {
    const morph = this.settings.morphEnabled;
    this.deps.resetResampling();
    this.deps.setStatus('RENDERING...');
    this.deps.animation.start();
    try {
      const entry = morph ? await this.renderMorph() : await this.renderClassic();
      this.deps.setStatus(morph ? 'PLEXWELL MORPH READY' : 'PLEXWELL READY');
      return entry;
    } catch (error) {
      this.deps.log(morph ? 'PLEXWELL morph render failed:' : 'PLEXWELL render failed:', errorText(error));
      this.deps.setStatus(morph ? 'BACKEND ERROR' : 'PLEXWELL ERROR');
      return null;
    } finally {
      this.deps.animation.endLater();
    }
  }

  private effectArgs(s: PlexwellSettings) {
    return {
      ombraEx: s.ombraEx, vrennAmount: s.rift, vrennMode: s.riftMode, carvexFxOrder: s.carvexFxOrder === 'vrenn-ombra' ? 1 : 0,
    };
  }

  private async renderClassic(): Promise<TraySample> {
    const s = this.settings;
    const answer = readAnswer(await this.deps.channel('render_plexwell_classic', {
      artistA: this.artistIdOf(s.artistA), mix: { ...s.mix }, foleyType: s.foleyType, ...this.effectArgs(s),
    }));
    const stems = answer.stems && Object.keys(answer.stems).length > 0 ? (answer.stems as Record<string, TrayStem>) : undefined;
    return this.addToTray(answer, {
      name: classicTrayName(answer, isMonthPackLabel(s.artistA)),
      artistA: s.artistA,
      morphEnabled: false,
      qvrsRestricted: isRestrictedText(s.artistA) || isRestrictedText(answer.sourceA),
      generationId: answer.generationId || undefined,
      ...(stems ? { stems } : {}),
    });
  }

  private async renderMorph(): Promise<TraySample> {
    const s = this.settings;
    const { A, B } = this.view.sources;
    const answer = readAnswer(await this.deps.channel('render_plexwell_artist_morph', {
      artistA: this.artistIdOf(s.artistA), artistB: this.artistIdOf(s.artistB),
      sourceACacheId: A?.nativeCacheId ?? null, sourceBCacheId: B?.nativeCacheId ?? null,
      sourceAName: A?.name ?? null, sourceBName: B?.name ?? null,
      mix: { ...s.mix }, blend: s.blend, morphStyle: s.morphStyle, bpm: this.deps.bpm(), morphRate: s.morphRate,
      ...this.effectArgs(s),
    }));
    const monthSide = (!A && isMonthPackLabel(s.artistA)) || (!B && isMonthPackLabel(s.artistB));
    const artistA = A?.name ?? s.artistA;
    const artistB = B?.name ?? s.artistB;
    const entry = await this.addToTray(answer, {
      name: morphTrayName(answer, monthSide),
      artistA,
      artistB,
      morphEnabled: true,
      qvrsRestricted: A?.restricted === true || B?.restricted === true
        || [artistA, artistB, answer.sourceA, answer.sourceB].some(isRestrictedText),
      generationId: answer.generationId || undefined,
    });
    this.deps.markMorphing(entry.id, MORPHING_SHOWN_MS);
    return entry;
  }

  private async addToTray(answer: PlexwellAnswer, fields: Omit<TraySample, 'id'> & { name: string }): Promise<TraySample> {
    const { tray, sampleIds } = this.deps;
    const engineId = await tray.cachePath(answer.nativePath, RENDER_HOLDER);
    const entry: TraySample = {
      ...fields, name: fields.name, id: tray.nextTrayId(), url: answer.nativePath, native_path: answer.nativePath, native_cache_id: engineId,
    };
    tray.prepend(entry);
    if (engineId !== null) void sampleIds.release(engineId, RENDER_HOLDER);
    return entry;
  }

  // --- the workspace ----------------------------------------------------------

  provider(startRender: () => void): PlexwellProvider {
    return {
      capture: () => structuredClone(this.settings),
      apply: (change) => this.change(structuredClone(change)),
      manualSourceTrayIds: () => ({
        A: this.view.sources.A?.traySampleId ?? null, B: this.view.sources.B?.traySampleId ?? null,
      }),
      releaseManualSources: async () => {
        for (const side of SIDES) await this.clearSource(side);
      },
      // The load took the copy's hold itself; the saved mix and mode stay.
      lockManualSource: (side, source) => this.setSource(side, source),
      startRender,
    };
  }

  async unmount(): Promise<void> {
    for (const side of SIDES) await this.clearSource(side);
  }
}
