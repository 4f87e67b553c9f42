// The layout of the real window's dialogs at the default 800 x 600 window
// and at 1600 x 1000, in both view modes and all six skins: the Source
// Matrix, QUORVANE and ENVISIA with long names from outside, and the status
// display reading long errors whole. MODES, the workspace dialogs and
// STORAGE have a file of their own, so the two run side by side.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { maker, makerFakeRunning } from './makerFake.mjs';
import { By } from './session.mjs';
import { layoutWindowAroundTests, LONG_ERROR, sizesFromPresent, useWindowSize, waitStatus } from './layoutSession.mjs';

const skip = !makerFakeRunning();
let driver;
const { byTest, click, located, gone, everyLook } = layoutWindowAroundTests(skip, (opened) => { driver = opened; });

const escape = () => driver.actions().sendKeys('\uE00C').perform();

const slotButton = async (index, id) => (await driver.findElements(By.css('[data-testid="tray-slot"]')))[index].findElement(byTest(id));

// The dialogs are opened anew at each size, so the window is resized only
// once per size (a resize under the software renderer is the costly part).
test('the tray and service dialogs fit at both sizes, in both views and every skin', { skip }, async () => {
  const faults = [];
  // The maker refuses every resampling with a long reason.
  await maker.script('api', { route: 'POST /morph-api/desktop-reenvisia', status: 401, body: JSON.stringify({ error: LONG_ERROR }),
    headers: { 'Content-Type': 'application/json' } });
  for (const size of await sizesFromPresent(driver)) {
    await useWindowSize(driver, size);
    // The PLEXWELL render is the oldest of the four entries.
    await (await slotButton(3, 'tray-mtx')).click();
    await located('source-matrix');
    await waitStatus(driver, /SOURCE MATRIX|ERROR|FAILED/);
    faults.push(...await everyLook('source-matrix', '.modal'));
    await click('matrix-close');
    assert.ok(await gone('source-matrix'));

    await (await slotButton(0, 'tray-qvrs')).click();
    await located('quorvane-suite');
    faults.push(...await everyLook('quorvane', '.modal'));
    await click('suite-remodel');
    await located('suite-amount');
    faults.push(...await everyLook('quorvane-remodel', '.modal'));
    // The status display shows all of the long reason.
    await click('suite-apply');
    await waitStatus(driver, /^QVRS ERROR: /);
    await escape();
    assert.ok(await gone('quorvane-suite'));
    faults.push(...await everyLook('status-error', '.control-deck'));

    await click('tray-envisia');
    await located('envisia-dialog');
    faults.push(...await everyLook('envisia', '.modal'));
    await escape();
    assert.ok(await gone('envisia-dialog'));
  }
  assert.deepEqual(faults, []);
});
