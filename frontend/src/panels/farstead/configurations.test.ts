import { describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../../testing/fakeChannel';
import type { FarsteadInfo } from '../../state/shellState';
import { PROCESSING_OWNER } from '../../model/traySample';
import {
  adoptingConfiguration, readSavedConfigurations, routeFromOwner, slotFor, type FarsteadConfiguration,
} from './configurationRecords';
import { FarsteadConfigurations, RESTORE_ERROR } from './configurations';
import { dragChange, envelopePoints, timeFromUnits, timeUnits, SEGMENT_UNITS, START_X } from './envelopeGeometry';
import { DEFAULT_MODES, normaliseModes, shownModes } from './modes';

const instance = (farsteadId: string, extra: Partial<FarsteadInfo> = {}): FarsteadInfo => ({
  farsteadId, persistentId: `p-${farsteadId}`, sampleName: '', slot: 1, displayName: `FARSTEAD ${farsteadId}`, connected: true,
  lastSeenMsAgo: 0, ownerId: null, ...extra,
});
const config = (id: string, extra: Partial<FarsteadConfiguration> = {}): FarsteadConfiguration => ({
  id, persistentId: null, farsteadId: null, slot: 1, sampleName: null, modes: { ...DEFAULT_MODES }, route: null, ...extra,
});
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function kit(list: FarsteadInfo[], script: Record<string, unknown> = {}) {
  const fake = fakeChannel({ list_farsteads: () => list, get_farstead_state: () => ({ persistentId: null, sampleName: 'Hat.wav' }), ...script });
  const statuses: string[] = [];
  const shown = { trayId: null as number | null };
  const ports = {
    trayExists: vi.fn((id: number) => id === 7),
    routeTray: vi.fn(async () => true),
    rondelay: () => null,
    cardShows: (id: number) => shown.trayId === id,
    openCard: vi.fn((id: number) => { shown.trayId = id; }),
    startLive: vi.fn(async () => true),
    liveInstance: vi.fn((): string | null => null),
  };
  const c = new FarsteadConfigurations({
    channel: fake.channel, instances: () => list, processingSampleOf: () => undefined, restore: ports,
    workspaceBusy: () => false, setStatus: (s) => statuses.push(s), log: () => {},
  });
  return { fake, c, statuses, ports, shown };
}

describe('configuration records', () => {
  it.each([
    { instanceSlot: 2, used: [1], slot: 2 },
    { instanceSlot: 1, used: [1, 3], slot: 4 },
    { instanceSlot: 3, used: [], slot: 3 },
    { instanceSlot: 0, used: [], slot: 1 },
    { instanceSlot: 2, used: [2, 2], slot: 3 },
  ])('an instance on slot $instanceSlot with slots $used in use gets slot $slot', ({ instanceSlot, used, slot }) => {
    expect(slotFor(instanceSlot, used.map((s, i) => config(`c${i}`, { slot: s })))).toBe(slot);
  });

  it.each([
    { owner: 'sample-tray:4', processing: undefined, previous: null, route: { kind: 'tray', sampleId: 4 } },
    { owner: 'sample-tray:x', processing: undefined, previous: null, route: null },
    { owner: 'sample-tray:', processing: undefined, previous: null, route: null },
    { owner: 'rondelay-main-preview', processing: undefined, previous: null, route: { kind: 'rondelay' } },
    { owner: PROCESSING_OWNER, processing: 9, previous: null, route: { kind: 'processing', sampleId: 9 } },
    { owner: PROCESSING_OWNER, processing: undefined, previous: { kind: 'processing', sampleId: 3 }, route: { kind: 'processing', sampleId: 3 } },
    { owner: 'someone-else', processing: undefined, previous: null, route: null },
    { owner: null, processing: undefined, previous: null, route: null },
  ] as const)('owner $owner reads as route $route', ({ owner, processing, previous, route }) => {
    expect(routeFromOwner(owner, processing, previous)).toEqual(route);
  });

  it('adopts only when one unlinked configuration and one listed instance share the persistent id', () => {
    const list = [instance('f1', { persistentId: 'P' })];
    expect(adoptingConfiguration('P', [config('a', { persistentId: 'P' })], list)?.id).toBe('a');
    expect(adoptingConfiguration('P', [config('a', { persistentId: 'P' }), config('b', { persistentId: 'P' })], list)).toBeNull();
    expect(adoptingConfiguration('P', [config('a', { persistentId: 'P' })], [...list, instance('f2', { persistentId: 'P' })])).toBeNull();
    expect(adoptingConfiguration('P', [config('a', { persistentId: 'P', farsteadId: 'f0' })], list)).toBeNull();
    expect(adoptingConfiguration(null, [config('a')], list)).toBeNull();
  });

  it('reads saved entries: links only to listed instances, slot 1 when invalid, names and modes cleaned', () => {
    const read = readSavedConfigurations([
      { id: 'a', farsteadId: 'f1', slot: 2, sampleName: ' Kick\u0000.wav ', modes: { attackMs: 99999, polyphonic: 'no' }, route: { kind: 'tray', sampleId: 7 } },
      { id: 'b', farsteadId: 'gone', slot: -3, sampleName: '   ', route: { kind: 'bogus' } },
      { id: 4 }, null, { id: 'a' },
    ], [instance('f1')]);
    expect(read).toEqual([
      config('a', { farsteadId: 'f1', slot: 2, sampleName: 'Kick.wav', modes: { ...DEFAULT_MODES, attackMs: 5000 }, route: { kind: 'tray', sampleId: 7 } }),
      config('b'),
    ]);
  });

  it('shows CPU friendly as MONO and a locked 3 ms release only for RETRIG, leaving the stored modes alone', () => {
    const m = normaliseModes({ preserveDuration: true, cpuFriendlyMode: true, releaseMs: 500 });
    expect(shownModes(m)).toEqual({ cpuFriendly: true, polyphonic: false, releaseLocked: true, releaseMs: 3 });
    expect(shownModes({ ...m, legato: true })).toMatchObject({ releaseLocked: false, releaseMs: 500 });
    expect(shownModes({ ...m, preserveDuration: false })).toMatchObject({ cpuFriendly: false, polyphonic: true });
    expect(m.releaseMs).toBe(500);
  });

  it('places the envelope handles on the log scale and drags them back to the same times', () => {
    const e = { attackMs: 100, decayMs: 2000, sustain: 0.5, releaseMs: 700 };
    const p = envelopePoints(e);
    expect(p.attack.x).toBeCloseTo(START_X + SEGMENT_UNITS * Math.log(101) / Math.log(5001));
    expect(p.decay.y).toBe(96);
    expect(timeUnits(5000, 5000)).toBeCloseTo(SEGMENT_UNITS);
    expect(timeFromUnits(SEGMENT_UNITS * 2, 10000)).toBe(10000);
    expect(timeFromUnits(-5, 10000)).toBe(0);
    expect(dragChange('attack', p.attack.x, 0, e)).toEqual({ attackMs: 100 });
    expect(dragChange('decay', p.decay.x, 24, e)).toEqual({ decayMs: 2000, sustain: 1 });
    expect(dragChange('release', p.release.x, 0, e)).toEqual({ releaseMs: 700 });
  });
});

describe('configurations', () => {
  it('discovery makes one configuration per new instance from its answer, the first selected', async () => {
    const list = [instance('f1', { slot: 1, ownerId: 'sample-tray:7' }), instance('f2', { slot: 2 })];
    const k = kit(list, { get_farstead_state: (a: { farsteadId: string }) => ({ persistentId: `P${a.farsteadId}`, sampleName: 'Hat\u0007.wav', attackMs: 40 }) });
    await k.c.discover();
    expect(k.c.state.configurations).toEqual([
      config('f1', { persistentId: 'Pf1', farsteadId: 'f1', slot: 1, sampleName: 'Hat.wav', modes: { ...DEFAULT_MODES, attackMs: 40 }, route: { kind: 'tray', sampleId: 7 } }),
      config('f2', { persistentId: 'Pf2', farsteadId: 'f2', slot: 2, sampleName: 'Hat.wav', modes: { ...DEFAULT_MODES, attackMs: 40 } }),
    ]);
    expect(k.c.state.selectedId).toBe('f1');
    await k.c.discover();
    expect(k.fake.argsOf('get_farstead_state')).toHaveLength(2);
    list.splice(0, 1);
    await k.c.discover(list);
    expect(k.c.state.configurations[0].farsteadId).toBeNull();
  });

  it('two unlinked configurations with the same persistent id never adopt a returning instance', async () => {
    const list = [instance('f3', { persistentId: 'P', slot: 1 })];
    const k = kit(list, { get_farstead_state: { persistentId: 'P' } });
    k.c.restoreSaved([{ id: 'a', persistentId: 'P', slot: 1 }, { id: 'b', persistentId: 'P', slot: 2 }], null);
    await k.c.discover();
    expect(k.c.state.configurations.map((c) => [c.id, c.farsteadId, c.slot])).toEqual([['a', null, 1], ['b', null, 2], ['f3', 'f3', 3]]);
  });

  it('a returning instance relinks its configuration and keeps the modes of a pending restore', async () => {
    const list = [instance('f3', { persistentId: 'P' })];
    const k = kit(list, { get_farstead_state: { persistentId: 'P', attackMs: 900 } });
    k.c.restoreSaved([{ id: 'a', persistentId: 'P', slot: 1, modes: { attackMs: 5 } }], 'a');
    await k.c.discover();
    await k.c.runRestores();
    expect(k.c.state.configurations).toHaveLength(1);
    expect(k.c.state.configurations[0]).toMatchObject({ id: 'a', farsteadId: 'f3', modes: { attackMs: 5 } });
    expect(k.fake.argsOf('set_farstead_pitch_mode')).toEqual([{ farsteadId: 'f3', ...DEFAULT_MODES, attackMs: 5 }]);
    expect(k.c.state.pending).toEqual({});
  });

  it('changing ATTACK five times quickly sends at most two pitch-mode commands, the last with the latest value', async () => {
    let release: () => void = () => {};
    const k = kit([instance('f1')]);
    await k.c.discover();
    k.fake.answer('set_farstead_pitch_mode', () => new Promise<void>((resolve) => { release = resolve; }));
    for (const attackMs of [10, 20, 30, 40, 50]) k.c.setModes('f1', { attackMs });
    await flush();
    release();
    await flush();
    release();
    await flush();
    expect(k.fake.argsOf('set_farstead_pitch_mode').map((a) => a.attackMs)).toEqual([10, 50]);
  });

  it('a failed mode send marks the configuration for a retry from MODES', async () => {
    const k = kit([instance('f1')], { set_farstead_pitch_mode: () => { throw 'offline'; } });
    await k.c.discover();
    k.c.setModes('f1', { portamentoMs: 200 });
    await flush();
    expect(k.statuses.at(-1)).toBe('FARSTEAD SETTINGS ERROR — RETRY IN MODES');
    expect(k.c.state.failed).toEqual(['f1']);
    expect(k.c.state.pending.f1).toEqual({ modes: true, route: null });
  });

  it('RELINK deletes a bare configuration on that instance and restores the chosen one', async () => {
    const list = [instance('f1', { persistentId: 'NEW', sampleName: 'Bass.wav' })];
    const k = kit(list);
    await k.c.discover();
    k.c.restoreSaved([{ id: 'old', slot: 2, route: null }, { id: 'f1', farsteadId: 'f1', slot: 1 }], 'old');
    k.c.store.set((s) => ({ pending: { old: s.pending.old } }));
    k.c.relink('old', 'f1');
    expect(k.c.state.configurations).toEqual([
      config('old', { farsteadId: 'f1', persistentId: 'NEW', slot: 2, sampleName: 'Bass.wav' }),
    ]);
    await k.c.runRestores();
    expect(k.fake.argsOf('set_farstead_pitch_mode')).toHaveLength(1);
  });

  it('a processing route opens the card on its sample before DAW LIVE starts', async () => {
    const list = [instance('f1', { ownerId: PROCESSING_OWNER })];
    const k = kit(list);
    k.c.restoreSaved([{ id: 'a', farsteadId: 'f1', slot: 1, route: { kind: 'processing', sampleId: 7 } }], null);
    await k.c.runRestores();
    expect(k.ports.openCard).toHaveBeenCalledWith(7);
    expect(k.ports.startLive).not.toHaveBeenCalled();
    k.ports.liveInstance.mockReturnValue('f1');
    await k.c.runRestores();
    expect(k.ports.startLive).toHaveBeenCalledWith('f1');
    expect(k.c.state.pending).toEqual({});
  });

  it.each([
    { route: { kind: 'tray', sampleId: 8 }, error: 'Saved FARSTEAD sample is unavailable' },
    { route: { kind: 'tray', sampleId: 7 }, error: 'Saved tray route could not be restored' },
    { route: { kind: 'rondelay' }, error: 'RONDELAY is not ready' },
    { route: { kind: 'processing', sampleId: 8 }, error: 'Saved Processing sample is unavailable' },
  ])('a restore of $route that fails marks the configuration failed', async ({ route }) => {
    const k = kit([instance('f1')]);
    k.c.restoreSaved([{ id: 'a', farsteadId: 'f1', slot: 1, route }], null);
    await k.c.runRestores();
    expect(k.c.state.failed).toEqual(['a']);
    expect(k.statuses.at(-1)).toBe(RESTORE_ERROR);
    await k.c.runRestores();
    expect(k.fake.argsOf('set_farstead_pitch_mode')).toHaveLength(1);
  });

  it('a workspace load voids a running restore pass', async () => {
    let release: () => void = () => {};
    const k = kit([instance('f1')], { set_farstead_pitch_mode: () => new Promise<void>((resolve) => { release = resolve; }) });
    k.c.restoreSaved([{ id: 'a', farsteadId: 'f1', slot: 1, route: { kind: 'tray', sampleId: 7 } }], null);
    const pass = k.c.runRestores();
    await flush();
    const quiet = k.c.quiet();
    release();
    await Promise.all([pass, quiet]);
    expect(k.ports.routeTray).not.toHaveBeenCalled();
  });
});
