// The rack card with its spectral stage at the default 800 x 600 window and
// at 1600 x 1000, in both view modes and all six skins, beside the tray with
// four long-named entries; the knobs' automation menus open at the pointer
// inside the window at both sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makerFakeRunning } from './makerFake.mjs';
import { Key } from 'selenium-webdriver';
import { By, saveScreenshot, until, waitFor } from './session.mjs';
import { menuFault, openMenuAt, VIEW_MODES } from './layoutChecks.mjs';
import { layoutWindowAroundTests, picturesAtBothSizes, sizesFromPresent, useLook, useWindowSize } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const { byTest, click, everyLook, showModule } = layoutWindowAroundTests(skip, (opened) => { driver = opened; });

// The card's frame and its OK button, in client pixels.
const cardFrame = () => driver.executeScript(`const box = (id) => {
    const r = document.querySelector('[data-testid="' + id + '"]').getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v));
  };
  return { card: box('rack-card'), ok: box('rack-ok') };`);

// Every status the open card's header showed since the watch began.
const watchCardStatus = () => driver.executeScript(`const status = document.querySelector('[data-testid="rack-card-status"]');
  window.__cardStatuses = [status.dataset.status];
  new MutationObserver(() => window.__cardStatuses.push(status.dataset.status))
    .observe(status, { attributes: true, attributeFilter: ['data-status'] });`);
const cardStatuses = () => driver.executeScript('return window.__cardStatuses;');
const cardStatusSeen = (wanted) => waitFor(async () => (await cardStatuses()).at(-1) === wanted, 60_000);

test('the rack card with its spectral stage fits at both sizes, in both views and every skin', { skip }, async () => {
  await (await driver.findElements(byTest('tray-fx')))[0].click();
  await driver.wait(until.elementLocated(byTest('rack-card')), 30_000);
  // The card covers the status line: its header shows the same text, and
  // keeps its frame while the spectral picture is built and shown.
  const frame = await cardFrame();
  await saveScreenshot(driver, `rack-card-waveform-${await driver.executeScript('return innerWidth')}.png`);
  await watchCardStatus();
  await click('spectro-filter');
  await driver.wait(until.elementLocated(byTest('spectral-stage')), 30_000);
  await driver.wait(until.elementLocated(byTest('spectral-image')), 30_000);
  assert.ok(await cardStatusSeen('SPECTROGRAM READY'), `the card shows the build: ${await cardStatuses()}`);
  // A build that takes a few seconds shows its share done on the way.
  const [building, ready] = (await cardStatuses()).slice(-2);
  assert.match(building, /^BUILDING SPECTROGRAM\.\.\.( \d+%)?$/);
  assert.equal(ready, 'SPECTROGRAM READY');
  const frames = [['picture shown', await cardFrame()]];
  // A stroke, then its undo: each working status shows from its start.
  const surface = await driver.findElement(byTest('spectral-surface'));
  const { width, height } = await surface.getRect();
  let stroke = driver.actions({ async: true }).move({ origin: surface, x: Math.round(-0.2 * width), y: 0 }).press();
  for (let i = 1; i <= 8; i += 1) stroke = stroke.move({ origin: surface, x: Math.round((-0.2 + (0.4 * i) / 8) * width), y: Math.round(0.05 * height), duration: 15 });
  await stroke.release().perform();
  assert.ok(await cardStatusSeen('SPECTRAL EDIT READY'), `the card shows the stroke: ${await cardStatuses()}`);
  await click('spectral-undo');
  assert.ok(await cardStatusSeen('SPECTRAL UNDO'), `the card shows the undo: ${await cardStatuses()}`);
  assert.deepEqual((await cardStatuses()).slice(-4), ['UPDATING SOUND...', 'SPECTRAL EDIT READY', 'UNDOING...', 'SPECTRAL UNDO']);
  frames.push(['stroke undone', await cardFrame()]);
  // HEAT's panel takes its room from the picture, not from the card; its
  // PRE status runs to two lines in the header.
  await click('spectral-heat');
  await click('spectral-heat-pre');
  assert.ok(await cardStatusSeen('HEAT PRE SPECTRO'), `the card shows the heat position: ${await cardStatuses()}`);
  frames.push(['heat panel open', await cardFrame()]);
  const shown = await driver.executeScript(`const status = document.querySelector('[data-testid="rack-card-status"]');
    return [status.dataset.status, status.children.length, document.querySelector('[data-testid="status-line"]').dataset.status];`);
  assert.deepEqual(shown, ['HEAT PRE SPECTRO', 2, 'HEAT PRE SPECTRO']);
  await picturesAtBothSizes(driver, 'rack-card-status');
  // SIEVRA off CEPS shows its SOOTPAN switch; WIDTH's XOVER at its widest text.
  await driver.findElement(By.css('[data-effect="deess"] [data-testid^="mode-"]')).click();
  assert.equal((await driver.findElements(By.css('[data-effect="deess"] .rack-module__sootpan'))).length, 1);
  await driver.findElement(By.css('[data-effect="stereo"] [data-testid$="-stereoCrossover"]')).sendKeys(Key.END);
  assert.match(await driver.findElement(By.css('[data-effect="stereo"] .slider__value')).getAttribute('textContent'), /^20\.0k$/);
  // The frame is judged once the pictures are kept.
  const faults = frames.filter(([, f]) => JSON.stringify(f) !== JSON.stringify(frame))
    .map(([when, f]) => `the card moved (${when}): ${JSON.stringify(f)} from ${JSON.stringify(frame)}`);
  for (const size of await sizesFromPresent(driver)) {
    await useWindowSize(driver, size);
    faults.push(...await everyLook('rack-card', '.rack-card'));
  }
  assert.deepEqual(faults, []);
});

