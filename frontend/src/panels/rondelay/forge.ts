// The forge panel's controller: its state, the region sources, the live
// audition, the main preview and the timeline rules, wired to the command
// channel. Components only read the store and call these methods.
import type { CommandChannel } from '../../native/commandChannel';
import { errorText } from '../../native/invoke';
import type { FrameScheduler } from '../../polling/timers';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { Store } from '../../state/store';
import type { TraySample } from '../../model/traySample';
import { changesSound } from './auditionArgs';
import { compositeParams, missingSamples, type CarvexEffects } from './composite';
import { renderForge, type ForgeRender } from './carvexExport';
import type { RackCardTarget, RackRegionApplyResult } from '../../requests/rackCardHost';
import { regionHolder } from './regionSamples';
import {
  defaultForgeState, PARAM_RANGES, perRegion, REGIONS, type RondelayPanelState, type LoadedRegion, type MorphSpeed,
  type RegionName, type RegionParamKey, type RegionParams,
} from './forgeState';
import * as joins from './joins';
import { fetchCatalogue, fetchUtility, shuffledNames, type CatalogueArtist, type Fetch, type UtilityItem } from '../../model/libraryLists';
import { filterOf, normalisedKnob } from './automationCurves';
import type { AutomatedRegion, CurveKey } from './forgeState';
import { ForgeAutomation } from './forgeAutomation';
import { MainPreview } from './mainPreview';
import { ForgePlayhead } from './playhead';
import { Spanlink } from './spanlink';
import { previewLengthMs } from './previewLength';
import { RegionAudition } from './regionAudition';
import { RegionSamples } from './regionSamples';
import { ShuffleBags } from './shuffleBag';
import { readRegionAnswer, readServerCache, readTrayClone } from './sourceRecords';
import { headTrim, libraryRequest, MY_SAMPLES, sourceKind, TRAY_SAMPLES, type MySamplesFolder } from './sources';
import { rescalePositions, scaleRemembered } from './timeline';

const LOADING_HOLDER = 'rondelay-loading';
export const MY_SAMPLES_ROOT_KEY = 'tessarine_my_samples_root';
export const MY_SAMPLES_DIALOG_TITLE = 'Choose your MY SAMPLES root folder';

export interface ForgeView {
  forge: RondelayPanelState;
  samples: Record<RegionName, number | null>;
  loading: Record<RegionName, boolean>;
  detectedHz: Record<RegionName, number | null>;
  auditioning: RegionName | null;
  previewActive: boolean;
  previewStarting: boolean;
  // A main-preview press waits for a voided start to finish.
  previewQueued: boolean;
  myRoot: string | null;
  folders: MySamplesFolder[];
  catalogue: CatalogueArtist[];
  artistOrder: string[];
  utility: UtilityItem[];
  dragging: boolean;
  faces: Record<RegionName, FilterFaces>;
  lane: LaneTarget | null;
  menu: AutomationMenu | null;
}

export type FilterFace = 'cutoff' | 'resonance';
export interface FilterFaces { hpf: FilterFace; lpf: FilterFace }
export interface LaneTarget { region: AutomatedRegion; key: CurveKey }
// A knob's menu: its region and the knob's own key (hpf and lpf stand for
// their face), or none for knobs that are not automated.
export interface AutomationMenu { x: number; y: number; target: { region: AutomatedRegion; knob: CurveKey } | null }

const cutoffFaces = (): FilterFaces => ({ hpf: 'cutoff', lpf: 'cutoff' });

export interface ForgeDeps {
  channel: CommandChannel;
  sampleIds: SampleIdRegistry;
  bpm(): number;
  tray(): readonly TraySample[];
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  chooseFolder(title: string): Promise<string | null>;
  // The maker API host the lists come from, or null when unknown.
  apiBase(): Promise<string | null>;
  fetch: Fetch;
  // Status texts for the shell's status line.
  status(message: string): void;
  announcePlayback(): void;
  regionDrag(active: boolean): void;
  // The PLEXWELL panel's effect controls, for CARVEX.
  carvexEffects(): CarvexEffects;
  // The shell makes a tray entry of a CARVEX render.
  addToTray(render: ForgeRender): void;
  carvexDone(): void;
  openRackCard(target: RackCardTarget): void;
  now?(): number;
  log(message: string, error?: unknown): void;
  random?(): number;
  sleep?(ms: number): Promise<void>;
  frames?: FrameScheduler;
}

