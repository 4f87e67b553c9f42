// The resampling suite's three-step history: the sample it opened on, the
// one shown now, and the one UNDO stepped back from.
export interface SuiteHistory<T> {
  origin: T;
  current: T;
  redo: T | null;
}

export const openHistory = <T>(sample: T): SuiteHistory<T> => ({ origin: sample, current: sample, redo: null });

export const canUndo = <T>(h: SuiteHistory<T>): boolean => h.current !== h.origin;
export const canRedo = <T>(h: SuiteHistory<T>): boolean => h.redo !== null;

export function applied<T>(h: SuiteHistory<T>, result: T): SuiteHistory<T> {
  return { origin: h.origin, current: result, redo: null };
}

export function undone<T>(h: SuiteHistory<T>): SuiteHistory<T> {
  return canUndo(h) ? { origin: h.origin, current: h.origin, redo: h.current } : h;
}

export function redone<T>(h: SuiteHistory<T>): SuiteHistory<T> {
  return h.redo !== null ? { origin: h.origin, current: h.redo, redo: null } : h;
}
