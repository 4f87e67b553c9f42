// The maker web API layer in the real window: the token balance goes to the
// web host with the account's token, the page learns the API host, and the
// page's policy admits that host and nothing else.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFromPage, openAppWhenFree, waitFor } from './session.mjs';
import { maker, makerFakeRunning } from './makerFake.mjs';

const BALANCE = 'GET /wp-json/tessarine-desktop/v1/token-balance';
let driver;

before(async () => {
  if (!makerFakeRunning()) return;
  await maker.expectToken('web', maker.token());
  driver = await openAppWhenFree();
  // The page asks for the balance once at start-up; let that ask land first.
  await waitFor(async () => (await maker.requests('web')).some((r) => r.target.endsWith('/token-balance')), 15_000);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the token balance comes from the web host with the bearer token', { skip: !makerFakeRunning() }, async () => {
  await maker.reset('web');
  await maker.expectToken('web', maker.token());
  await maker.script('web', { route: BALANCE, status: 200, body: '{"balance":12,"free_balance":2,"paid_balance":10,"note":"x"}' });
  assert.deepEqual(await invokeFromPage(driver, 'desktop_token_balance'),
    { ok: { balance: 12, free_balance: 2, paid_balance: 10 } });
  // A token the wallet does not know: its 401 with an empty body.
  await maker.expectToken('web', 'someone-else');
  const refused = await invokeFromPage(driver, 'desktop_token_balance');
  assert.equal(refused.error, 'Token balance request failed (401 Unauthorized): ');

  const record = await maker.requests('web');
  assert.ok(record.length >= 2);
  for (const request of record) {
    assert.equal(request.method, 'GET');
    assert.equal(request.target, '/wp-json/tessarine-desktop/v1/token-balance');
    const authorization = request.headers.find(([name]) => name.toLowerCase() === 'authorization');
    assert.equal(authorization?.[1], `Bearer ${maker.token()}`);
  }
  assert.equal((await maker.requests('api')).filter((r) => r.target.includes('token-balance')).length, 0);
});

test('the page reaches the API host and no other', { skip: !makerFakeRunning() }, async () => {
  const api = maker.address('api');
  assert.deepEqual(await invokeFromPage(driver, 'desktop_maker_api_base'), { ok: api });
  await maker.script('api', { route: 'GET /catalogue.json', status: 200, body: '{"artists":[]}',
    headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' } });
  await maker.script('web', { route: 'GET /catalogue.json', status: 200, body: '{}',
    headers: { 'Access-Control-Allow-Origin': '*' } });
  const fetchFromPage = (url) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then((r) => r.text()).then((t) => done({ ok: t }), (e) => done({ error: String(e) }));`,
    url);
  assert.deepEqual(await fetchFromPage(`${api}/catalogue.json`), { ok: '{"artists":[]}' });
  const blocked = await fetchFromPage(`${maker.address('web')}/catalogue.json`);
  assert.ok(blocked.error, 'the content-security policy admits only the API host');
  assert.equal((await maker.requests('web')).filter((r) => r.target === '/catalogue.json').length, 0);
});
