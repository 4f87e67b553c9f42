// The window at rest: with nothing playing and the rack card closed, the
// application's processes together (the program, its web and network
// processes, the helper) use next to no processor time, read from /proc
// over 20 s while nothing touches the window; with the card's turning 3D
// view open about one core.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInDialog } from './fileDialogs.mjs';
import { By, openAppAtTray, saveScreenshot, until, waitFor, windowProcessTree } from './session.mjs';
import { toneWav } from './wavFiles.mjs';

// /proc reports times in USER_HZ ticks, 100 a second on every Linux this runs on.
const TICKS_PER_SECOND = 100;
const MEASURE_MS = 20_000;
// The window at rest takes 7-9 % of a core on a quiet machine here on
// software GL and about 10 % at a load average near 30, a third of it the
// engine's device thread answering JACK's cycles (at rest it no longer makes
// its silent blocks: 11.7 % before, in the same conditions); the bound leaves
// room for a busy machine's slower caches. Before, the idle page drew
// frames: over a core.
const IDLE_BOUND = 0.15;
// The rack card's 3D view keeps turning: 0.8-0.95 of a core here.
const CARD_BOUND = 1.25;
// After ENTER the launch drone fades for ten seconds and the intro goes:
// the rest begins after both.
const SETTLE_MS = 12_000;

let driver;

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

// Every process below `root`, with itself.
function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended while we looked
    }
  }
  const tree = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (tree.has(parent) && !tree.has(pid)) {
        tree.add(pid);
        grown = true;
      }
    }
  }
  return [...tree];
}

// User and system ticks of each process (all its threads), by pid.
function processTicks(pids) {
  const ticks = new Map();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
      ticks.set(pid, { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // ended
    }
  }
  return ticks;
}

// The share of one core the application's processes used over `ms`, in all
// and per process.
async function applicationLoad(ms) {
  const tree = windowProcessTree();
  assert.ok(tree, 'the window runs');
  const before = processTicks(processTree(tree.desktop));
  const started = process.hrtime.bigint();
  await new Promise((r) => setTimeout(r, ms));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const after = processTicks(processTree(tree.desktop));
  const each = [];
  let total = 0;
  for (const [pid, { name, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    each.push({ pid, name, share: Number((used / TICKS_PER_SECOND / seconds).toFixed(3)) });
  }
  return { share: total / TICKS_PER_SECOND / seconds, each };
}

test('the idle window uses next to no processor time', async (t) => {
  driver = await openAppAtTray();
  await driver.sleep(SETTLE_MS);
  const load = await applicationLoad(MEASURE_MS);
  t.diagnostic(`idle load: ${JSON.stringify(load)}`);
  await saveScreenshot(driver, 'idle-window.png');
  assert.ok(load.share <= IDLE_BOUND, `the idle window used ${(load.share * 100).toFixed(1)} % of a core: ${JSON.stringify(load.each)}`);
});

test('the rack card with its turning 3D view uses about one core', async (t) => {
  const byTestId = (id) => By.css(`[data-testid="${id}"]`);
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'idle-'));
  const wav = join(folder, 'Idle Tone.wav');
  toneWav(wav, 220, 4);
  await driver.findElement(byTestId('tray-upload')).click();
  chooseInDialog('Upload sample to TESSARINE', wav);
  assert.ok(await waitFor(async () => (await driver.findElement(byTestId('sample-tray')).getAttribute('data-count')) === '1', 30_000),
    'the upload lands in the tray');
  await driver.findElement(byTestId('tray-fx')).click();
  await driver.wait(until.elementLocated(By.css('.waveform-3d__canvas')), 30_000);
  // The shape and its depth are read once the card opens.
  await driver.sleep(3_000);
  const load = await applicationLoad(MEASURE_MS);
  t.diagnostic(`card load: ${JSON.stringify(load)}`);
  await saveScreenshot(driver, 'idle-card.png');
  assert.ok(load.share <= CARD_BOUND, `the open card used ${(load.share * 100).toFixed(1)} % of a core: ${JSON.stringify(load.each)}`);
});
