import { useSyncExternalStore } from 'react';

// A small observable record: plain modules change it, components read it.
export class Store<T extends object> {
  private listeners = new Set<() => void>();

  constructor(private state: T) {}

  get(): T {
    return this.state;
  }

  set(change: Partial<T> | ((state: T) => Partial<T>)): void {
    const partial = typeof change === 'function' ? change(this.state) : change;
    let changed = false;
    for (const key of Object.keys(partial) as Array<keyof T>) {
      if (!Object.is(this.state[key], partial[key])) changed = true;
    }
    if (!changed) return;
    this.state = { ...this.state, ...partial };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useStore<T extends object, S>(store: Store<T>, select: (state: T) => S): S {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
