// A command whose connection breaks after the driver has it is sent again
// by the WebDriver client, and the driver runs both: the page-side walks of
// the tests answer such a copy without doing their work twice.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDriverProxy } from './driverProxy.mjs';
import { openAppAtTray } from './session.mjs';
import { layoutFaultsInSkins, SKINS } from './layoutChecks.mjs';
import { useLook } from './layoutSession.mjs';

let driver;
let proxy;

before(async () => {
  proxy = await startDriverProxy(process.env.TESSARINE_WEBDRIVER_URL);
  process.env.TESSARINE_WEBDRIVER_URL = proxy.url;
  driver = await openAppAtTray();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  proxy?.close();
});

const skinsShown = () => driver.executeScript('return window.__e2eSkinsShown.splice(0)');

test('a skin walk sent twice walks the skins once, and the look chosen after it stays', async () => {
  await driver.executeScript(`window.__e2eSkinsShown = [];
    const surface = document.querySelector('.shell-surface');
    new MutationObserver(() => window.__e2eSkinsShown.push(surface.dataset.skin))
      .observe(surface, { attributes: true, attributeFilter: ['data-skin'] });`);
  for (const afterMs of [0, 30, 150]) {
    const from = await driver.executeScript(`return document.querySelector('.shell-surface').dataset.skin`);
    proxy.breakNext('layoutCheck', afterMs);
    const results = await layoutFaultsInSkins(driver, '.top-bar', SKINS);
    assert.equal(proxy.sent('layoutCheck'), 2, `the client sent the walk again (broken ${afterMs} ms in)`);
    for (const skin of SKINS) assert.ok(results[skin].checked > 0, `${skin}: ${JSON.stringify(results[skin])}`);
    await useLook(driver, { skin: 'original' });
    // The surface went through each skin once, then to the one chosen.
    const expected = [...SKINS, 'original'].filter((skin, i, all) => skin !== (i === 0 ? from : all[i - 1]));
    assert.deepEqual(await skinsShown(), expected, `broken ${afterMs} ms in`);
  }
});
