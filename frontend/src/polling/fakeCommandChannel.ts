import { afterEach, beforeEach, vi } from 'vitest';
// A scripted stand-in for the desktop's command channel, for Vitest: the
// page's real `invoke` adapter talks to it through window.__TESSARINE__.
// Each command answers through its script; a held command keeps its
// answers pending until the test releases them, so tests can see how many
// calls are in flight.

type Script = (args: Record<string, unknown>) => unknown;

interface Held {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export interface FakeCommandChannel {
  calls: Array<{ name: string; args: Record<string, unknown> }>;
  answer(name: string, script: Script): void;
  hold(name: string): void;
  held(name?: string): Held[];
  release(name: string, value?: unknown): void;
  fail(name: string, error: unknown): void;
  inFlight(name: string): number;
  maxInFlight(name: string): number;
  callsOf(name: string): Array<Record<string, unknown>>;
  uninstall(): void;
}

export function installFakeCommandChannel(target: Record<string, unknown> = window as never): FakeCommandChannel {
  const calls: FakeCommandChannel['calls'] = [];
  const scripts = new Map<string, Script>();
  const holding = new Set<string>();
  const heldCalls: Held[] = [];
  const flying = new Map<string, number>();
  const peak = new Map<string, number>();

  const invoke = async (name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const now = (flying.get(name) ?? 0) + 1;
    flying.set(name, now);
    peak.set(name, Math.max(peak.get(name) ?? 0, now));
    try {
      if (holding.has(name)) {
        return await new Promise((resolve, reject) => heldCalls.push({ name, args, resolve, reject }));
      }
      const script = scripts.get(name);
      if (!script) throw `fake channel: ${name} is not scripted`;
      return await script(args);
    } finally {
      flying.set(name, (flying.get(name) ?? 1) - 1);
    }
  };

  const previous = target.__TESSARINE__;
  target.__TESSARINE__ = { invoke, desktop: true };

  const takeHeld = (name: string) => {
    const index = heldCalls.findIndex((h) => h.name === name);
    if (index < 0) throw new Error(`fake channel: no held call of ${name}`);
    return heldCalls.splice(index, 1)[0];
  };

  return {
    calls,
    answer: (name, script) => {
      holding.delete(name);
      scripts.set(name, script);
    },
    hold: (name) => void holding.add(name),
    held: (name) => heldCalls.filter((h) => name === undefined || h.name === name),
    release: (name, value = null) => takeHeld(name).resolve(value),
    fail: (name, error) => takeHeld(name).reject(error),
    inFlight: (name) => flying.get(name) ?? 0,
    maxInFlight: (name) => peak.get(name) ?? 0,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    uninstall: () => {
      if (previous === undefined) delete target.__TESSARINE__;
      else target.__TESSARINE__ = previous;
    },
  };
}

// A fresh fake channel (and, unless asked otherwise, Vitest's fake timers)
// around every test of the calling suite; answers the current channel.
export function fakeChannelPerTest(options: { fakeTimers?: boolean } = {}): () => FakeCommandChannel {
  let channel: FakeCommandChannel | undefined;
  beforeEach(() => {
    if (options.fakeTimers !== false) vi.useFakeTimers();
    channel = installFakeCommandChannel();
  });
  afterEach(() => {
    channel?.uninstall();
    vi.useRealTimers();
  });
  return () => channel!;
}
