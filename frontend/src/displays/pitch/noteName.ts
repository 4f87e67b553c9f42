// The one note naming of every pitch readout: nearest equal-tempered note,
// A4 = 440 Hz, "—" for anything that is not a positive finite frequency.
export const NO_NOTE = '—';

const PITCH_CLASSES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

export function noteName(hz: unknown): string {
  if (typeof hz !== 'number' || !Number.isFinite(hz) || hz <= 0) return NO_NOTE;
  const midi = Math.round(69 + 12 * Math.log2(hz / 440));
  if (!Number.isFinite(midi)) return NO_NOTE;
  const pitchClass = ((midi % 12) + 12) % 12;
  return `${PITCH_CLASSES[pitchClass]}${Math.floor(midi / 12) - 1}`;
}
