// The DRAVEL BRUTE panel and the remote-service dialogs on the real window
// against the maker fake: a CARVEX render cached and drawn as DNA, a TRAY
// hand-over that outlives the next render (heard on the master meter), a
// remote-only morph heard through the desktop's fetch, an ENVISIA prompt
// that lands in the tray, and the token readout.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, openAppWhenFree, saveScreenshot, until, waitFor } from './session.mjs';
import { picturesAtBothSizes } from './layoutSession.mjs';
import { maker, makerFakeRunning } from './makerFake.mjs';
import { toneWav } from './wavFiles.mjs';

const skip = !makerFakeRunning();
const RENDER = 'POST /api/dravel-brute/render';
const ENVISIA = 'POST /morph-api/desktop-envisia';
const BALANCE = 'GET /wp-json/tessarine-desktop/v1/token-balance';

const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'dravel-'));
function wavBase64(name, hz) {
  const path = join(folder, name);
  toneWav(path, hz, 6);
  return readFileSync(path).toString('base64');
}
const dna = Array.from({ length: 48 }, (_, i) => Math.abs(Math.sin(i / 5)));

let driver;
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const data = (id, key) => driver.executeScript(
  `const el = document.querySelector('[data-testid="' + arguments[0] + '"]'); return el ? el.dataset[arguments[1]] ?? null : null;`, id, key);
const trayState = () => driver.executeScript(`
  return [...document.querySelectorAll('[data-testid="tray-slot"]')].map((slot) => ({
    id: Number(slot.dataset.trayId),
    engineId: slot.dataset.engineSampleId === undefined ? null : Number(slot.dataset.engineSampleId),
    name: slot.querySelector('[data-testid="tray-slot-name"]').textContent,
  }));`);
const meterState = () => driver.executeScript(`
  const canvas = document.querySelector('[data-testid="master-meter-canvas"]');
  return { source: canvas.dataset.source, level: Number(canvas.dataset.level), active: canvas.closest('.master-meter').dataset.active };`);

async function scriptRender(n, hz) {
  const path = `/samples/uploads/dravel_carvex_${n}.wav`;
  await maker.script('api', { route: RENDER, status: 200, body: JSON.stringify({ name: `dravel_${n}.wav`, url: path, dna, tokenBalance: 900 + n }) });
  await maker.script('api', { route: `GET ${path}`, status: 200, headers: { 'Content-Type': 'audio/wav' }, bodyBase64: wavBase64(`r${n}.wav`, hz) });
  return path;
}

async function carvexA() {
  const before = await data('dravel-source-a', 'engineSampleId');
  await driver.findElement(byTest('dravel-carvex-a')).click();
  const done = await waitFor(async () => {
    const id = await data('dravel-source-a', 'engineSampleId');
    return (await data('dravel-source-a', 'loaded')) === 'true' && id !== null && id !== before;
  }, 20_000);
  assert.ok(done, 'CARVEX A loads a new engine sample');
  return Number(await data('dravel-source-a', 'engineSampleId'));
}

before(async () => {
  if (skip) return;
  await maker.reset('api');
  await maker.reset('web');
  await maker.expectToken('api', maker.token());
  await maker.expectToken('web', maker.token());
  await maker.script('web', { route: BALANCE, status: 200, body: '{"balance":1234,"free_balance":34,"paid_balance":1200}' });
  driver = await openAppWhenFree();
  const enter = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 15_000);
  await enter.click();
  await (await driver.wait(until.elementLocated(byTest('module-dravel')), 10_000)).click();
  await driver.wait(until.elementLocated(byTest('dravel-panel')), 10_000);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the token readout shows the wallet balance', { skip }, async () => {
  const shown = await waitFor(async () => (await data('token-balance', 'balance')) === '1234', 15_000);
  assert.ok(shown, `balance 1234, saw ${await data('token-balance', 'balance')}`);
  const text = await driver.findElement(byTest('readout-panel')).getAttribute('textContent');
  assert.match(text, /> TOKEN BALANCE: 1234/);
  assert.match(text, /> STATUS: ONLINE/);
});

test('CARVEX A renders, caches the checked path and draws its DNA', { skip }, async () => {
  const path = await scriptRender(1, 110);
  await carvexA();
  assert.equal(await data('dravel-dna-a', 'points'), String(dna.length));
  assert.equal(await data('dravel-dna-a', 'dimmed'), null);
  const strand = await driver.findElement(By.css('[data-testid="dravel-dna-a"] path')).getAttribute('d');
  assert.ok(strand.split('L').length === dna.length, 'one strand point per DNA value');
  const requests = await maker.requests('api');
  assert.ok(requests.some((r) => r.method === 'POST' && r.target === '/api/dravel-brute/render'));
  assert.ok(requests.some((r) => r.method === 'GET' && r.target === path), 'the cached audio came from the answered path');
  // The render's own balance reached the readout.
  assert.ok(await waitFor(async () => (await data('token-balance', 'balance')) === '901', 5000));
  await saveScreenshot(driver, 'dravel-carvex.png');
});

test('a TRAY entry keeps playing after CARVEX A renders again', { skip }, async () => {
  const first = Number(await data('dravel-source-a', 'engineSampleId'));
  await driver.findElement(byTest('dravel-tray-a')).click();
  assert.ok(await waitFor(async () => (await trayState())[0]?.engineId === first, 10_000), 'the tray shares the side audio');
  const [entry] = await trayState();
  assert.match(entry.name, /^TSSRN_Dravelbrute_\d{5}\.wav$/);

  await scriptRender(2, 220);
  const second = await carvexA();
  assert.notEqual(second, first);
  assert.equal((await trayState())[0].engineId, first);

  await driver.findElements(byTest('tray-slot')).then((slots) => slots[0].findElement(byTest('tray-play')).click());
  const heard = await waitFor(async () => {
    const m = await meterState();
    return m.source === 'native' && m.active === 'true' && m.level > 0.3;
  }, 8000);
  assert.ok(heard, `the tray entry is heard on the master meter: ${JSON.stringify(await meterState())}`);
  const status = await driver.findElement(byTest('status-line')).getAttribute('data-status');
  assert.equal(status, 'PLAYING');
  await driver.findElements(byTest('tray-slot')).then((slots) => slots[0].findElement(byTest('tray-play')).click());
});

