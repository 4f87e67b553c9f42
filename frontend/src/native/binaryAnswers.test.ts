import { afterEach, describe, expect, it } from 'vitest';
import { readFloat32Answer, type BinaryReader } from './binaryAnswers';
import { readBinary } from './invoke';

const floats = (...values: number[]) => new Float32Array(values).buffer;

describe('binary answers', () => {
  afterEach(() => { delete (globalThis as { window?: unknown }).window; });

  it('reads the promised floats and refuses anything else', async () => {
    const read: BinaryReader = async (reference) => (reference === 'ok' ? floats(0.5, 1, 0.25) : floats(1));
    await expect(readFloat32Answer(read, 'ok', 3)).resolves.toEqual(new Float32Array([0.5, 1, 0.25]));
    const refusals: Array<[unknown, number, string]> = [
      ['short', 3, 'The binary answer holds 4 bytes where 12 were expected'],
      [undefined, 1, 'The answer carried no binary data reference'],
      ['', 1, 'The answer carried no binary data reference'],
      [42, 1, 'The answer carried no binary data reference'],
    ];
    for (const [reference, count, message] of refusals) {
      await expect(readFloat32Answer(read, reference, count)).rejects.toBe(message);
    }
    const notBuffer: BinaryReader = async () => '<b>text</b>' as unknown as ArrayBuffer;
    await expect(readFloat32Answer(notBuffer, 'ok', 1)).rejects.toBe('The binary answer holds 0 bytes where 4 were expected');
  });

  it("passes the native side's refusal on as its text", async () => {
    const gone: BinaryReader = async () => { throw 'This answer is no longer available'; };
    await expect(readFloat32Answer(gone, 'ok', 1)).rejects.toBe('This answer is no longer available');
  });

  it('reads through the channel object, and only in the desktop', async () => {
    (globalThis as { window?: unknown }).window = {};
    await expect(readBinary('ref')).rejects.toBe('TESSARINE binary answers are only available in the desktop application');
    const asked: string[] = [];
    (globalThis as { window?: unknown }).window = {
      __TESSARINE__: Object.freeze({
        desktop: true,
        invoke: async () => null,
        read: async (reference: string) => { asked.push(reference); return floats(2); },
      }),
    };
    await expect(readBinary('abc')).resolves.toEqual(floats(2));
    expect(asked).toEqual(['abc']);
  });
});
