// The window the layout tests look at: texts from outside as long as they
// come (a long artist, 120-character sample names), and a tray with
// four entries: a PLEXWELL render with its Source Matrix and three ENVISIA
// results whose names differ only at the end.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { maker } from './makerFake.mjs';
import { By, openAppAtTray, saveScreenshot, until, waitFor } from './session.mjs';
import { chooseInSelect, layoutFaultsInSkins, SKINS, VIEW_MODES, WINDOW_SIZES } from './layoutChecks.mjs';
import { toneWav } from './wavFiles.mjs';

// The longest artist the panel offers, under a long catalogue id that the
// render's tray name carries.
export const LONG_ARTIST = 'The Ashgrove Collective';
const ARTIST_ID = 'the-ashgrove-collective-and-the-midnight-orchestra-of-the-northern-glass-coast';
// 120 characters, told apart only by their last few.
export const longSampleName = (n) => `${'Glass_Rain_Over_The_Tin_Roof_Of_The_Old_Harbour_Warehouse_At_Night_'.padEnd(104, 'X')}_Remodel_Take_${n}`.slice(0, 120);
// Enough further artists that RONDELAY's source list runs to its full height
// and meets the window's edge.
const MORE_ARTISTS = Array.from({ length: 24 }, (_, i) => ({
  id: `layout-artist-${i + 1}`, name: `Layout Artist ${String(i + 1).padStart(2, '0')} Of The Long List`, categories: ['bass', 'kick'],
}));
// A reason as long as the maker's service gives.
export const LONG_ERROR = 'You are not signed in to the maker, so set TESSARINE_ACCESS_TOKEN or sign in again from the account page';

const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'layout-'));
const byTest = (id) => By.css(`[data-testid="${id}"]`);

function wavBase64(name, hz, seconds = 4) {
  const path = join(folder, name);
  toneWav(path, hz, seconds);
  return readFileSync(path).toString('base64');
}

export const statusOf = (driver) => driver.executeScript(
  `return document.querySelector('[data-testid="status-line"]').dataset.status;`);

export async function waitStatus(driver, expected, timeoutMs = 30_000) {
  const matches = (s) => (expected instanceof RegExp ? expected.test(s) : s === expected);
  const ok = await waitFor(async () => matches(await statusOf(driver)), timeoutMs, 50);
  assert.ok(ok, `status ${expected}, saw ${await statusOf(driver)}`);
}

export const trayCount = async (driver) => Number(await driver.executeScript(
  `return document.querySelector('[data-testid="sample-tray"]').dataset.count;`));

// Whether the window has this inner size and the surface is laid out at the
// scale of that size. The page hears of a new size only at its next resize
// event and scales the surface on the render after it: until then the
// surface keeps the old scale, and after a shrink the top bar's menus lie
// outside the window, where no click reaches them.
const scaledTo = `(width, height) => {
  const surface = document.querySelector('.shell-surface');
  const scale = Math.min(innerWidth / 1320, innerHeight / (surface.dataset.viewMode === 'desktop' ? 900 : 792), 3);
  return innerWidth === width && innerHeight === height
    && Math.abs(surface.getBoundingClientRect().width - 1320 * scale) < 2;
}`;

// Resizes the window and waits until the page is laid out at its new size.
export async function useWindowSize(driver, size) {
  await driver.manage().window().setRect(size);
  const ok = await waitFor(() => driver.executeScript(`return (${scaledTo})(arguments[0], arguments[1]);`, size.width, size.height), 30_000);
  assert.ok(ok, `the surface is scaled to the ${size.width} x ${size.height} window: `
    + `${await driver.executeScript('return [innerWidth, innerHeight]')}`);
}

// A picture at the large window and one back at the default size, each
// taken once a frame drawn at that size shows the scaled surface.
export async function picturesAtBothSizes(driver, name) {
  for (const size of [...WINDOW_SIZES].reverse()) {
    await useWindowSize(driver, size);
    const drawn = await waitFor(() => driver.executeAsyncScript(`const [width, height, done] = arguments;
      requestAnimationFrame(() => requestAnimationFrame(() => done((${scaledTo})(width, height))));`, size.width, size.height), 30_000);
    assert.ok(drawn, `a frame shows the surface scaled to the ${size.width} x ${size.height} window`);
    await saveScreenshot(driver, `${name}-${size.width}x${size.height}.png`);
  }
}

