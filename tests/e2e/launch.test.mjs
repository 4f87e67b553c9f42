// The launched window: its page, the launch overlay, the command channel on
// the JACK dummy device, the origin rule, and the helper's life.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  By, helperHealth, invokeFromPage, openApp, openAppWhenFree, portListens, saveScreenshot, until, waitFor, windowProcesses,
} from './session.mjs';
import { toneWav } from './wavFiles.mjs';

let driver;

before(async () => {
  driver = await openApp();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the window shows the page with the intro overlay, and entering removes it', async () => {
  assert.equal(await driver.getTitle(), 'TESSARINE');
  assert.deepEqual(await invokeFromPage(driver, 'plugin:window|title'), { ok: 'TESSARINE' });
  const button = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 30_000);
  assert.equal(await button.getText(), 'ENTER TESSARINE');
  await saveScreenshot(driver, 'launched-window.png');
  await button.click();
  assert.equal(await button.isEnabled(), false);
  const removed = await waitFor(async () => (await driver.findElements(By.css('.intro-overlay'))).length === 0, 30_000);
  assert.ok(removed, 'the overlay leaves after the press');
  assert.equal(await driver.findElement(By.css('[data-testid="status-line"]')).getText(), 'READY');
  await saveScreenshot(driver, 'entered-window.png');
});

test('assets come with their types and in byte ranges', async () => {
  const probe = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    fetch('/preview_drone.wav', { headers: { Range: 'bytes=0-3' } }).then(async (r) => done({
      status: r.status, type: r.headers.get('content-type'), range: r.headers.get('content-range'),
      head: new TextDecoder().decode(await r.arrayBuffer()) }), (e) => done({ error: String(e) }));`);
  assert.equal(probe.status, 206);
  assert.equal(probe.type, 'audio/wav');
  assert.match(probe.range, /^bytes 0-3\/\d+$/);
  assert.equal(probe.head, 'RIFF');
  const echo = await invokeFromPage(driver, 'plugin:channel|echo', { payload: { text: 'é\u0000', n: [1, 2.5] } });
  assert.deepEqual(echo, { ok: { text: 'é\u0000', n: [1, 2.5] } });
  await driver.executeScript(`localStorage.setItem('tessarine_view_mode', 'desktop');`);
});

test('a command answers with its bytes in one trip as an ArrayBuffer, spending the reference; its invoker is hidden from page scripts', async () => {
  const probe = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const { invokeWithBytes } = window.__TESSARINE__;
    const refusal = (p) => p.then(() => 'answered', (e) => e);
    // The echo answers whatever reference it is given, so it asks for that one again.
    const naming = (reference) => refusal(invokeWithBytes('plugin:channel|echo', { payload: { reference } }, 'reference'));
    (async () => {
      const { answer, bytes } = await invokeWithBytes('plugin:channel|bytes', { size: 1000 }, 'reference');
      const view = new Uint8Array(bytes);
      return {
        isBuffer: bytes instanceof ArrayBuffer, length: view.length, last: view[999],
        spent: await naming(answer.reference), unknown: await naming('0'.repeat(64)), malformed: await naming('../' + answer.reference),
        empty: (await invokeWithBytes('plugin:channel|bytes', { size: 0 }, 'reference')).bytes.byteLength,
        plain: await invokeWithBytes('plugin:channel|echo', { payload: 7 }, 'reference'),
        failed: await refusal(invokeWithBytes('plugin:channel|bytes', { size: -1 }, 'reference')),
        hidden: typeof window.__tessarineBinaryInvoke,
      };
    })().then(done, (e) => done({ error: String(e) }));`);
  const gone = 'This answer is no longer available';
  assert.deepEqual(probe, {
    isBuffer: true, length: 1000, last: (999 * 31) & 255, spent: gone, unknown: gone, malformed: gone, empty: 0,
    plain: { answer: 7, bytes: null }, failed: 'Command plugin:channel|bytes takes a `size` of at most 64 MiB',
    hidden: 'undefined',
  });
});

