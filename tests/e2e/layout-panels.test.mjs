// The layout of the real window's panels at the default 800 x 600 window and
// at 1600 x 1000, in both view modes and all six skins: PLEXWELL (classic
// and morph), RONDELAY and DRAVEL BRUTE beside the tray with four long-named
// entries. The rack card and the menus have files of their own, so the three
// run side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makerFakeRunning } from './makerFake.mjs';
import { WINDOW_SIZES } from './layoutChecks.mjs';
import { layoutWindowAroundTests, useWindowSize } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const { byTest, click, everyLook, showModule } = layoutWindowAroundTests(skip, (opened) => { driver = opened; });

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
