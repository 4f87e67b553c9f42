import type { CommandChannel } from '../native/commandChannel';
import { installFakeCommandChannel } from '../polling/fakeCommandChannel';

type Answer = unknown | ((args: Record<string, unknown>, call: number) => unknown);

// The page's fake command channel handed to a flow as its injected channel:
// each name answers with a value, a function of the arguments and the call
// number, or (after `fail`) a rejection; names without a script answer null.
export function fakeChannel(script: Record<string, Answer> = {}) {
  const target: Record<string, unknown> = {};
  const fake = installFakeCommandChannel(target);
  const bridge = target.__TESSARINE__ as { invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown> };
  const scripted = new Set<string>();
  const answer = (name: string, value: Answer) => {
    scripted.add(name);
    let calls = 0;
    fake.answer(name, (args) => {
      calls += 1;
      return typeof value === 'function' ? (value as (a: Record<string, unknown>, n: number) => unknown)(args, calls) : value;
    });
  };
  for (const [name, value] of Object.entries(script)) answer(name, value);
  const channel: CommandChannel = async <T,>(name: string, args: Record<string, unknown> = {}) => {
    if (!scripted.has(name)) answer(name, null);
    return (await bridge.invoke(name, args)) as T;
  };
  return {
    channel,
    calls: fake.calls,
    names: () => fake.calls.map((c) => c.name),
    argsOf: fake.callsOf,
    answer,
    fail: (name: string, message: unknown) => answer(name, () => { throw message; }),
  };
}
