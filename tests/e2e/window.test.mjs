// The window outlives its page's web process and takes none with it when it
// goes: a web process killed under a tray with entries comes back with them
// (still playable: the engine kept their samples), and closing the window
// while a render and a QUORVANE request are stalled at the maker leaves no
// process of the application running once the application has ended, run
// after run on a loaded machine.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { maker, makerFakeRunning } from './makerFake.mjs';
import {
  By, listenToMeter, openAppAtTray, openAppWhenFree, previousInstanceGone, processRuns, saveScreenshot, until,
  waitFor, windowProcessTree,
} from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { chooseInDialog } from './fileDialogs.mjs';

let driver;
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'window-'));
const tones = [220, 330].map((hz) => {
  const path = join(folder, `Window Tone ${hz}.wav`);
  toneWav(path, hz, 6);
  return path;
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

const byTest = (id) => By.css(`[data-testid="${id}"]`);
// While the page is loaded again, the driver's calls may fail: they count as
// not yet. The driver may have to be pointed at the window's new page.
let lastFailure = null;
const settled = (read) => async () => {
  try {
    return await read();
  } catch (error) {
    lastFailure = `${error?.name}: ${error?.message}`;
    const [handle] = await driver.getAllWindowHandles().catch(() => []);
    if (handle) await driver.switchTo().window(handle).catch(() => {});
    return undefined;
  }
};
const statusText = () => driver.findElement(byTest('status-line')).then((e) => e.getAttribute('data-status'));
const waitStatus = async (expected, timeoutMs = 30_000) => {
  const ok = await waitFor(settled(async () => (await statusText()) === expected), timeoutMs);
  assert.ok(ok, `status ${expected}, saw ${await settled(statusText)()} (${lastFailure})`);
};
const traySlots = () => driver.executeScript(`
  return [...document.querySelectorAll('[data-testid="tray-slot"]')]
    .filter((slot) => slot.dataset.trayId !== undefined)
    .map((slot) => ({ id: Number(slot.dataset.trayId), engineId: slot.dataset.engineSampleId ?? null,
                      path: slot.dataset.nativePath ?? null,
                      name: slot.querySelector('[data-testid="tray-slot-name"]').textContent }));`);

const webProcesses = (tree) => tree.children.filter((c) => c.exe?.endsWith('/WebKitWebProcess'));

async function uploadTones() {
  for (const tone of tones) {
    await driver.findElement(byTest('tray-upload')).click();
    await waitStatus('SELECT SAMPLE...');
    chooseInDialog('Upload sample to TESSARINE', tone);
    await waitStatus('UPLOAD READY');
  }
  const slots = await traySlots();
  assert.equal(slots.length, 2, JSON.stringify(slots));
  // The page keeps what it shows a moment after each change.
  await driver.sleep(500);
  return slots;
}

// The page the desktop loads after its web process ended is the app's page
// with the reload mark; a reload with that mark in the same session shows
// what that page does (the driver's session ends with a web process).
test('the page loaded with the reload mark comes back with the tray it held, and its entries still play', async () => {
  driver = await openAppAtTray();
  try {
    const before = await uploadTones();
    await driver.executeScript(`history.replaceState(null, '', '/index.html#recovered'); location.reload();`);
    await waitStatus('PAGE RELOADED AFTER A CRASH', 60_000);
    assert.ok(await waitFor(settled(async () => (await traySlots()).length === 2), 30_000), 'the tray comes back');
    assert.deepEqual(await traySlots(), before);
    assert.ok(!(await driver.getCurrentUrl()).includes('#'), 'the page drops the reload mark');

    // The producer had entered already: the page goes straight back to work.
    assert.equal((await driver.findElements(By.css('[data-testid="intro-overlay"]'))).length, 0, 'no intro on a recovered page');
    await saveScreenshot(driver, 'window-page-recovered');
    const [first] = await driver.findElements(byTest('tray-slot'));
    await first.findElement(byTest('tray-play')).click();
    const heard = await listenToMeter(driver);
    assert.ok(heard.native && heard.peak > 0.1, JSON.stringify(heard));

    // A plain reload (RELOAD APP reloads so) brings nothing back.
    await driver.executeScript('location.reload();');
    assert.ok(await waitFor(settled(async () => (await statusText()) === 'READY'), 60_000), 'the page starts afresh');
    assert.deepEqual(await traySlots(), []);
  } finally {
    await driver.quit().catch(() => {});
    driver = undefined;
  }
});

const desktopLog = () => readFileSync(join(process.env.TESSARINE_E2E_ARTIFACTS, 'webdriver.log'), 'utf8');

test('a killed web process: the window loads its page again in a new one and the application runs on', async () => {
  driver = await openAppAtTray();
  try {
    const tree = windowProcessTree();
    const [web] = webProcesses(tree);
    assert.ok(web, JSON.stringify(tree));
    const logged = desktopLog().length;
    process.kill(web.pid, 'SIGKILL');
    const since = () => desktopLog().slice(logged);
    assert.ok(await waitFor(() => /\[TESSARINE\] The page's web process crashed: the page is loaded again/.test(since()), 30_000),
      since());
    // The new page starts the engine, as every page does before its first native step.
    assert.ok(await waitFor(() => /loaded again[\s\S]*\[ENGINE INIT\]/.test(since()), 60_000), since());
    const now = windowProcessTree();
    assert.ok(processRuns(tree.desktop), 'the application runs on');
    assert.ok(webProcesses(now).some((p) => p.pid !== web.pid && processRuns(p.pid)), JSON.stringify(now));
  } finally {
    // The driver's session ended with the web process: the application is
    // asked to quit as a window manager would.
    await driver.quit().catch(() => {});
    driver = undefined;
    const desktop = windowProcessTree()?.desktop;
    if (desktop) {
      process.kill(desktop, 'SIGTERM');
      await waitFor(() => !processRuns(desktop), 60_000);
    }
  }
});

const gpuDevice = (() => { try { return readdirSync('/dev/dri').some((n) => n.startsWith('renderD')); } catch { return false; } })();

test('on a software GL renderer the program paints its page on the CPU by itself', { skip: gpuDevice && 'this machine has a GPU device' }, async () => {
  assert.ok(await previousInstanceGone(), 'no instance left from before');
  const env = { ...process.env };
  delete env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  const child = spawn(process.env.TESSARINE_DESKTOP_BIN, [], { stdio: ['ignore', 'pipe', 'pipe'], env });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const web = () => {
      const found = [];
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
          if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== child.pid) continue;
          if (readlinkSync(`/proc/${entry}/exe`).endsWith('/WebKitWebProcess')) found.push(Number(entry));
        } catch { /* ended while we looked */ }
      }
      return found;
    };
    assert.ok(await waitFor(() => web().length > 0, 60_000), `a web process starts: ${out}`);
    assert.match(out, /^\[TESSARINE\] The GL renderer is a software one \(.*\): the window paints on the CPU$/m);
    const environment = readFileSync(`/proc/${web()[0]}/environ`, 'utf8').split('\0');
    assert.ok(environment.includes('WEBKIT_SKIA_ENABLE_CPU_RENDERING=1'), 'the web process paints on the CPU');
  } finally {
    child.kill('SIGTERM');
    await exited;
  }
});

