// The processing rack card on the real window with the engine on the JACK
// dummy device: a tray sample opens it with FX, HEAT is heard through
// PREVIEW FX, a knob turned while playing changes what the master meter
// sees, REVERSE and UNDO, APPLY PROCESSING puts a new first tray entry
// that plays, a looping preview ends with the card (one still starting
// never plays), and a QVRS result of a selected region plays as the card
// opens on it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInDialog } from './fileDialogs.mjs';
import { By, listenToMeter, openAppAtTray, readMeter, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { picturesAtBothSizes } from './layoutSession.mjs';
import { maker, makerFakeRunning } from './makerFake.mjs';

let driver;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const meter = () => readMeter(driver);

const card = () => driver.executeScript(`
  const el = document.querySelector('[data-testid="rack-card"]');
  return el ? { ...el.dataset } : null;`);

const trayState = () => driver.executeScript(`
  const tray = document.querySelector('[data-testid="sample-tray"]');
  const slots = [...document.querySelectorAll('[data-testid="tray-slot"]')];
  return { count: Number(tray.dataset.count), first: slots[0] ? { ...slots[0].dataset } : null };`);

const status = () => driver.executeScript(`return document.querySelector('[data-testid="status-line"]').dataset.status;`);

const click = async (testId) => (await driver.findElement(By.css(`[data-testid="${testId}"]`))).click();

const listen = (ms) => listenToMeter(driver, ms);

before(async () => {
  driver = await openAppAtTray();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the rack card processes a tray sample end to end', async (t) => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'rack-'));
  const wav = join(folder, 'RackTone.wav');
  toneWav(wav, 220, 4);

  await click('tray-upload');
  chooseInDialog('Upload sample to TESSARINE', wav);
  assert.ok(await waitFor(async () => (await trayState()).count === 1, 15_000), 'the upload lands in the tray');

  // FX opens the card on that entry.
  const uploaded = (await trayState()).first;
  await click('tray-fx');
  await driver.wait(until.elementLocated(By.css('[data-testid="rack-card"]')), 10_000);
  assert.equal((await card()).trayId, uploaded.trayId);
  assert.equal(await driver.findElement(By.css('[data-testid="signal-flow"]')).getAttribute('textContent'),
    'SIGNAL FLOW: HEAT → SIEVRA → EDGE → VEERIX → STYLUS → SPACE → WIDTH');
  await saveScreenshot(driver, 'rack-card.png');

  // HEAT on, PREVIEW FX: the meter hears the native preview.
  await click('power-heat-original');
  await click('preview-fx');
  assert.ok(await waitFor(async () => (await card()).previewing === 'true' && (await meter()).source === 'native', 8000),
    `the preview plays: ${JSON.stringify(await card())} ${JSON.stringify(await meter())}`);
  const heated = await listen();
  assert.ok(heated.native && heated.peak > 0.2, `HEAT preview is heard: ${JSON.stringify(heated)}`);
  assert.equal(await status(), 'PLAYING NATIVE PREVIEW');

  // SIEVRA as a low-pass; its FREQ knob dragged to the bottom while the
  // preview plays silences most of the tone.
  await click('power-deess-original');
  await click('mode-deess-original');
  await sleep(600);
  const open = await listen();
  const knob = await driver.findElement(By.css('[data-testid="param-deess-original-filterFreq"]'));
  await driver.actions({ async: true }).move({ origin: knob }).press().move({ origin: knob, y: 40 }).move({ origin: knob, y: 160 }).release().perform();
  assert.equal(await knob.getAttribute('data-value'), '0', 'the knob reached the bottom of its range');
  // The meter is polled: give the quieter sound a few windows to arrive.
  let closed = { peak: open.peak, native: false };
  const quietened = await waitFor(async () => {
    closed = await listen(500);
    return closed.native && closed.peak < open.peak * 0.5;
  }, 8000, 0);
  t.diagnostic(`meter peak with the filter open ${open.peak}, closed ${closed.peak}`);
  assert.ok(quietened, `the closed filter quietens what the meter sees: ${open.peak} -> ${closed.peak}, card ${JSON.stringify(await card())}`);
  await saveScreenshot(driver, 'rack-card-playing.png');
  await click('rack-stop');

  // REVERSE makes a _v1 entry that the card shows; UNDO goes back.
  const before = (await trayState()).count;
  await click('edit-reverse');
  assert.ok(await waitFor(async () => (await status()) === 'REVERSED', 10_000), `reversed: ${await status()}`);
  const reversed = await card();
  assert.match(reversed.sampleName, /_v1\.wav$/);
  assert.equal((await trayState()).count, before + 1);
  assert.equal((await trayState()).first.trayId, reversed.trayId);
  assert.equal(reversed.canUndo, 'true');
  await click('edit-undo');
  assert.ok(await waitFor(async () => (await status()) === 'UNDO', 10_000), `undone: ${await status()}`);
  const undone = await card();
  assert.equal(undone.trayId, reversed.trayId);
  assert.equal(undone.canUndo, 'false');
  assert.equal(undone.canRedo, 'true');

  // APPLY PROCESSING renders what the card holds: SIEVRA goes off again so
  // the result is HEAT alone, and the new first tray entry plays it.
  await click('power-deess-original');
  const beforeApply = await trayState();
  await click('apply-processing');
  assert.ok(await waitFor(async () => (await card()) === null, 20_000), 'the card closes after applying');
  assert.equal(await status(), 'PROCESSED');
  const applied = await trayState();
  assert.equal(applied.count, beforeApply.count + 1);
  assert.notEqual(applied.first.trayId, beforeApply.first.trayId);
  assert.match(applied.first.nativePath, /tessarine_processing_/);
  await click('tray-play');
  assert.ok(await waitFor(async () => (await meter()).source === 'native', 8000), 'the processed entry plays');
  const played = await listen(1000);
  assert.ok(played.peak > 0.05, `the processed entry is heard: ${JSON.stringify(played)}`);
  await click('tray-play');
});

test('a looping PREVIEW FX ends with the card: OK or APPLY PROCESSING', async () => {
  // (The card's backdrop keeps the tray's DEL out of reach while it is open.)
  for (const close of ['rack-ok', 'apply-processing']) {
    await click('tray-fx');
    await driver.wait(until.elementLocated(By.css('[data-testid="rack-card"]')), 30_000);
    await click('preview-fx');
    assert.ok(await waitFor(async () => (await card())?.previewing === 'true' && (await meter()).source === 'native', 30_000),
      `the preview plays before ${close}: ${JSON.stringify(await card())} ${JSON.stringify(await meter())}`);
    await click(close);
    assert.ok(await waitFor(async () => (await card()) === null, 30_000), `${close} closes the card`);
    assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000),
      `the preview is silent after ${close}: ${JSON.stringify(await meter())}, status ${await status()}`);
  }
  await picturesAtBothSizes(driver, 'rack-closed-silent');
});

