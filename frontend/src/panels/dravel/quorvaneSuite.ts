// The QUORVANE resampling suite: REMODEL and TRANSMUTA of a tray entry, or
// of a region of it, with a three-step history of what the suite made.
import type { CommandChannel } from '../../native/commandChannel';
import { errorText } from '../../native/invoke';
import { Store } from '../../state/store';
import { isRestrictedSample } from '../../model/restrictedArtists';
import { resamplingResultName } from '../../model/trayNames';
import type { TraySample } from '../../model/traySample';
import { quorvaneErrorStatus } from './quorvaneErrors';
import type { QuorvaneRegion } from '../../requests/quorvaneHost';
import type { ToggleOptions } from '../../model/trayPlayback';
import { applied, canRedo, canUndo, openHistory, redone, undone, type SuiteHistory } from './suiteHistory';

export type SuiteView = 'choose' | 'remodel' | 'reenvisia';
export type TransmutaMode = 'relative' | 'unrelative';

export interface SuiteState {
  open: boolean;
  view: SuiteView;
  history: SuiteHistory<TraySample> | null;
  prompt: string;
  remodelAmount: number;
  transmutaMode: TransmutaMode;
  region: QuorvaneRegion | null;
  busy: boolean;
}

const closedState = (): SuiteState => ({
  open: false, view: 'choose', history: null, prompt: '', remodelAmount: 0, transmutaMode: 'relative', region: null, busy: false,
});

export interface QuorvaneDeps {
  channel: CommandChannel;
  lookup: (trayId: number) => TraySample | undefined;
  // Caching on demand: the engine id, held under `holder`, or null.
  cachePath: (path: string, holder: string) => Promise<number | null>;
  release: (engineId: number, holder: string) => void;
  addToTray: (sample: TraySample) => void;
  trayIdNow: () => number;
  random: () => number;
  afterPaidCall: (answer?: unknown) => Promise<void>;
  // The tray's play action: the entry reads as playing while it sounds.
  playInTray: (trayId: number, options?: ToggleOptions) => void;
  openRackCard: (trayId: number) => void;
  setStatus: (status: string) => void;
}

interface QuorvaneAnswer { name?: unknown; nativePath?: unknown; tokenBalance?: unknown }

const RESULT_HOLDER = 'quorvane-result';

export class QuorvaneSuite {
  readonly store = new Store<SuiteState>(closedState());

  constructor(private readonly deps: QuorvaneDeps) {}

  get state(): SuiteState {
    return this.store.get();
  }

  open(trayId: number, region?: QuorvaneRegion | null): boolean {
    const sample = this.deps.lookup(trayId);
    if (!sample || isRestrictedSample(sample)) return false;
    this.store.set({ ...closedState(), open: true, history: openHistory(sample), region: region ?? null });
    return true;
  }

  close(): void {
    if (this.state.busy) return;
    this.store.set(closedState());
  }

  choose(view: SuiteView): void {
    this.store.set({ view });
  }

  setPrompt(prompt: string): void {
    this.store.set({ prompt });
  }

  setRemodelAmount(amount: number): void {
    if (Number.isFinite(amount)) this.store.set({ remodelAmount: Math.round(Math.min(10, Math.max(0, amount))) });
  }

  setTransmutaMode(transmutaMode: TransmutaMode): void {
    this.store.set({ transmutaMode });
  }

  canUndo = (): boolean => this.state.history !== null && canUndo(this.state.history);
  canRedo = (): boolean => this.state.history !== null && canRedo(this.state.history);

  undo(): void {
    if (this.state.history && !this.state.busy) this.store.set({ history: undone(this.state.history) });
  }

  redo(): void {
    if (this.state.history && !this.state.busy) this.store.set({ history: redone(this.state.history) });
  }

  play(): void {
    const current = this.state.history?.current;
    if (current) this.deps.playInTray(current.id);
  }

  async apply(): Promise<TraySample | null> {
    const { history, busy, view, region } = this.state;
    if (!history || busy || view === 'choose') return null;
    const source = history.current;
    const transmuta = view === 'reenvisia';
    this.store.set({ busy: true });
    this.deps.setStatus(transmuta ? 'TRANSMUTAOSIS...' : 'AI REMODELING...');
    let answer: QuorvaneAnswer | undefined;
    try {
      answer = await this.deps.channel<QuorvaneAnswer>('apply_quorvane_resampling', {
        inputPath: source.native_path || source.url || '',
        sourceCacheId: typeof source.native_cache_id === 'number' ? source.native_cache_id : null,
        sourceSample: source,
        mode: transmuta ? 'reenvisia' : 'remodel',
        prompt: transmuta ? this.state.prompt : '',
        remodelAmount: transmuta ? 0 : this.state.remodelAmount,
        transmutaMode: transmuta ? this.state.transmutaMode : 'relative',
        ...(region ? { startRatio: region.startRatio, endRatio: region.endRatio } : {}),
      });
    } catch (error) {
      this.store.set({ busy: false });
      this.deps.setStatus(quorvaneErrorStatus(errorText(error)));
      void this.deps.afterPaidCall();
      return null;
    }
    void this.deps.afterPaidCall(answer);
    const nativePath = typeof answer?.nativePath === 'string' ? answer.nativePath : '';
    if (nativePath === '') {
      this.store.set({ busy: false });
      this.deps.setStatus(quorvaneErrorStatus('The resampling answered no file'));
      return null;
    }
    const engineId = await this.deps.cachePath(nativePath, RESULT_HOLDER);
    const result = this.resultEntry(source, nativePath, engineId, transmuta ? 'transmuta' : 'remodel', region);
    this.deps.addToTray(result);
    if (engineId !== null) this.deps.release(engineId, RESULT_HOLDER);
    this.deps.setStatus(transmuta ? 'AI REENVISIAD' : 'AI REMODELED');
    if (region) {
      this.store.set(closedState());
      this.deps.openRackCard(result.id);
      // Shown as the playing entry by playing it, so the mark ends with its
      // sound; the status line keeps the result's status.
      this.deps.playInTray(result.id, { keepStatus: true });
    } else {
      // The suite stays open on the result so UNDO and REDO can step.
      this.store.set({ busy: false, history: applied(history, result), ...(transmuta ? { transmutaMode: 'relative' } : {}) });
    }
    return result;
  }

  private resultEntry(source: TraySample, path: string, engineId: number | null, type: 'remodel' | 'transmuta',
    region: QuorvaneRegion | null): TraySample {
    let id = this.deps.trayIdNow() + Math.floor(this.deps.random() * 100_000);
    while (this.deps.lookup(id)) id += 1;
    const regions = source.aiRegions ?? [];
    return {
      id,
      name: resamplingResultName(source.name, type === 'remodel' ? 'Remodel' : 'Transmuta'),
      url: path,
      native_path: path,
      native_cache_id: engineId,
      ...(region ? {} : { fullAiType: type }),
      artistA: source.artistA,
      artistB: source.artistB,
      morphEnabled: source.morphEnabled,
      isUserUpload: source.isUserUpload,
      qvrsRestricted: source.qvrsRestricted,
      aiRegions: region ? [...regions, { startRatio: region.startRatio, endRatio: region.endRatio, type }] : [...regions],
    };
  }
}
