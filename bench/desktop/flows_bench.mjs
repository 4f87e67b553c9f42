// The producer's main flows on the real window, each timed from the action
// (the page's own pointer event for a click, the accepting key for a file
// chooser) to what the producer sees: the DOM change, drawn on the next
// display frame, or the engine's telemetry turning to playing. Median of a
// few rounds, against a reference measured in the same run: the native
// command(s) alone where the flow has one, else a bare command round trip
// or one display frame.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, chooseMenu, findWorkspaceRow, openAppAtTray, saveScreenshot, until } from '../../tests/e2e/session.mjs';
import { chooseInDialog } from '../../tests/e2e/fileDialogs.mjs';
import { toneWav } from '../../tests/e2e/wavFiles.mjs';
import { installWatch, referenceInPage, timeFlow } from './flowTiming.mjs';

const ROUNDS = Number(process.env.TESSARINE_FLOW_ROUNDS ?? 5);
// TESSARINE_FLOWS="upload audition rack apply forge workspace panels" picks flows.
const picked = (process.env.TESSARINE_FLOWS ?? '').split(/\s+/).filter(Boolean);
const want = (flow) => picked.length === 0 || picked.includes(flow);
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'flows-'));
let toneCount = 0;
const freshTone = (seconds = 4) => {
  toneCount += 1;
  const path = join(folder, `FlowTone${toneCount}.wav`);
  toneWav(path, 110 + 20 * toneCount, seconds);
  return path;
};

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const rows = [];
// "in DOM" is when the page had made the change, "drawn" the display frame
// that showed it: the difference is this display's painting.
const line = (r) => `${r.name.padEnd(40)} ${r.dom.toFixed(0).padStart(6)} ms in DOM ${r.ms.toFixed(0).padStart(6)} ms drawn   `
  + `${r.refName.padEnd(28)} ${r.refMs.toFixed(2).padStart(8)} ms   ratio ${(r.ms / r.refMs).toFixed(1).padStart(7)}   n=${r.n}`;
const report = (name, results, refName, refSamples) => {
  const row = { name, dom: median(results.map((t) => t.dom)), ms: median(results.map((t) => t.visible)),
    refName, refMs: median(refSamples), n: results.length };
  rows.push(row);
  console.error(`${line(row)}   rounds ${results.map((t) => t.visible.toFixed(0)).join(' ')}`);
};

const driver = await openAppAtTray();
const click = async (id) => (await driver.findElement(byTest(id))).click();
const dataset = (id) => driver.executeScript(
  `const e = document.querySelector('[data-testid="' + arguments[0] + '"]'); return e ? { ...e.dataset } : null;`, id);
const trayCount = async () => Number((await dataset('sample-tray')).count);
const waitPage = (js, ms = 30_000) => timeFlow(driver, { until: js, timeoutMs: ms, act: async () => {} });
const frameRef = () => referenceInPage(driver, `
  await new Promise((r) => requestAnimationFrame(r));
  const t = performance.now();
  await new Promise((r) => requestAnimationFrame(r));
  return performance.now() - t;`);
const echoRef = () => referenceInPage(driver, `
  const t = performance.now();
  for (let i = 0; i < 50; i += 1) await invoke('plugin:channel|echo', { payload: i });
  return (performance.now() - t) / 50;`);
// One picture of the spectral stage's size encoded as the stage does it.
const pngRef = () => referenceInPage(driver, `
  const canvas = document.createElement('canvas');
  canvas.width = 960;
  canvas.height = 385;
  const pixels = new Uint8ClampedArray(960 * 385 * 4);
  for (let i = 0; i < pixels.length; i += 1) pixels[i] = (i * 2654435761) >>> 27 << 3;
  canvas.getContext('2d').putImageData(new ImageData(pixels, 960, 385), 0, 0);
  const t = performance.now();
  for (let k = 0; k < 3; k += 1) canvas.toDataURL('image/png');
  return (performance.now() - t) / 3;`);