const clampParam = (key: RegionParamKey, value: number) => {
  const range = PARAM_RANGES[key];
  if (!range || !Number.isFinite(value)) return Number.isFinite(value) ? value : 0;
  return Math.min(range[1], Math.max(range[0], value));
};

export class Forge {
  readonly store: Store<ForgeView>;
  readonly samples: RegionSamples;
  readonly preview: MainPreview;
  readonly audition: RegionAudition;
  readonly automation: ForgeAutomation;
  readonly spanlink: Spanlink;
  readonly playhead: ForgePlayhead;
  readonly memory = joins.emptyJoinMemory();
  private readonly bags: ShuffleBags;
  private knobDrags = 0;
  private ownAnnouncement = false;
  private loadGeneration = perRegion(() => 0);
  private changeListeners = new Set<() => void>();
  private positionListeners = new Set<(fraction: number) => void>();

  constructor(readonly deps: ForgeDeps) {
    this.bags = new ShuffleBags(deps.random);
    this.store = new Store<ForgeView>({
      forge: defaultForgeState(),
      samples: perRegion(() => null),
      loading: perRegion(() => false),
      detectedHz: perRegion(() => null),
      auditioning: null,
      previewActive: false,
      previewStarting: false,
      previewQueued: false,
      myRoot: null,
      folders: [],
      catalogue: [],
      artistOrder: [],
      utility: [],
      dragging: false,
      faces: perRegion(cutoffFaces),
      lane: null,
      menu: null,
    });
    this.samples = new RegionSamples(deps.sampleIds, () => this.store.set({ samples: this.samples.all() }));
    this.automation = new ForgeAutomation({
      channel: deps.channel,
      state: () => this.state,
      store: (automationCurves) => this.update({ automationCurves }),
      log: deps.log,
    });
    this.spanlink = new Spanlink({
      channel: deps.channel,
      sampleIds: deps.sampleIds,
      state: () => this.state,
      sampleId: (r) => this.samples.id(r),
      switchBodyOn: () => {
        if (!this.state.bodyEnabled) this.switchRegion('body', true);
      },
      setBodyLoading: (loading) => this.setLoading('body', loading),
      storeEmbedding: (region, record, id) => {
        if (this.state.regions[region] !== record) return false;
        this.update({ regions: { ...this.state.regions, [region]: { ...record, sample_id: id } } }, false);
        return true;
      },
      stopBodyAudition: () => this.audition.stopIf('body'),
      takeBody: (sampleId, record, artist, category) => this.takeBody(sampleId, record, artist, category),
      status: deps.status,
      log: deps.log,
      sleep: deps.sleep,
    });
    this.playhead = new ForgePlayhead(() => this.state, deps.frames);
    const syncAutomation = () => this.automation.sync();
    const pitchAutomated = this.automation.pitchAutomated;
    this.preview = new MainPreview({
      channel: deps.channel,
      params: () => compositeParams(this.state, this.samples.all(), deps.bpm()),
      lengthMs: () => previewLengthMs(this.state, deps.bpm(), pitchAutomated),
      masterPitch: () => this.state.masterPitch,
      loop: () => this.state.mainLoop,
      ready: () => {
        const missing = missingSamples(this.state, this.samples.all());
        if (missing.length > 0) deps.log(`[THE FORGE] Main preview needs audio for: ${missing.join(', ')}`);
        return missing.length === 0;
      },
      syncAutomation,
      dragging: () => this.store.get().dragging,
      announce: () => this.announce(),
      // A preview that starts ends the audition; one that ends leaves an
      // audition started after it alone.
      onChange: () => {
        if (this.preview.active || this.preview.starting) this.audition.clear();
        this.publishPlayback();
      },
      onPosition: (f) => {
        this.playhead.read('preview', f);
        this.position(f);
      },
      log: deps.log,
    });
    this.audition = new RegionAudition({
      channel: deps.channel,
      sampleId: (r) => this.samples.id(r),
      adoptCached: (r, id) => this.samples.replace(r, id),
      record: (r) => this.state.regions[r],
      params: (r) => this.state.params[r],
      pitchAutomated,
      syncAutomation,
      endPreview: () => {
        if (this.preview.engaged) this.preview.forget();
      },
      endWaitingPreview: () => {
        if (this.preview.engaged && !this.preview.active) this.preview.forget();
      },
      announce: () => this.announce(),
      onDetected: (r, hz) => this.store.set((v) => ({ detectedHz: { ...v.detectedHz, [r]: hz } })),
      onChange: () => this.publishPlayback(),
      onPosition: (f) => {
        if (this.audition.playing) this.playhead.read(this.audition.playing, f);
        this.position(f);
      },
      log: deps.log,
    });
  }

