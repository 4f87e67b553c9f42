import { describe, expect, it } from 'vitest';
import { fakeChannel } from '../testing/fakeChannel';
import { restoreTraySamples } from './trayAssets';

describe('tray restore', () => {
  it('takes paths and engine ids only from the restore, never from the document', async () => {
    const fake = fakeChannel({
      workspace_restore_asset: (a: Record<string, unknown>) => ({
        assetId: a.assetId, nativePath: `/restored/${a.assetId}`, nativeCacheId: null,
      }),
    });
    const cached: number[] = [];
    const [withAsset, withoutAsset] = await restoreTraySamples(
      fake.channel,
      [
        {
          sample: { id: 1, name: 'KICK', native_path: '/old/kick.wav', native_cache_id: 77,
                    stems: { body: { nativePath: '/old/body.wav', pendingFile: '/old/p.wav' } } },
          assetId: 'a1', assetName: 'KICK', stemAssets: {},
        },
        { sample: { id: 2, name: 'SNARE', native_cache_id: 78 }, stemAssets: {} },
      ],
      (id) => cached.push(id),
    );
    expect(withAsset.native_path).toBe('/restored/a1');
    expect(withAsset.native_cache_id).toBeUndefined();
    expect(withAsset.stems?.body).toEqual({});
    expect(withoutAsset.native_cache_id).toBeUndefined();
    expect(cached).toEqual([]);
  });
});
