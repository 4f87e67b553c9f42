// SPANLINK candidates as a ring: the current one and its neighbours at
// distances 1 and 2 on both sides are kept prepared; stepping wraps around.

export interface NativeDriftleCandidate {
  sample_id?: number;
  asset_id?: string;
  artist?: string;
  category?: string;
  filename?: string;
  score?: number;
}

export const candidateKey = (c: NativeDriftleCandidate): string =>
  typeof c.asset_id === 'string' && c.asset_id !== '' ? c.asset_id : String(c.sample_id ?? '');

const wrap = (i: number, count: number) => ((i % count) + count) % count;

export const stepIndex = (index: number, count: number, direction: -1 | 1): number =>
  count > 0 ? wrap(index + direction, count) : 0;

// The indices at one distance from i, both sides, without i or repeats.
export function neighbours(index: number, count: number, distance: number): number[] {
  if (count <= 0) return [];
  const out: number[] = [];
  for (const i of [wrap(index - distance, count), wrap(index + distance, count)]) {
    if (i !== wrap(index, count) && !out.includes(i)) out.push(i);
  }
  return out;
}

export function prefetchWindow(candidates: readonly NativeDriftleCandidate[], index: number): Set<string> {
  const count = candidates.length;
  if (count === 0) return new Set();
  const indices = [wrap(index, count), ...neighbours(index, count, 1), ...neighbours(index, count, 2)];
  return new Set(indices.map((i) => candidateKey(candidates[i])));
}

// A search answer's candidates that can be loaded: an asset id or a
// library id, texts kept as texts.
export function readCandidates(answer: unknown): NativeDriftleCandidate[] {
  const list = answer && typeof answer === 'object' ? (answer as { candidates?: unknown }).candidates : undefined;
  if (!Array.isArray(list)) return [];
  const out: NativeDriftleCandidate[] = [];
  const seen = new Set<string>();
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const c = item as Record<string, unknown>;
    const candidate: NativeDriftleCandidate = {};
    if (typeof c.asset_id === 'string') candidate.asset_id = c.asset_id;
    if (typeof c.sample_id === 'number' && Number.isInteger(c.sample_id)) candidate.sample_id = c.sample_id;
    for (const k of ['artist', 'category', 'filename'] as const) if (typeof c[k] === 'string') candidate[k] = c[k] as string;
    if (typeof c.score === 'number' && Number.isFinite(c.score)) candidate.score = c.score;
    const key = candidateKey(candidate);
    // Two entries with one key would share one preparation.
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    out.push(candidate);
  }
  return out;
}

// Only a temporary id the embedding service handed out (below 0) is an
// anchor; a library sample id on a candidate's record is not.
export const isEmbeddingId = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v < 0;
