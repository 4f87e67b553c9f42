// The spectral editor on the real window, as a producer uses it, on long
// recordings: upload through the file dialog, FX, SPECTRO FILTER, one
// stroke of each tool, UNDO, OK, DEL. Times are the page's own: from the
// action's input event (the chooser's accepting key for the upload) to the
// status and picture drawn (flowTiming.mjs); for a stroke from its
// pointer-up. The desktop process's resident memory (the engine is in it)
// is read from /proc: its peak over the whole length and what it holds after
// each step. Not a test: prints a table.
//   TESSARINE_SPECTRAL_MINUTES="1 10" (default 1)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, openAppAtTray, saveScreenshot, until, windowProcessTree } from '../../tests/e2e/session.mjs';
import { chooseInDialog } from '../../tests/e2e/fileDialogs.mjs';
import { toneWav } from '../../tests/e2e/wavFiles.mjs';
import { installWatch, timeFlow } from './flowTiming.mjs';

const lengths = (process.env.TESSARINE_SPECTRAL_MINUTES ?? '1').split(/\s+/).filter(Boolean).map(Number);
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'spectral-window-'));
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const STATUS = `document.querySelector('[data-testid="status-line"]').dataset.status`;
const pictureOf = (height) => `(() => { const img = document.querySelector('[data-testid="spectral-image"]');
  return img !== null && img.complete && img.naturalHeight === ${height}; })()`;
// The tools in button order with the picture each shows and a gesture:
// a short drag for the painted ones, a box for the others.
const TOOLS = [
  { tool: 'blackhole', label: 'VOLUTE', height: 385, box: false },
  { tool: 'erase', label: 'SUBTLE KNIFE', height: 384, box: false },
  { tool: 'laser', label: 'LASER', height: 385, box: false },
  { tool: 'reduce', label: 'REDUCER', height: 385, box: true },
  { tool: 'harmonic', label: 'OVERSEAM', height: 385, box: true },
];
// Within a step's own limit even on 30 minutes of a loaded machine.
const STEP_MS = 600_000;

// VmHWM or VmRSS of a process, in MB.
const statusMb = (pid, key) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return line ? Number(line.split(/\s+/)[1]) / 1024 : NaN;
};
// The peak starts again from what is resident now.
const resetPeak = (pid) => { try { writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* not ours to reset */ } };

const driver = await openAppAtTray();
const desktop = windowProcessTree()?.desktop;
const click = async (id) => (await driver.findElement(byTest(id))).click();
const trayCount = async () => Number(await driver.executeScript(`return document.querySelector('[data-testid="sample-tray"]').dataset.count;`));
const table = [];

async function gesture(box) {
  const surface = await driver.findElement(byTest('spectral-surface'));
  const { width, height } = await surface.getRect();
  const at = (fx, fy) => ({ origin: surface, x: Math.round(fx * width), y: Math.round(fy * height) });
  // From the picture's centre: a box a tenth of the width, or a drag of 4 %.
  const [x0, y0, x1, y1] = box ? [-0.05, -0.1, 0.05, 0.1] : [-0.02, 0.1, 0.02, 0.1];
  let drag = driver.actions({ async: true }).move(at(x0, y0)).press();
  for (let k = 1; k <= 6; k += 1) drag = drag.move({ ...at(x0 + ((x1 - x0) * k) / 6, y0 + ((y1 - y0) * k) / 6), duration: 15 });
  return () => drag.release().perform();
}

