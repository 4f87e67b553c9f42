// The Source Matrix dialog of one PLEXWELL generation: layer gains and the
// remix previews made from them, layer previews, respins, the committed
// remix and the export of the layers into the tray.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { createOneShot } from '../../polling/timers';
import { Store } from '../../state/store';
import type { TrayStore } from '../../model/trayStore';
import { offersSourceMatrix, type TraySample, type TrayStem } from '../../model/traySample';
import { CATEGORY_LABELS } from './mixRules';
import { layerExportName } from './plexwellNames';
import { REMIX_DELAY_MS, RemixPreviews, remixKey, type RemixAnswer } from './remixPreviews';
import { isRestrictedText } from '../../model/restrictedArtists';
import { MIX_CATEGORIES, type MixCategory } from '../../model/plexwellSettings';

const PLAYED_HOLDER = 'plexwell-matrix-played';
const APPLY_HOLDER = 'plexwell-matrix-apply';
const EXPORT_HOLDER = 'plexwell-matrix-export';
const MIN_PREVIEW_MS = 50;
const READY = 'SOURCE MATRIX READY';

export interface MatrixView {
  open: boolean;
  trayId: number | null;
  sampleName: string;
  generationId: string;
  stems: Record<string, TrayStem>;
  gains: Record<string, number>;
  previewLayer: string | null;
  respinLayer: string | null;
  remixLoading: boolean;
  exporting: boolean;
}

export interface SourceMatrixDeps {
  channel: CommandChannel;
  tray: Pick<TrayStore, 'lookup' | 'prepend' | 'nextTrayId' | 'cachePath'>;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  setStatus(status: string): void;
  // Commands receive the preview volume times 100.
  volume(): number;
  announceExternalPlayback(): void;
  readDurationMs(path: string): Promise<number>;
  log(message: string, detail: string): void;
}

const closedView = (): MatrixView => ({
  open: false, trayId: null, sampleName: '', generationId: '', stems: {}, gains: {}, previewLayer: null,
  respinLayer: null, remixLoading: false, exporting: false,
});

const clampGain = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1);

export const layerLabel = (layer: string) => CATEGORY_LABELS[layer as MixCategory] ?? layer.toUpperCase();
export const layerFile = (stem: TrayStem | undefined): string =>
  (typeof stem?.nativePath === 'string' && stem.nativePath) || (typeof stem?.pendingFile === 'string' && stem.pendingFile) || '';

// Category order first; a layer of another name after them.
export function orderedLayers(stems: Record<string, TrayStem>): string[] {
  const known = MIX_CATEGORIES.filter((c) => c in stems);
  return [...known, ...Object.keys(stems).filter((l) => !(MIX_CATEGORIES as readonly string[]).includes(l)).sort()];
}

function readRemix(value: unknown, generationId: string): RemixAnswer {
  const a = (value ?? {}) as Record<string, unknown>;
  return {
    name: typeof a.name === 'string' ? a.name : '',
    nativeCacheId: isEngineId(a.nativeCacheId) ? a.nativeCacheId : null,
    durationMs: typeof a.durationMs === 'number' && Number.isFinite(a.durationMs) ? a.durationMs : 0,
    generationId: typeof a.generationId === 'string' && a.generationId ? a.generationId : generationId,
  };
}

export class SourceMatrix {
  readonly store = new Store<MatrixView>(closedView());
  private prepared: Record<string, number> = {};
  private source: TraySample | null = null;
  private session = 0;
  private layerGeneration = 0;
  private remixGeneration = 0;
  private played: number | null = null;
  private readonly layerEnd = createOneShot();
  private readonly remixEnd = createOneShot();
  readonly remixes: RemixPreviews;

  constructor(private readonly deps: SourceMatrixDeps) {
    this.remixes = new RemixPreviews({
      current: () => ({ key: remixKey(this.view.generationId, this.view.gains), gains: { ...this.view.gains } }),
      remix: async (gains) => {
        const generationId = this.view.generationId;
        return readRemix(await deps.channel('remix_plexwell_matrix', { generationId, gains, commit: false }), generationId);
      },
      sampleIds: deps.sampleIds,
      log: deps.log,
    });
  }

  get view(): MatrixView {
    return this.store.get();
  }