const TRAY_COUNT = (n) => `Number(document.querySelector('[data-testid="sample-tray"]').dataset.count) === ${n}`;

try {
  await driver.manage().setTimeouts({ script: 120_000 });
  await installWatch(driver);

  // -- Loading a sample into the tray from a file: the chooser's accepting
  //    key to the new slot, against the cache and render commands alone.
  if (want('upload')) {
    const flow = [];
    const ref = [];
    for (let i = 0; i < Math.min(ROUNDS, 3); i += 1) {
      const before = await trayCount();
      const path = freshTone();
      await click('tray-upload');
      const t = await timeFlow(driver, {
        until: TRAY_COUNT(before + 1),
        act: async () => chooseInDialog('Upload sample to TESSARINE', path),
      });
      flow.push(t);
      const other = freshTone();
      ref.push(await referenceInPage(driver, `
        const t = performance.now();
        const id = await invoke('cache_audio_file', { inputPath: ${JSON.stringify(other)} });
        await invoke('export_cached_audio', { sampleId: id });
        const ms = performance.now() - t;
        await invoke('unload_cached_audio', { sampleId: id });
        return ms;`));
    }
    report('tray upload (accept to slot)', flow, 'cache + export commands', ref);
  }
  // Four entries for the forge; the first is the audition and rack sample.
  while ((await trayCount()) < (want('forge') ? 4 : 1)) {
    const before = await trayCount();
    await click('tray-upload');
    chooseInDialog('Upload sample to TESSARINE', freshTone());
    await waitPage(TRAY_COUNT(before + 1));
  }

  // -- Audition: PLAY on a slot to the engine's telemetry playing, and to
  //    the slot's STOP; against the same commands from the page.
  if (want('audition')) {
    const toTelemetry = [];
    const toButton = [];
    const ref = [];
    const playButton = () => driver.findElement(By.css('[data-testid="tray-slot"] [data-testid="tray-play"]'));
    const cacheId = Number((await dataset('tray-slot')).engineSampleId);
    for (let i = 0; i < ROUNDS; i += 1) {
      const t = await timeFlow(driver, {
        until: `document.querySelector('[data-testid="tray-slot"] [data-testid="tray-play"]').textContent === 'STOP'`,
        telemetryPlaying: true,
        act: async () => (await playButton()).click(),
      });
      toTelemetry.push({ dom: t.playing, visible: t.playing });
      toButton.push(t);
      await sleep(300);
      await (await playButton()).click();
      await waitPage(`document.querySelector('[data-testid="status-line"]').dataset.status === 'STOPPED'`);
      ref.push(await referenceInPage(driver, `
        const t = performance.now();
        await invoke('engine_stop');
        await invoke('init_audio_engine');
        await invoke('play_cached_audio', { sampleId: ${cacheId}, pitchSemitones: 0, volume: 80 });
        for (;;) {
          const p = await invoke('get_native_playback_telemetry');
          if (p.playing) break;
        }
        const ms = performance.now() - t;
        await invoke('engine_stop');
        return ms;`));
    }
    report('audition (click to telemetry playing)', toTelemetry, 'stop + init + play commands', ref);
    report('audition (click to STOP shown)', toButton, 'stop + init + play commands', ref);
  }

  // -- Rack card (to its waveform), spectral stage (to the tool picture and
  //    to its status) and a LASER stroke (the same), a fresh card each round.
  if (want('rack')) {
    const card = [];
    const cardRef = [];
    const openPicture = [];
    const openReady = [];
    const strokePicture = [];
    const strokeReady = [];
    const echo = [];
    const samplePath = (await dataset('tray-slot')).nativePath;
    for (let i = 0; i < ROUNDS; i += 1) {
      const t = await timeFlow(driver, {
        until: `document.querySelector('[data-testid="rack-card"] .waveform-strip[data-state="ready"]') !== null`,
        act: async () => click('tray-fx'),
      });
      card.push(t);
      cardRef.push(await referenceInPage(driver, `
        const t = performance.now();
        for (let k = 0; k < 5; k += 1) {
          await invoke('read_desktop_waveform', { inputPath: ${JSON.stringify(samplePath)}, points: 260, previewSeconds: null, includeSpectrogram: false });
        }
        return (performance.now() - t) / 5;`));

      const pictureShown = `(() => { const img = document.querySelector('[data-testid="spectral-image"]');
        return img !== null && img.complete && img.naturalHeight === 385; })()`;
      const s = await timeFlow(driver, {
        first: pictureShown,
        until: `${pictureShown} && document.querySelector('[data-testid="status-line"]').dataset.status === 'SPECTROGRAM READY'`,
        act: async () => click('spectro-filter'),
        timeoutMs: 60_000,
      });
      openPicture.push({ dom: s.firstDom, visible: s.firstVisible });
      openReady.push(s);

      await click('spectral-tool-laser');
      const surface = await driver.findElement(byTest('spectral-surface'));
      const { width, height } = await surface.getRect();
      const at = (fx) => ({ origin: surface, x: Math.round(fx * width), y: Math.round(0.1 * height) });
      const src = await driver.executeScript(`return document.querySelector('[data-testid="spectral-image"]').src.length;`);
      let drag = driver.actions({ async: true }).move(at(-0.35)).press();
      for (let k = 1; k <= 12; k += 1) drag = drag.move({ ...at(-0.35 + (0.65 * k) / 12), duration: 15 });
      const e = await timeFlow(driver, {
        startOn: 'pointerup',
        first: `(() => { const img = document.querySelector('[data-testid="spectral-image"]');
          return img.complete && img.naturalHeight === 385 && img.src.length !== ${src}; })()`,
        until: `(() => { const img = document.querySelector('[data-testid="spectral-image"]');
                 return img.complete && img.naturalHeight === 385 && img.src.length !== ${src}
                   && document.querySelector('[data-testid="status-line"]').dataset.status === 'SPECTRAL EDIT READY'; })()`,
        act: async () => drag.release().perform(),
        timeoutMs: 60_000,
      });
      strokePicture.push({ dom: e.firstDom, visible: e.firstVisible });
      strokeReady.push(e);
      echo.push(await pngRef());

      await click('rack-ok');
      await waitPage(`document.querySelector('[data-testid="rack-card"]') === null`);
    }
    report('rack card (click FX to waveform)', card, 'read_desktop_waveform alone', cardRef);
    report('spectral stage (to the tool picture)', openPicture, 'one picture PNG encode', echo);
    report('spectral stage (to SPECTROGRAM READY)', openReady, 'one picture PNG encode', echo);
    report('spectral LASER stroke (to new picture)', strokePicture, 'one picture PNG encode', echo);
    report('spectral LASER stroke (to EDIT READY)', strokeReady, 'one picture PNG encode', echo);
  }

  // -- APPLY PROCESSING with HEAT on, to the new first tray entry.
  if (want('apply')) {
    const apply = [];
    const echo = [];
    for (let i = 0; i < Math.min(ROUNDS, 3); i += 1) {
      await click('tray-fx');
      await driver.wait(until.elementLocated(byTest('rack-card')), 10_000);
      await click('power-heat-original');
      const before = await trayCount();
      const t = await timeFlow(driver, {
        until: `${TRAY_COUNT(before + 1)} && document.querySelector('[data-testid="rack-card"]') === null`,
        act: async () => click('apply-processing'),
        timeoutMs: 60_000,
      });
      apply.push(t);
      echo.push(await echoRef());
    }
    report('APPLY PROCESSING (to tray entry)', apply, 'command round trip', echo);
  }

  // -- RONDELAY: four tray entries as regions, then CARVEX to the tray.
  if (want('forge')) {
    const region = [];
    const carvex = [];
    const echo = [];
    const trayIds = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid="tray-slot"]')].map((s) => s.dataset.trayId);`);
    const regions = ['transient', 'body', 'tail', 'overtone'];
    for (const [k, name] of regions.entries()) {
      const menu = `[data-testid="rondelay-picker-menu-${name}"]`;
      await click(`rondelay-picker-${name}`);
      await driver.findElement(By.css(`${menu} [data-testid="rondelay-source"][data-value="TRAY SAMPLES"]`)).click();
      const entry = await driver.findElement(By.css(`${menu} [data-testid="rondelay-category"][data-value="${trayIds[k]}"]`));
      const t = await timeFlow(driver, {
        until: `(() => { const d = document.querySelector('[data-testid="rondelay-region-${name}"]').dataset;
                 return d.loaded === 'true' && d.loading === 'false' && Number(d.sampleId) > 0; })()`,
        act: async () => entry.click(),
      });
      region.push(t);
    }
    for (let i = 0; i < Math.min(ROUNDS, 3); i += 1) {
      const before = await trayCount();
      const t = await timeFlow(driver, {
        until: `${TRAY_COUNT(before + 1)} && document.querySelector('[data-testid="status-line"]').dataset.status === 'CARVEX READY'`,
        act: async () => click('carvex'),
        timeoutMs: 60_000,
      });
      carvex.push(t);
      echo.push(await echoRef());
    }
    report('forge region from tray (to loaded)', region, 'command round trip', echo);
    report('CARVEX four regions (to tray entry)', carvex, 'command round trip', echo);
  }

  // -- Workspace save and load, from the confirming click to the status.
  if (want('workspace')) {
    const save = [];
    const load = [];
    const ref = [];
    for (let i = 0; i < Math.min(ROUNDS, 3); i += 1) {
      const name = `FLOWS ${i}`;
      await chooseMenu(driver, 'file', 'save-as');
      const field = await driver.wait(until.elementLocated(byTest('workspace-name')), 10_000);
      await driver.executeScript('arguments[0].select();', field);  // SAVE AS offers the open workspace's name
      await field.sendKeys(name);
      const s = await timeFlow(driver, {
        until: `document.querySelector('[data-testid="status-line"]').dataset.status === 'WORKSPACE SAVED — ${name}'`,
        act: async () => click('save-workspace-confirm'),
        timeoutMs: 60_000,
      });
      save.push(s);
      await chooseMenu(driver, 'file', 'load');
      const row = await findWorkspaceRow(driver, name);
      const button = await row.findElement(By.css('button'));
      const l = await timeFlow(driver, {
        until: `document.querySelector('[data-testid="status-line"]').dataset.status === 'WORKSPACE LOADED — ${name}'`,
        act: async () => button.click(),
        timeoutMs: 60_000,
      });
      load.push(l);
      ref.push(await referenceInPage(driver, `
        const t = performance.now();
        for (let k = 0; k < 10; k += 1) await invoke('workspace_list');
        return (performance.now() - t) / 10;`));
    }
    report('workspace save (confirm to status)', save, 'workspace_list command', ref);
    report('workspace load (row to status)', load, 'workspace_list command', ref);
  }

  // -- Switching panels: the tab to the panel shown, and to the end of the
  //    swap animation; against one display frame.
  if (want('panels')) {
    const shown = [];
    const settled = [];
    const frames = [];
    const order = ['classic', 'dravel', 'snare'];
    for (let i = 0; i < ROUNDS; i += 1) {
      for (const m of order) {
        const t = await timeFlow(driver, {
          first: `!document.querySelector('[data-testid="panel-${m}"]').hidden`,
          until: `!document.querySelector('[data-testid="panel-${m}"]').hidden && document.querySelector('.panel-stage.is-swapping') === null`,
          act: async () => click(`module-${m}`),
        });
        shown.push({ dom: t.firstDom, visible: t.firstVisible });
        settled.push(t);
        frames.push(await frameRef());
      }
    }
    report('panel switch (tab to panel shown)', shown, 'one display frame', frames);
    report('panel switch (to swap settled)', settled, 'one display frame', frames);
  }

  for (const r of rows) console.log(line(r));
} catch (error) {
  await saveScreenshot(driver, 'flows-failed.png').catch(() => {});
  throw error;
} finally {
  await driver.quit();
}
