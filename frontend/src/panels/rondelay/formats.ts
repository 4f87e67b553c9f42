// How the forge's knobs show their values.
export function formatHz(hz: number): string {
  const v = Math.round(hz);
  if (v >= 10000) return `${Math.round(v / 1000)}k`;
  if (v >= 1000) return `${(v / 1000).toFixed(1)}k`;
  return `${v}`;
}

export const formatSemitones = (v: number) => (v > 0 ? `+${Math.round(v)}` : `${Math.round(v)}`);
export const formatMs = (v: number) => `${Math.round(v)}ms`;

// The followed plug-in tempo is shown to the thousandth, so a producer sees
// that it follows; an own tempo is shown as it is.
export function shownTempo(bpm: number, synced: boolean): string {
  return synced ? bpm.toFixed(3) : String(Math.round(bpm * 1000) / 1000);
}

// A tempo typed into the panel: whole beats per minute in 60..220, or
// nothing for an entry that is not a number.
export function committedTempo(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  if (!Number.isFinite(value)) return null;
  return Math.min(220, Math.max(60, Math.round(value)));
}