  async open(trayId: number): Promise<void> {
    if (this.view.open) await this.close();
    const sample = this.deps.tray.lookup(trayId);
    if (!sample || !offersSourceMatrix(sample) || !sample.generationId) {
      this.deps.setStatus('SOURCE MATRIX ERROR');
      return;
    }
    const session = ++this.session;
    const stems = structuredClone(sample.stems ?? {});
    const gains = Object.fromEntries(Object.entries(stems).map(([layer, stem]) => [layer, clampGain(stem.gain)]));
    this.source = sample;
    this.prepared = {};
    this.store.set({ ...closedView(), open: true, trayId, sampleName: sample.name, generationId: sample.generationId, stems, gains });
    this.deps.setStatus('LOADING SOURCE MATRIX...');
    try {
      await this.prepare();
      if (session !== this.session) return;
      this.deps.setStatus(READY);
      for (const layer of Object.keys(stems)) this.prefetch(layer);
      this.remixes.prepareSoon(REMIX_DELAY_MS.now);
    } catch (error) {
      if (session !== this.session) return;
      this.deps.log('Could not open the Source Matrix:', errorText(error));
      this.deps.setStatus('SOURCE MATRIX ERROR');
    }
  }

  private async prepare(): Promise<void> {
    const answer = await this.deps.channel<Record<string, unknown>>('prepare_plexwell_matrix', { generationId: this.view.generationId });
    const map: Record<string, number> = {};
    for (const [layer, id] of Object.entries(answer ?? {})) if (isEngineId(id)) map[layer] = id;
    this.prepared = map;
  }

  private prefetch(layer: string): void {
    const generationId = this.view.generationId;
    this.deps.channel('prefetch_plexwell_matrix_layer', { generationId, layer }).catch((error: unknown) => {
      this.deps.log(`Could not prefetch Source Matrix ${layer}:`, errorText(error));
    });
  }

  setGain(layer: string, value: number): void {
    if (!this.view.open || !(layer in this.view.gains)) return;
    this.store.set((v) => ({ gains: { ...v.gains, [layer]: clampGain(value) } }));
    this.remixes.prepareSoon(REMIX_DELAY_MS.gain);
  }

  // --- previews ---------------------------------------------------------------

  private stopEngine(): Promise<void> {
    return this.deps.channel('engine_stop').then(() => undefined, () => undefined);
  }

  private endLayerPreview(): void {
    this.layerGeneration += 1;
    this.layerEnd.cancel();
    if (this.view.previewLayer !== null) this.store.set({ previewLayer: null });
  }

  private endRemixPreview(): void {
    this.remixGeneration += 1;
    this.remixEnd.cancel();
    this.releasePlayed();
    if (this.view.remixLoading) this.store.set({ remixLoading: false });
  }

  private releasePlayed(): void {
    const played = this.played;
    this.played = null;
    if (played !== null) void this.deps.sampleIds.release(played, PLAYED_HOLDER);
  }

  async previewRemix(): Promise<void> {
    if (!this.view.open) return;
    this.deps.announceExternalPlayback();
    this.endLayerPreview();
    this.endRemixPreview();
    const generation = this.remixGeneration;
    const session = this.session;
    const live = () => generation === this.remixGeneration && session === this.session;
    this.deps.setStatus('PREVIEWING REMIX...');
    this.store.set({ remixLoading: true });
    try {
      await this.stopEngine();
      const answer = await this.remixes.forCurrentKey();
      if (!live()) return;
      const sampleId = answer?.nativeCacheId;
      if (!isEngineId(sampleId)) throw 'The Source Matrix remix has no native cache ID';
      this.deps.sampleIds.hold(sampleId, PLAYED_HOLDER);
      this.played = sampleId;
      await this.deps.channel('play_cached_audio', { sampleId, pitchSemitones: 0, volume: this.deps.volume() });
      if (!live()) return;
      this.deps.setStatus('REMIX PREVIEW');
      this.remixEnd.schedule(() => {
        if (!live()) return;
        this.releasePlayed();
        this.deps.setStatus(READY);
      }, Math.max(MIN_PREVIEW_MS, answer!.durationMs));
    } catch (error) {
      if (!live()) return;
      this.releasePlayed();
      this.deps.log('Source Matrix remix preview failed:', errorText(error));
      this.deps.setStatus('SOURCE MATRIX ERROR');
    } finally {
      if (live()) this.store.set({ remixLoading: false });
    }
  }

