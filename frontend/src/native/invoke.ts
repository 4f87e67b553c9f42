// The page's only way to the native side: a named command with one object
// of camelCase arguments, answered with JSON or one plain error text.

type Channel = {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  read?: (reference: string) => Promise<ArrayBuffer>;
  desktop: true;
};

function channel(): Channel | undefined {
  return (window as unknown as { __TESSARINE__?: Channel }).__TESSARINE__;
}

export function isDesktop(): boolean {
  return channel() !== undefined;
}

export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = channel();
  if (!bridge) throw 'TESSARINE native commands are only available in the desktop application';
  return (await bridge.invoke(name, args)) as T;
}

// One large binary answer by the reference its command answered (see
// binaryAnswers.ts); each reference reads once.
export async function readBinary(reference: string): Promise<ArrayBuffer> {
  const bridge = channel();
  if (!bridge?.read) throw 'TESSARINE binary answers are only available in the desktop application';
  return bridge.read(reference);
}

// The rejection value as the text the page shows.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export const desktopWindow = {
  show: () => invoke<null>('plugin:window|show'),
  unminimize: () => invoke<null>('plugin:window|unminimize'),
  maximize: () => invoke<null>('plugin:window|maximize'),
  setFocus: () => invoke<null>('plugin:window|set_focus'),
};
