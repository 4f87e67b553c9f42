// The spectral editor stage of the rack card on the real window with the
// engine on the JACK dummy device: SPECTRO FILTER shows the constant-Q
// picture, a LASER drag applies and UNDO takes it back, PREVIEW FX loops the
// edit, a second stroke lands in the playing preview without a restart, and
// APPLY PROCESSING puts the result in the tray.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInDialog } from './fileDialogs.mjs';
import { By, displayFramesRun, invokeFromPage, listenToMeter, openAppAtTray, readMeter, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { Key } from 'selenium-webdriver';
import { picturesAtBothSizes } from './layoutSession.mjs';

let driver;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const byTestId = (id) => By.css(`[data-testid="${id}"]`);
const click = async (testId) => (await driver.findElement(byTestId(testId))).click();
const status = () => driver.executeScript(`return document.querySelector('[data-testid="status-line"]').dataset.status;`);
const dataset = (testId) => driver.executeScript(`const el = document.querySelector('[data-testid="${testId}"]'); return el ? { ...el.dataset } : null;`);
const meter = () => readMeter(driver);
const picture = () => driver.executeScript(`
  const img = document.querySelector('[data-testid="spectral-image"]');
  return img && img.complete ? { src: img.src.slice(0, 22), width: img.naturalWidth, height: img.naturalHeight, length: img.src.length, tail: img.src.slice(-64) } : null;`);
const telemetry = async () => (await invokeFromPage(driver, 'get_native_playback_telemetry')).ok;
const waitStatus = async (wanted, ms = 30_000) => {
  const ok = await waitFor(async () => (await status()) === wanted, ms);
  if (!ok) await saveScreenshot(driver, `spectral-waiting-${wanted.replace(/\W+/g, '-')}.png`);
  assert.ok(ok, `status ${wanted}, got ${await status()}; stage ${JSON.stringify(await dataset('spectral-surface'))} ${JSON.stringify(await dataset('spectral-stage'))}`);
};

const listen = (ms) => listenToMeter(driver, ms);

// A drag across the middle of the picture; `hold` keeps the button down and
// answers the release to perform later.
// Positions are fractions of the picture from its centre (-0.5..0.5), as
// the window's size decides how large it is shown.
async function dragAcross(fromX, toX, y, { hold = false } = {}) {
  const surface = await driver.findElement(byTestId('spectral-surface'));
  const { width, height } = await surface.getRect();
  const at = (fx) => ({ origin: surface, x: Math.round(fx * width), y: Math.round(y * height) });
  let actions = driver.actions({ async: true }).move(at(fromX)).press();
  for (let i = 1; i <= 12; i += 1) actions = actions.move({ ...at(fromX + ((toX - fromX) * i) / 12), duration: 15 });
  if (hold) {
    await actions.perform();
    return () => driver.actions({ async: true }).release().perform();
  }
  await actions.release().perform();
  return null;
}

before(async () => {
  driver = await openAppAtTray();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the spectral stage paints, undoes, previews, refreshes in place and applies', async (t) => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'spectral-'));
  const wav = join(folder, 'SpectroTone.wav');
  toneWav(wav, 220, 4);
  await click('tray-upload');
  chooseInDialog('Upload sample to TESSARINE', wav);
  assert.ok(await waitFor(async () => (await dataset('sample-tray'))?.count === '1', 30_000), 'the upload lands in the tray');
  await click('tray-fx');
  await driver.wait(until.elementLocated(byTestId('rack-card')), 30_000);

  // SPECTRO FILTER: the constant-Q picture of the sample.
  await click('spectro-filter');
  await waitStatus('SPECTROGRAM READY', 60_000);
  await driver.wait(until.elementLocated(byTestId('spectral-stage')), 30_000);
  assert.ok(await waitFor(async () => (await picture())?.width === 960, 30_000), `picture: ${JSON.stringify(await picture())}`);
  const first = await picture();
  assert.equal(first.src, 'data:image/png;base64,');
  assert.equal(first.height, 385, 'VOLUTE shows its tool picture');
  assert.equal(await driver.findElement(byTestId('spectro-filter')).getAttribute('textContent'), '◉ HIDE SPECTRO');
  await click('spectral-tool-erase');
  assert.ok(await waitFor(async () => (await picture())?.height === 384, 30_000), 'SUBTLE KNIFE shows the plain picture');

  // The SPECTRO tempo takes a tempo typed key by key, and so does the page.
  const tempo = await driver.findElement(byTestId('spectral-tempo'));
  await tempo.click();
  await tempo.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await tempo.sendKeys('1', '4', '0');
  assert.equal(await tempo.getAttribute('value'), '140');
  await tempo.sendKeys(Key.ENTER);
  assert.ok(await waitFor(async () => (await driver.findElement(byTestId('tempo')).getAttribute('value')) === '140', 30_000),
    `the page tempo follows: ${await driver.findElement(byTestId('tempo')).getAttribute('value')}`);
  assert.equal(await tempo.getAttribute('value'), '140');
  await picturesAtBothSizes(driver, 'spectral-tempo');

  // LASER drag: one stroke, the picture changes, UNDO returns.
  await click('spectral-tool-laser');
  await waitFor(async () => (await picture())?.height === 385, 30_000);
  const beforeStroke = await picture();
  await dragAcross(-0.35, 0.3, 0.1);
  await waitStatus('SPECTRAL EDIT READY');
  assert.equal((await dataset('spectral-stage')).canUndo, 'true');
  const stroked = await picture();
  assert.notEqual(stroked.tail + stroked.length, beforeStroke.tail + beforeStroke.length, 'the stroke shows in the picture');
  await saveScreenshot(driver, 'spectral-stage-stroke.png');
  await click('spectral-undo');
  await waitStatus('SPECTRAL UNDO');
  const undone = await dataset('spectral-stage');
  assert.equal(undone.canUndo, 'false');
  assert.equal(undone.canRedo, 'true');

  // PREVIEW FX loops the spectral edit through the rack.
  await click('preview-fx');
  await waitStatus('PLAYING SPECTRAL EDIT', 30_000);
  assert.equal((await dataset('rack-card')).previewing, 'true');
  const heard = await listen();
  assert.ok(heard.native && heard.peak > 0.05, `the spectral preview is heard: ${JSON.stringify(heard)}`);

  // A second stroke while it loops: the engine swaps the sound under the
  // running position instead of starting over.
  const release = await dragAcross(-0.2, 0.35, -0.1, { hold: true });
  await saveScreenshot(driver, 'spectral-stage-drawing.png');
  assert.ok(await waitFor(async () => { const p = await telemetry(); return p.playing && p.positionSeconds > 1.4 && p.positionSeconds < 2.4; }, 30_000, 20),
    'the loop reaches the middle of the sample');
  const sample = async () => ({ at: (await telemetry()).positionSeconds, time: Date.now() });
  const positions = [await sample()];
  await release();
  // Followed until the edit is ready: the position only ever falls back at
  // the loop's end, never to the start from the middle. On a busy machine
  // reads can be far apart, so a fall counts as the loop's end when the
  // time since the last read could have carried the position there.
  const end = Date.now() + 30_000;
  while ((await status()) !== 'SPECTRAL EDIT READY' && Date.now() < end) {
    const p = await telemetry();
    if (p.playing) positions.push({ at: p.positionSeconds, time: Date.now() });
  }
  await waitStatus('SPECTRAL EDIT READY');
  for (let k = 0; k < 5; k += 1) positions.push(await sample());
  t.diagnostic(`positions across the stroke ${positions.map((p) => p.at.toFixed(2)).join(' ')}`);
  const after = await telemetry();
  assert.ok(after.playing, 'the preview kept playing');
  for (let k = 1; k < positions.length; k += 1) {
    const [before, now] = [positions[k - 1], positions[k]];
    const reach = before.at + (now.time - before.time) / 1000;
    if (now.at < before.at - 0.05) assert.ok(reach > 2.8, `no restart: ${before.at} -> ${now.at} after ${now.time - before.time} ms`);
  }
  assert.equal((await dataset('rack-card')).previewing, 'true');
  const still = await listen(800);
  assert.ok(still.native && still.peak > 0.05, `the refreshed preview is heard: ${JSON.stringify(still)}`);
  await saveScreenshot(driver, 'spectral-stage-playing.png');

  // APPLY PROCESSING renders the edit as a new tray entry.
  await click('rack-stop');
  const trayBefore = await dataset('sample-tray');
  await click('apply-processing');
  assert.ok(await waitFor(async () => (await dataset('rack-card')) === null, 30_000), 'the card closes after applying');
  assert.equal(await status(), 'PROCESSED');
  assert.equal(Number((await dataset('sample-tray')).count), Number(trayBefore.count) + 1);
  const slot = await dataset('tray-slot');
  assert.match(slot.nativePath, /tessarine_processing_/);
  assert.match(await driver.findElement(byTestId('tray-slot-name')).getAttribute('textContent'), /SpectroTone/i);
});

// The image read of a long sample works off the main thread: the window
// keeps drawing and a meter read answers before the picture is done.
test('the window draws and answers while a long image read works', async (t) => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'spectral-long-'));
  const wav = join(folder, 'LongTone.wav');
  toneWav(wav, 110, 120);
  const cached = await invokeFromPage(driver, 'cache_audio_file', { inputPath: wav });
  assert.ok(Number.isInteger(cached.ok), `cached: ${JSON.stringify(cached)}`);
  // The frames counted below need a window that draws at all; the read of a
  // 120 s sample may outlast WebDriver's 30 s script limit on a busy machine.
  assert.ok(await displayFramesRun(driver), 'the window draws frames');
  await driver.manage().setTimeouts({ script: 120_000 });
  const order = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const invoke = window.__TESSARINE__.invoke;
    const start = performance.now();
    const events = [];
    const at = (name) => events.push({ name, ms: Math.round(performance.now() - start) });
    let reading = true;
    const frame = () => { at('frame'); if (reading) requestAnimationFrame(frame); };
    invoke('read_cqt_spectrogram', { sampleId: arguments[0], timeBins: 2048, frequencyBins: 512 }).then(
      () => { reading = false; at('image'); done(events); },
      (error) => { reading = false; at('image failed: ' + error); done(events); });
    invoke('read_master_spectrum', { includePitch: false }).then(() => at('meter'), () => at('meter failed'));
    requestAnimationFrame(frame);`, cached.ok);
  await driver.manage().setTimeouts({ script: 30_000 });
  await invokeFromPage(driver, 'unload_cached_audio', { sampleId: cached.ok });
  const image = order.find((e) => e.name.startsWith('image'));
  const meterAnswer = order.find((e) => e.name === 'meter');
  const framesBefore = order.filter((e) => e.name === 'frame' && e.ms < image.ms).length;
  t.diagnostic(`image read ${image.ms} ms; meter answered at ${meterAnswer?.ms} ms; ${framesBefore} frames drawn meanwhile`);
  assert.equal(image.name, 'image', JSON.stringify(image));
  assert.ok(meterAnswer && meterAnswer.ms < image.ms, `the meter answered before the picture: ${JSON.stringify(order.slice(0, 8))}`);
  assert.ok(framesBefore >= 2, `the window drew while the picture was read: ${framesBefore} frames`);
});

// The shown picture's pixels, decoded in the page: [width, height, rgba...].
const shownPixels = () => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  const img = document.querySelector('[data-testid="spectral-image"]');
  const copy = new Image();
  copy.onload = () => {
    const c = document.createElement('canvas'); c.width = copy.naturalWidth; c.height = copy.naturalHeight;
    const g = c.getContext('2d'); g.drawImage(copy, 0, 0);
    done({ width: c.width, height: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) });
  };
  copy.onerror = () => done(null);
  copy.src = img.src;`);

