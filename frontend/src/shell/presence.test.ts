import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../testing/fakeChannel';
import { anyConnected, PRESENCE_POLL_MS, sameFarsteadList, startPresencePoll } from './presence';
import type { FarsteadInfo } from '../state/shellState';

const instance = (over: Partial<FarsteadInfo> = {}): FarsteadInfo => ({
  farsteadId: 'f1', persistentId: 'p1', sampleName: '', slot: 1, displayName: 'FARSTEAD 1', connected: true,
  lastSeenMsAgo: 10, ownerId: null, ...over,
});

describe('plug-in presence poll', () => {
  afterEach(() => vi.useRealTimers());

  it('calls at once and every 250 ms, never with two calls in flight', async () => {
    vi.useFakeTimers();
    let answer: (list: FarsteadInfo[]) => void = () => {};
    const fake = fakeChannel({ list_farsteads: () => new Promise((r) => { answer = r; }) });
    let list: FarsteadInfo[] = [];
    const publish = vi.fn((next: FarsteadInfo[]) => { list = next; });
    const stop = startPresencePoll({ channel: fake.channel, current: () => list, publish });
    expect(fake.names()).toEqual(['list_farsteads']);
    await vi.advanceTimersByTimeAsync(PRESENCE_POLL_MS * 3);
    expect(fake.names()).toHaveLength(1);
    answer([instance()]);
    await vi.advanceTimersByTimeAsync(0);
    expect(publish).toHaveBeenCalledTimes(1);
    expect(anyConnected(list)).toBe(true);
    await vi.advanceTimersByTimeAsync(PRESENCE_POLL_MS);
    expect(fake.names()).toHaveLength(2);
    answer([instance({ lastSeenMsAgo: 99 })]);
    await vi.advanceTimersByTimeAsync(0);
    expect(publish).toHaveBeenCalledTimes(1);
    stop();
    await vi.advanceTimersByTimeAsync(PRESENCE_POLL_MS * 4);
    expect(fake.names()).toHaveLength(2);
  });

  it('keeps the old list unless an instance changed a field that matters', () => {
    const old = [instance(), instance({ farsteadId: 'f2', slot: 2 })];
    expect(sameFarsteadList(old, [old[1], { ...old[0], lastSeenMsAgo: 400 }])).toBe(true);
    expect(sameFarsteadList(old, [old[0]])).toBe(false);
    expect(sameFarsteadList(old, [old[0], { ...old[1], ownerId: 'sample-tray:4' }])).toBe(false);
    expect(sameFarsteadList(old, [old[0], { ...old[1], connected: false }])).toBe(false);
    expect(anyConnected([instance({ connected: false })])).toBe(false);
  });
});
