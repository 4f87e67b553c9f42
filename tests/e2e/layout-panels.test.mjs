// The layout of the real window's panels at the default 800 x 600 window and
// at 1600 x 1000, in both view modes and all six skins: PLEXWELL (classic
// and morph), RONDELAY and DRAVEL BRUTE beside the tray with four long-named
// entries, and the rack card with its spectral stage. The knobs' automation
// menus open at the pointer inside the window at both sizes; the routing
// menus and RONDELAY's sample pickers open beside their buttons inside the
// window and their panel, also from the tray's lowest slot with six plug-ins
// online.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { makerFakeRunning } from './makerFake.mjs';
import { Key } from 'selenium-webdriver';
import { By, saveScreenshot, until, waitFor } from './session.mjs';
import { farsteadFakeAvailable, startFarsteadFake } from './farsteadFake.mjs';
import { dropdownBoxes, dropdownFault, layoutFaultsInSkins, menuFault, openMenuAt, VIEW_MODES, WINDOW_SIZES } from './layoutChecks.mjs';
import { checkEveryLook, openLayoutSession, picturesAtBothSizes, sizesFromPresent, useLook, useWindowSize } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const peers = [];
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const click = async (id) => (await driver.findElement(byTest(id))).click();

const everyLook = (state, selector) => checkEveryLook(driver, state, selector);

async function showModule(id) {
  await click(`module-${id}`);
  const shown = await waitFor(() => driver.executeScript(
    `return document.querySelector('.panel-stage.is-swapping') === null
        && document.querySelector('[data-testid="module-' + arguments[0] + '"]').getAttribute('aria-selected') === 'true';`, id), 30_000);
  assert.ok(shown, `${id} is shown`);
}

before(async () => {
  if (skip) return;
  driver = await openLayoutSession();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  for (const peer of peers) await peer.stop();
});

test('each panel fits beside the tray at both sizes, in both views and every skin', { skip }, async () => {
  const faults = [];
  for (const size of WINDOW_SIZES) {
    await useWindowSize(driver, size);
    for (const module of ['classic', 'snare', 'dravel']) {
      await showModule(module);
      faults.push(...await everyLook(module, '.shell-surface'));
    }
    // Morph mode shows the WRENCHMORPH row, eight faders and both order buttons.
    await showModule('classic');
    await click('plexwell-morph-mode');
    assert.equal(await driver.findElement(byTest('plexwell-panel')).getAttribute('data-morph'), 'true');
    assert.equal((await driver.findElements(byTest('plexwell-vrenn-order'))).length, 1);
    faults.push(...await everyLook('classic-morph', '.shell-surface'));
    await click('plexwell-morph-mode');
  }
  assert.deepEqual(faults, []);
});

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

// Each dropdown: its button, its menu, and the source opened inside it
// (TRAY SAMPLES lists the tray's 120-character names).
const REGIONS = ['transient', 'body', 'tail', 'overtone'];
const DROPDOWNS = [
  ...[1, 2, 3, 4].map((n) => [`tray-route-${n}`, `.tray-slots > :nth-child(${n}) [data-testid="tray-route"]`, '[data-testid="tray-route-menu"]']),
  ['rondelay-route', '[data-testid="rondelay-route"]', '[data-testid="rondelay-route-menu"]'],
  ...REGIONS.map((r) => [`picker-${r}`, `[data-testid="rondelay-picker-${r}"]`, `[data-testid="rondelay-picker-menu-${r}"]`]),
  ...REGIONS.map((r) => [`picker-${r}-tray`, `[data-testid="rondelay-picker-${r}"]`, `[data-testid="rondelay-picker-menu-${r}"]`, 'TRAY SAMPLES']),
];
const PLUG_INS = 6;

test('the routing menus and the sample pickers open beside their buttons inside the window at both sizes', {
  skip: skip || (!farsteadFakeAvailable() && 'the plug-in fake is not built'),
}, async () => {
  for (let n = 1; n <= PLUG_INS; n += 1) peers.push(await startFarsteadFake(`layout-farstead-${n}`));
  await showModule('snare');
  const entries = () => driver.executeScript(`return document.querySelectorAll('[data-testid="tray-route-entry"]').length;`);
  await driver.findElement(By.css(DROPDOWNS[0][1])).click();
  assert.ok(await waitFor(async () => (await entries()) === PLUG_INS, 30_000), `the tray lists the ${PLUG_INS} plug-ins: ${await entries()}`);
  await driver.findElement(By.css(DROPDOWNS[0][1])).click();

  const faults = [];
  for (const size of await sizesFromPresent(driver)) {
    await useWindowSize(driver, size);
    for (const viewMode of VIEW_MODES) {
      await useLook(driver, { viewMode });
      // The desktop view's plug-in badge shares the top bar with the workspace name.
      const cutName = await driver.executeScript(`const name = document.querySelector('[data-testid="workspace-name-readout"]');
        return name.scrollWidth > name.clientWidth + 0.5 ? name.textContent + ' ' + name.scrollWidth + '/' + name.clientWidth : null;`);
      if (cutName) faults.push(`${size.width}-${viewMode}: the top bar cuts the workspace name "${cutName}"`);
      for (const [name, button, menu, source] of DROPDOWNS) {
        const where = `${name}-${size.width}-${viewMode}`;
        await driver.findElement(By.css(button)).click();
        await driver.wait(until.elementLocated(By.css(menu)), 30_000);
        if (source) await driver.findElement(By.css(`${menu} [data-value="${source}"]`)).click();
        const fault = dropdownFault(await dropdownBoxes(driver, button, menu));
        if (fault) faults.push(`${where}: ${fault}`);
        // The source list is long enough to run to its full height.
        if (/^picker-[a-z]+$/.test(name) && !(await driver.executeScript(
          `const m = document.querySelector(arguments[0]); return m.scrollHeight > m.clientHeight + 1;`, menu))) {
          faults.push(`${where}: the source list does not reach its full height`);
        }
        const { original } = await layoutFaultsInSkins(driver, menu, ['original']);
        faults.push(...original.faults.map((f) => `${where}: ${f}`));
        if (['tray-route-4', 'picker-transient', 'picker-overtone-tray'].includes(name)) await saveScreenshot(driver, `${where}.png`);
        // The pickers close on Escape, the routing menus on their button.
        if (name.startsWith('picker-')) await driver.actions().sendKeys(Key.ESCAPE).perform();
        else await driver.findElement(By.css(button)).click();
        assert.ok(await waitFor(async () => (await driver.findElements(By.css(menu))).length === 0, 30_000), `${where} closes`);
      }
    }
  }
  assert.deepEqual(faults, []);
});
