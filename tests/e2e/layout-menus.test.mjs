// The routing menus and RONDELAY's sample pickers open beside their buttons
// inside the window and their panel at the default 800 x 600 window and at
// 1600 x 1000, in both view modes, also from the tray's lowest slot with six
// plug-ins online.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makerFakeRunning } from './makerFake.mjs';
import { Key } from 'selenium-webdriver';
import { By, saveScreenshot, until, waitFor } from './session.mjs';
import { farsteadFakeAvailable, startFarsteadFake } from './farsteadFake.mjs';
import { dropdownBoxes, dropdownFault, layoutFaultsInSkins, VIEW_MODES } from './layoutChecks.mjs';
import { layoutWindowAroundTests, sizesFromPresent, useLook, useWindowSize } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const peers = [];
const { showModule } = layoutWindowAroundTests(skip, (opened) => { driver = opened; }, peers);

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
