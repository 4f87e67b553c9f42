// PLEXWELL on the real window with the maker fake, the real helper and the
// engine on the JACK dummy device: CARVEX renders a library layer into the
// tray, where it plays; the Source Matrix opens on it, previews a remix,
// respins the layer and applies the remix as a new version; two tray sounds
// dragged onto the morph sides morph into a third.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { maker, makerFakeRunning } from './makerFake.mjs';
import { By, displayFramesRun, listenToMeter, openAppWhenFree, readMeter, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { Key } from 'selenium-webdriver';

const DRAW = 'POST /desktop-api/api/library/draw-audio-nginx-auth';
const CATALOGUE = 'GET /desktop-api/api/library/catalogue';
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'plexwell-'));

let driver;
const skip = !makerFakeRunning();
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const click = async (id) => (await driver.findElement(byTest(id))).click();
const status = () => driver.executeScript(`return document.querySelector('[data-testid="status-line"]').dataset.status;`);
const waitStatus = async (expected, timeoutMs = 30_000) => {
  const ok = await waitFor(async () => (await status()) === expected, timeoutMs, 50);
  assert.ok(ok, `status ${expected}, saw ${await status()}`);
};
const trayState = () => driver.executeScript(`
  const slots = [...document.querySelectorAll('[data-testid="tray-slot"]')];
  return { count: Number(document.querySelector('[data-testid="sample-tray"]').dataset.count),
           slots: slots.map((s) => ({ ...s.dataset, name: s.querySelector('[data-testid="tray-slot-name"]').textContent,
                                      mtx: s.querySelector('[data-testid="tray-mtx"]') !== null })) };`);
const matrixRows = () => driver.executeScript(`
  return [...document.querySelectorAll('[data-testid="matrix-row"]')].map((r) => ({
    layer: r.dataset.layer, pending: r.dataset.pending, source: r.querySelector('[data-testid="matrix-source"]').textContent,
    text: r.textContent }));`);
// Waits for the master bus to carry sound, then listens for a moment.
async function hear() {
  await waitFor(async () => { const m = await readMeter(driver); return m.source === 'native' && m.scope > 0.05; }, 30_000, 50);
  return listenToMeter(driver, 1000, 50);
}
const quiet = () => waitFor(async () => (await readMeter(driver)).source !== 'native', 30_000);

// One library draw: a tone WAV under its own sample id.
async function scriptDraw(id, hz) {
  const path = join(folder, `draw-${id}.wav`);
  toneWav(path, hz, 8);
  await maker.script('api', {
    route: DRAW, status: 200, bodyBase64: readFileSync(path).toString('base64'),
    headers: { 'Content-Type': 'audio/wav', 'X-Tessarine-Sample-Id': String(id) },
  });
}

before(async () => {
  if (skip) return;
  await maker.script('api', {
    route: CATALOGUE, status: 200, body: '{"artists":[{"id":"orrin-77","name":"Orrin Vale","categories":["bass"]}]}',
    headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' },
  });
  driver = await openAppWhenFree();
  const enter = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 30_000);
  await enter.click();
  await driver.wait(until.elementLocated(byTest('plexwell-panel')), 30_000);
  await click('module-classic');
  const catalogue = await waitFor(async () => (await driver.findElement(byTest('plexwell-panel')).getAttribute('data-catalogue')) === '1');
  assert.ok(catalogue, 'the page read the library catalogue');
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('CARVEX on PLEXWELL draws, renders and lands in the tray, where it plays', { skip }, async () => {
  const artist = await driver.findElement(byTest('plexwell-artist-A'));
  // Typing picks the option without the native popup, which would hold
  // the page's display frames while it is open.
  await artist.sendKeys('Orrin Vale');
  assert.equal(await artist.getAttribute('value'), 'Orrin Vale');
  await scriptDraw(4101, 220);
  await click('carvex');
  await waitStatus('PLEXWELL READY', 60_000);

  const draws = (await maker.requests('api')).filter((r) => r.target.includes('draw-audio'));
  assert.equal(draws.length, 1);
  assert.deepEqual(JSON.parse(draws[0].body), { artist: 'orrin-77', category: 'bass' }, 'the catalogue id is sent as the artist');

  const tray = await trayState();
  assert.equal(tray.count, 1);
  const [slot] = tray.slots;
  assert.match(slot.name, /^TSSRN_orrin-77_Bass_\d{5}\.wav$/);
  assert.match(slot.nativePath, /tessarine_plexwell_classic_.*\.wav$/);
  assert.ok(Number(slot.engineSampleId) > 0, `the render is cached for the tray: ${JSON.stringify(slot)}`);
  assert.equal(slot.mtx, true, 'a one-layer classic render keeps its Source Matrix');

  assert.ok(await displayFramesRun(driver), 'the window draws frames');
  const play = (await driver.findElements(byTest('tray-play')))[0];
  await play.click();
  const heard = await hear();
  assert.ok(heard.native && heard.peak > 0.05, `the render is heard on the master bus: ${JSON.stringify(heard)}`);
  await saveScreenshot(driver, 'plexwell-render-playing.png');
  await play.click();
  assert.ok(await quiet(), 'STOP silences it');
});

test('a mix fader stands upright: a drag up raises it, the keys move it', { skip }, async () => {
  const fader = await driver.findElement(byTest('plexwell-fader-bass'));
  const value = async () => Number(await fader.getAttribute('aria-valuenow'));
  assert.equal(await fader.getAttribute('aria-orientation'), 'vertical');
  const { width, height } = await fader.getRect();
  assert.ok(height > 2 * width, `the fader stands upright: ${width} x ${height}`);
  const half = Math.floor(height / 2) - 2;
  await driver.actions({ async: true }).move({ origin: fader, y: half }).press().move({ origin: fader, y: 0 })
    .move({ origin: fader, y: -half }).release().perform();
  assert.ok((await value()) >= 95, `dragged to the top: ${await value()}`);
  assert.equal(await driver.executeScript('return String(getSelection())'), '', 'the drag selected no text');
  await fader.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN);
  const lowered = await value();
  await fader.sendKeys(Key.PAGE_UP);
  assert.equal(await value(), Math.min(100, lowered + 10));
  await fader.sendKeys(Key.HOME);
  assert.equal(await value(), 0);
});