test('the automation menus open at the pointer inside the window at both sizes', { skip }, async () => {
  const faults = [];
  // The rack card is still open: a knob in the middle and the last one.
  const menus = [
    ['rack-first', '[data-testid="rack-row"] [role="slider"][data-testid^="param-"]', '[data-testid="automation-menu"]'],
    ['rack-last', '[data-testid="rack-row"] .rack-module:last-child [role="slider"][data-testid^="param-"]', '[data-testid="automation-menu"]'],
  ];
  const open = async (name, target, menu, dx, dy) => {
    const fault = menuFault(await openMenuAt(driver, target, menu, dx, dy));
    if (fault) faults.push(`${name}: ${fault}`);
    // A press elsewhere closes it.
    await driver.executeScript(`window.dispatchEvent(new PointerEvent('pointerdown'));`);
  };
  for (const size of await sizesFromPresent(driver)) {
    await useWindowSize(driver, size);
    for (const viewMode of VIEW_MODES) {
      await useLook(driver, { viewMode });
      for (const [name, target, menu] of menus) await open(`${name}-${size.width}-${viewMode}`, target, menu, 0, 0);
    }
  }
  await click('rack-ok');
  assert.ok(await waitFor(async () => (await driver.findElements(byTest('rack-card'))).length === 0, 30_000));

  // Opened again, the sample's WIDTH crossover starts at 500 Hz, not at the 20 kHz it was left at.
  await (await driver.findElements(byTest('tray-fx')))[0].click();
  await driver.wait(until.elementLocated(byTest('rack-card')), 30_000);
  assert.equal(await driver.findElement(By.css('[data-effect="stereo"] .slider__value')).getAttribute('textContent'), '500hz');
  await saveScreenshot(driver, `rack-reopened-${await driver.executeScript('return innerWidth')}.png`);
  await click('rack-ok');
  assert.ok(await waitFor(async () => (await driver.findElements(byTest('rack-card'))).length === 0, 30_000));

  await showModule('snare');
  for (const size of await sizesFromPresent(driver)) {
    await useWindowSize(driver, size);
    for (const viewMode of VIEW_MODES) {
      await useLook(driver, { viewMode });
      for (const region of ['transient', 'body', 'tail']) {
        await open(`rondelay-${region}-${size.width}-${viewMode}`, `[data-testid="rondelay-${region}-pitch"]`, '[data-testid="rondelay-automation-menu"]');
      }
    }
  }
  assert.deepEqual(faults, []);
});
