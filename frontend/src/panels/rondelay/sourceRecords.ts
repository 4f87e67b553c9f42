// Answers of the region sources, checked before the panel keeps them: a
// record is built only from fields of the right type, texts stay texts.
import type { LoadedRegion } from './forgeState';
import { isEngineId } from '../../native/sampleIds';
import { CACHE_REFERENCE_PREFIX } from '../../model/traySample';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const str = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const MAX_WAVEFORM = 4096;

function waveform(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  return v.slice(0, MAX_WAVEFORM).map((x) => (finite(x) && x > 0 ? x : 0));
}


// A MY SAMPLES inspection or a library region answer.
export function readRegionAnswer(answer: unknown, what: string): LoadedRegion & { audio_base64?: string } {
  if (!answer || typeof answer !== 'object') throw `${what} answered no region`;
  const a = answer as Record<string, unknown>;
  const name = str(a.name);
  if (!name || !finite(a.sample_rate) || !finite(a.frames) || !finite(a.duration_ms) || a.duration_ms < 0) {
    throw `${what} answered an incomplete region`;
  }
  const record: LoadedRegion & { audio_base64?: string } = {
    success: true, name: name.slice(0, 200), sample_rate: a.sample_rate, frames: a.frames, duration_ms: a.duration_ms,
    waveform: waveform(a.waveform),
  };
  for (const key of ['artist', 'category', 'region', 'source_file', 'cache_uri', 'url', 'audio_base64'] as const) {
    const value = str(a[key]);
    if (value !== undefined) record[key] = value;
  }
  if (a.sample_id === null || (typeof a.sample_id === 'number' && Number.isInteger(a.sample_id))) record.sample_id = a.sample_id;
  return record;
}

export interface TrayClone { nativeCacheId: number; sampleRate: number; frames: number; durationMs: number; waveform: number[] }

export function readTrayClone(answer: unknown): TrayClone {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  if (!isEngineId(a.nativeCacheId) || !finite(a.sampleRate) || !finite(a.frames) || !finite(a.durationMs)) {
    throw 'The tray sample clone answered an incomplete sample';
  }
  return { nativeCacheId: a.nativeCacheId, sampleRate: a.sampleRate, frames: a.frames, durationMs: a.durationMs, waveform: waveform(a.waveform) };
}

export function readServerCache(answer: unknown): { nativeCacheId: number; cacheUri: string } {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const uri = str(a.cacheUri);
  if (!isEngineId(a.nativeCacheId) || !uri || !uri.startsWith(CACHE_REFERENCE_PREFIX)) {
    throw 'The server audio cache answered no sample';
  }
  return { nativeCacheId: a.nativeCacheId, cacheUri: uri };
}
