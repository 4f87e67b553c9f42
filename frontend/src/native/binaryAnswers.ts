// Large binary answers (images, audio bytes): the command answers a
// reference among its small JSON fields, and the bytes it names arrive in
// the same trip, through our web-process extension, with no JSON on either
// side. A reference reads once and only for a short while.
import { invokeWithBytes, type BytesAnswer } from './invoke';

export type BytesCall = <T>(
  name: string, args: Record<string, unknown>, referenceKey: string, destination?: ArrayBuffer,
) => Promise<BytesAnswer<T>>;

export const desktopBytesCall: BytesCall = invokeWithBytes;

// The command's answer and the little-endian 32-bit floats it names under
// referenceKey, exactly as many as promised. With a destination (reused by
// a caller that is done with the previous values) the floats lie over its
// start, so no new memory is touched.
export async function invokeFloat32<T>(
  call: BytesCall, name: string, args: Record<string, unknown>, referenceKey: string, count: number,
  destination?: ArrayBuffer,
): Promise<{ answer: T; values: Float32Array }> {
  const { answer, bytes } = await call<T>(name, args, referenceKey, destination);
  if (!(bytes instanceof Uint8Array)) throw 'The answer carried no binary data';
  const expected = count * Float32Array.BYTES_PER_ELEMENT;
  if (bytes.byteLength !== expected) throw `The binary answer holds ${bytes.byteLength} bytes where ${expected} were expected`;
  return { answer, values: new Float32Array(bytes.buffer, bytes.byteOffset, count) };
}