test('a command writes its bytes over the start of the caller\'s own buffer, or a new one when it is too small', async () => {
  const probe = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const { invokeWithBytes } = window.__TESSARINE__;
    const refusal = (p) => p.then(() => 'answered', (e) => e);
    const sent = async (size, destinationSize) => {
      const destination = new ArrayBuffer(destinationSize);
      new Uint8Array(destination).fill(0xaa);
      const { bytes } = await invokeWithBytes('plugin:channel|bytes', { size }, 'reference', destination);
      const after = new Uint8Array(destination);
      return { view: bytes instanceof Uint8Array, own: bytes.buffer === destination, length: bytes.length,
        last: bytes[size - 1], beyond: after[after.length - 1] };
    };
    (async () => ({
      fits: await sent(1000, 4096), tooSmall: await sent(1000, 10),
      notBuffer: await refusal(invokeWithBytes('plugin:channel|bytes', { size: 10 }, 'reference', new Uint8Array(16))),
    }))().then(done, (e) => done({ error: String(e) }));`);
  const last = (999 * 31) & 255;
  assert.deepEqual(probe, {
    fits: { view: true, own: true, length: 1000, last, beyond: 0xaa },
    tooSmall: { view: true, own: false, length: 1000, last, beyond: 0xaa },
    notBuffer: 'The destination must be an ArrayBuffer',
  });
});

test('commands reach the engine on the audio device and answer JSON', async () => {
  assert.deepEqual(await invokeFromPage(driver, 'init_audio_engine'), { ok: null });
  assert.deepEqual(await invokeFromPage(driver, 'audio_engine_is_ready'), { ok: true });
  const telemetry = await invokeFromPage(driver, 'get_native_playback_telemetry');
  assert.deepEqual(Object.keys(telemetry.ok), ['positionSeconds', 'durationSeconds', 'playing']);
  assert.equal(telemetry.ok.playing, false);
  const frame = await invokeFromPage(driver, 'read_master_spectrum', { includePitch: false });
  assert.equal(frame.ok.bins.length, 1024);
  assert.equal(frame.ok.pitchHz, null);
});

test('a sample plays on the audio device', async () => {
  const wav = join(mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'launch-')), 'a440.wav');
  toneWav(wav, 440, 30);
  const cached = await invokeFromPage(driver, 'cache_audio_file', { inputPath: wav });
  assert.equal(typeof cached.ok, 'number', JSON.stringify(cached));
  const sampleId = cached.ok;
  assert.deepEqual(await invokeFromPage(driver, 'play_cached_audio', { sampleId, pitchSemitones: 0, volume: 100 }), { ok: null });
  // The position moves only while the device takes the sound.
  let telemetry;
  const moved = await waitFor(async () => {
    telemetry = (await invokeFromPage(driver, 'get_native_playback_telemetry')).ok;
    return telemetry.playing && telemetry.positionSeconds > 0.5;
  }, 30_000);
  assert.ok(moved, `the sample plays: ${JSON.stringify(telemetry)}`);
  assert.ok(Math.abs(telemetry.durationSeconds - 30) < 0.01, JSON.stringify(telemetry));
  assert.deepEqual(await invokeFromPage(driver, 'engine_stop'), { ok: null });
  assert.deepEqual(await invokeFromPage(driver, 'unload_cached_audio', { sampleId }), { ok: null });
});

test('failures reject with the plain message text', async () => {
  assert.deepEqual(await invokeFromPage(driver, 'unload_cached_audio', { sampleId: 424242 }), {
    error: 'Cached sample ID was not found', type: 'string',
  });
  const unknown = await invokeFromPage(driver, 'Init_audio_engine');
  assert.equal(unknown.type, 'string');
  assert.match(unknown.error, /not found/);
  const badArgs = await invokeFromPage(driver, 'unload_cached_audio', { sampleId: '1' });
  assert.match(badArgs.error, /unload_cached_audio.*`sampleId`/);
});

test('an answer for a page that reloaded is dropped and the new page works', async () => {
  await driver.executeScript(`
    window.__beforeReload = true;
    window.__TESSARINE__.invoke('test_native_audio').then(() => {}, () => {});
    location.reload();`);
  // Time for the stale answer to come back; the old page is marked, so the
  // checks below run on the new page however late a loaded machine reloads.
  await driver.sleep(1500);
  assert.ok(await waitFor(async () => (await driver.executeScript('return window.__beforeReload === undefined').catch(() => false)), 30_000),
    'the page reloaded');
  await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 30_000);
  assert.deepEqual(await invokeFromPage(driver, 'audio_engine_is_ready'), { ok: true });
});

test('a frame of another origin cannot invoke commands', async (t) => {
  await driver.executeScript(`
    const frame = document.createElement('iframe');
    frame.id = 'foreign';
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<p>foreign</p>';
    document.body.appendChild(frame);`);
  const frame = await driver.wait(until.elementLocated(By.id('foreign')), 30_000);
  await driver.sleep(300);
  await driver.switchTo().frame(frame);
  const attempt = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const out = { origin: String(window.origin), bridge: typeof window.__TESSARINE__,
      invoker: typeof window.__tessarineBinaryInvoke };
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessarine;
    if (!handler) { out.handler = 'absent'; done(out); return; }
    handler.postMessage({ token: '0'.repeat(64), name: 'shutdown_audio_engine', args: '{}' })
      .then((v) => { out.answer = v; done(out); }, (e) => { out.refused = String(e && e.message || e); done(out); });`);
  await driver.switchTo().defaultContent();
  t.diagnostic(`foreign frame: ${JSON.stringify(attempt)}`);
  assert.equal(attempt.bridge, 'undefined', 'the channel script is not in other frames');
  assert.equal(attempt.invoker, 'undefined', 'the binary invoker is not in other frames');
  assert.equal(attempt.answer, undefined, `the forged call was answered: ${JSON.stringify(attempt)}`);
  if (attempt.handler !== 'absent') assert.match(attempt.refused, /may not invoke/);
  assert.deepEqual(await invokeFromPage(driver, 'audio_engine_is_ready'), { ok: true }, 'the engine still runs');

  await driver.executeScript(`location.href = 'http://127.0.0.1:9/elsewhere.html';`);
  await driver.sleep(500);
  assert.match(await driver.getCurrentUrl(), /^tessarine:\/\/app\//, 'navigation stays on the app origin');
});