  async toggleLayerPreview(layer: string): Promise<void> {
    if (!this.view.open) return;
    if (this.view.previewLayer === layer) {
      this.endLayerPreview();
      await this.stopEngine();
      this.deps.setStatus(READY);
      return;
    }
    const stem = this.view.stems[layer];
    if (!layerFile(stem)) {
      this.deps.setStatus('LAYER PREVIEW UNAVAILABLE');
      return;
    }
    this.deps.announceExternalPlayback();
    this.endRemixPreview();
    this.endLayerPreview();
    const generation = this.layerGeneration;
    const live = () => generation === this.layerGeneration;
    const label = layerLabel(layer);
    this.store.set({ previewLayer: layer });
    this.deps.setStatus(`PREVIEWING ${label}...`);
    try {
      await this.stopEngine();
      let sampleId = this.prepared[layer];
      if (!isEngineId(sampleId)) {
        await this.prepare();
        sampleId = this.prepared[layer];
        if (!isEngineId(sampleId)) throw `Source Matrix cache ID unavailable for ${layer}`;
      }
      if (!live()) return;
      await this.deps.channel('play_cached_audio', { sampleId, pitchSemitones: 0, volume: this.deps.volume() });
      if (!live()) return;
      this.deps.setStatus(`${label} PREVIEW`);
      const known = typeof stem.durationMs === 'number' && stem.durationMs > 0 ? stem.durationMs : null;
      const duration = known ?? (await this.deps.readDurationMs(layerFile(stem)).catch(() => 0));
      if (!live()) return;
      this.layerEnd.schedule(() => {
        if (!live()) return;
        this.store.set({ previewLayer: null });
        this.deps.setStatus(READY);
      }, Math.max(MIN_PREVIEW_MS, duration));
    } catch (error) {
      if (!live()) return;
      this.store.set({ previewLayer: null });
      this.deps.log('Source Matrix layer preview failed:', errorText(error));
      this.deps.setStatus('LAYER PREVIEW ERROR');
    }
  }

  // Silence and no previews: before a respin, a commit and on STOP.
  private async quiet(): Promise<void> {
    this.endLayerPreview();
    this.endRemixPreview();
    await this.stopEngine();
  }

  async stop(): Promise<void> {
    await this.quiet();
    this.deps.setStatus(READY);
  }

  // --- respin, apply, export ----------------------------------------------------

  async respin(layer: string): Promise<void> {
    if (!this.view.open || this.view.respinLayer !== null || !(layer in this.view.stems)) return;
    const session = this.session;
    const label = layerLabel(layer);
    await this.quiet();
    this.remixes.drop();
    this.store.set({ respinLayer: layer });
    this.deps.setStatus(`RESPINNING ${label}...`);
    try {
      const answer = (await this.deps.channel<Record<string, unknown>>('respin_plexwell_matrix_layer', {
        generationId: this.view.generationId, layer,
      })) ?? {};
      if (session !== this.session) return;
      const text = (v: unknown) => (typeof v === 'string' ? v : '');
      this.store.set((v) => ({
        stems: {
          ...v.stems,
          [layer]: {
            ...v.stems[layer], source_name: text(answer.sourceName), pendingFile: text(answer.pendingFile),
            nativePath: text(answer.nativePath), durationMs: typeof answer.durationMs === 'number' ? answer.durationMs : 0,
          },
        },
      }));
      await this.prepare();
      if (session !== this.session) return;
      this.prefetch(layer);
      this.remixes.prepareSoon(REMIX_DELAY_MS.now);
      this.deps.setStatus(`${label} READY`);
    } catch (error) {
      if (session !== this.session) return;
      this.deps.log('Source Matrix respin failed:', errorText(error));
      this.deps.setStatus('SOURCE MATRIX ERROR');
    } finally {
      if (session === this.session) this.store.set({ respinLayer: null });
    }
  }