// The window sizes, the present one first, so a state checked at every
// size costs one resize (under the software renderer a resize is the
// costly, and fragile, part).
export async function sizesFromPresent(driver) {
  const width = await driver.executeScript('return innerWidth');
  return [...WINDOW_SIZES].sort((a, b) => Number(b.width === width) - Number(a.width === width));
}

// Skin and view mode, taken once the surface shows them and the page has
// drawn the change.
export async function useLook(driver, { skin, viewMode }) {
  await keepSkinHistory(driver);
  if (viewMode) await chooseInSelect(driver, 'view-select', viewMode);
  if (skin) await driver.executeScript(`window.__e2eSkinHistory.push([Math.round(performance.now()), 'chosen ' + arguments[0]]);`, skin);
  if (skin) await chooseInSelect(driver, 'skin-select', skin);
  const ok = await waitFor(() => driver.executeAsyncScript(`
    const [skin, viewMode] = arguments;
    const done = arguments[arguments.length - 1];
    const surface = document.querySelector('.shell-surface');
    const right = (!skin || surface.dataset.skin === skin) && (!viewMode || surface.dataset.viewMode === viewMode);
    requestAnimationFrame(() => requestAnimationFrame(() => done(right)));`, skin ?? null, viewMode ?? null), 30_000);
  if (!ok) await saveScreenshot(driver, `look-not-taken-${skin}-${viewMode}.png`);
  assert.ok(ok, `the surface shows ${skin} ${viewMode}: ${JSON.stringify(await driver.executeScript(`
    const surface = document.querySelector('.shell-surface');
    const select = (id) => document.querySelector('[data-testid="' + id + '"]')?.value;
    return { surface: { ...surface.dataset }, skinSelect: select('skin-select'), viewSelect: select('view-select'),
      stored: localStorage.getItem('tessarine_skin'), focus: document.activeElement?.outerHTML.slice(0, 80) ?? null,
      now: Math.round(performance.now()), history: window.__e2eSkinHistory.slice(-20) };`))}`);
}

// The surface's last skins with the page's time of each, and the test's
// choices among them, for a look that does not take.
const keepSkinHistory = (driver) => driver.executeScript(`if (window.__e2eSkinHistory) return;
  const history = window.__e2eSkinHistory = [];
  const surface = document.querySelector('.shell-surface');
  new MutationObserver(() => {
    history.push([Math.round(performance.now()), surface.dataset.skin]);
    if (history.length > 200) history.splice(0, 100);
  }).observe(surface, { attributes: true, attributeFilter: ['data-skin'] });`);

// Every view mode and skin of one state at the window's present size:
// all skins are checked in the page, and one picture is kept per view,
// each state and view taking the next skin so every skin is pictured.
let pictures = 0;
export async function checkEveryLook(driver, state, selector) {
  const faults = [];
  const [width, height] = await driver.executeScript('return [innerWidth, innerHeight]');
  for (const viewMode of VIEW_MODES) {
    await useLook(driver, { viewMode });
    const results = await layoutFaultsInSkins(driver, selector, SKINS);
    assert.ok(!results.error, `${state}: ${results.error}`);
    const name = `${state}-${width}x${height}-${viewMode}`;
    for (const skin of SKINS) {
      assert.ok(results[skin].checked > 0, `${name}-${skin}: nothing to check under ${selector}`);
      faults.push(...results[skin].faults.map((f) => `${name}-${skin}: ${f}`));
    }
    const skin = SKINS[pictures++ % SKINS.length];
    await useLook(driver, { skin });
    await saveScreenshot(driver, `${name}-${skin}.png`);
  }
  await useLook(driver, { viewMode: 'laptop' });
  return faults;
}

