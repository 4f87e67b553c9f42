// Large binary answers (images, audio bytes): the command answers a
// reference among its small JSON fields, and the bytes arrive as an
// ArrayBuffer from the native side's own scheme, with no JSON on either
// side. A reference reads once and only for a short while.
import { readBinary } from './invoke';

export type BinaryReader = (reference: string) => Promise<ArrayBuffer>;

export const desktopBinaryReader: BinaryReader = readBinary;

// The answer's little-endian 32-bit floats, exactly as many as it promised.
export async function readFloat32Answer(read: BinaryReader, reference: unknown, count: number): Promise<Float32Array> {
  if (typeof reference !== 'string' || reference === '') throw 'The answer carried no binary data reference';
  const buffer = await read(reference);
  const expected = count * Float32Array.BYTES_PER_ELEMENT;
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== expected) {
    throw `The binary answer holds ${buffer instanceof ArrayBuffer ? buffer.byteLength : 0} bytes where ${expected} were expected`;
  }
  return new Float32Array(buffer);
}
