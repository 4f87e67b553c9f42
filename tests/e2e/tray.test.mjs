// The sample tray on the real window: a file uploaded through the real GTK
// chooser (driven with xdotool), played and stopped as heard on the master
// meter, saved through the save chooser, deleted, and brought back by a
// workspace load.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, chooseMenu, findWorkspaceRow, openAppAtTray, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { chooseInDialog } from './fileDialogs.mjs';

let driver;
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'tray-'));
const source = join(folder, 'Tray Tone 220.wav');
toneWav(source, 220, 12);

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const statusText = async () => (await driver.findElement(byTest('status-line'))).getAttribute('data-status');
const waitStatus = async (expected, timeoutMs = 15_000) => {
  const ok = await waitFor(async () => (await statusText()) === expected, timeoutMs);
  assert.ok(ok, `status ${expected}, saw ${await statusText()}`);
};

const trayState = () =>
  driver.executeScript(`
    const tray = document.querySelector('[data-testid="sample-tray"]');
    return {
      count: Number(tray.dataset.count),
      header: tray.querySelector('[data-testid="tray-count"]').textContent,
      slots: [...tray.querySelectorAll('[data-testid="tray-slot"]')].map((slot) => ({
        id: Number(slot.dataset.trayId),
        engineId: slot.dataset.engineSampleId === undefined ? null : Number(slot.dataset.engineSampleId),
        path: slot.dataset.nativePath ?? null,
        playing: slot.dataset.playing,
        name: slot.querySelector('[data-testid="tray-slot-name"]').textContent,
        play: slot.querySelector('[data-testid="tray-play"]').textContent,
      })),
    };`);

const meterState = () =>
  driver.executeScript(`
    const canvas = document.querySelector('[data-testid="master-meter-canvas"]');
    return { source: canvas.dataset.source, level: Number(canvas.dataset.level),
             active: canvas.closest('.master-meter').dataset.active };`);

const heard = () => waitFor(async () => {
  const m = await meterState();
  return m.source === 'native' && m.active === 'true' && m.level > 0.3;
}, 8000);
const silent = () => waitFor(async () => {
  const m = await meterState();
  return m.source === 'none' && m.active === 'false';
}, 8000);

async function slotButton(index, id) {
  const slots = await driver.findElements(byTest('tray-slot'));
  return slots[index].findElement(byTest(id));
}

async function upload() {
  await driver.findElement(byTest('tray-upload')).click();
  await waitStatus('SELECT SAMPLE...');
  chooseInDialog('Upload sample to TESSARINE', source);
  await waitStatus('UPLOAD READY');
}

before(async () => {
  driver = await openAppAtTray();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('an empty tray shows four empty slots and 0/20 STORED', async () => {
  const state = await trayState();
  assert.equal(state.count, 0);
  assert.equal(state.header, '0/20 STORED');
  const empty = await driver.findElements(By.css('.tray-slot--empty'));
  assert.equal(empty.length, 4);
  assert.equal(await driver.findElement(byTest('tray-previous')).isEnabled(), false);
  assert.equal(await driver.findElement(byTest('tray-next')).isEnabled(), false);
});

test('an uploaded file lands in the tray, plays on the master bus, stops, saves and is deleted', async (t) => {
  await upload();
  let state = await trayState();
  assert.equal(state.count, 1);
  assert.equal(state.header, '1/20 STORED');
  const [first] = state.slots;
  assert.match(first.name, /^TSSRN_Tray_Tone_220_\d{5}\.wav$/);
  assert.ok(Number.isInteger(first.engineId) && first.engineId > 0, `engine sample on the slot: ${JSON.stringify(first)}`);
  assert.match(first.path, /tessarine_.*\.wav$/, 'the upload plays from a render file');

  await (await slotButton(0, 'tray-play')).click();
  assert.ok(await heard(), `PLAY is heard on the master meter: ${JSON.stringify(await meterState())}`);
  await waitStatus('PLAYING');
  state = await trayState();
  assert.equal(state.slots[0].play, 'STOP');
  assert.equal(state.slots[0].playing, 'true');
  await saveScreenshot(driver, 'sample-tray-playing.png');

  await (await slotButton(0, 'tray-play')).click();
  await waitStatus('STOPPED');
  assert.ok(await silent(), `STOP silences the master meter: ${JSON.stringify(await meterState())}`);
  assert.equal((await trayState()).slots[0].play, 'PLAY');

  const saved = join(folder, 'saved-kick');
  await (await slotButton(0, 'tray-dl')).click();
  chooseInDialog('Save sample', saved, { selectName: true });
  await waitStatus('SAMPLE SAVED');
  const file = `${saved}.wav`;
  assert.ok(existsSync(file), 'DL wrote the chosen path with .wav added');
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(0, 4).toString('latin1'), 'RIFF');
  assert.equal(bytes.subarray(8, 12).toString('latin1'), 'WAVE');
  assert.ok(bytes.length > 48_000 * 2 * 2, `the saved file holds the audio (${bytes.length} bytes)`);

  // The same file again: the engine answers the same sample for both.
  await upload();
  state = await trayState();
  assert.equal(state.count, 2);
  assert.equal(state.slots[0].engineId, state.slots[1].engineId, 'one engine sample for the same file');
  await saveScreenshot(driver, 'sample-tray.png');
  t.diagnostic(`tray: ${JSON.stringify(state)}`);

  await (await slotButton(0, 'tray-del')).click();
  assert.ok(await waitFor(async () => (await trayState()).count === 1, 5000), 'DEL lowers the count');
  state = await trayState();
  assert.equal(state.header, '1/20 STORED');
  assert.equal(state.slots[0].id, first.id, 'the older entry stays');

  // Its audio is still loaded: the other entry held it.
  await (await slotButton(0, 'tray-play')).click();
  assert.ok(await heard(), 'the remaining entry still plays after the other one went');
  await (await slotButton(0, 'tray-del')).click();
  assert.ok(await waitFor(async () => (await trayState()).count === 0, 5000));
  assert.ok(await silent(), 'deleting the playing entry stops it');
  assert.equal((await driver.findElements(By.css('.tray-slot--empty'))).length, 4);
});

test('a workspace keeps the tray: the loaded entry has its audio in the engine again and plays', async () => {
  await upload();
  const before = (await trayState()).slots[0];
  await chooseMenu(driver, 'file', 'save');
  await (await driver.wait(until.elementLocated(byTest('workspace-name')), 10_000)).sendKeys('TRAY E2E');
  await driver.findElement(byTest('save-workspace-confirm')).click();
  await waitStatus('WORKSPACE SAVED — TRAY E2E');

  await (await slotButton(0, 'tray-del')).click();
  assert.ok(await waitFor(async () => (await trayState()).count === 0, 5000));

  await chooseMenu(driver, 'file', 'load');
  const row = await findWorkspaceRow(driver, 'TRAY E2E');
  assert.ok(row, 'the saved workspace is listed');
  await row.findElement(By.css('button')).click();
  await waitStatus('WORKSPACE LOADED — TRAY E2E');
  const state = await trayState();
  assert.equal(state.count, 1);
  const [restored] = state.slots;
  assert.equal(restored.id, before.id);
  assert.equal(restored.name, before.name);
  assert.ok(Number.isInteger(restored.engineId) && restored.engineId > 0, `restored engine sample: ${JSON.stringify(restored)}`);

  await (await slotButton(0, 'tray-play')).click();
  assert.ok(await heard(), 'the restored entry plays');
  await (await slotButton(0, 'tray-play')).click();
  assert.ok(await silent());
});