test('a remote-only morph at a signed address is heard, whatever the host says of CORS', { skip }, async () => {
  // Fresh queues: two renders whose audio the desktop cannot fetch, so both
  // sides stay remote-only and the page asks the maker for the morph (the
  // page's own requests carry no token: none is expected until the end).
  await maker.reset('api');
  const cors = { 'Access-Control-Allow-Origin': '*' };
  for (const side of ['a', 'b']) {
    const path = `/samples/uploads/dravel_remote_${side}.wav`;
    await maker.script('api', { route: RENDER, status: 200, body: JSON.stringify({ name: `remote_${side}.wav`, url: path, dna }) });
    await maker.script('api', { route: `GET ${path}`, status: 404, body: 'gone' });
  }
  const signed = '/samples/uploads/dravel_morph.wav?sig=e2e-signature&exp=99';
  await maker.script('api', { route: 'OPTIONS /api/dravel-brute/morph', status: 204,
    headers: { ...cors, 'Access-Control-Allow-Methods': 'POST', 'Access-Control-Allow-Headers': 'content-type' } });
  await maker.script('api', { route: 'POST /api/dravel-brute/morph', status: 200,
    headers: { ...cors, 'Content-Type': 'application/json' }, body: JSON.stringify({ url: signed, name: 'dravel_morph.wav' }) });
  // The page reads the morph for its specimen (that needs CORS); the sound
  // itself must not.
  await maker.script('api', { route: 'GET /samples/uploads/dravel_morph.wav', status: 200,
    headers: { ...cors, 'Content-Type': 'audio/wav' }, bodyBase64: wavBase64('morph.wav', 140) });

  for (const side of ['a', 'b']) {
    await driver.findElement(byTest(`dravel-carvex-${side}`)).click();
    const remoteOnly = await waitFor(async () => (await data(`dravel-source-${side}`, 'loaded')) === 'true'
      && (await data(`dravel-source-${side}`, 'busy')) === null, 30_000);
    assert.ok(remoteOnly, `CARVEX ${side} loads`);
    assert.equal(await data(`dravel-source-${side}`, 'engineSampleId'), null, `side ${side} has no engine sample`);
  }
  await driver.findElement(byTest('dravel-create-morph')).click();
  assert.ok(await waitFor(async () => (await data('dravel-morph', 'loaded')) === 'true', 30_000), 'the remote morph loads');
  assert.equal(await data('dravel-morph', 'engineSampleId'), null);

  await driver.findElement(byTest('dravel-play-morph')).click();
  const heard = await waitFor(async () => {
    const m = await meterState();
    return m.source === 'native' && m.active === 'true' && m.level > 0.3;
  }, 30_000);
  assert.ok(heard, `the remote morph is heard on the master meter: ${JSON.stringify(await meterState())}`);
  assert.equal(await data('dravel-play-morph', 'playing'), 'true');
  assert.ok(Number(await data('dravel-morph', 'engineSampleId')) > 0, 'the morph keeps the fetched sample');
  const fetched = (await maker.requests('api')).filter((r) => r.method === 'GET' && r.target === signed);
  assert.ok(fetched.some((r) => r.headers.some(([n, v]) => n.toLowerCase() === 'authorization' && v === `Bearer ${maker.token()}`)),
    'the desktop fetched the signed address with its query');
  await picturesAtBothSizes(driver, 'dravel-remote-morph');
  await driver.findElement(byTest('dravel-play-morph')).click();
  assert.ok(await waitFor(async () => (await data('dravel-play-morph', 'playing')) === null, 30_000), 'the morph stops');
  await maker.expectToken('api', maker.token());
});

test('an ENVISIA prompt gives a tray entry', { skip }, async () => {
  await maker.script('api', {
    route: ENVISIA, status: 200, bodyBase64: wavBase64('envisia.wav', 330),
    headers: { 'Content-Type': 'audio/wav', 'x-tessarine-name': 'Glass_Rain_v1.wav', 'x-tessarine-token-balance': '1150' },
  });
  await driver.findElement(byTest('tray-envisia')).click();
  const prompt = await driver.wait(until.elementLocated(byTest('envisia-prompt')), 5000);
  await prompt.sendKeys('glass rain on a tin roof');
  await driver.findElement(byTest('envisia-generate')).click();
  const landed = await waitFor(async () => (await trayState())[0]?.name === 'TSSRN_Glass_Rain.wav', 20_000);
  assert.ok(landed, `the tray's newest entry is the ENVISIA result: ${JSON.stringify(await trayState())}`);
  assert.equal(await driver.findElement(byTest('status-line')).getAttribute('data-status'), 'ENVISIAD');
  assert.equal((await driver.findElements(byTest('envisia-dialog'))).length, 0);
  assert.ok(await waitFor(async () => (await data('token-balance', 'balance')) === '1150', 5000));
  const sent = (await maker.requests('api')).find((r) => r.target === '/morph-api/desktop-envisia');
  assert.deepEqual(JSON.parse(sent.body), { duration: 8, prompt: 'glass rain on a tin roof' });
});
