import { describe, expect, it } from 'vitest';
import type { TraySample } from '../model/traySample';
import {
  keepRecoverySnapshot, RECOVERED_FRAGMENT, RECOVERED_STATUS, RECOVERY_KEY, restoreAfterCrash, type RecoverySnapshot,
} from './pageRecovery';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

const kick = { id: 11, name: 'KICK', native_path: '/tmp/tessarine-0/kick.wav', native_cache_id: 7 } as TraySample;
const snare = { id: 12, name: 'SNARE', native_path: '/tmp/tessarine-0/snare.wav' } as TraySample;
const snapshot: RecoverySnapshot = {
  samples: [kick, snare], trayPage: 1, workspace: { id: 'w1', name: 'NIGHT' }, activeModule: 'dravel', bpm: 140,
  previewVolume: 0.5,
};

function restore(hash: string, stored: string | null) {
  const storage = memoryStorage(stored === null ? {} : { [RECOVERY_KEY]: stored });
  const seen: Record<string, unknown[]> = {};
  const note = (name: string) => (...args: unknown[]) => { (seen[name] ??= []).push(args.length === 1 ? args[0] : args); };
  const restored = restoreAfterCrash({
    location: { hash, pathname: '/index.html' },
    replaceUrl: note('url'),
    storage,
    hold: note('hold'),
    releaseLost: note('releaseLost'),
    replaceTray: note('tray'),
    setWorkspace: note('workspace'),
    chooseModule: note('module'),
    setBpm: note('bpm'),
    setPreviewVolume: note('volume'),
    setStatus: note('status'),
  });
  return { restored, seen, storage };
}

describe('page recovery after the web process ended', () => {
  it('brings back the tray with its engine holds, the workspace and the shell values, and says so', () => {
    const { restored, seen } = restore(RECOVERED_FRAGMENT, JSON.stringify(snapshot));
    expect(restored).toBe(true);
    expect(seen.url).toEqual(['/index.html']);
    expect(seen.hold).toEqual([[7, 'sample-tray']]);
    expect(seen.tray).toEqual([[[kick, snare], 1]]);
    // Only once the tray holds its ids again does the desktop let go of the rest.
    expect(seen.releaseLost).toHaveLength(1);
    expect(seen.workspace).toEqual([['w1', 'NIGHT']]);
    expect(seen.module).toEqual(['dravel']);
    expect(seen.bpm).toEqual([140]);
    expect(seen.volume).toEqual([0.5]);
    expect(seen.status).toEqual([RECOVERED_STATUS]);
  });

  it.each([
    ['a start of its own drops what an earlier page kept', '', JSON.stringify(snapshot), false],
    ['a RELOAD APP (no fragment) drops it too', '#other', JSON.stringify(snapshot), false],
    ['a recovery with nothing kept only says so', RECOVERED_FRAGMENT, null, true],
    ['a recovery with a broken record only says so', RECOVERED_FRAGMENT, '{"samples": 5, "bpm": "fast"', true],
  ])('%s', (_, hash, stored, recovered) => {
    const { restored, seen, storage } = restore(hash, stored);
    expect(restored).toBe(recovered);
    expect(seen.tray).toBeUndefined();
    expect(seen.hold).toBeUndefined();
    expect(seen.status).toEqual(recovered ? [RECOVERED_STATUS] : undefined);
    expect(seen.releaseLost?.length).toBe(recovered ? 1 : undefined);
    if (!recovered) expect(storage.items.has(RECOVERY_KEY)).toBe(false);
  });

  it('keeps values of the wrong kind out and entries without an id or name', () => {
    const odd = { ...snapshot, samples: [kick, { name: 'NO ID' }, null], activeModule: 'elsewhere', previewVolume: 4 };
    const { seen } = restore(RECOVERED_FRAGMENT, JSON.stringify(odd));
    expect(seen.tray).toEqual([[[kick], 1]]);
    expect(seen.module).toBeUndefined();
    expect(seen.volume).toBeUndefined();
  });

  it('writes the snapshot at each change as it is made, and only when it changed', () => {
    const storage = memoryStorage();
    let listener = () => {};
    let current = snapshot;
    let writes = 0;
    keepRecoverySnapshot({
      storage: { ...storage, setItem: (k, v) => { writes += 1; storage.setItem(k, v); } },
      snapshot: () => current,
      subscribe: (l) => { listener = l; return () => {}; },
    });
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!)).toEqual(snapshot);
    listener();
    expect(writes).toBe(1);
    // A delete is kept before anything else happens: a crash right after it
    // never brings the entry back.
    current = { ...snapshot, samples: [snare] };
    listener();
    expect(writes).toBe(2);
    expect(JSON.parse(storage.getItem(RECOVERY_KEY)!).samples).toEqual([snare]);
  });
});
