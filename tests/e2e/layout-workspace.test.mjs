// The layout of MODES, the workspace dialogs and STORAGE at the default
// 800 x 600 window and at 1600 x 1000, in both view modes and all six skins,
// with long workspace names, and the status display reading them whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makerFakeRunning } from './makerFake.mjs';
import { chooseMenu } from './session.mjs';
import { layoutWindowAroundTests, sizesFromPresent, useWindowSize, waitStatus } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const { click, located, gone, everyLook } = layoutWindowAroundTests(skip, (opened) => { driver = opened; });
const longWorkspace = (take) => `NIGHT HARBOUR GLASS RAIN SESSION WITH THE MIDNIGHT ORCHESTRA TAKE ${take}`;
// A name whose status wraps in the display, and one whose status the
// display shrinks onto two lines (the size first guessed left it too wide).
const savedNames = (take) => [{ state: '', name: longWorkspace(take) }, { state: '-short', name: `NIGHT HARBOUR TAKE ${take}` }];

const escape = () => driver.actions().sendKeys('\uE00C').perform();

// The dialogs are opened anew at each size, so the window is resized only
// once per size (a resize under the software renderer is the costly part).
test('MODES, the workspace dialogs and STORAGE fit at both sizes, in both views and every skin', { skip }, async () => {
  const faults = [];
  for (const [index, size] of (await sizesFromPresent(driver)).entries()) {
    await useWindowSize(driver, size);
    await chooseMenu(driver, 'settings', 'modes');
    await located('modes-dialog');
    faults.push(...await everyLook('modes', '.modal'));
    await escape();
    assert.ok(await gone('modes-dialog'));

    for (const { state, name } of savedNames(String(7 + index).padStart(2, '0'))) {
      await chooseMenu(driver, 'file', 'save-as');
      // The field offers the present name: emptied, then typed.
      const field = await located('workspace-name');
      await driver.executeScript(`const f = arguments[0];
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');
        f.dispatchEvent(new Event('input', { bubbles: true }));`, field);
      await field.sendKeys(name);
      faults.push(...await everyLook(`workspace-save${state}`, '.modal'));
      await click('save-workspace-confirm');
      await waitStatus(driver, `WORKSPACE SAVED — ${name}`, 30_000);
      faults.push(...await everyLook(`status-saved${state}`, '.top-bar, .control-deck'));
    }

    await chooseMenu(driver, 'file', 'load');
    await located('workspace-row');
    faults.push(...await everyLook('workspace-load', '.modal'));
    await escape();
    assert.ok(await gone('workspace-list-dialog'));

    await chooseMenu(driver, 'settings', 'storage');
    await located('storage-dialog');
    faults.push(...await everyLook('storage', '.modal'));
    await escape();
    assert.ok(await gone('storage-dialog'));
  }
  assert.deepEqual(faults, []);
});