  get state(): RondelayPanelState {
    return this.store.get().forge;
  }

  // The panel's own playback start tells the other page parts, not itself.
  private announce(): void {
    this.ownAnnouncement = true;
    try {
      this.deps.announcePlayback();
    } finally {
      this.ownAnnouncement = false;
    }
  }

  externalPlayback(): void {
    if (this.ownAnnouncement) return;
    this.audition.clear();
    this.preview.forget();
  }

  private publishPlayback(): void {
    this.store.set({
      auditioning: this.audition?.playing ?? null,
      previewActive: this.preview?.active ?? false,
      previewStarting: this.preview?.starting ?? false,
      previewQueued: this.preview?.queued ?? false,
    });
    this.followPlayback();
  }

  get playingLocally(): boolean {
    return !!this.preview?.active || !!this.audition?.playing;
  }

  private followPlayback(): void {
    if (!this.playhead) return;
    const following = this.playhead.following;
    const auditioned = this.audition?.playing ?? null;
    if (this.preview?.active) {
      if (following !== 'preview') {
        this.playhead.begin('preview', () => previewLengthMs(this.state, this.deps.bpm(), this.automation.pitchAutomated), this.state.mainLoop);
      }
    } else if (auditioned) {
      if (following !== auditioned) this.playhead.begin(auditioned, () => this.audition.lengthMs, false);
    } else if (following !== null && following !== 'farstead') {
      this.playhead.end();
    }
  }

  onPosition(listener: (fraction: number) => void): () => void {
    this.positionListeners.add(listener);
    return () => this.positionListeners.delete(listener);
  }

  private position(fraction: number): void {
    for (const l of this.positionListeners) l(fraction);
  }

