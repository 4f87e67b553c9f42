// The ENVISIA text-to-sound dialog: one prompt, one paid call, one tray entry.
import type { CommandChannel } from '../../native/commandChannel';
import { errorText } from '../../native/invoke';
import { Store } from '../../state/store';
import { withoutV1 } from '../../model/trayNames';
import type { TraySample } from '../../model/traySample';
import { envisiaErrorStatus } from './quorvaneErrors';

export const ENVISIA_DURATION = 8;
const RESULT_HOLDER = 'envisia-result';

export interface EnvisiaState { open: boolean; prompt: string; busy: boolean }

export interface EnvisiaDeps {
  channel: CommandChannel;
  cachePath: (path: string, holder: string) => Promise<number | null>;
  release: (engineId: number, holder: string) => void;
  addToTray: (sample: TraySample) => void;
  nextTrayId: () => number;
  afterPaidCall: (answer?: unknown) => Promise<void>;
  setStatus: (status: string) => void;
  log: (message: string, detail: string) => void;
}

export class Envisia {
  readonly store = new Store<EnvisiaState>({ open: false, prompt: '', busy: false });

  constructor(private readonly deps: EnvisiaDeps) {}

  get state(): EnvisiaState {
    return this.store.get();
  }

  open(): void {
    this.store.set({ open: true });
  }

  close(): void {
    if (!this.state.busy) this.store.set({ open: false });
  }

  setPrompt(prompt: string): void {
    this.store.set({ prompt });
  }

  canGenerate(): boolean {
    return !this.state.busy && this.state.prompt.trim() !== '';
  }

  async generate(): Promise<TraySample | null> {
    if (!this.canGenerate()) return null;
    this.store.set({ busy: true });
    try {
      const answer = await this.deps.channel<{ name?: unknown; nativePath?: unknown; tokenBalance?: unknown }>(
        'generate_envisia_sound', { prompt: this.state.prompt.trim(), duration: ENVISIA_DURATION });
      void this.deps.afterPaidCall(answer);
      const path = typeof answer?.nativePath === 'string' ? answer.nativePath : '';
      if (path === '') throw 'ENVISIA answered no file';
      const engineId = await this.deps.cachePath(path, RESULT_HOLDER);
      const sample: TraySample = {
        id: this.deps.nextTrayId(),
        name: withoutV1(typeof answer.name === 'string' && answer.name !== '' ? answer.name : 'Envisia_Sound.wav'),
        url: path,
        native_path: path,
        native_cache_id: engineId,
        artistA: 'ENVISIA',
        artistB: '',
        morphEnabled: false,
      };
      this.deps.addToTray(sample);
      if (engineId !== null) this.deps.release(engineId, RESULT_HOLDER);
      this.deps.setStatus('ENVISIAD');
      this.store.set({ busy: false, open: false });
      return sample;
    } catch (error) {
      const text = errorText(error);
      this.deps.log('ENVISIA failed:', text);
      this.deps.setStatus(envisiaErrorStatus(text));
      this.store.set({ busy: false });
      void this.deps.afterPaidCall();
      return null;
    }
  }
}
