// The shell on the real window: skins and view modes, the module switch, the
// status line, the menus, and a workspace saved, reloaded, loaded and deleted.
import { after, before, test } from 'node:test';
import dgram from 'node:dgram';
import assert from 'node:assert/strict';
import {
  By, chooseMenu, findWorkspaceRow, invokeFromPage, openAppWhenFree, saveScreenshot, until, waitFor,
} from './session.mjs';

const SKINS = ['original', 'alien', 'atlantis', 'aztec', 'biological', 'machine'];
const NAME = 'E2E SESSION 01';
// Upper bounds of waits are hang guards: a loaded machine can take seconds for what is at once here.
const GUARD_MS = 30_000;
let driver;

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const find = (id) => driver.wait(until.elementLocated(byTest(id)), GUARD_MS);
const surface = () => driver.findElement(By.css('.shell-surface'));
const statusText = async () => (await driver.findElement(byTest('status-line'))).getAttribute('data-status');
const waitStatus = async (expected, timeoutMs = GUARD_MS) => {
  const matches = (s) => (expected instanceof RegExp ? expected.test(s) : s === expected);
  const ok = await waitFor(async () => matches(await statusText()), timeoutMs);
  assert.ok(ok, `status ${expected}, saw ${await statusText()}`);
};
// The clipped one-line readout's text (WebKit's visible-text rule drops it).
const workspaceReadout = async () => (await find('workspace-name-readout')).getAttribute('textContent');
// A picture once the page has painted its last change.
async function snapshot(name) {
  await driver.sleep(200);
  await saveScreenshot(driver, name);
}
const gone = (id) => waitFor(async () => (await driver.findElements(byTest(id))).length === 0, GUARD_MS);

async function enter() {
  const button = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), GUARD_MS);
  await button.click();
  assert.ok(await waitFor(async () => (await driver.findElements(By.css('.intro-overlay'))).length === 0, GUARD_MS));
}

async function choose(selectId, value) {
  await (await find(selectId)).findElement(By.css(`option[value="${value}"]`)).click();
}

const menu = (name, entry) => chooseMenu(driver, name, entry);

async function confirmPageDialog() {
  await find('page-confirm');
  await (await find('page-dialog-confirm')).click();
  assert.ok(await gone('page-confirm'), 'the confirmation closes');
}

const workspaceRow = (name) => findWorkspaceRow(driver, name);

