// SIGTERM and SIGINT quit through the normal exit path: the engine shuts
// down and the helper is stopped (once per exit event).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { portListens, waitFor } from './session.mjs';

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} stops the helper and ends with status 0`, async () => {
    assert.ok(await waitFor(async () => !(await portListens(8010)), 15_000), 'no helper left from before');
    let out = '';
    let child;
    // A previous instance may still hold the single-instance lock for a moment.
    for (let attempt = 0; attempt < 20; attempt += 1) {
      child = spawn(process.env.TESSARINE_DESKTOP_BIN, [], { stdio: ['ignore', 'pipe', 'pipe'] });
      child.stdout.on('data', (chunk) => { out += chunk; });
      if (await waitFor(() => portListens(8010), 5000)) break;
      child.kill('SIGKILL');
      await new Promise((r) => setTimeout(r, 250));
    }
    assert.ok(await portListens(8010), 'the helper started with the window');
    const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, sig })));
    child.kill(signal);
    const result = await exited;
    assert.deepEqual(result, { code: 0, sig: null });
    assert.equal(out.match(/\[TESSARINE\] Calix backend stopped/g)?.length, 2, out);
    assert.equal(await portListens(8010), false);
  });
}
