import { reportPageHolds } from './pageHolds';
import { describe, expect, it } from 'vitest';
import { SampleIdRegistry } from './sampleIds';

function registry() {
  const unloaded: number[] = [];
  const ids = new SampleIdRegistry(async (id) => {
    unloaded.push(id);
  });
  return { ids, unloaded };
}

describe('sample id registry', () => {
  it('unloads an id only when its last holder lets it go', async () => {
    const { ids, unloaded } = registry();
    ids.hold(7, 'tray');
    ids.hold(7, 'rack');
    expect(await ids.release(7, 'tray')).toBe(false);
    expect(unloaded).toEqual([]);
    expect(await ids.release(7, 'rack')).toBe(true);
    expect(unloaded).toEqual([7]);
  });

  it('counts the same id cached twice by one holder as two holds', async () => {
    const { ids, unloaded } = registry();
    ids.hold(3, 'tray');
    ids.hold(3, 'tray');
    await ids.release(3, 'tray');
    expect(unloaded).toEqual([]);
    await ids.release(3, 'tray');
    expect(unloaded).toEqual([3]);
  });

  it('hands a sample over between panels without unloading it', async () => {
    const { ids, unloaded } = registry();
    ids.hold(5, 'forge');
    ids.handOver(5, 'forge', 'tray');
    await Promise.resolve();
    expect(unloaded).toEqual([]);
    expect(ids.holderCount(5)).toBe(1);
  });

  it('ignores releases by strangers, unknown ids and ids below 1', async () => {
    const { ids, unloaded } = registry();
    ids.hold(0, 'tray');
    ids.hold(9, 'tray');
    expect(await ids.release(9, 'rack')).toBe(false);
    expect(await ids.release(0, 'tray')).toBe(false);
    expect(await ids.release(42, 'tray')).toBe(false);
    expect(unloaded).toEqual([]);
  });

  it('releases every hold of one holder', async () => {
    const { ids, unloaded } = registry();
    ids.hold(1, 'tray');
    ids.hold(1, 'tray');
    ids.hold(2, 'tray');
    ids.hold(2, 'rack');
    await ids.releaseAll('tray');
    expect(unloaded).toEqual([1]);
    expect(ids.holderCount(2)).toBe(1);
  });

  it('tells the desktop the held ids once per burst, before a command that must see them, and only on a change', async () => {
    const { ids } = registry();
    const sent: number[][] = [];
    const queued: Array<() => void> = [];
    const report = reportPageHolds(ids, (held) => sent.push(held), (callback) => queued.push(callback));
    ids.hold(4, 'tray');
    ids.hold(2, 'rack');
    ids.hold(4, 'rack');
    expect(queued).toHaveLength(1);
    queued.shift()!();
    expect(sent).toEqual([[2, 4]]);
    ids.hold(2, 'tray');  // a second holder changes nothing the desktop keeps
    expect(queued).toHaveLength(0);
    await ids.release(2, 'rack');
    await ids.release(2, 'tray');
    report.flush();
    expect(sent).toEqual([[2, 4], [4]]);
    queued.shift()!();  // the burst's own send finds nothing new
    expect(sent).toHaveLength(2);
  });
});