test('the Source Matrix previews a remix, respins the layer and applies a new version', { skip }, async () => {
  // The prefetch on opening draws the next bass; the respin takes it, and
  // the prefetch after the respin draws one more.
  await scriptDraw(4102, 330);
  await scriptDraw(4103, 440);
  const before = (await trayState()).slots[0];
  await (await driver.findElements(byTest('tray-mtx')))[0].click();
  await driver.wait(until.elementLocated(byTest('source-matrix')), 30_000);
  await waitStatus('SOURCE MATRIX READY');
  const [row] = await matrixRows();
  assert.equal(row.layer, 'bass');
  assert.equal(row.pending, 'false');
  assert.match(row.text, /^BASS/);

  await click('matrix-preview');
  await waitStatus('REMIX PREVIEW');
  const heard = await hear();
  assert.ok(heard.native && heard.peak > 0.05, `PREVIEW REMIX is heard: ${JSON.stringify(heard)}`);
  await saveScreenshot(driver, 'plexwell-matrix-preview.png');
  await click('matrix-stop');
  await waitStatus('SOURCE MATRIX READY');
  assert.ok(await quiet(), 'STOP silences the remix');

  await click('matrix-respin');
  await waitStatus('BASS READY');
  const [respun] = await matrixRows();
  assert.equal(respun.pending, 'true', 'the row shows REPLACEMENT READY');
  assert.match(respun.text, /REPLACEMENT READY/);
  assert.notEqual(respun.source, row.source, 'the layer has a new source');

  await click('matrix-apply');
  await waitStatus('REMIX APPLIED');
  // The status comes as the remix lands; the dialog closes once its preview is stopped.
  await driver.wait(async () => (await driver.findElements(byTest('source-matrix'))).length === 0, 10_000, 'the dialog closed');
  const tray = await trayState();
  assert.equal(tray.count, 2);
  const [applied] = tray.slots;
  assert.equal(applied.name, before.name.replace(/\.wav$/, '_v2.wav'));
  assert.match(applied.nativePath, /tessarine_plexwell_matrix_apply_.*\.wav$/);
  assert.equal(applied.mtx, false, 'the applied version offers no Source Matrix');
  assert.notEqual(applied.trayId, before.trayId);

  await (await driver.findElements(byTest('tray-play')))[0].click();
  const version = await hear();
  assert.ok(version.native && version.peak > 0.05, `the new version plays: ${JSON.stringify(version)}`);
  await (await driver.findElements(byTest('tray-play')))[0].click();
});

test('two tray sounds dragged onto the morph sides morph into a new tray entry', { skip }, async () => {
  const names = await driver.findElements(byTest('tray-slot-name'));
  assert.ok(names.length >= 2, 'the tray holds the render and its new version');
  const drag = async (from, side) => {
    const target = await driver.findElement(byTest(`plexwell-side-${side}`));
    await driver.actions({ async: true }).move({ origin: from }).press().move({ origin: from, x: 8, y: 0 })
      .move({ origin: target }).release().perform();
    await waitStatus(`MORPH SOURCE ${side} LOCKED`);
  };
  await drag(names[0], 'A');
  await drag(names[1], 'B');
  const panel = await driver.findElement(byTest('plexwell-panel'));
  assert.equal(await panel.getAttribute('data-morph'), 'true', 'locking a source switches morph mode on');
  assert.equal(await driver.findElement(byTest('plexwell-faders')).getAttribute('data-locked'), 'true');
  assert.equal((await driver.findElements(byTest('plexwell-fader-beat'))).length, 0, 'BEAT is hidden in morph mode');
  assert.match(await driver.findElement(byTest('plexwell-source-A')).getText(), /TRAY/);

  const drawsBefore = (await maker.requests('api')).filter((r) => r.target.includes('draw-audio')).length;
  await click('carvex');
  await waitStatus('PLEXWELL MORPH READY', 60_000);
  assert.equal((await maker.requests('api')).filter((r) => r.target.includes('draw-audio')).length, drawsBefore,
    'two tray sources need no library draw');
  const [morph] = (await trayState()).slots;
  assert.match(morph.name, /_Bass_Morph_\d{5}\.wav$/);
  assert.match(morph.nativePath, /tessarine_plexwell_artist_wrench_.*\.wav$/);
  assert.equal(morph.mtx, false, 'a morph offers no Source Matrix');

  await (await driver.findElements(byTest('tray-play')))[0].click();
  const heard = await hear();
  assert.ok(heard.native && heard.peak > 0.05, `the morph is heard: ${JSON.stringify(heard)}`);
  await saveScreenshot(driver, 'plexwell-morph.png');
  await (await driver.findElements(byTest('tray-play')))[0].click();
});
