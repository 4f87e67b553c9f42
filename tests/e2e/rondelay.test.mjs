// The RONDELAY forge on the real window with the engine on the JACK dummy
// device: MY SAMPLES regions from a seeded root folder, a region audition
// and the main preview heard on the master meter, RATTLEX mode, CARVEX into
// the tray, a region processed through the rack card, and auditions that
// the main preview's end or start never cuts and that stop when their region
// loads.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dataOf, loadFromMySamples as loadRegion, openForge } from './forgeSession.mjs';
import { join } from 'node:path';
import { By, listenToMeter, readMeter, saveScreenshot, until, waitFor } from './session.mjs';
import { picturesAtBothSizes } from './layoutSession.mjs';
import { toneWav } from './wavFiles.mjs';

let driver;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'my-samples-'));
const FOLDERS = { Hits: 660, Bodies: 220, Tails: 110, Over: 1320, Long: 440 };
// Longer than any wait below, so only a stop ends its audition in time.
const LONG_SECONDS = 45;

const el = (testId) => driver.findElement(By.css(`[data-testid="${testId}"]`));
const click = async (testId) => (await el(testId)).click();
const data = (testId) => dataOf(driver, testId);
const meter = () => readMeter(driver);
const trayState = () => driver.executeScript(`
  const slots = [...document.querySelectorAll('[data-testid="tray-slot"]')];
  return { count: Number(document.querySelector('[data-testid="sample-tray"]').dataset.count),
           first: slots[0] ? { ...slots[0].dataset, name: slots[0].querySelector('[data-testid="tray-slot-name"]').textContent } : null };`);

const listen = (ms) => listenToMeter(driver, ms, 50);

async function quiet() {
  return waitFor(async () => (await meter()).source !== 'native', 8000);
}

const loadFromMySamples = (region, folder) => loadRegion(driver, region, folder);

async function playMainPreview() {
  await click('rondelay-main-preview');
  assert.ok(await waitFor(async () => (await data('rondelay-main-preview')).active === 'true', 30_000),
    `the main preview starts: ${JSON.stringify(await data('rondelay-main-preview'))}`);
  const heard = await listen(2000);
  assert.ok(heard.native && heard.peak > 0.05, `the main preview is heard: ${JSON.stringify(heard)}`);
  return heard;
}

async function stopMainPreview() {
  await click('rondelay-main-preview');
  assert.ok(await waitFor(async () => (await data('rondelay-main-preview')).active === 'false', 5000), 'the preview stops');
  assert.ok(await quiet(), 'the meter goes quiet after the stop');
}

// The transient's audition plays, the main preview it was pressed over is
// over, and it is heard until it is stopped.
async function auditionPlaysOn(pictures) {
  assert.ok(await waitFor(async () => (await data('rondelay-audition-transient')).playing === 'true', 30_000),
    `the audition plays: ${JSON.stringify(await data('rondelay-audition-transient'))} ${JSON.stringify(await data('rondelay-main-preview'))}`);
  const end = Date.now() + 1500;
  while (Date.now() < end) {
    const [audition, preview] = [await data('rondelay-audition-transient'), await data('rondelay-main-preview')];
    assert.deepEqual([preview.active, preview.starting], ['false', 'false'], 'the audition ended the main preview');
    assert.equal(audition.playing, 'true', 'the audition plays on');
    await sleep(100);
  }
  const heard = await listen(1000);
  assert.ok(heard.native && heard.peak > 0.05, `the audition is heard: ${JSON.stringify(heard)}`);
  await picturesAtBothSizes(driver, pictures);
  await click('rondelay-audition-transient');
  assert.ok(await quiet(), 'the audition stops');
}