test('the helper runs while the window is open and is gone after it closes', async () => {
  assert.ok(await waitFor(() => portListens(8010), 30_000), 'the helper listens on 8010');
  // The window's own program started the helper from its program files (an
  // installed program from the package's private folder).
  const processes = windowProcesses();
  assert.equal(processes?.desktopExe, process.env.TESSARINE_DESKTOP_BIN, JSON.stringify(processes));
  const programFiles = process.env.TESSARINE_E2E_PROGRAM_FILES ?? dirname(process.env.TESSARINE_DESKTOP_BIN);
  assert.equal(processes.helperExe, join(programFiles, 'tessarine-calix-backend'));
  const health = await helperHealth(processes.secret);
  assert.equal(health.status, 200, health.body);
  assert.equal(JSON.parse(health.body).status, 'ok');
  await driver.quit();
  driver = undefined;
  assert.ok(await waitFor(async () => !(await portListens(8010)), 30_000), 'no helper listens after the window closed');
});

test('local storage survives a restart', async () => {
  // The first instance may still be ending (a launch during that time hands
  // over to it): wait until it has gone, however long a loaded machine takes.
  driver = await openAppWhenFree();
  assert.equal(await driver.executeScript(`return localStorage.getItem('tessarine_view_mode');`), 'desktop');
});