// A route's last reply stays: the three takes are scripted at once, in order.
const envisiaTakes = (takes) => maker.script('api', takes.map((n) => ({
  route: 'POST /morph-api/desktop-envisia', status: 200, bodyBase64: wavBase64(`envisia-${n}.wav`, 220 + 55 * n),
  headers: { 'Content-Type': 'audio/wav', 'x-tessarine-name': `${longSampleName(n)}_v1.wav`, 'x-tessarine-token-balance': '1150' },
})));

async function envisiaEntry(driver, n) {
  const before = await trayCount(driver);
  await driver.findElement(byTest('tray-envisia')).click();
  const prompt = await driver.wait(until.elementLocated(byTest('envisia-prompt')), 30_000);
  await prompt.sendKeys(`glass rain take ${n}`);
  await driver.findElement(byTest('envisia-generate')).click();
  assert.ok(await waitFor(async () => (await trayCount(driver)) === before + 1, 30_000), `ENVISIA take ${n} lands in the tray`);
  await waitStatus(driver, 'ENVISIAD');
}

// Shows a module's panel and waits until the stage has finished swapping to it.
export async function showModuleOf(driver, id) {
  await driver.findElement(byTest(`module-${id}`)).click();
  const shown = await waitFor(() => driver.executeScript(
    `return document.querySelector('.panel-stage.is-swapping') === null
        && document.querySelector('[data-testid="module-' + arguments[0] + '"]').getAttribute('aria-selected') === 'true';`, id), 30_000);
  assert.ok(shown, `${id} is shown`);
}

// A started window past the intro on PLEXWELL, with the four tray entries.
export async function openLayoutSession() {
  await maker.reset('api');
  await maker.reset('web');
  await maker.script('api', {
    route: 'GET /desktop-api/api/library/catalogue', status: 200,
    body: JSON.stringify({ artists: [{ id: ARTIST_ID, name: LONG_ARTIST, categories: ['bass'] }, ...MORE_ARTISTS] }),
    headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' },
  });
  await maker.script('web', { route: 'GET /wp-json/tessarine-desktop/v1/token-balance', status: 200,
    body: '{"balance":1234,"free_balance":34,"paid_balance":1200}' });
  const driver = await openAppAtTray();
  await driver.wait(until.elementLocated(byTest('plexwell-panel')), 30_000);
  await driver.findElement(byTest('module-classic')).click();
  const catalogue = await waitFor(async () => (await driver.findElement(byTest('plexwell-panel')).getAttribute('data-catalogue')) === String(1 + MORE_ARTISTS.length));
  assert.ok(catalogue, 'the page read the library catalogue');
  assert.equal(await chooseInSelect(driver, 'plexwell-artist-A', LONG_ARTIST), LONG_ARTIST);

  await maker.script('api', {
    route: 'POST /desktop-api/api/library/draw-audio-nginx-auth', status: 200, bodyBase64: wavBase64('draw.wav', 110, 8),
    headers: { 'Content-Type': 'audio/wav', 'X-Tessarine-Sample-Id': '4101' },
  });
  await driver.findElement(byTest('carvex')).click();
  await waitStatus(driver, 'PLEXWELL READY', 60_000);
  await envisiaTakes([1, 2, 3]);
  for (const n of [1, 2, 3]) await envisiaEntry(driver, n);
  assert.equal(await trayCount(driver), 4);
  return driver;
}

// One file's layout window: opened before the file's tests (`use` is handed
// its driver) and closed after them, with the peers the file started. Hands
// back the file's short ways to reach the window.
export function layoutWindowAroundTests(skip, use, peers = []) {
  let driver;
  before(async () => {
    if (skip) return;
    driver = await openLayoutSession();
    use(driver);
  });
  after(async () => {
    if (driver) await driver.quit().catch(() => {});
    for (const peer of peers) await peer.stop();
  });
  return {
    byTest,
    click: async (id) => (await driver.findElement(byTest(id))).click(),
    located: (id) => driver.wait(until.elementLocated(byTest(id)), 30_000),
    gone: (id) => waitFor(async () => (await driver.findElements(byTest(id))).length === 0, 30_000),
    everyLook: (state, selector) => checkEveryLook(driver, state, selector),
    showModule: (id) => showModuleOf(driver, id),
  };
}

export { saveScreenshot };