  // Composite changes: the route and the preview hear of each one.
  onCompositeChange(listener: () => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  private update(change: Partial<RondelayPanelState>, sound = true): void {
    this.store.set((v) => ({ forge: { ...v.forge, ...change } }));
    if (!sound) return;
    this.preview.markDirty();
    for (const l of this.changeListeners) l();
  }

  // ---- drags -------------------------------------------------------------

  get dragging(): boolean {
    return this.store.get().dragging;
  }

  knobDrag(active: boolean): void {
    this.knobDrags = Math.max(0, this.knobDrags + (active ? 1 : -1));
    this.store.set({ dragging: this.knobDrags > 0 });
    if (!active && this.knobDrags === 0) for (const l of this.changeListeners) l();
  }

  crossoverDrag(active: boolean): void {
    this.deps.regionDrag(active);
    this.knobDrag(active);
  }

  // ---- knobs and master ----------------------------------------------------

  setParam<K extends RegionParamKey>(region: RegionName, key: K, value: RegionParams[K]): void {
    const current = this.state.params[region];
    const next = typeof value === 'number' ? clampParam(key, value) : value;
    if (Object.is(current[key], next)) return;
    const params = { ...current, [key]: next } as RegionParams;
    this.update({ params: { ...this.state.params, [region]: params } }, changesSound(key, params));
    if (key === 'hpfOn' || key === 'lpfOn') void this.automation.filterSwitched(region, key);
    void this.audition.changed(region, key);
  }

  setMasterPitch(semitones: number): void {
    const value = Math.round(Math.min(24, Math.max(-24, Number.isFinite(semitones) ? semitones : 0)));
    if (value === this.state.masterPitch) return;
    // Play and refresh send master pitch 0; only the live setter hears it.
    this.store.set((v) => ({ forge: { ...v.forge, masterPitch: value } }));
    for (const l of this.changeListeners) l();
    void this.preview.setPitch(value);
  }

  setFadeOut(value: number): void {
    this.update({ fadeOut: Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0)) });
  }

  setFullLength(on: boolean): void {
    this.update({ masterFullLength: on });
  }

  setLoop(on: boolean): void {
    this.update({ mainLoop: on }, false);
    void this.preview.setLooping(on);
  }

  setMorphSpeed(join: 'transient' | 'tail', speed: MorphSpeed): void {
    this.update(join === 'transient' ? { transientMorphSpeed: speed } : { tailMorphSpeed: speed });
  }

  toggleRuler(): void {
    if (this.state.snareMode) return;
    this.update({ rulerMode: this.state.rulerMode === 'beats' ? 'ms' : 'beats' }, false);
  }

  setSnareMode(on: boolean): void {
    if (on === this.state.snareMode) return;
    if (on) void this.spanlink.end();
    this.memory.transientEnd = scaleRemembered(this.memory.transientEnd, on);
    this.update({
      snareMode: on, driftleMode: on ? false : this.state.driftleMode, rulerMode: on ? 'ms' : 'beats',
      ...rescalePositions(this.state, on),
    });
  }

  // ---- timeline ------------------------------------------------------------

  switchRegion(region: RegionName, on: boolean): void {
    this.update(joins.switchRegion(this.state, region, on, this.memory));
  }

  dragTransientEnd(position: number): void {
    this.update(joins.dragTransientEnd(this.state, position));
  }

  dragBodyEnd(position: number): void {
    this.update(joins.dragBodyEnd(this.state, position, this.memory));
  }

  dragOvertone(offset: number): void {
    this.update(joins.dragOvertoneBox(this.state, offset));
  }

  dragOvertoneTrim(edge: 'start' | 'end', value: number): void {
    this.update(edge === 'start' ? joins.dragOvertoneTrimStart(this.state, value) : joins.dragOvertoneTrimEnd(this.state, value));
  }

  // ---- automation ----------------------------------------------------------

  // The key a knob edits and automates: hpf and lpf follow their face.
  curveKeyOf(region: RegionName, knob: CurveKey): CurveKey {
    if (knob !== 'hpf' && knob !== 'lpf') return knob;
    return this.store.get().faces[region][knob] === 'resonance' ? (knob === 'hpf' ? 'hpfRes' : 'lpfRes') : knob;
  }

  openAutomationMenu(menu: AutomationMenu): void {
    this.store.set({ menu });
  }

  closeAutomationMenu(): void {
    this.store.set({ menu: null });
  }

  toggleFace(region: RegionName, filter: 'hpf' | 'lpf'): void {
    this.store.set((v) => {
      const faces = v.faces[region];
      const face: FilterFace = faces[filter] === 'cutoff' ? 'resonance' : 'cutoff';
      return { faces: { ...v.faces, [region]: { ...faces, [filter]: face } } };
    });
  }

  // A curve for the key (flat at the knob's value when there is none), its
  // filter on, sent at once, and its lane shown.
  async automate(region: AutomatedRegion, key: CurveKey): Promise<void> {
    const filter = filterOf(key);
    if (filter && !this.state.params[region][filter]) this.setParam(region, filter, true);
    const sent = this.automation.curve(region, key).length > 0
      ? Promise.resolve()
      : this.automation.setCurve(region, key, [0, 1].map((x) => ({ x, y: normalisedKnob(region, key, this.state.params[region]) })));
    this.store.set({ lane: { region, key } });
    await sent;
  }

  hideLane(): void {
    this.store.set({ lane: null });
  }

  // ---- lists ---------------------------------------------------------------

  async loadLists(): Promise<void> {
    const base = await this.deps.apiBase().catch(() => null);
    const [catalogue, utility] = await Promise.all([fetchCatalogue(base, this.deps.fetch), fetchUtility(base, this.deps.fetch)]);
    this.store.set({ catalogue, utility, artistOrder: shuffledNames(catalogue.map((a) => a.name), this.deps.random) });
  }

  async scanRoot(): Promise<void> {
    const root = this.deps.storage.getItem(MY_SAMPLES_ROOT_KEY);
    this.store.set({ myRoot: root || null });
    this.bags.reset();
    if (!root) {
      this.store.set({ folders: [] });
      return;
    }
    try {
      const answer = await this.deps.channel<unknown>('scan_my_samples_root', { rootPath: root });
      this.store.set({ folders: readFolders(answer) });
    } catch (error) {
      this.store.set({ folders: [] });
      this.deps.log('[THE FORGE] MY SAMPLES scan failed:', error);
    }
  }

  async chooseRoot(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.deps.chooseFolder(MY_SAMPLES_DIALOG_TITLE);
    } catch (error) {
      this.deps.log('[THE FORGE] MY SAMPLES folder dialog failed:', error);
      return;
    }
    if (!folder) return;
    this.deps.storage.setItem(MY_SAMPLES_ROOT_KEY, folder);
    await this.scanRoot();
  }

  // ---- loading a region ----------------------------------------------------

  async choose(region: RegionName, source: string, category: string): Promise<boolean> {
    return this.load(region, source, category);
  }

  async reload(region: RegionName): Promise<boolean> {
    return this.load(region, this.state.artists[region], this.state.categories[region]);
  }

  private setLoading(region: RegionName, loading: boolean): void {
    this.store.set((v) => ({ loading: { ...v.loading, [region]: loading } }));
  }

  // Any failure is logged and leaves the region as it was: the new sample is
  // cached before the old one is let go.
  async load(region: RegionName, source: string, category: string): Promise<boolean> {
    const generation = ++this.loadGeneration[region];
    this.setLoading(region, true);
    try {
      const { record, sampleId } = await this.fetchRegion(region, source, category);
      if (generation === this.loadGeneration[region]) await this.audition.stopIf(region);
      if (generation !== this.loadGeneration[region]) {
        await this.deps.sampleIds.release(sampleId, LOADING_HOLDER);
        return false;
      }
      await this.samples.replace(region, sampleId);
      await this.deps.sampleIds.release(sampleId, LOADING_HOLDER);
      this.store.set((v) => ({ detectedHz: { ...v.detectedHz, [region]: null } }));
      this.update({
        ...joins.regionLoaded(this.state, region, this.memory),
        artists: { ...this.state.artists, [region]: source },
        categories: { ...this.state.categories, [region]: category },
        regions: { ...this.state.regions, [region]: record },
      });
      void this.audition.detect(region, sampleId, region === 'overtone' ? 0 : this.state.params[region].start);
      if (region === 'transient' || region === 'tail') void this.spanlink.anchorsChanged();
      return true;
    } catch (error) {
      this.deps.log(`[THE FORGE] ${region} load failed:`, error);
      this.deps.status(`${region.toUpperCase()} LOAD FAILED`);
      return false;
    } finally {
      if (generation === this.loadGeneration[region]) this.setLoading(region, false);
    }
  }

  // A freshly cached sample is held from the moment the engine answers it,
  // so a second load answered the same id cannot unload it before it has
  // its region; a load that lost its place just lets its hold go.
  private loadingHold(id: unknown): number {
    if (!isEngineId(id)) throw 'The region audio could not be cached';
    this.deps.sampleIds.hold(id, LOADING_HOLDER);
    return id;
  }

  private async fetchRegion(region: RegionName, source: string, category: string):
    Promise<{ record: LoadedRegion; sampleId: number }> {
    const kind = sourceKind(source);
    if (kind === 'tray') return this.fetchTray(region, category);
    let answer: unknown;
    if (kind === 'my-samples') {
      const folder = this.store.get().folders.find((f) => f.relative_path === category);
      if (!folder) throw `No WAV files found in ${category}`;
      const file = this.bags.draw(folder.relative_path, folder.files);
      answer = await this.deps.channel('inspect_my_sample', { inputPath: file, folder: category, region });
    } else {
      answer = await this.deps.channel('load_library_region', libraryRequest(source, category, region, this.store.get().catalogue));
    }
    const { audio_base64: audio, ...record } = readRegionAnswer(answer, kind === 'my-samples' ? MY_SAMPLES : source);
    if (!audio && !record.source_file) throw 'The region answer carries no audio';
    await this.deps.channel('init_audio_engine');
    const trim = headTrim(region);
    if (audio) {
      const cached = readServerCache(await this.deps.channel('cache_server_audio_base64', {
        audioBase64: audio, trimStartMs: trim, fadeInMs: trim,
      }));
      const sampleId = this.loadingHold(cached.nativeCacheId);
      return { record: { ...record, source_file: cached.cacheUri, cache_uri: cached.cacheUri }, sampleId };
    }
    const path = record.source_file!;
    const id = trim > 0
      ? await this.deps.channel('cache_audio_file_trimmed', { inputPath: path, trimStartMs: 30, fadeInMs: 30 })
      : await this.deps.channel('cache_audio_file', { inputPath: path });
    return { record, sampleId: this.loadingHold(id) };
  }

  private async fetchTray(region: RegionName, category: string): Promise<{ record: LoadedRegion; sampleId: number }> {
    const entry = this.deps.tray().find((s) => String(s.id) === category);
    if (!entry || !isEngineId(entry.native_cache_id)) throw 'That tray sample is no longer available';
    const trim = headTrim(region);
    const clone = readTrayClone(await this.deps.channel('clone_cached_audio_for_rondelay', {
      sampleId: entry.native_cache_id, trimStartMs: trim, fadeInMs: trim,
    }));
    this.loadingHold(clone.nativeCacheId);
    return {
      record: {
        success: true, name: entry.name, sample_rate: clone.sampleRate, frames: clone.frames, duration_ms: clone.durationMs,
        waveform: clone.waveform, artist: TRAY_SAMPLES, category, region,
      },
      sampleId: clone.nativeCacheId,
    };
  }

  // ---- swapping --------------------------------------------------------------

  async swap(from: RegionName, to: RegionName): Promise<void> {
    if (from === to) return;
    const s = this.state;
    this.samples.swap(from, to);
    const pick = <T,>(rec: Record<RegionName, T>) => ({ ...rec, [from]: rec[to], [to]: rec[from] });
    this.store.set((v) => ({ detectedHz: pick(v.detectedHz) }));
    this.update({ artists: pick(s.artists), categories: pick(s.categories), regions: pick(s.regions) });
    await this.stopAll();
    await this.spanlink.anchorsChanged();
  }

  // A prepared SPANLINK candidate becomes the body.
  private async takeBody(sampleId: number, record: LoadedRegion, artist: string, category: string): Promise<void> {
    this.loadGeneration.body += 1;
    this.audition.clearIf('body');
    await this.samples.replace('body', sampleId);
    this.store.set((v) => ({ detectedHz: { ...v.detectedHz, body: null } }));
    this.update({
      artists: { ...this.state.artists, body: artist },
      categories: { ...this.state.categories, body: category },
      regions: { ...this.state.regions, body: record },
    });
    void this.audition.detect('body', sampleId, this.state.params.body.start);
  }

  async stopAll(): Promise<void> {
    this.audition.clear();
    this.preview.forget();
    await this.deps.channel('engine_stop').catch((e) => this.deps.log('[THE FORGE] Stop failed:', e));
  }

  // ---- CARVEX and region FX -------------------------------------------------

  exportComposite(): Promise<ForgeRender> {
    return renderForge({
      channel: this.deps.channel, state: this.state, samples: this.samples.all(), bpm: this.deps.bpm(),
      effects: this.deps.carvexEffects(), syncAutomation: () => this.automation.sync(),
      now: () => (this.deps.now ? this.deps.now() : Date.now()),
    });
  }

  // The shell's CARVEX button while the forge is shown. A refused or failed
  // render says so on the status line.
  async carvex(): Promise<boolean> {
    try {
      const render = await this.exportComposite();
      this.deps.addToTray(render);
      this.deps.status('CARVEX READY');
      return true;
    } catch (error) {
      this.deps.log('[THE FORGE] CARVEX failed:', error);
      this.deps.status('CARVEX ERROR');
      return false;
    } finally {
      this.deps.carvexDone();
    }
  }

  async openFx(region: RegionName): Promise<void> {
    const sampleId = this.samples.id(region);
    const record = this.state.regions[region];
    if (sampleId === null || !record) return;
    await this.stopAll();
    this.deps.openRackCard({
      kind: 'region',
      region: {
        part: region, name: record.name, nativeCacheId: sampleId, holder: regionHolder(region),
        onApply: (result) => this.applyFx(region, result),
      },
    });
  }

  // The processed sample, already held under the region's holder, replaces
  // the region's audio.
  async applyFx(region: RegionName, result: RackRegionApplyResult): Promise<void> {
    const record = this.state.regions[region];
    await this.samples.adopt(region, result.nativeCacheId);
    if (record) {
      const { sample_id: _embedding, ...rest } = record;
      const rate = record.sample_rate > 0 ? record.sample_rate : 48000;
      this.update({
        regions: {
          ...this.state.regions,
          [region]: {
            ...rest, name: result.name, url: result.nativePath, source_file: result.nativePath,
            duration_ms: result.durationMs, frames: Math.max(1, Math.round((result.durationMs / 1000) * rate)),
            waveform: [...result.waveform],
          },
        },
      });
    }
    await this.audition.detect(region, result.nativeCacheId, region === 'overtone' ? 0 : this.state.params[region].start);
    if (region === 'transient' || region === 'tail') await this.spanlink.anchorsChanged();
  }

  // ---- reset ---------------------------------------------------------------

  // Stops, lets every region sample go and puts the defaults back.
  async reset(): Promise<void> {
    await this.spanlink.end();
    await this.stopAll();
    for (const r of REGIONS) this.loadGeneration[r] += 1;
    await this.samples.releaseAll();
    Object.assign(this.memory, joins.emptyJoinMemory());
    this.store.set({
      forge: defaultForgeState(), detectedHz: perRegion(() => null), loading: perRegion(() => false),
      faces: perRegion(cutoffFaces), lane: null, menu: null,
    });
    void this.automation.pushAll();
  }

  replaceState(state: RondelayPanelState): void {
    this.store.set({ forge: state });
    void this.automation.pushAll();
  }

  async unmount(): Promise<void> {
    await this.spanlink.end();
    const playing = this.preview.active || this.preview.starting || this.audition.sounding;
    this.audition.clear();
    this.preview.forget();
    if (playing) await this.deps.channel('engine_stop').catch(() => {});
    for (const r of REGIONS) this.loadGeneration[r] += 1;
    await this.samples.releaseAll();
  }

  errorText = errorText;
}

function readFolders(answer: unknown): MySamplesFolder[] {
  if (!Array.isArray(answer)) return [];
  const out: MySamplesFolder[] = [];
  for (const f of answer) {
    if (!f || typeof f !== 'object') continue;
    const { name, relative_path: rel, files } = f as Record<string, unknown>;
    if (typeof name !== 'string' || typeof rel !== 'string' || !Array.isArray(files)) continue;
    out.push({ name, relative_path: rel, files: files.filter((x): x is string => typeof x === 'string') });
  }
  return out;
}
