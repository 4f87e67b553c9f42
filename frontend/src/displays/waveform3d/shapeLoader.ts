// The two reads of a 3D view: the shape first, the spectral depth one
// display frame later. Only the newest request may write.
import { errorText } from '../../native/invoke';
import { RequestCounter } from '../../polling/requestCounter';
import type { WaveformData, WaveformInput } from '../waveform/waveformSource';
import { SHAPE_POINTS, shapeProfile } from './profile';

export interface ShapeLoaderDeps {
  read: (input: WaveformInput) => Promise<WaveformData>;
  nextFrame: () => Promise<void>;
  log: (message: string, detail: string) => void;
  onShape: (levels: number[]) => void;
  // null: no depth (yet) for the current path.
  onDepth: (rows: number[][] | null) => void;
}

export class ShapeLoader {
  private readonly requests = new RequestCounter();

  constructor(private readonly deps: ShapeLoaderDeps) {}

  async load(nativePath: string): Promise<void> {
    const mine = this.requests.begin();
    // The previous file's depth must not shape this one.
    this.deps.onDepth(null);
    const input = { nativePath, points: SHAPE_POINTS, previewOnly: false };
    try {
      const data = await this.deps.read({ ...input, includeSpectrogram: false });
      if (!this.requests.isLatest(mine)) return;
      this.deps.onShape(shapeProfile(data.peaks));
    } catch (error) {
      if (this.requests.isLatest(mine)) this.deps.log('3D waveform failed:', errorText(error));
      return;
    }
    await this.deps.nextFrame();
    if (!this.requests.isLatest(mine)) return;
    try {
      const data = await this.deps.read({ ...input, includeSpectrogram: true });
      if (!this.requests.isLatest(mine)) return;
      if (data.spectrogram) this.deps.onDepth(data.spectrogram);
    } catch (error) {
      if (this.requests.isLatest(mine)) this.deps.log('3D spectral depth failed:', errorText(error));
    }
  }

  dispose(): void {
    this.requests.invalidate();
  }
}