before(async () => {
  driver = await openAppWhenFree();
  await enter();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('six skins, each kept in local storage, with a picture of each', async () => {
  assert.equal(await statusText(), 'READY');
  // A laptop-sized window for the pictures (the display is 1600 x 1000).
  await driver.manage().window().setRect({ width: 1440, height: 900 });
  for (const skin of SKINS) {
    await choose('skin-select', skin);
    assert.ok(await waitFor(async () => (await surface().getAttribute('data-skin')) === skin, GUARD_MS), skin);
    assert.equal(await driver.executeScript(`return localStorage.getItem('tessarine_skin')`), skin);
    const picture = await driver.executeScript(`return getComputedStyle(document.querySelector('.shell-surface')).backgroundImage`);
    assert.match(picture, skin === 'original' ? /tone-warden-panel\.png/ : new RegExp(`tone-warden-panel_${skin}\\.png`));
    await snapshot(`skin-${skin}.png`);
  }
  await choose('view-select', 'desktop');
  assert.equal(await surface().getAttribute('data-view-mode'), 'desktop');
  assert.equal(await driver.executeScript(`return localStorage.getItem('tessarine_view_mode')`), 'desktop');
  await snapshot('view-big-screen.png');
  await choose('view-select', 'laptop');
  assert.equal(await surface().getAttribute('data-view-mode'), 'laptop');
});

test('the module switch shows one panel and keeps all three mounted', async () => {
  const shown = async () => {
    const out = {};
    for (const m of ['classic', 'snare', 'dravel']) out[m] = await driver.findElement(byTest(`panel-${m}`)).isDisplayed();
    return out;
  };
  // The swap animation fades the new panel in, so its visibility is waited for.
  const showsOnly = async (module) => {
    const want = { classic: false, snare: false, dravel: false, [module]: true };
    const ok = await waitFor(async () => JSON.stringify(await shown()) === JSON.stringify(want), GUARD_MS);
    assert.ok(ok, `only ${module} shows: ${JSON.stringify(await shown())}`);
  };
  await showsOnly('snare');
  await (await find('module-classic')).click();
  const stage = driver.findElement(By.css('.panel-stage'));
  assert.match(await stage.getAttribute('class'), /is-swapping/);
  await showsOnly('classic');
  assert.ok(await waitFor(async () => !/is-swapping/.test(await stage.getAttribute('class')), GUARD_MS), 'the swap flag clears');
  assert.equal((await driver.findElements(By.css('.panel-place'))).length, 3, 'all three stay mounted');
  await (await find('module-dravel')).click();
  await showsOnly('dravel');
  await (await find('module-snare')).click();
  await showsOnly('snare');
});

test('the status line takes the forge drag status and splits a long one over two lines', async () => {
  await driver.executeScript(`window.dispatchEvent(new CustomEvent('tessarine:forge-drag-status', { detail: { message: 'DROP ON A REGION' } }))`);
  await waitStatus('DROP ON A REGION');
  const lines = await driver.findElements(By.css('.status-display__line'));
  assert.deepEqual(await Promise.all(lines.map((l) => l.getText())), ['DROP ON', 'A REGION']);
  // With no region loaded the forge cannot render: CARVEX reaches it and ends in its error status.
  await (await find('carvex')).click();
  await waitStatus('CARVEX ERROR');
  assert.ok(await waitFor(async () => !/is-rendering/.test(await (await find('carvex')).getAttribute('class')), GUARD_MS), 'CARVEX stops rendering');
});

test('menus: opening one closes the other; tutorials and modes open and close', async () => {
  await (await find('menu-file')).click();
  await find('menu-save');
  await (await find('menu-settings')).click();
  await find('menu-reload');
  assert.equal((await driver.findElements(byTest('menu-save'))).length, 0, 'FILE closed when SETTINGS opened');
  await (await find('menu-settings')).click();

  await (await find('tutorials-button')).click();
  const tutorials = await find('tutorials-dialog');
  assert.equal(await tutorials.findElement(By.css('.tutorials__heading')).getText(), 'OVERVIEW TUTORIAL');
  assert.match(await tutorials.getText(), /COMING SOON/);
  await snapshot('tutorials.png');
  await tutorials.findElement(By.xpath(".//button[text()='CLOSE']")).click();
  assert.ok(await gone('tutorials-dialog'));
});

test('a workspace is saved, survives RELOAD APP, loads back and is deleted', async () => {
  await choose('skin-select', 'aztec');
  await (await find('module-dravel')).click();

  await menu('file', 'save');
  const dialog = await find('save-workspace-dialog');
  assert.match(await dialog.getText(), /^SAVE WORKSPACE\s*NAME THIS TESSARINE SESSION/);
  const save = await find('save-workspace-confirm');
  assert.equal(await save.isEnabled(), false, 'no name, no save');
  await (await find('workspace-name')).sendKeys('   ');
  assert.equal(await save.isEnabled(), false, 'spaces are no name');
  await (await find('workspace-name')).sendKeys(NAME);
  await snapshot('save-workspace-dialog.png');
  await save.click();
  await waitStatus(`WORKSPACE SAVED — ${NAME}`);
  await snapshot('workspace-saved.png');
  assert.equal(await workspaceReadout(), NAME);
  const listed = (await invokeFromPage(driver, 'workspace_list')).ok;
  const saved = listed.find((w) => w.name === NAME);
  assert.ok(saved, JSON.stringify(listed));
  const document = JSON.parse((await invokeFromPage(driver, 'workspace_load', { workspaceId: saved.id })).ok.stateJson);
  assert.equal(document.version, 3);
  assert.equal(document.skin, 'aztec');
  assert.equal(document.activeCoreModule, 'dravel');

  // SAVE WORKSPACE again saves at once under the current workspace.
  await menu('file', 'save');
  await waitStatus(`WORKSPACE SAVED — ${NAME}`);
  assert.equal((await driver.findElements(byTest('save-workspace-dialog'))).length, 0);
  assert.equal((await invokeFromPage(driver, 'workspace_list')).ok.filter((w) => w.name === NAME).length, 1);

  // RELOAD APP: confirmation, then a fresh page with the engine shut down.
  await choose('skin-select', 'original');
  assert.deepEqual(await invokeFromPage(driver, 'init_audio_engine'), { ok: null });
  await driver.executeScript('window.__beforeReload = true;');
  await menu('settings', 'reload');
  const confirmation = await find('page-confirm');
  assert.match(await confirmation.getText(), /Reload TESSARINE\?/);
  assert.match(await confirmation.getText(), /Saved workspaces are not deleted/);
  await snapshot('reload-confirmation.png');
  await (await find('page-dialog-confirm')).click();
  assert.ok(await waitFor(async () => (await driver.executeScript('return window.__beforeReload === undefined').catch(() => false)), GUARD_MS),
    'the page reloaded');
  assert.deepEqual(await invokeFromPage(driver, 'audio_engine_is_ready'), { ok: false }, 'the engine was shut down');
  await enter();
  assert.equal(await surface().getAttribute('data-skin'), 'original');
  assert.equal(await workspaceReadout(), 'UNTITLED');

  // LOAD brings the saved skin and module back.
  await menu('file', 'load');
  const row = await workspaceRow(NAME);
  assert.ok(row, 'the saved workspace is listed');
  assert.match(await row.getText(), /0 AUDIO ASSETS\s*LOAD/);
  await snapshot('load-workspace-dialog.png');
  await row.findElement(By.css('button')).click();
  await waitStatus(`WORKSPACE LOADED — ${NAME}`);
  assert.ok(await gone('workspace-list-dialog'), 'the list closes after a load');
  assert.equal(await surface().getAttribute('data-skin'), 'aztec');
  assert.ok(await waitFor(() => driver.findElement(byTest('panel-dravel')).isDisplayed(), GUARD_MS), 'DRAVEL BRUTE shows');
  assert.equal(await workspaceReadout(), NAME);

  // DELETE asks first, then falls back to UNTITLED.
  await menu('file', 'delete');
  const victim = await workspaceRow(NAME);
  await victim.findElement(By.css('button')).click();
  const ask = await find('page-confirm');
  assert.match(await ask.getText(), new RegExp(`Delete workspace "${NAME}"\\?`));
  await confirmPageDialog();
  await waitStatus(`WORKSPACE DELETED — ${NAME}`);
  assert.equal(await workspaceRow(NAME), undefined, 'the list no longer shows it');
  await (await driver.findElement(By.xpath("//div[@data-testid='workspace-list-dialog']//button[text()='CLOSE']"))).click();
  assert.equal(await workspaceReadout(), 'UNTITLED');
  assert.equal((await invokeFromPage(driver, 'workspace_list')).ok.some((w) => w.name === NAME), false);
});

test('STORAGE shows the counts and empties the disposable cache', async () => {
  const count = (await invokeFromPage(driver, 'workspace_list')).ok.length;
  await menu('settings', 'storage');
  await find('storage-dialog');
  assert.equal(await (await find('storage-workspaces')).getText(), String(count));
  await snapshot('storage.png');
  await driver.findElement(By.xpath("//button[text()='EMPTY DISPOSABLE CACHE']")).click();
  assert.match(await (await find('page-confirm')).getText(), /Empty TESSARINE's disposable cache\?/);
  await confirmPageDialog();
  await waitStatus(/^CACHE EMPTIED — \d+\.\d MB RECLAIMED$/);
  await driver.findElement(By.xpath("//div[@data-testid='storage-dialog']//button[text()='CLOSE']")).click();
  assert.ok(await gone('storage-dialog'));
});

test('a connected plug-in shows the DAW FARSTEAD badge (big screen) or the tray tag (laptop)', async () => {
  const socket = dgram.createSocket('udp4');
  const hello = Buffer.from(JSON.stringify({
    type: 'tessarine_farstead_hello', protocol: 2, farstead_id: 'e2e-farstead', control_port: 9, persistent_id: 'e2e-p',
  }));
  const send = () => socket.send(hello, 45831, '127.0.0.1');
  send();
  const beat = setInterval(send, 300);
  try {
    await choose('view-select', 'desktop');
    assert.ok(await waitFor(async () => (await driver.findElements(byTest('farstead-badge'))).length === 1, GUARD_MS), 'badge');
    assert.match(await (await find('farstead-badge')).getText(), /DAW FARSTEAD\s*CONNECTED/);
    assert.equal((await driver.findElements(byTest('farstead-tag'))).length, 0);
    await snapshot('farstead-connected-big-screen.png');
    await choose('view-select', 'laptop');
    await find('farstead-tag');
    assert.equal((await driver.findElements(byTest('farstead-badge'))).length, 0);
  } finally {
    clearInterval(beat);
    socket.close();
  }
  const left = await waitFor(async () => (await driver.findElements(byTest('farstead-tag'))).length === 0, GUARD_MS);
  assert.ok(left, 'the tag leaves with the instance');
});

test('a window below 800 x 600 shows only the SWITCH DEVICE notice', async (t) => {
  const before = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ width: 799, height: 600 });
  const inner = await driver.executeScript('return [innerWidth, innerHeight]');
  if (inner[0] >= 800) {
    t.skip(`the window manager kept the window at ${inner}`);
    return;
  }
  assert.ok(await waitFor(async () => (await driver.findElements(byTest('switch-device'))).length === 1, GUARD_MS));
  assert.match(await (await find('switch-device')).getText(), /SWITCH DEVICE/);
  assert.equal(await surface().isDisplayed(), false, 'the page is hidden behind the notice');
  await snapshot('switch-device.png');
  await driver.manage().window().setRect({ width: before.width, height: before.height });
  assert.ok(await waitFor(() => surface().isDisplayed(), GUARD_MS));
  assert.equal((await driver.findElements(byTest('switch-device'))).length, 0);
  assert.equal((await driver.findElements(By.css('.intro-overlay'))).length, 0, 'the intro does not come back');
});
