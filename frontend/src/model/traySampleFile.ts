// A file on disk for a tray entry, for commands that need a path: its own
// file, or the engine's copy written out. A library reference is cached into
// the engine first (the entry takes the new id).
import type { CommandChannel } from '../native/commandChannel';
import { CACHE_REFERENCE_PREFIX, type TraySample } from './traySample';
import { isEngineId } from '../native/sampleIds';


export async function traySampleFile(
  channel: CommandChannel,
  sample: TraySample,
  ensureCached: (trayId: number) => Promise<number | null>,
  uncachedError = 'The library sample could not be prepared',
): Promise<string | null> {
  const source = sample.native_path ?? '';
  if (source && !source.startsWith(CACHE_REFERENCE_PREFIX)) return source;
  let engineId = sample.native_cache_id;
  if (!isEngineId(engineId) && source.startsWith(CACHE_REFERENCE_PREFIX)) {
    engineId = await ensureCached(sample.id);
    if (!isEngineId(engineId)) throw uncachedError;
  }
  if (!isEngineId(engineId)) return null;
  const path = await channel<string>('export_cached_audio', { sampleId: engineId });
  return typeof path === 'string' && path !== '' ? path : null;
}
