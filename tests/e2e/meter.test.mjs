// The master meter on the real window: it moves while a sample plays on
// the JACK dummy device, names the note, switches to the vectorscope, and
// goes dark when playback stops.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, displayFramesRun, invokeFromPage, openApp, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';

let driver;

const meterState = () =>
  driver.executeScript(`
    const canvas = document.querySelector('[data-testid="master-meter-canvas"]');
    if (!canvas) return null;
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let lit = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 1] > 40 && pixels[i + 3] > 40) lit += 1;
    return { source: canvas.dataset.source, level: Number(canvas.dataset.level), scope: Number(canvas.dataset.scope), lit,
             active: canvas.closest('.master-meter').dataset.active,
             note: document.querySelector('[data-testid="master-meter-note"]').textContent,
             mode: document.querySelector('.master-meter__mode').textContent };`);

before(async () => {
  driver = await openApp();
  assert.ok(await displayFramesRun(driver), 'the window draws frames');
  const enter = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 10_000);
  await enter.click();
  await driver.wait(until.elementLocated(By.css('[data-testid="master-meter-canvas"]')), 10_000);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the meter is dark and idle before anything plays', async () => {
  const state = await meterState();
  assert.equal(state.source, 'none');
  assert.equal(state.active, 'false');
  assert.equal(state.note, '—');
  assert.equal(state.mode, 'Freq');
});

test('the meter moves while a sample plays, names its note, and goes dark after a stop', async (t) => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'meter-'));
  const wav = join(folder, 'a440.wav');
  // Long enough to outlast every check on a busy machine; the test stops it.
  toneWav(wav, 440, 60);
  const sampleId = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1]; window.testCachedWav(arguments[0]).then(done, () => done(null));`,
    wav,
  );
  assert.equal(typeof sampleId, 'number', 'testCachedWav cached and played the sample');

  let state;
  const moving = await waitFor(async () => {
    state = await meterState();
    return state.source === 'native' && state.level > 0.5 && state.lit > 50;
  }, 8000);
  assert.ok(moving, `the spectrum ring moves: ${JSON.stringify(state)}`);
  assert.equal(state.active, 'true');
  await saveScreenshot(driver, 'master-meter-spectrum.png');

  const named = await waitFor(async () => (state = await meterState()).note === 'A4', 5000);
  assert.ok(named, `the note label reads A4: ${JSON.stringify(state)}`);

  await driver.findElement(By.css('.master-meter__mode')).click();
  const scoped = await waitFor(async () => {
    state = await meterState();
    return state.mode === 'Vecto' && state.scope > 0.1 && state.lit > 20;
  }, 3000);
  assert.ok(scoped, `the vectorscope draws: ${JSON.stringify(state)}`);
  await saveScreenshot(driver, 'master-meter-vectorscope.png');
  t.diagnostic(`meter while playing: ${JSON.stringify(state)}`);

  assert.deepEqual(await invokeFromPage(driver, 'engine_stop'), { ok: null });
  const dark = await waitFor(async () => {
    state = await meterState();
    return state.source === 'none' && state.active === 'false';
  }, 5000);
  assert.ok(dark, `the meter stops after playback stops: ${JSON.stringify(state)}`);
  assert.equal(state.note, 'A4', 'the shown note stays after the bus falls silent');
  await invokeFromPage(driver, 'unload_cached_audio', { sampleId });
});
