// RONDELAY automation and SPANLINK on the real window, the real engine on
// the JACK dummy device and the real helper: a drawn transient PITCH lane
// reaches the engine thinned and the main preview still plays; SPANLINK
// embeds sample 1 and sample 3 at the maker fake, loads its candidates as
// the body and steps through them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dataOf, loadFromMySamples as loadRegion, openForge } from './forgeSession.mjs';
import { join } from 'node:path';
import { maker, makerFakeRunning } from './makerFake.mjs';
import { By, listenToMeter, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';

let driver;
const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'my-samples-'));
const FOLDERS = { Hits: 660, Bodies: 220, Tails: 110 };
const CANDIDATES = [330, 440, 550].map((hz, i) => ({ hz, asset_id: `spanlink-asset-${String(i).padStart(8, '0')}`, sample_id: 7000 + i }));

const el = (testId) => driver.findElement(By.css(`[data-testid="${testId}"]`));
const click = async (testId) => (await el(testId)).click();
const data = (testId) => dataOf(driver, testId);

const loadFromMySamples = (region, folder) => loadRegion(driver, region, folder);

// A context menu event at the knob's centre. A WebDriver context click
// leaves WebKitGTK with its right button held, so every later press reaches
// the page as a pointer move and nothing can be drawn or picked after it.
async function openKnobMenu(testId) {
  await driver.executeScript(`
    const knob = document.querySelector('[data-testid="' + arguments[0] + '"]');
    const r = knob.getBoundingClientRect();
    knob.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
      clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`, testId);
}

async function menuEntry(label) {
  const entry = await driver.wait(until.elementLocated(
    By.css(`[data-testid="rondelay-automation-menu"] [data-testid="rondelay-automation-entry"][data-value="${label}"]`)), 5000);
  await entry.click();
}

async function scriptSpanlink() {
  await maker.reset('api');
  const embed = (id) => ({ route: 'POST /desktop-api/api/library/driftle/embed', status: 200,
    body: JSON.stringify({ success: true, sample_id: id, category: 'drums', duration: 3, expires_at: 1999999999, reused: false }) });
  await maker.script('api', [embed(-11), embed(-13)]);
  await maker.script('api', { route: 'POST /desktop-api/api/library/driftle', status: 200, body: JSON.stringify({
    success: true, sample1_id: -11, sample3_id: -13, count: CANDIDATES.length,
    candidates: CANDIDATES.map((c, i) => ({ sample_id: c.sample_id, asset_id: c.asset_id, artist: `DRIFT${i}`, category: 'snare',
      filename: `drift${i}.wav`, score: 0.9 - i / 10, similarity_sample1: 0.5, similarity_sample3: 0.5, imbalance: 0.1 })),
  }) });
  for (const c of CANDIDATES) {
    const path = join(root, `${c.asset_id}.wav`);
    toneWav(path, c.hz, 1);
    await maker.script('api', { route: `GET /desktop-api/api/library/asset-auth/${c.asset_id}`, status: 200,
      headers: { 'content-type': 'audio/wav' }, bodyBase64: readFileSync(path).toString('base64') });
  }
}