// Four busy loops beside whatever else the machine runs, for as long as `work` runs.
async function withLoadedMachine(work) {
  const spinners = Array.from({ length: 4 }, () => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  try {
    return await work();
  } finally {
    for (const spinner of spinners) spinner.kill('SIGKILL');
  }
}

test('closing the window with a render and a QUORVANE request stalled leaves no process behind', { skip: !makerFakeRunning() }, async () => {
  const runs = 4;
  const left = [];
  await withLoadedMachine(async () => {
    for (let run = 0; run < runs; run += 1) {
      await maker.reset('api');
      await maker.script('api', [
        { route: 'POST /api/dravel-brute/render', status: 200, body: '{}', stallHead: true },
        { route: 'POST /morph-api/desktop-reenvisia', status: 200, body: '{}', stallHead: true },
      ]);
      driver = await openAppWhenFree();
      await driver.executeScript(`
        window.__TESSARINE__.invoke('render_dravel_brute', {}).catch(() => {});
        window.__TESSARINE__.invoke('apply_quorvane_resampling', {
          inputPath: arguments[0], mode: 'reenvisia', prompt: 'glass', remodelAmount: 50, transmutaMode: 'relative',
        }).catch(() => {});`, tones[0]);
      assert.ok(await waitFor(async () => (await maker.requests('api')).length >= 2, 60_000), 'both requests reach the maker');
      const tree = windowProcessTree();
      assert.ok(tree && webProcesses(tree).length > 0, JSON.stringify(tree));
      await driver.quit();
      driver = undefined;
      assert.ok(await waitFor(() => !processRuns(tree.desktop), 60_000, 10), 'the application ends');
      // The moment the application has ended, nothing it started may run.
      const running = tree.children.filter((c) => processRuns(c.pid) && !c.exe?.endsWith('/WebKitNetworkProcess'));
      left.push(...running.map((c) => `run ${run}: ${c.exe}`));
      // The network process ends when it sees the application's side close.
      const network = tree.children.filter((c) => c.exe?.endsWith('/WebKitNetworkProcess'));
      assert.ok(await waitFor(() => network.every((c) => !processRuns(c.pid)), 30_000), 'the network process ends');
      await maker.release('api');
    }
  });
  assert.deepEqual(left, [], `processes outlived the application: ${left.join(', ')}`);
});
