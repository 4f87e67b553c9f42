// Command channel and start-up of the real window, each against a
// reference measured in the same run:
//   small round trip  vs an in-page MessageChannel hop
//   4 MB answer       vs JSON encoding and decoding of the same text in the page
//   4 MiB binary      vs the 4 MiB JSON echo (invoked with its bytes as an ArrayBuffer in one trip)
//   4 MiB binary into the caller's own reused buffer, vs the same echo
//   cold start        launch to first contentful paint, vs the page's own share
import { openApp } from '../../tests/e2e/session.mjs';

const launched = Date.now();
const driver = await openApp();
try {
  const paint = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const poll = () => {
      const entry = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
      if (entry) done({ origin: performance.timeOrigin, at: entry.startTime });
      else requestAnimationFrame(() => done({ origin: performance.timeOrigin, at: performance.now(), fallback: true }));
    };
    poll();`);
  const coldStartMs = paint.origin + paint.at - launched;

  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const invoke = window.__TESSARINE__.invoke;
    (async () => {
      const rounds = 400;
      let t = performance.now();
      for (let i = 0; i < rounds; i += 1) await invoke('plugin:channel|echo', { payload: i });
      const small = (performance.now() - t) / rounds;
      const channel = new MessageChannel();
      t = performance.now();
      for (let i = 0; i < rounds; i += 1) {
        await new Promise((resolve) => { channel.port1.onmessage = resolve; channel.port2.postMessage(i); });
      }
      const hop = (performance.now() - t) / rounds;

      const bytes = new Uint8Array(3 << 20);
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2654435761) >>> 24;
      let text = '';
      for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
      const payload = btoa(text);  // 4 MiB of base64, like audio handed to the page
      const bigRounds = 8;
      t = performance.now();
      for (let i = 0; i < bigRounds; i += 1) {
        const answer = await invoke('plugin:channel|echo', { payload });
        if (answer.length !== payload.length) throw new Error('echo lost data');
      }
      const big = (performance.now() - t) / bigRounds;
      t = performance.now();
      for (let i = 0; i < bigRounds; i += 1) JSON.parse(JSON.stringify({ payload })).payload.length;
      const encode = (performance.now() - t) / bigRounds;
      const binaryBytes = 4 << 20;
      const timeBinary = async (destination) => {
        const started = performance.now();
        for (let i = 0; i < bigRounds; i += 1) {
          const answer = await window.__TESSARINE__.invokeWithBytes('plugin:channel|bytes', { size: binaryBytes }, 'reference', destination);
          const bytes = new Uint8Array(answer.bytes.buffer ?? answer.bytes, 0, binaryBytes);
          if (answer.bytes.byteLength !== binaryBytes || bytes[binaryBytes - 1] !== (((binaryBytes - 1) * 31) & 255)) {
            throw new Error('the binary answer lost data');
          }
        }
        return (performance.now() - started) / bigRounds;
      };
      const binary = await timeBinary(undefined);
      const destination = new ArrayBuffer(binaryBytes);
      const binaryInto = await timeBinary(destination);
      return { small, hop, big, encode, binary, binaryInto, binaryBytes, payloadBytes: payload.length };
    })().then(done, (e) => done({ error: String(e) }));`);
  if (result.error) throw new Error(result.error);
  const line = (name, ms, refName, refMs) =>
    console.log(`${name.padEnd(34)} ${ms.toFixed(3).padStart(10)} ms   ${refName.padEnd(30)} ${refMs.toFixed(3).padStart(9)} ms   ratio ${(ms / refMs).toFixed(1)}`);
  line('command round trip (small)', result.small, 'MessageChannel hop', result.hop);
  line(`command round trip (${(result.payloadBytes / 1048576).toFixed(1)} MiB echo)`, result.big, 'JSON encode+decode in page', result.encode);
  line(`binary answer (${(result.binaryBytes / 1048576).toFixed(1)} MiB)`, result.binary, 'the JSON echo above', result.big);
  console.log(`${''.padEnd(34)} the binary answer is ${(result.big / result.binary).toFixed(1)} times faster than the JSON echo`);
  line(`binary into own buffer (${(result.binaryBytes / 1048576).toFixed(1)} MiB)`, result.binaryInto, 'the JSON echo above', result.big);
  console.log(`${''.padEnd(34)} into the caller's buffer it is ${(result.big / result.binaryInto).toFixed(1)} times faster than the JSON echo`);
  line('cold start to first paint', coldStartMs, 'page load share', paint.at);
} finally {
  await driver.quit();
}