try {
  await driver.manage().setTimeouts({ script: STEP_MS + 60_000 });
  await installWatch(driver);
  for (const minutes of lengths) {
    const rows = [];
    const entry = { minutes, rows, peak: NaN, peakOpen: NaN, error: null };
    table.push(entry);
    try {
      const held = () => (desktop ? statusMb(desktop, 'VmRSS') : NaN);
      const step = async (name, flow, { first } = {}) => {
        const t = await flow();
        rows.push({ name, ms: t.visible, first: first ? t.firstVisible : NaN, held: held() });
        console.error(`${minutes} min  ${name}: ${t.visible.toFixed(0)} ms${first ? ` (first picture ${t.firstVisible.toFixed(0)} ms)` : ''}, held ${held().toFixed(0)} MB`);
      };
      if (desktop) resetPeak(desktop);
      const path = join(folder, `Spectral${minutes}min.wav`);
      toneWav(path, 110, minutes * 60);
      const before = await trayCount();
      await click('tray-upload');
      await step('upload (accept to slot)', () => timeFlow(driver, {
        until: `Number(document.querySelector('[data-testid="sample-tray"]').dataset.count) === ${before + 1}`,
        act: async () => chooseInDialog('Upload sample to TESSARINE', path),
        timeoutMs: STEP_MS,
      }));
      rmSync(path);
      await step('FX (to the card\'s waveform)', () => timeFlow(driver, {
        until: `document.querySelector('[data-testid="rack-card"] .waveform-strip[data-state="ready"]') !== null`,
        act: async () => click('tray-fx'),
        timeoutMs: STEP_MS,
      }));
      await step('SPECTRO FILTER (to SPECTROGRAM READY)', () => timeFlow(driver, {
        first: pictureOf(385),
        until: `${pictureOf(385)} && ${STATUS} === 'SPECTROGRAM READY'`,
        act: async () => click('spectro-filter'),
        timeoutMs: STEP_MS,
      }), { first: true });
      for (const { tool, label, height, box } of TOOLS) {
        await step(`${label} shown (click to picture)`, () => timeFlow(driver, {
          until: `${pictureOf(height)} && document.querySelector('[data-testid="spectral-stage"]').dataset.tool === '${tool}'
            && document.querySelector('[data-testid="spectral-stage"]').dataset.busy === 'false'`,
          act: async () => click(`spectral-tool-${tool}`),
          timeoutMs: STEP_MS,
        }));
        const src = await driver.executeScript(`return document.querySelector('[data-testid="spectral-image"]').src;`);
        const release = await gesture(box);
        // The first redrawn picture; a picture the stroke left as it was shows with the status.
        const ready = `${pictureOf(height)} && ${STATUS} === 'SPECTRAL EDIT READY'`;
        const changed = `(${pictureOf(height)} && document.querySelector('[data-testid="spectral-image"]').src !== ${JSON.stringify(src)}) || (${ready})`;
        await step(`${label} stroke (pointer-up to EDIT READY)`, () => timeFlow(driver, {
          startOn: 'pointerup',
          first: changed,
          until: ready,
          act: release,
          timeoutMs: STEP_MS,
        }), { first: true });
      }
      await step('UNDO (to SPECTRAL UNDO)', () => timeFlow(driver, {
        until: `${STATUS} === 'SPECTRAL UNDO'`,
        act: async () => click('spectral-undo'),
        timeoutMs: STEP_MS,
      }));
      const peakOpen = desktop ? statusMb(desktop, 'VmHWM') : NaN;
      await saveScreenshot(driver, `spectral-window-${minutes}min.png`);
      await step('OK (card closed)', () => timeFlow(driver, {
        until: `document.querySelector('[data-testid="rack-card"]') === null`,
        act: async () => click('rack-ok'),
        timeoutMs: STEP_MS,
      }));
      await step('DEL (slot gone)', () => timeFlow(driver, {
        until: `Number(document.querySelector('[data-testid="sample-tray"]').dataset.count) === ${before}`,
        act: async () => click('tray-del'),
        timeoutMs: STEP_MS,
      }));
      entry.peak = desktop ? statusMb(desktop, 'VmHWM') : NaN;
      entry.peakOpen = peakOpen;
    } catch (error) {
      entry.error = String(error?.message ?? error);
      await saveScreenshot(driver, `spectral-window-${minutes}min-failed.png`).catch(() => {});
      break;
    }
  }
} finally {
  await driver.quit().catch(() => {});
  rmSync(folder, { recursive: true, force: true });
}

for (const { minutes, rows, peak, peakOpen, error } of table) {
  console.log(`\n${minutes} minute(s): desktop peak ${peak.toFixed(0)} MB (${peakOpen.toFixed(0)} MB up to UNDO)`);
  if (error) console.log(`stopped: ${error}`);
  console.log(`${'step'.padEnd(42)} ${'drawn ms'.padStart(9)} ${'picture ms'.padStart(11)} ${'held MB'.padStart(8)}`);
  for (const r of rows) {
    console.log(`${r.name.padEnd(42)} ${r.ms.toFixed(0).padStart(9)} ${(Number.isNaN(r.first) ? '' : r.first.toFixed(0)).padStart(11)} ${r.held.toFixed(0).padStart(8)}`);
  }
}