before(async () => {
  driver = await openForge(root, FOLDERS);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('a drawn transient PITCH lane is thinned to at most 1,024 points and the main preview plays with it', async () => {
  await loadFromMySamples('transient', 'Hits');
  await loadFromMySamples('body', 'Bodies');
  await openKnobMenu('rondelay-transient-pitch');
  await menuEntry('AUTOMATION');
  const lane = await driver.wait(until.elementLocated(By.css('[data-testid="rondelay-automation-lane"]')), 5000);
  assert.equal((await data('rondelay-automation-lane')).points, '2', 'a flat curve at the knob opens the lane');
  assert.match(await lane.getText(), /TRANSIENT · PITCH/);

  // A scribble of 1,400 moves: tiny steps along, big steps up and down, each
  // one kept as a point before the release thins the curve.
  const surface = await el('rondelay-automation-lane-surface');
  const { width, height } = await surface.getRect();
  let actions = driver.actions({ async: true }).move({ origin: surface, x: Math.round(-width / 2) + 2, y: 0 }).press();
  const moves = 1400;
  for (let i = 1; i <= moves; i += 1) {
    const x = Math.round(-width / 2 + 2 + (i / moves) * (width / 3 - 4));
    const y = Math.round((i % 2 ? -0.35 : 0.35) * height);
    actions = actions.move({ origin: surface, x, y, duration: 0 });
  }
  await actions.release().perform();
  const drawn = Number((await data('rondelay-automation-lane')).points);
  assert.ok(drawn > 100 && drawn <= 1024, `the stored curve has ${drawn} points`);
  await saveScreenshot(driver, 'rondelay-automation-lane.png');

  await click('rondelay-main-preview');
  assert.ok(await waitFor(async () => (await data('rondelay-main-preview')).active === 'true', 30_000), 'the main preview starts');
  const heard = await listenToMeter(driver, 2000, 50);
  assert.ok(heard.native && heard.peak > 0.02, `the automated preview is heard: ${JSON.stringify(heard)}`);
  assert.ok(await waitFor(async () => (await data('rondelay-automation-dot')) !== null, 5000), 'the playhead dot runs on the lane');
  await click('rondelay-main-preview');
  assert.ok(await waitFor(async () => (await data('rondelay-main-preview')).active === 'false', 5000), 'the preview stops');
});

test('SPANLINK embeds sample 1 and sample 3, loads candidates as the body and steps through them', { skip: !makerFakeRunning() }, async () => {
  await scriptSpanlink();
  await loadFromMySamples('tail', 'Tails');
  await click('rondelay-spanlink-mode');
  assert.ok(await waitFor(async () => (await data('rondelay-spanlink')).status === 'SPANLINK READY', 60_000),
    `SPANLINK becomes ready: ${JSON.stringify(await data('rondelay-spanlink'))}`);
  const ready = await data('rondelay-spanlink');
  assert.equal(ready.count, '3');
  assert.equal(ready.index, '0');
  const requests = await maker.requests('api');
  const embeds = requests.filter((r) => r.target === '/desktop-api/api/library/driftle/embed');
  assert.equal(embeds.length, 2, 'sample 1 and sample 3 are embedded');
  const search = requests.find((r) => r.target === '/desktop-api/api/library/driftle');
  assert.deepEqual(JSON.parse(search.body), { sample1_id: -11, sample3_id: -13, limit: 20 });
  const firstBody = await data('rondelay-region-body');
  assert.equal(firstBody.loaded, 'true');
  assert.match(await (await el('rondelay-picker-body')).getAttribute('textContent'), /DRIFT0/, 'the body names the first candidate');
  assert.ok(Number(firstBody.sampleId) > 0);

  await click('rondelay-spanlink-previous');
  assert.ok(await waitFor(async () => (await data('rondelay-spanlink')).index === '2', 15_000), 'stepping up from the first wraps to the last');
  const stepped = await data('rondelay-region-body');
  assert.notEqual(stepped.sampleId, firstBody.sampleId, 'the body takes the third candidate');
  await click('rondelay-spanlink-next');
  assert.ok(await waitFor(async () => (await data('rondelay-spanlink')).index === '0', 15_000), 'and down again to the first');
  assert.equal((await data('rondelay-region-body')).sampleId, firstBody.sampleId, 'the first candidate stayed prepared');

  await click('rondelay-main-preview');
  assert.ok(await waitFor(async () => (await data('rondelay-main-preview')).active === 'true', 30_000), 'the preview starts');
  const heard = await listenToMeter(driver, 2000, 50);
  assert.ok(heard.native && heard.peak > 0.02, `the candidate body is heard: ${JSON.stringify(heard)}`);
  await click('rondelay-main-preview');
  await saveScreenshot(driver, 'rondelay-spanlink.png');

  await click('rondelay-spanlink-mode');
  assert.ok(await waitFor(async () => (await data('rondelay-spanlink')).on === 'false', 5000), 'the mode ends');
  assert.equal((await data('rondelay-region-body')).sampleId, firstBody.sampleId, 'the body keeps its sample');
});
