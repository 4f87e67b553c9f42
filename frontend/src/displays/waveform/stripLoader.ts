// Loading of one bar strip: only the answer for the current input is
// used, and the busy label stays 2,000 ms past the data's arrival.
import { errorText } from '../../native/invoke';
import { RequestCounter } from '../../polling/requestCounter';
import { createOneShot } from '../../polling/timers';
import { peakLevels } from './levelLaw';
import type { WaveformData, WaveformInput } from './waveformSource';

export const BUSY_LINGER_MS = 2000;

export interface StripView {
  levels: number[] | null;
  durationMs: number;
  busy: boolean;
}

export interface StripLoaderDeps {
  read: (input: WaveformInput) => Promise<WaveformData>;
  log: (message: string, detail: string) => void;
  onChange: (view: StripView) => void;
}

export class StripLoader {
  private readonly requests = new RequestCounter();
  private readonly busyEnd = createOneShot();
  private view: StripView = { levels: null, durationMs: 0, busy: false };

  constructor(private readonly deps: StripLoaderDeps) {}

  get current(): StripView {
    return this.view;
  }

  async load(input: WaveformInput, busyLabel: boolean): Promise<void> {
    const mine = this.requests.begin();
    this.busyEnd.cancel();
    this.set({ levels: null, durationMs: 0, busy: busyLabel });
    try {
      const data = await this.deps.read(input);
      if (!this.requests.isLatest(mine)) return;
      this.set({ levels: peakLevels(data.peaks), durationMs: data.durationMs, busy: busyLabel });
      if (busyLabel) this.busyEnd.schedule(() => this.set({ ...this.view, busy: false }), BUSY_LINGER_MS);
    } catch (error) {
      if (!this.requests.isLatest(mine)) return;
      this.deps.log('Waveform generation failed:', errorText(error));
      this.set({ ...this.view, busy: false });
    }
  }

  dispose(): void {
    this.requests.invalidate();
    this.busyEnd.cancel();
  }

  private set(view: StripView): void {
    this.view = view;
    this.deps.onChange(view);
  }
}
