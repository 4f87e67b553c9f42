// Tray audio into the workspace store and back.
import { errorText } from '../native/invoke';
import type { CommandChannel } from '../native/commandChannel';
import { CACHE_REFERENCE_PREFIX, type TraySample } from '../model/traySample';
import { storableTraySample, type StemAssets, type StoredTrayEntry } from './document';

interface WorkspaceAsset { assetId: string; originalName?: string }
interface WorkspaceRestoredAsset { nativeCacheId: number | null; assetId: string; nativePath: string }

async function storeAudio(channel: CommandChannel, path: string, originalName: string): Promise<string> {
  const asset = path.startsWith(CACHE_REFERENCE_PREFIX)
    ? await channel<WorkspaceAsset>('workspace_promote_cached_asset', { cacheUri: path, originalName })
    : await channel<WorkspaceAsset>('workspace_import_local_asset', { inputPath: path, originalName });
  return asset.assetId;
}

// One sample after another in tray order; a failed main store fails the
// save, a failed layer store only loses that layer file.
export async function storeTraySamples(channel: CommandChannel, samples: TraySample[]): Promise<StoredTrayEntry[]> {
  const entries: StoredTrayEntry[] = [];
  for (const sample of samples) {
    const entry: StoredTrayEntry = { sample: storableTraySample(sample), stemAssets: {} };
    if (sample.native_path) {
      entry.assetId = await storeAudio(channel, sample.native_path, sample.name);
      entry.assetName = sample.name;
    }
    for (const [layer, stem] of Object.entries(sample.stems ?? {})) {
      const stored: StemAssets = {};
      if (stem.nativePath) {
        const name = stem.source_name || `${sample.name}_${layer}.wav`;
        try {
          stored.nativePathAssetId = await storeAudio(channel, stem.nativePath, name);
          stored.nativePathName = name;
        } catch (error) {
          console.warn(`[WORKSPACE] Could not persist stem native path for ${layer}:`, errorText(error));
        }
      }
      if (stem.pendingFile) {
        const name = `${sample.name}_${layer}_pending.wav`;
        try {
          stored.pendingFileAssetId = await storeAudio(channel, stem.pendingFile, name);
          stored.pendingFileName = name;
        } catch {
          // A pending replacement is optional material.
        }
      }
      if (stored.nativePathAssetId || stored.pendingFileAssetId) entry.stemAssets[layer] = stored;
    }
    entries.push(entry);
  }
  return entries;
}

// Restores one sample after another; each engine sample made is reported
// through `onCached` at once, so a later failure can still let it go.
export async function restoreTraySamples(
  channel: CommandChannel,
  entries: StoredTrayEntry[],
  onCached: (sampleId: number) => void,
): Promise<TraySample[]> {
  const restored: TraySample[] = [];
  for (const entry of entries) {
    // Paths and engine ids come only from this restore, never from the document.
    const sample: TraySample = storableTraySample(entry.sample);
    if (entry.assetId) {
      const answer = await channel<WorkspaceRestoredAsset>('workspace_restore_asset', {
        assetId: entry.assetId, originalName: entry.assetName ?? sample.name, cacheInEngine: true,
      });
      sample.native_path = answer.nativePath;
      sample.url = answer.nativePath;
      if (typeof answer.nativeCacheId === 'number') {
        sample.native_cache_id = answer.nativeCacheId;
        onCached(answer.nativeCacheId);
      }
    }
    for (const [layer, stored] of Object.entries(entry.stemAssets)) {
      const stem = sample.stems?.[layer];
      if (!stem) continue;
      const restoreFile = async (assetId: string | undefined, storedName: string | undefined) => {
        if (!assetId) return undefined;
        const originalName = storedName || stem.source_name || `${layer}.wav`;
        try {
          const answer = await channel<WorkspaceRestoredAsset>('workspace_restore_asset', {
            assetId, originalName, cacheInEngine: false,
          });
          return answer.nativePath;
        } catch (error) {
          console.warn(`[WORKSPACE] Could not restore stem file for ${layer}:`, errorText(error));
          return undefined;
        }
      };
      const nativePath = await restoreFile(stored.nativePathAssetId, stored.nativePathName);
      if (nativePath) stem.nativePath = nativePath;
      const pendingFile = await restoreFile(stored.pendingFileAssetId, stored.pendingFileName);
      if (pendingFile) stem.pendingFile = pendingFile;
    }
    restored.push(sample);
  }
  return restored;
}