  async apply(): Promise<TraySample | null> {
    if (!this.view.open || !this.source) return null;
    const { channel, tray, sampleIds } = this.deps;
    const session = this.session;
    this.deps.setStatus('APPLYING REMIX...');
    await this.quiet();
    this.remixes.drop();
    try {
      const answer = (await channel<Record<string, unknown>>('remix_plexwell_matrix', {
        generationId: this.view.generationId, gains: { ...this.view.gains }, commit: true,
      })) ?? {};
      const path = typeof answer.nativePath === 'string' ? answer.nativePath : '';
      if (!path) throw 'The committed remix answered no file';
      const generationId = typeof answer.generationId === 'string' && answer.generationId ? answer.generationId : this.view.generationId;
      const engineId = await tray.cachePath(path, APPLY_HOLDER);
      const { stems: _layers, ...copy } = this.source;
      const entry: TraySample = {
        ...copy, id: tray.nextTrayId(), name: typeof answer.name === 'string' && answer.name ? answer.name : this.source.name,
        url: path, native_path: path, native_cache_id: engineId, generationId,
      };
      tray.prepend(entry);
      if (engineId !== null) void sampleIds.release(engineId, APPLY_HOLDER);
      await channel('release_plexwell_matrix', { generationId }).catch((error: unknown) => {
        this.deps.log('Could not release committed Matrix layer cache:', errorText(error));
      });
      this.deps.setStatus('REMIX APPLIED');
      if (session === this.session) await this.close();
      return entry;
    } catch (error) {
      if (session !== this.session) return null;
      this.deps.log('Source Matrix apply failed:', errorText(error));
      this.deps.setStatus('SOURCE MATRIX ERROR');
      return null;
    }
  }

  async exportLayers(): Promise<TraySample[]> {
    if (!this.view.open || !this.source || this.view.exporting) return [];
    const { channel, tray, sampleIds } = this.deps;
    const source = this.source;
    const stems = this.view.stems;
    const layers = orderedLayers(stems).filter((layer) => layerFile(stems[layer]));
    if (layers.length === 0) {
      this.deps.setStatus('NO MATRIX LAYERS TO EXPORT');
      return [];
    }
    const session = this.session;
    const held: number[] = [];
    this.store.set({ exporting: true });
    this.deps.setStatus('EXPORTING LAYERS TO TRAY...');
    try {
      const clones = (await channel<Record<string, unknown>>('clone_plexwell_matrix_layers', { generationId: this.view.generationId })) ?? {};
      for (const id of Object.values(clones)) {
        if (isEngineId(id)) {
          sampleIds.hold(id, EXPORT_HOLDER);
          held.push(id);
        }
      }
      const entries: TraySample[] = [];
      for (const layer of layers) {
        const stem = stems[layer];
        const file = layerFile(stem);
        let engineId: number | null = isEngineId(clones[layer]) ? (clones[layer] as number) : null;
        if (engineId === null) {
          engineId = await tray.cachePath(file, EXPORT_HOLDER);
          if (engineId !== null) held.push(engineId);
        }
        const artist = typeof stem.artist === 'string' && stem.artist ? stem.artist : '';
        entries.push({
          id: tray.nextTrayId(),
          name: layerExportName(layer, typeof stem.source_name === 'string' ? stem.source_name : ''),
          url: file,
          native_path: file,
          native_cache_id: engineId,
          artistA: source.artistA || artist || 'PLEXWELL',
          morphEnabled: false,
          qvrsRestricted: source.qvrsRestricted === true || isRestrictedText(stem.source_name) || isRestrictedText(artist),
        });
      }
      tray.prepend(entries);
      this.deps.setStatus(`${entries.length} LAYERS SENT TO TRAY`);
      if (session === this.session) await this.close();
      return entries;
    } catch (error) {
      if (session === this.session) {
        this.deps.log('Source Matrix layer export failed:', errorText(error));
        this.deps.setStatus('LAYER EXPORT ERROR');
      }
      return [];
    } finally {
      // The tray holds what it took; clones it did not take go.
      for (const id of held) void sampleIds.release(id, EXPORT_HOLDER);
      if (session === this.session) this.store.set({ exporting: false });
    }
  }

  async close(): Promise<void> {
    if (!this.view.open) return;
    const generationId = this.view.generationId;
    this.session += 1;
    await this.quiet();
    this.remixes.drop();
    this.source = null;
    this.prepared = {};
    this.store.set(closedView());
    try {
      await this.deps.channel('cancel_plexwell_matrix_pending', { generationId });
      await this.deps.channel('release_plexwell_matrix', { generationId });
    } catch (error) {
      this.deps.log('Could not release native Source Matrix:', errorText(error));
    }
  }
}