const brightness = (p, x, y) => { const i = (y * p.width + x) * 4; return p.data[i] + p.data[i + 1] + p.data[i + 2]; };

// The row of the brightest cell in a column: where a strong partial lies.
const brightestRow = (p, x) => {
  let best = 0;
  for (let y = 1; y < p.height; y += 1) if (brightness(p, x, y) > brightness(p, x, best)) best = y;
  return best;
};

// Pixels whose brightness moved clearly (more than rounding), within the
// columns x0..x1 and elsewhere.
function changedInAndOut(a, b, x0, x1) {
  let inside = 0, outside = 0;
  for (let y = 0; y < a.height; y += 1) {
    for (let x = 0; x < a.width; x += 1) {
      if (Math.abs(brightness(a, x, y) - brightness(b, x, y)) <= 24) continue;
      if (x >= x0 && x <= x1) inside += 1; else outside += 1;
    }
  }
  return { inside, outside };
}

test('a LASER, REDUCER or OVERSEAM stroke over a strong partial shows in its columns', async (t) => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'spectral-stroke-'));
  const wav = join(folder, 'StrokeTone.wav');
  toneWav(wav, 220, 3);
  const count = Number((await dataset('sample-tray'))?.count ?? 0);
  await click('tray-upload');
  chooseInDialog('Upload sample to TESSARINE', wav);
  assert.ok(await waitFor(async () => Number((await dataset('sample-tray'))?.count) === count + 1, 30_000), 'the upload lands in the tray');
  await click('tray-fx');
  await driver.wait(until.elementLocated(byTestId('rack-card')), 30_000);
  await click('spectro-filter');
  await waitStatus('SPECTROGRAM READY', 60_000);
  assert.ok(await waitFor(async () => (await picture())?.height === 385, 30_000), `picture: ${JSON.stringify(await picture())}`);

  const seen = [];
  const strokes = [];
  for (const { tool, box } of [{ tool: 'laser', box: false }, { tool: 'reduce', box: true }, { tool: 'harmonic', box: true }]) {
    // Each tool draws in its own colours: the picture shown changes with the tool.
    const shownBefore = await picture();
    await click(`spectral-tool-${tool}`);
    assert.ok(await waitFor(async () => {
      const now = await picture();
      return (await dataset('spectral-stage'))?.tool === tool && (await dataset('spectral-stage')).busy === 'false'
        && now?.height === 385 && now.tail + now.length !== shownBefore.tail + shownBefore.length;
    }, 30_000), `${tool} shows its picture`);
    const before = await shownPixels();
    // Across the middle fifth of the picture, on the brightest partial's row.
    const row = brightestRow(before, before.width / 2);
    const surface = await driver.findElement(byTestId('spectral-surface'));
    const { width, height } = await surface.getRect();
    const y = ((row + 0.5) / before.height) * height - height / 2;
    const reach = box ? 0.06 * height : 0;
    let drag = driver.actions({ async: true }).move({ origin: surface, x: Math.round(-0.1 * width), y: Math.round(y - reach) }).press();
    for (let k = 1; k <= 8; k += 1) {
      drag = drag.move({ origin: surface, x: Math.round((-0.1 + (0.2 * k) / 8) * width), y: Math.round(y - reach + (2 * reach * k) / 8), duration: 15 });
    }
    await drag.release().perform();
    await waitStatus('SPECTRAL EDIT READY');
    const after = await shownPixels();
    const change = changedInAndOut(before, after, Math.round(0.38 * before.width), Math.round(0.62 * before.width));
    seen.push(`${tool}: row ${row}, ${change.inside} pixels changed in the stroke's columns, ${change.outside} elsewhere`);
    strokes.push(change);
  }
  t.diagnostic(seen.join('; '));
  for (const [k, change] of strokes.entries()) assert.ok(change.inside >= 40 && change.inside > 4 * change.outside, seen[k]);
});
