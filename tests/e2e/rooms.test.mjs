// The storage room and the plug-in link in the real window: their commands
// answer from a fresh HOME, a saved workspace comes back, and a broken data
// folder stops start-up with the store's message.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invokeFromPage, openAppWhenFree, portListens, previousInstanceGone } from './session.mjs';

let driver;

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

// The answer as the page's own JSON text: WebDriver's transfer of an object
// does not keep its key order.
async function answerTextFromPage(name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TESSARINE__.invoke(arguments[0], arguments[1]).then(
       (ok) => done(JSON.stringify(ok)), (error) => done('error: ' + error));`,
    name,
    args,
  );
}

async function openWhenFree() {
  driver = await openAppWhenFree();
}

test('the rooms answer from a fresh home and a saved workspace comes back', async () => {
  await openWhenFree();
  assert.deepEqual(await invokeFromPage(driver, 'list_farsteads'), { ok: [] });
  assert.deepEqual(await invokeFromPage(driver, 'workspace_list'), { ok: [] });
  assert.equal(await answerTextFromPage('library_audio_cache_stats'),
    '{"entryCount":0,"sizeBytes":0,"maximumBytes":1073741824,"targetBytes":734003200}');

  const saved = await invokeFromPage(driver, 'workspace_save', {
    name: 'Snare layers', stateJson: JSON.stringify({ tray: ['a'] }), assetIds: [],
  });
  assert.equal(saved.ok.name, 'Snare layers', JSON.stringify(saved));
  const listed = JSON.parse(await answerTextFromPage('workspace_list'));
  assert.equal(listed.length, 1);
  assert.equal(listed[0].id, saved.ok.id);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'name', 'createdAt', 'updatedAt', 'assetCount']);
  const loaded = await invokeFromPage(driver, 'workspace_load', { workspaceId: saved.ok.id });
  assert.deepEqual(JSON.parse(loaded.ok.stateJson), { tray: ['a'] });

  const refused = await invokeFromPage(driver, 'workspace_save', { name: 5, stateJson: '{}', assetIds: [] });
  assert.equal(refused.type, 'string');
  assert.match(refused.error, /^Command workspace_save received an invalid argument `name`/);
  const noId = await invokeFromPage(driver, 'get_farstead_telemetry', {});
  assert.match(noId.error, /get_farstead_telemetry.*`farsteadId`/);
  assert.equal((await invokeFromPage(driver, 'workspace_list')).ok.length, 1, 'the refused save stored nothing');
});

test('the saved workspace survives a restart', async () => {
  await driver.quit();
  driver = undefined;
  await openWhenFree();
  const listed = await invokeFromPage(driver, 'workspace_list');
  assert.deepEqual(listed.ok.map((w) => w.name), ['Snare layers']);
  await driver.quit();
  driver = undefined;
});

test('a data folder that cannot be created stops start-up with the store message', async () => {
  assert.ok(await previousInstanceGone(), 'no instance left from before');
  const blocker = join(mkdtempSync(join(tmpdir(), 'tessarine-blocked-')), 'file');
  writeFileSync(blocker, 'x');
  let result;
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const child = spawn(process.env.TESSARINE_DESKTOP_BIN, [], {
      stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, XDG_DATA_HOME: blocker },
    });
    let err = '';
    child.stderr.on('data', (chunk) => { err += chunk; });
    // A launch right after a quit can still wait for ever at an X server that
    // lost a grab (see previousInstanceGone): such a start is ended and tried again.
    const guard = setTimeout(() => child.kill('SIGKILL'), 20_000);
    const [code, signal] = await new Promise((resolve) => child.once('exit', (c, s) => resolve([c, s])));
    clearTimeout(guard);
    result = { code, err };
    if (signal === 'SIGKILL') continue;
    if (code !== 0) break;  // 0: handed over to an instance that was still ending
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.equal(result.code, 1, result.err);
  assert.match(result.err, /Failed to setup app: \S/);
  assert.equal(await portListens(8010), false, 'no helper was started');
});
