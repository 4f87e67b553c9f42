import { useMemo } from 'react';
import { DNA_HEIGHT, DNA_WIDTH, dnaGeometry } from './dravelNames';

// One side's DNA: two strands and their rungs.
export function DnaStrand({ dna, dimmed, testId }: { dna: readonly number[]; dimmed: boolean; testId: string }) {
  const shape = useMemo(() => dnaGeometry(dna), [dna]);
  return (
    <svg className="dna-strand" viewBox={`0 0 ${DNA_WIDTH} ${DNA_HEIGHT}`} width={DNA_WIDTH} height={DNA_HEIGHT}
      data-testid={testId} data-points={dna.length} data-dimmed={dimmed || undefined} style={{ opacity: dimmed ? 0.3 : 1 }}>
      {shape.rungs.map((r, i) => (
        <line key={i} x1={r.x} x2={r.x} y1={r.y1} y2={r.y2} stroke="#8cfff0" strokeOpacity={r.opacity} strokeWidth={1.4} />
      ))}
      <path d={shape.upper} fill="none" stroke="#8cfff0" strokeWidth={1.6} />
      <path d={shape.lower} fill="none" stroke="#ff5fa8" strokeWidth={1.6} />
    </svg>
  );
}
