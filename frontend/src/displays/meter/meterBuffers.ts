// The master meter's buffers, written in place by every poll answer: only
// the active flag and the note label ever become page state.
import { NO_NOTE, noteName } from '../pitch/noteName';

export const SPECTRUM_BYTES = 1024;
export const SCOPE_POINTS = 512;

export interface MasterSpectrumFrame {
  active?: unknown;
  bins?: unknown;
  left?: unknown;
  right?: unknown;
  pitchHz?: unknown;
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
const finiteOr0 = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const asArray = (v: unknown): ArrayLike<unknown> => (Array.isArray(v) ? v : []);

export class MasterMeterBuffers {
  readonly spectrum = new Uint8Array(SPECTRUM_BYTES);
  readonly left = new Float32Array(SCOPE_POINTS);
  readonly right = new Float32Array(SCOPE_POINTS);
  active = false;
  noteLabel = NO_NOTE;
  readonly confirmation = { label: NO_NOTE, count: 0 };

  // Answers what of the page state changed.
  apply(frame: MasterSpectrumFrame): { activeChanged: boolean; labelChanged: boolean } {
    const bins = asArray(frame.bins);
    const binCount = Math.min(SPECTRUM_BYTES, bins.length);
    for (let i = 0; i < binCount; i += 1) this.spectrum[i] = Math.round(clamp(finiteOr0(bins[i]), 0, 1) * 255);
    this.spectrum.fill(0, binCount);

    const left = asArray(frame.left);
    const right = asArray(frame.right);
    const scopeCount = Math.min(SCOPE_POINTS, left.length, right.length);
    for (let i = 0; i < scopeCount; i += 1) {
      this.left[i] = clamp(finiteOr0(left[i]), -1, 1);
      this.right[i] = clamp(finiteOr0(right[i]), -1, 1);
    }
    this.left.fill(0, scopeCount);
    this.right.fill(0, scopeCount);

    const active = frame.active === true;
    const activeChanged = active !== this.active;
    this.active = active;
    const shownBefore = this.noteLabel;
    if (active) {
      const hz = frame.pitchHz;
      if (typeof hz === 'number' && Number.isFinite(hz) && hz > 0) {
        const label = noteName(hz);
        if (label === this.confirmation.label) this.confirmation.count += 1;
        else {
          this.confirmation.label = label;
          this.confirmation.count = 1;
        }
        if (this.confirmation.count >= 2) this.noteLabel = label;
      }
    } else {
      this.confirmation.label = NO_NOTE;
      this.confirmation.count = 0;
    }
    return { activeChanged, labelChanged: shownBefore !== this.noteLabel };
  }

  // A full stop of playback: silence on every buffer.
  zero(): void {
    this.spectrum.fill(0);
    this.left.fill(0);
    this.right.fill(0);
    this.active = false;
  }
}
