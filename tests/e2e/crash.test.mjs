// Real crashes of the page's web process (two SIGSEGVs: WebKit's script
// engine takes the first itself). WebDriver's session ends with the web
// process, so past a crash the tests read the application's log, the screen
// and the JACK output: four crashes 20 s apart are each recovered; four
// within 10 s bring the window's own notice, whose RELOAD starts the page
// again;
// after a crash with the rack card, its spectral stage and a looping preview,
// the engine keeps only the tray's samples and plays nothing.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInDialog } from './fileDialogs.mjs';
import { By, openAppAtTray, processRuns, until, waitFor, windowProcessTree } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { jackPeak } from './jackOutput.mjs';

let driver;
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'crash-'));
const tone = join(folder, 'Crash Tone.wav');
toneWav(tone, 220, 20);
const artifacts = process.env.TESSARINE_E2E_ARTIFACTS;

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const desktopLog = () => readFileSync(join(artifacts, 'webdriver.log'), 'utf8');
const exe = (pid) => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return null; } };
const webProcesses = (desktop) => readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(parent) === desktop && state !== 'Z' && exe(pid)?.endsWith('/WebKitWebProcess');
  } catch { return false; }
});
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20_000 }).trim();
const appWindow = () => xdotool('search', '--onlyvisible', '--name', '^TESSARINE$').split('\n')[0];

// The window as the screen shows it, at the size asked for.
async function screenAt(name, width, height) {
  const window = appWindow();
  xdotool('windowsize', '--sync', window, String(width), String(height));
  xdotool('windowmove', '--sync', window, '0', '0');
  await sleep(1500);
  const path = join(artifacts, `${name}-${width}x${height}.png`);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1600x1000', '-i', process.env.DISPLAY,
    '-frames:v', '1', '-vf', `crop=${width}:${height}:0:0`, path], { timeout: 30_000 });
  return path;
}
const screensAtBothSizes = async (name) => {
  await screenAt(name, 800, 600);
  await screenAt(name, 1600, 1000);
};

// A web process past its launch: WebKit's side of a launch ends before it
// asks the process to load the page's extension, and a process killed before
// that end takes the whole application with it (inside WebKit). So a crash
// that tests the count waits for the extension in the process's mappings.
function launchedWebProcess(desktop, before) {
  return webProcesses(desktop).some((pid) => {
    if (pid === before) return false;
    try {
      return readFileSync(`/proc/${pid}/maps`, 'utf8').includes('libtessarine_binary_read.so');
    } catch {
      return false;
    }
  });
}

async function crash(desktop) {
  const [web] = webProcesses(desktop);
  assert.ok(web, 'the page has a web process');
  process.kill(web, 'SIGSEGV');
  await sleep(150);
  if (processRuns(web)) process.kill(web, 'SIGSEGV');
  assert.ok(await waitFor(() => !processRuns(web), 10_000, 20), 'the web process crashed');
  return web;
}

const released = /\[TESSARINE\] The page loaded again let go of the lost page's samples (.*), spectral sessions (.*) and edit sessions (.*); the engine holds samples (.*)\n/;
// The page loaded again ran its start: it took back its tray and had the
// desktop let go of the rest.
async function pageRestarted(since, what) {
  const seen = await waitFor(() => released.test(desktopLog().slice(since)), 60_000);
  assert.ok(seen, `${what}: the page loaded again starts; log: ${desktopLog().slice(since)}`);
  return desktopLog().slice(since).match(released);
}

async function uploadTone() {
  await driver.findElement(byTest('tray-upload')).click();
  assert.ok(await waitFor(async () => (await driver.findElement(byTest('status-line')).getAttribute('data-status')) === 'SELECT SAMPLE...'));
  chooseInDialog('Upload sample to TESSARINE', tone);
  assert.ok(await waitFor(async () => (await driver.findElement(byTest('status-line')).getAttribute('data-status')) === 'UPLOAD READY', 30_000));
  return driver.executeScript(`return [...document.querySelectorAll('[data-testid="tray-slot"]')]
    .filter((s) => s.dataset.trayId !== undefined).map((s) => Number(s.dataset.engineSampleId));`);
}

// A window past its intro with one tone in the tray, quit after `work`.
async function withToneInTray(work) {
  driver = await openAppAtTray();
  const { desktop } = windowProcessTree();
  try {
    await work(desktop, await uploadTone());
  } finally {
    await driver?.quit().catch(() => {});
    driver = undefined;
    if (processRuns(desktop)) process.kill(desktop, 'SIGTERM');
    assert.ok(await waitFor(() => !processRuns(desktop), 30_000), 'the application ends');
  }
}

