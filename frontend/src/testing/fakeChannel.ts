import type { CommandChannel } from '../native/commandChannel';

export type Call = { name: string; args: Record<string, unknown> };
type Answer = unknown | ((args: Record<string, unknown>, call: number) => unknown);

// A scripted command channel: each name answers with a value, a function of
// the arguments, or a rejection (`fail`); every call is recorded in order.
export function fakeChannel(script: Record<string, Answer> = {}) {
  const calls: Call[] = [];
  const failures = new Map<string, unknown>();
  const counts = new Map<string, number>();
  const channel: CommandChannel = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    calls.push({ name, args });
    const n = (counts.get(name) ?? 0) + 1;
    counts.set(name, n);
    if (failures.has(name)) throw failures.get(name);
    if (!(name in script)) return null as T;
    const answer = script[name];
    const value = typeof answer === 'function' ? await (answer as (a: Record<string, unknown>, c: number) => unknown)(args, n) : answer;
    return value as T;
  };
  return {
    channel,
    calls,
    names: () => calls.map((c) => c.name),
    argsOf: (name: string) => calls.filter((c) => c.name === name).map((c) => c.args),
    fail(name: string, message: unknown) { failures.set(name, message); },
    answer(name: string, value: Answer) { script[name] = value; failures.delete(name); },
  };
}
