import { describe, expect, it } from 'vitest';
import { SampleIdRegistry } from '../native/sampleIds';
import { fakeChannel } from '../testing/fakeChannel';
import { TRAY_HOLDER, type TraySample } from './traySample';
import { lastTrayPage, TrayStore } from './trayStore';

function tray(script: Parameters<typeof fakeChannel>[0] = {}, now = () => 1000) {
  const fake = fakeChannel(script);
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => {
    unloaded.push(id);
  });
  const logs: string[] = [];
  const store = new TrayStore({ channel: fake.channel, sampleIds, log: (m) => logs.push(m), now });
  return { store, fake, unloaded, sampleIds, logs };
}

const entry = (id: number, cacheId?: number, extra: Partial<TraySample> = {}): TraySample => ({
  id, name: `TSSRN_${id}.wav`, native_path: `/tmp/${id}.wav`, native_cache_id: cacheId, ...extra,
});

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('tray store', () => {
  it('cuts to 20 on the 21st entry and unloads only audio no other entry holds', async () => {
    const { store, unloaded } = tray();
    // The oldest two share engine sample 100; the rest have their own.
    store.prepend(entry(1, 100));
    store.prepend(entry(2, 100));
    for (let i = 3; i <= 20; i += 1) store.prepend(entry(i, 100 + i));
    store.setPage(3);
    store.prepend(entry(21, 121));
    await settle();
    expect(store.count()).toBe(20);
    expect(store.lookup(1)).toBeUndefined();
    expect(store.list()[0].id).toBe(21);
    expect(store.page()).toBe(0);
    expect(unloaded).toEqual([]);
    store.prepend(entry(22, 122));
    await settle();
    expect(store.lookup(2)).toBeUndefined();
    expect(unloaded).toEqual([100]);
  });

  it('logs an unload the engine refuses when the tray lets its audio go', async () => {
    const logs: Array<[string, string]> = [];
    const sampleIds = new SampleIdRegistry(async () => { throw 'Unknown cached sample'; });
    const store = new TrayStore({ channel: fakeChannel({}).channel, sampleIds, log: (m, d) => logs.push([m, d]), now: () => 1000 });
    store.prepend(entry(1, 7));
    store.remove(1);
    await settle();
    expect(logs).toEqual([['Could not release tray audio cache:', 'Unknown cached sample']]);
    expect(sampleIds.holderCount(7)).toBe(0);
  });

  it('keeps audio a panel still holds when the tray lets it go', async () => {
    const { store, unloaded, sampleIds } = tray();
    sampleIds.hold(7, 'rack');
    store.prepend(entry(1, 7));
    store.remove(1);
    await settle();
    expect(unloaded).toEqual([]);
    await sampleIds.release(7, 'rack');
    expect(unloaded).toEqual([7]);
  });

  it('never cuts, holds or caches the rack card working copies with negative ids', async () => {
    const { store, unloaded, sampleIds, fake } = tray();
    for (let i = 1; i <= 20; i += 1) store.prepend(entry(i));
    store.setPage(2);
    store.prepend(entry(-5, 50));
    expect(store.count()).toBe(21);
    expect(store.page()).toBe(2);
    expect(sampleIds.holderCount(50)).toBe(0);
    store.prepend(entry(30));
    expect(store.lookup(-5)).toBeDefined();
    expect(store.list().filter((s) => s.id >= 0)).toHaveLength(20);
    store.prepend({ id: -6, name: 'region.wav', native_path: '/r.wav' });
    expect(await store.ensureCached(-6)).toBeNull();
    expect(fake.names()).not.toContain('cache_audio_file');
    store.remove(-5);
    await settle();
    expect(unloaded).toEqual([]);
  });

  it('moves the hold when an update changes the engine sample', async () => {
    const { store, unloaded, sampleIds } = tray();
    store.prepend(entry(1, 4));
    store.update(1, { native_cache_id: 9, name: 'TSSRN_new.wav' });
    await settle();
    expect(unloaded).toEqual([4]);
    expect(sampleIds.holderCount(9)).toBe(1);
    expect(store.lookup(1)?.name).toBe('TSSRN_new.wav');
    expect(store.update(99, { name: 'x' })).toBeUndefined();
  });

  it('adopts the holds a workspace restore took and lets the old entries go', async () => {
    const { store, unloaded, sampleIds } = tray();
    store.prepend(entry(1, 3));
    sampleIds.hold(8, TRAY_HOLDER);
    store.replace([entry(5, 8)], 2);
    await settle();
    expect(unloaded).toEqual([3]);
    expect(sampleIds.holderCount(8)).toBe(1);
    expect(store.page()).toBe(2);
    store.remove(5);
    await settle();
    expect(unloaded).toEqual([3, 8]);
  });

  it('caches on demand once for overlapping requests and records the id', async () => {
    const { store, fake, sampleIds } = tray({ cache_audio_file: 42 });
    store.prepend(entry(1));
    const [a, b] = await Promise.all([store.ensureCached(1), store.ensureCached(1)]);
    expect([a, b]).toEqual([42, 42]);
    expect(fake.names().filter((n) => n === 'cache_audio_file')).toHaveLength(1);
    expect(fake.names()[0]).toBe('init_audio_engine');
    expect(store.lookup(1)?.native_cache_id).toBe(42);
    expect(sampleIds.holderCount(42)).toBe(1);
    expect(await store.ensureCached(1)).toBe(42);
  });

  it('lets a cached sample go when its entry went while the engine worked', async () => {
    const { store, fake, unloaded } = tray();
    fake.answer('cache_audio_file', () => new Promise((r) => setTimeout(() => r(12), 5)));
    store.prepend(entry(1));
    const pending = store.ensureCached(1);
    store.remove(1);
    expect(await pending).toBeNull();
    await settle();
    expect(unloaded).toEqual([12]);
  });

  it('logs and answers nothing when the engine cannot cache the file', async () => {
    const { store, fake, logs } = tray();
    fake.fail('cache_audio_file', 'Unsupported audio format');
    store.prepend(entry(1));
    expect(await store.ensureCached(1)).toBeNull();
    expect(logs).toEqual(['Could not prepare instant tray playback:']);
    store.prepend({ id: 2, name: 'web.wav', url: 'https://example.test/a.wav' });
    expect(await store.ensureCached(2)).toBeNull();
  });

  it('hands out ids that no entry has and never repeat', () => {
    let clock = 5000;
    const { store } = tray({}, () => clock);
    store.prepend(entry(5000));
    const ids = [store.nextTrayId(), store.nextTrayId()];
    clock = 4000;
    ids.push(store.nextTrayId());
    expect(ids).toEqual([5001, 5002, 5003]);
  });

  it('tells subscribers of every change until they unsubscribe', () => {
    const { store } = tray();
    const seen: number[] = [];
    const stop = store.subscribe((list) => seen.push(list.length));
    store.prepend(entry(1));
    store.prepend([entry(2), entry(3)]);
    expect(store.list().map((s) => s.id)).toEqual([2, 3, 1]);
    store.remove(3);
    stop();
    store.remove(1);
    expect(seen).toEqual([1, 3, 2]);
  });

  it.each([
    [0, 0], [1, 0], [4, 0], [5, 1], [8, 1], [20, 4],
  ])('%i entries have last page %i', (count, last) => {
    expect(lastTrayPage(count)).toBe(last);
  });
});