// The desktop loaded the page again (not refused to) in a new web process,
// and that page runs: its engine start (before its first native step).
async function outcomeOf(since, what, desktop) {
  const said = () => desktopLog().slice(since);
  assert.ok(await waitFor(() => /the page is (not )?loaded again/.test(said()), 10_000), `${what}: ${said()}`);
  assert.doesNotMatch(said(), /not loaded again/, `${what}: the page is loaded again`);
  assert.ok(await waitFor(() => webProcesses(desktop).length > 0, 10_000, 20), `${what}: a new web process`);
  assert.ok(await waitFor(() => /loaded again[\s\S]*\[ENGINE INIT\]/.test(said()), 60_000, 20), `${what}: the page runs: ${said()}`);
}

test('four crashes 20 s apart are each recovered, the page coming back without its intro', async () => {
  await withToneInTray(async (desktop, trayIds) => {
    let since;
    for (let n = 1; n <= 4; n += 1) {
      since = desktopLog().length;
      const began = Date.now();
      await crash(desktop);
      await outcomeOf(since, `crash ${n}`, desktop);
      if (n < 4) await sleep(Math.max(0, 20_000 - (Date.now() - began)));
    }
    const restarted = await pageRestarted(since, 'the last crash');
    assert.equal(restarted[4], trayIds.join(', '), 'the engine keeps the tray\'s samples');
    await sleep(2000);
    await screensAtBothSizes('crash-recovered');
  });
});

test('four crashes in quick succession: the window says so and offers RELOAD, which starts the page again', async (t) => {
  await withToneInTray(async (desktop, trayIds) => {
    const began = Date.now();
    for (let n = 1; n <= 3; n += 1) {
      const since = desktopLog().length;
      const web = await crash(desktop);
      const said = () => desktopLog().slice(since);
      assert.ok(await waitFor(() => /the page is (not )?loaded again/.test(said()), 10_000), `crash ${n}: ${said()}`);
      assert.doesNotMatch(said(), /not loaded again/, `crash ${n}: the page is loaded again`);
      assert.ok(await waitFor(() => launchedWebProcess(desktop, web), 10_000, 20), `crash ${n}: a new web process is up`);
    }
    const since = desktopLog().length;
    await crash(desktop);
    t.diagnostic(`four crashes took ${Date.now() - began} ms`);
    assert.ok(Date.now() - began < 10_000, `four crashes took ${Date.now() - began} ms`);
    assert.ok(await waitFor(() => /crashed again: the page is not loaded again/.test(desktopLog().slice(since)), 10_000),
      desktopLog().slice(since));
    await sleep(3000);
    assert.deepEqual(webProcesses(desktop), [], 'no page is loaded in the notice\'s place');
    await screensAtBothSizes('crash-refused');

    // RELOAD has the focus: the producer's Enter presses it.
    const reloadSince = desktopLog().length;
    const window = appWindow();
    xdotool('windowfocus', '--sync', window);
    xdotool('key', '--window', window, 'Return');
    assert.ok(await waitFor(() => /RELOAD: the page is loaded again/.test(desktopLog().slice(reloadSince)), 10_000),
      desktopLog().slice(reloadSince));
    const restarted = await pageRestarted(reloadSince, 'RELOAD');
    assert.equal(restarted[4], trayIds.join(', '), 'the page comes back with its tray');
    await sleep(3000);  // the workspace's script loads after the first paint
    await screensAtBothSizes('crash-reloaded');
  });
});

test('after a crash with the rack card, its spectral stage and a looping preview, only the tray\'s samples stay and nothing plays', async () => {
  await withToneInTray(async (desktop, trayIds) => {
    await driver.findElement(byTest('tray-fx')).click();
    await driver.wait(until.elementLocated(byTest('rack-card')), 30_000);
    await driver.findElement(byTest('spectro-filter')).click();
    assert.ok(await waitFor(async () => (await driver.findElement(byTest('status-line')).getAttribute('data-status')) === 'SPECTROGRAM READY', 60_000));
    await driver.findElement(byTest('preview-fx')).click();
    assert.ok(await waitFor(async () => (await driver.executeScript(
      'return document.querySelector(\'[data-testid="rack-card"]\')?.dataset.previewing;')) === 'true', 30_000), 'the preview plays');
    assert.ok((await jackPeak(1)) > 0.05, 'the preview is heard before the crash');
    const since = desktopLog().length;
    await crash(desktop);
    const restarted = await pageRestarted(since, 'the crash');
    assert.equal(restarted[4], trayIds.join(', '), `the engine keeps only the tray's samples: ${restarted[0]}`);
    assert.notEqual(restarted[2], 'none', `the spectral stage's session ended: ${restarted[0]}`);
    const peak = await jackPeak(2);
    assert.ok(peak < 0.001, `nothing plays after the crash: peak ${peak}`);
  });
});
