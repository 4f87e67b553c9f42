import { useEffect, useState } from 'react';
import { TEMPO_MAX, TEMPO_MIN, TEMPO_SYNCED_TITLE } from '../state/tempo';

type Props = {
  bpm: number;
  onBpm: (value: number) => void;
  synced?: boolean;
  min?: number;
  max?: number;
  step?: number;
  className?: string;
  label?: string;
  title?: string;
  testId?: string;
};

// A tempo field the producer can type into freely: a value in range takes
// effect at once, anything else goes back to the current tempo on leaving.
export function TempoField({
  bpm, onBpm, synced = false, min = TEMPO_MIN, max = TEMPO_MAX, step = 0.001,
  className = 'lcd deck-tempo', label = 'BPM', title, testId = 'tempo',
}: Props) {
  const [draft, setDraft] = useState(String(bpm));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setDraft(String(bpm));
  }, [bpm, editing]);
  return (
    <input type="number" className={className} min={min} max={max} step={step} value={draft}
      aria-label={label} data-testid={testId} disabled={synced} title={synced ? TEMPO_SYNCED_TITLE : title}
      onFocus={() => setEditing(true)}
      onBlur={() => { setEditing(false); setDraft(String(bpm)); }}
      onKeyDown={(e) => { if (e.key === 'Enter') e.currentTarget.blur(); }}
      onChange={(e) => {
        setDraft(e.target.value);
        const value = Number(e.target.value);
        if (e.target.value !== '' && value >= min && value <= max) onBpm(value);
      }} />
  );
}
