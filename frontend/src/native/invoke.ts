// The page's only way to the native side: a named command with one object
// of camelCase arguments, answered with JSON or one plain error text.

type Channel = {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  invokeWithBytes?: (name: string, args: Record<string, unknown>, referenceKey: string, destination?: ArrayBuffer)
    => Promise<{ answer: unknown; bytes: ArrayBuffer | Uint8Array | null }>;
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

export type BytesAnswer<T> = { answer: T; bytes: Uint8Array | null };

// A command and the binary answer its JSON names under referenceKey, in one
// trip (see binaryAnswers.ts); bytes is null when it names none. Given a
// destination, the bytes are written over its start.
export async function invokeWithBytes<T = unknown>(
  name: string, args: Record<string, unknown>, referenceKey: string, destination?: ArrayBuffer,
): Promise<BytesAnswer<T>> {
  const bridge = channel();
  if (!bridge?.invokeWithBytes) throw 'TESSARINE binary answers are only available in the desktop application';
  const { answer, bytes } = await bridge.invokeWithBytes(name, args, referenceKey, destination);
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes instanceof Uint8Array ? bytes : null;
  return { answer: answer as T, bytes: view };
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