test('OK or APPLY PROCESSING while PREVIEW FX is still starting: the card closes and nothing plays', async () => {
  for (const close of ['rack-ok', 'apply-processing']) {
    await click('tray-fx');
    await driver.wait(until.elementLocated(By.css('[data-testid="rack-card"]')), 30_000);
    assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000), 'quiet before the preview');
    // Both presses in one turn of the page: the preview has not reached the
    // engine when the card closes.
    await driver.executeScript(`
      document.querySelector('[data-testid="preview-fx"]').click();
      document.querySelector('[data-testid="' + arguments[0] + '"]').click();`, close);
    assert.ok(await waitFor(async () => (await card()) === null, 30_000), `${close} closes the card`);
    // (APPLY's render lets the preview start before its close stops it.)
    assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000), `quiet after ${close}`);
    const after = await listen(3000);
    assert.equal(after.native, false, `nothing plays after ${close}: ${JSON.stringify(after)}, status ${await status()}`);
    const left = close === 'rack-ok' ? 'READY' : 'PROCESSED';
    assert.ok(await waitFor(async () => (await status()) === left, 10_000), `the status reads ${left}: ${await status()}`);
  }
  await picturesAtBothSizes(driver, 'rack-closed-while-starting');
});

test('a QVRS result of a selected region plays as the card opens on it, and reads STOP only while heard', { skip: !makerFakeRunning() }, async () => {
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'rack-qvrs-'));
  const resultWav = join(folder, 'Result.wav');
  toneWav(resultWav, 330, 2);
  await maker.script('api', {
    route: 'POST /morph-api/desktop-reenvisia', status: 200, bodyBase64: readFileSync(resultWav).toString('base64'),
    headers: { 'Content-Type': 'audio/wav', 'x-tessarine-name': 'RackTone_Remodel.wav', 'x-tessarine-token-balance': '700' },
  });
  const first = () => driver.executeScript(`
    const slot = document.querySelector('[data-testid="tray-slot"]');
    return { trayId: slot.dataset.trayId, play: slot.querySelector('[data-testid="tray-play"]').textContent };`);
  const source = await first();
  await click('tray-fx');
  await driver.wait(until.elementLocated(By.css('[data-testid="rack-card"]')), 30_000);
  await click('rack-stop');
  assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000), 'quiet before the resampling');
  const strip = await driver.findElement(By.css('.rack-card__strip .waveform-strip'));
  const { width } = await strip.getRect();
  await driver.actions({ async: true }).move({ origin: strip, x: -Math.round(width / 4), y: 0 }).press()
    .move({ origin: strip, x: 0, y: 0 }).move({ origin: strip, x: Math.round(width / 4), y: 0 }).release().perform();
  await (await driver.wait(until.elementLocated(By.css('[data-testid="crop-qvrs"]')), 10_000)).click();
  await (await driver.wait(until.elementLocated(By.css('[data-testid="suite-remodel"]')), 10_000)).click();
  await click('suite-apply');
  assert.ok(await waitFor(async () => {
    const shown = await card();
    return shown !== null && shown.trayId !== source.trayId && (await first()).trayId === shown.trayId;
  }, 30_000), `the card opens on the result: ${JSON.stringify(await card())} ${await status()}`);
  assert.equal((await first()).play, 'STOP', 'the result is the playing entry');
  const heard = await listen(800);
  assert.ok(heard.native && heard.peak > 0.05, `the playing entry is heard: ${JSON.stringify(heard)}`);
  await picturesAtBothSizes(driver, 'rack-qvrs-result-playing');
  await click('rack-ok');
  assert.ok(await waitFor(async () => (await card()) === null, 30_000), 'OK closes the card');
  // The mark ends with the two seconds of sound.
  assert.ok(await waitFor(async () => (await first()).play === 'PLAY', 30_000), 'the entry reads PLAY once its sound ends');
  assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000), 'and the meter is quiet');
  await picturesAtBothSizes(driver, 'rack-qvrs-result-ended');
  await click('tray-play');
  assert.ok(await waitFor(async () => (await first()).play === 'STOP', 10_000), 'the first press plays it');
  const again = await listen(800);
  assert.ok(again.native && again.peak > 0.05, `the first press is heard: ${JSON.stringify(again)}`);
  await click('tray-play');
  assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000), 'the second press stops it');
});
