import { afterEach, describe, expect, it } from 'vitest';
import { invokeFloat32, type BytesCall } from './binaryAnswers';
import { invokeWithBytes } from './invoke';

const floats = (...values: number[]) => new Uint8Array(new Float32Array(values).buffer);
const answering = (bytes: Uint8Array | null): BytesCall => async <T,>() => ({ answer: { valuesReference: 'r' } as T, bytes });

describe('binary answers', () => {
  afterEach(() => { delete (globalThis as { window?: unknown }).window; });

  it('takes the promised floats, also over the start of a larger buffer, and refuses anything else', async () => {
    await expect(invokeFloat32(answering(floats(0.5, 1, 0.25)), 'read', {}, 'valuesReference', 3))
      .resolves.toEqual({ answer: { valuesReference: 'r' }, values: new Float32Array([0.5, 1, 0.25]) });
    const destination = new ArrayBuffer(64);
    new Float32Array(destination).set([2, 4]);
    const { values } = await invokeFloat32(answering(new Uint8Array(destination, 0, 8)), 'read', {}, 'valuesReference', 2, destination);
    expect(values.buffer).toBe(destination);
    expect([...values]).toEqual([2, 4]);
    const refusals: Array<[Uint8Array | null, number, string]> = [
      [floats(1), 3, 'The binary answer holds 4 bytes where 12 were expected'],
      [null, 1, 'The answer carried no binary data'],
      ['<b>text</b>' as unknown as Uint8Array, 1, 'The answer carried no binary data'],
    ];
    for (const [bytes, count, message] of refusals) {
      await expect(invokeFloat32(answering(bytes), 'read', {}, 'valuesReference', count)).rejects.toBe(message);
    }
  });

  it("passes the native side's refusal on as its text", async () => {
    const gone: BytesCall = async () => { throw 'This answer is no longer available'; };
    await expect(invokeFloat32(gone, 'read', {}, 'valuesReference', 1)).rejects.toBe('This answer is no longer available');
  });

  it('calls through the channel object, only in the desktop, and gives the bytes as a Uint8Array', async () => {
    (globalThis as { window?: unknown }).window = {};
    await expect(invokeWithBytes('read', {}, 'valuesReference'))
      .rejects.toBe('TESSARINE binary answers are only available in the desktop application');
    const asked: unknown[] = [];
    const answers = [new Float32Array([2]).buffer, new Uint8Array(4), null];
    (globalThis as { window?: unknown }).window = {
      __TESSARINE__: Object.freeze({
        desktop: true,
        invoke: async () => null,
        invokeWithBytes: async (...call: unknown[]) => { asked.push(call); return { answer: 7, bytes: answers.shift() }; },
      }),
    };
    const fresh = await invokeWithBytes('read', { a: 1 }, 'valuesReference');
    expect(fresh.answer).toBe(7);
    expect(fresh.bytes).toEqual(floats(2));
    expect((await invokeWithBytes('read', {}, 'k')).bytes).toEqual(new Uint8Array(4));
    expect((await invokeWithBytes('read', {}, 'k')).bytes).toBeNull();
    expect(asked[0]).toEqual(['read', { a: 1 }, 'valuesReference', undefined]);
  });
});
