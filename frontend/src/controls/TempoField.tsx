import { useEffect, useState } from 'react';
import { TEMPO_MAX, TEMPO_MIN, TEMPO_SYNCED_TITLE } from '../state/tempo';

// A tempo field the producer can type into freely: a value in range takes
// effect at once, anything else goes back to the current tempo on leaving.
export function TempoField({ bpm, onBpm, synced = false }: { bpm: number; onBpm: (value: number) => void; synced?: boolean }) {
  const [draft, setDraft] = useState(String(bpm));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setDraft(String(bpm));
  }, [bpm, editing]);
  return (
    <input type="number" className="lcd deck-tempo" min={TEMPO_MIN} max={TEMPO_MAX} step={0.001} value={draft}
      aria-label="BPM" data-testid="tempo" disabled={synced} title={synced ? TEMPO_SYNCED_TITLE : undefined}
      onFocus={() => setEditing(true)}
      onBlur={() => { setEditing(false); setDraft(String(bpm)); }}
      onKeyDown={(e) => { if (e.key === 'Enter') e.currentTarget.blur(); }}
      onChange={(e) => {
        setDraft(e.target.value);
        const value = Number(e.target.value);
        if (e.target.value !== '' && value >= TEMPO_MIN && value <= TEMPO_MAX) onBpm(value);
      }} />
  );
}
