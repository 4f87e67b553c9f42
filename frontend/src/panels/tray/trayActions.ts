// The tray's own buttons: UPLOAD, DL (save), DEL and the entry points to the
// rack card, the Source Matrix and the resampling suite.
import { errorText } from '../../native/invoke';
import type { CommandChannel } from '../../native/commandChannel';
import { AUDIO_FILTER, WAV_FILTER, type OpenDialogOptions, type SaveDialogOptions } from '../../native/dialogs';
import type { SampleIdRegistry } from '../../native/sampleIds';
import { isRestrictedSample } from '../../model/restrictedArtists';
import { saveName, uploadName } from '../../model/trayNames';
import type { TrayStore } from '../../model/trayStore';
import type { TraySample } from '../../model/traySample';
import { traySampleFile } from '../../model/traySampleFile';


export const UPLOAD_TITLE = 'Upload sample to TESSARINE';
export const SAVE_TITLE = 'Save sample';
export const DECODE_FAILED = 'The native audio engine could not decode this sample';
const UPLOAD_HOLDER = 'sample-tray-upload';

export interface TrayActionDeps {
  channel: CommandChannel;
  store: TrayStore;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  setStatus: (status: string) => void;
  openDialog: (options: OpenDialogOptions) => Promise<string | null>;
  saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  detectPitch: (sample: TraySample) => void;
  playingId: () => number | null;
  fullStop: () => Promise<void>;
  openRackCard: (trayId: number) => void;
  openSourceMatrix: (trayId: number) => boolean;
  openQuorvaneSuite: (trayId: number) => boolean;
  log: (message: string, detail: string) => void;
}

export function offersResampling(sample: TraySample): boolean {
  return !isRestrictedSample(sample);
}

export function withWavExtension(path: string): string {
  return /\.wav$/i.test(path) ? path : `${path}.wav`;
}

export class TrayActions {
  constructor(private readonly deps: TrayActionDeps) {}

  async upload(): Promise<TraySample | null> {
    const { channel, store, sampleIds, setStatus } = this.deps;
    setStatus('SELECT SAMPLE...');
    let path: string | null;
    try {
      path = await this.deps.openDialog({ title: UPLOAD_TITLE, filters: [AUDIO_FILTER] });
    } catch (error) {
      this.deps.log('Sample upload failed:', errorText(error));
      setStatus('UPLOAD ERROR');
      return null;
    }
    if (!path) {
      setStatus('READY');
      return null;
    }
    setStatus('IMPORTING SAMPLE...');
    let engineId: number | null = null;
    try {
      engineId = await store.cachePath(path, UPLOAD_HOLDER);
      if (engineId === null) throw DECODE_FAILED;
      const renderPath = await channel<string>('export_cached_audio', { sampleId: engineId });
      if (typeof renderPath !== 'string' || renderPath === '') throw 'The cached sample could not be written to a file';
      const sample: TraySample = {
        id: store.nextTrayId(),
        name: uploadName(path),
        url: renderPath,
        native_path: renderPath,
        native_cache_id: engineId,
        isUserUpload: true,
        artistA: 'LOCAL',
        morphEnabled: false,
      };
      store.prepend(sample);
      void sampleIds.release(engineId, UPLOAD_HOLDER);
      this.deps.detectPitch(sample);
      setStatus('UPLOAD READY');
      return sample;
    } catch (error) {
      if (engineId !== null) void sampleIds.release(engineId, UPLOAD_HOLDER);
      this.deps.log('Sample upload failed:', errorText(error));
      setStatus('UPLOAD ERROR');
      return null;
    }
  }

  // Answers the saved path, or null when nothing was saved.
  async save(id: number): Promise<string | null> {
    const { channel, setStatus } = this.deps;
    const sample = this.deps.store.lookup(id);
    if (!sample) return null;
    try {
      const source = await traySampleFile(channel, sample, (trayId) => this.deps.store.ensureCached(trayId),
        'The library sample could not be prepared for saving');
      if (!source) return null;
      const chosen = await this.deps.saveDialog({ title: SAVE_TITLE, defaultPath: saveName(sample.name), filters: [WAV_FILTER] });
      if (!chosen) return null;
      const outputPath = withWavExtension(chosen);
      await channel('copy_native_audio_file', { inputPath: source, outputPath });
      setStatus('SAMPLE SAVED');
      return outputPath;
    } catch (error) {
      this.deps.log('Download failed:', errorText(error));
      setStatus('DOWNLOAD ERROR');
      return null;
    }
  }

  // The store's hold goes with the entry; the registry unloads the audio
  // when no other entry or panel still holds it.
  async remove(id: number): Promise<void> {
    if (this.deps.playingId() === id) await this.deps.fullStop();
    this.deps.store.remove(id);
  }

  openRack(id: number): void {
    if (this.deps.store.lookup(id)) this.deps.openRackCard(id);
  }

  openMatrix(id: number): void {
    if (!this.deps.openSourceMatrix(id)) this.deps.setStatus('SOURCE MATRIX UNAVAILABLE');
  }

  openResampling(id: number): void {
    if (!this.deps.openQuorvaneSuite(id)) this.deps.setStatus('QVRS UNAVAILABLE');
  }
}