before(async () => {
  driver = await openForge(root, FOLDERS);
  toneWav(join(root, 'Long', 'LongTone.wav'), FOLDERS.Long, LONG_SECONDS);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('a MY SAMPLES transient auditions and is heard', async () => {
  await loadFromMySamples('transient', 'Hits');
  const region = await data('rondelay-region-transient');
  assert.equal(region.enabled, 'true');
  assert.equal(region.name, 'HitsTone.wav');
  assert.equal((await data('rondelay-timeline')).transientEnd, '1000', 'a transient alone runs to the timeline end');
  await click('rondelay-audition-transient');
  assert.ok(await waitFor(async () => (await data('rondelay-audition-transient')).playing === 'true', 10_000), 'the audition plays');
  // The meter needs a moment of signal before it reports the bus active.
  const heard = await listen(2000);
  assert.ok(heard.native && heard.peak > 0.05, `the audition is heard: ${JSON.stringify(heard)}`);
  assert.ok(await waitFor(async () => (await data('rondelay-region-transient')).note !== '—', 5000), 'its note is detected');
  assert.ok(await waitFor(async () => (await data('rondelay-audition-transient')).playing === 'false', 10_000), 'the audition ends by itself');
  assert.ok(await quiet());
});

test('transient and body: the main preview is heard and stopped; RATTLEX mode is heard again', async () => {
  await loadFromMySamples('body', 'Bodies');
  const timeline = await data('rondelay-timeline');
  assert.equal(timeline.transientEnd, '333', 'switching the body on puts the join at a third');
  await playMainPreview();
  await stopMainPreview();

  await click('rondelay-rattlex');
  const rattlex = await data('rondelay-timeline');
  assert.equal(rattlex.mode, 'rattlex');
  assert.equal(rattlex.transientEnd, '133', 'the join is rescaled into the 400 ms timeline');
  assert.equal(await el('rondelay-ruler').getAttribute('disabled'), 'true');
  await playMainPreview();
  await stopMainPreview();
});

test('four regions loaded; CARVEX puts a TSSRN_Rondelay_ entry in the tray that plays', async () => {
  await loadFromMySamples('tail', 'Tails');
  await loadFromMySamples('overtone', 'Over');
  await saveScreenshot(driver, 'rondelay-forge.png');

  const before = await trayState();
  await click('carvex');
  assert.ok(await waitFor(async () => (await trayState()).count === before.count + 1, 30_000), 'CARVEX adds a tray entry');
  const entry = (await trayState()).first;
  assert.match(entry.name, /^TSSRN_Rondelay_\d{5}\.wav$/);
  assert.match(entry.nativePath, /tessarine_kilnworth_\d+\.wav$/);
  assert.equal(await driver.findElement(By.css('[data-testid="status-line"]')).getAttribute('data-status'), 'CARVEX READY');
  await driver.findElement(By.css('[data-testid="tray-slot"] [data-testid="tray-play"]')).click();
  const heard = await listen(2000);
  assert.ok(heard.native && heard.peak > 0.05, `the CARVEX entry is heard: ${JSON.stringify(heard)}`);
  await driver.findElement(By.css('[data-testid="tray-slot"] [data-testid="tray-play"]')).click();
  assert.ok(await quiet());
});

test('region FX and APPLY: the processed body plays in the main preview', async () => {
  await playMainPreview();
  const bodyBefore = await data('rondelay-region-body');
  await click('rondelay-fx-body');
  await driver.wait(until.elementLocated(By.css('[data-testid="rack-card"]')), 10_000);
  assert.equal((await data('rondelay-main-preview')).active, 'false', 'opening FX stops the forge');
  await click('power-heat-original');
  await click('apply-processing');
  assert.ok(await waitFor(async () => (await data('rack-card')) === null, 30_000), 'the card closes after applying');
  assert.ok(await waitFor(async () => (await data('rondelay-region-body')).sampleId !== bodyBefore.sampleId, 5000),
    `the body takes the processed sample: ${JSON.stringify(await data('rondelay-region-body'))}`);
  const bodyAfter = await data('rondelay-region-body');
  assert.notEqual(bodyAfter.name, bodyBefore.name);
  assert.equal(bodyAfter.loaded, 'true');
  await playMainPreview();
  await saveScreenshot(driver, 'rondelay-forge-processed.png');
  await stopMainPreview();
});

test('a region pressed while the main preview plays ends the preview and plays on', async () => {
  await loadFromMySamples('transient', 'Long');
  await playMainPreview();
  await click('rondelay-audition-transient');
  // The preview's end (its poll sees the engine stop for the audition) must
  // not take the audition with it.
  await auditionPlaysOn('rondelay-audition-over-preview');
});

test('a region pressed while the main preview is still starting plays', async () => {
  // The region is pressed the moment the preview reads as starting, long
  // before its composite reaches the engine.
  const pressed = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const main = document.querySelector('[data-testid="rondelay-main-preview"]');
    const region = document.querySelector('[data-testid="rondelay-audition-transient"]');
    const observer = new MutationObserver(() => {
      if (main.dataset.starting !== 'true') return;
      observer.disconnect();
      region.click();
      done(true);
    });
    observer.observe(main, { attributes: true, attributeFilter: ['data-starting'] });
    main.click();
    setTimeout(() => { observer.disconnect(); done(false); }, 10000);`);
  assert.ok(pressed, 'the main preview reads as starting when the region is pressed');
  await auditionPlaysOn('rondelay-audition-over-starting-preview');
});

test('an audition stops when its region loads again', async () => {
  const audition = async () => {
    await click('rondelay-audition-transient');
    assert.ok(await waitFor(async () => (await data('rondelay-audition-transient')).playing === 'true', 30_000), 'the audition plays');
    const heard = await listen(1000);
    assert.ok(heard.native && heard.peak > 0.05, `the ${LONG_SECONDS} s audition is heard: ${JSON.stringify(heard)}`);
  };
  await audition();
  await click('rondelay-reload-transient');
  assert.ok(await waitFor(async () => (await meter()).source !== 'native', 30_000),
    `the reload stops the audition: ${JSON.stringify(await meter())} ${JSON.stringify(await data('rondelay-region-transient'))}`);
  assert.ok(await waitFor(async () => (await data('rondelay-region-transient')).loading === 'false', 30_000), 'the reload ends');
  assert.equal((await data('rondelay-audition-transient')).playing, 'false');
  await picturesAtBothSizes(driver, 'rondelay-reloaded-silent');
});
