// Plug-in routing on the real window with the companion plug-in fake: a tray
// sample routed to it, a MODES switch reaching it, DISCONNECT with a refusing
// and an answering plug-in, and the tempo following its telemetry.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, chooseMenu, invokeFromPage, openAppAtTray, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';
import { chooseInDialog } from './fileDialogs.mjs';
import { farsteadFakeAvailable, startFarsteadFake } from './farsteadFake.mjs';
import { picturesAtBothSizes } from './layoutSession.mjs';

const FARSTEAD_ID = 'e2e-farstead-1';
let driver;
let peer;
const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'routing-'));
const source = join(folder, 'Routing Tone 330.wav');
toneWav(source, 330, 2);

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const statusText = async () => (await driver.findElement(byTest('status-line'))).getAttribute('data-status');
const statusesSeen = [];
const waitStatus = async (expected, timeoutMs = 15_000) => {
  const ok = await waitFor(async () => {
    const s = await statusText();
    if (statusesSeen.at(-1) !== s) statusesSeen.push(s);
    return expected instanceof RegExp ? expected.test(s) : s === expected;
  }, timeoutMs, 40);
  assert.ok(ok, `status ${expected}, saw ${await statusText()}`);
};
const commandsOf = async (type) => (await peer.commands()).filter((c) => c.type === type);
const waitCommands = async (type, count) => {
  const ok = await waitFor(async () => (await commandsOf(type)).length >= count, 30_000);
  assert.ok(ok, `the plug-in received ${count} ${type}: ${JSON.stringify(await peer.commands())}`);
  return commandsOf(type);
};
const listed = async () => {
  const answer = await invokeFromPage(driver, 'list_farsteads');
  return (answer.ok ?? []).find((f) => f.farsteadId === FARSTEAD_ID);
};
const routeButton = async () => (await driver.findElements(byTest('tray-route')))[0];
// A failed DISCONNECT leaves the menu open for another try.
const openRouteMenu = async () => {
  if ((await driver.findElements(byTest('tray-route-menu'))).length === 0) await (await routeButton()).click();
  return driver.wait(until.elementLocated(byTest('tray-route-menu')), 30_000);
};

before(async () => {
  driver = await openAppAtTray();
  if (!farsteadFakeAvailable()) return;
  peer = await startFarsteadFake(FARSTEAD_ID);
  assert.ok(await waitFor(async () => (await listed()) !== undefined, 30_000), 'the plug-in fake is listed');
  await driver.findElement(byTest('tray-upload')).click();
  await waitStatus('SELECT SAMPLE...');
  chooseInDialog('Upload sample to TESSARINE', source);
  await waitStatus('UPLOAD READY');
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  if (peer) await peer.stop();
});

const needsFake = { skip: !farsteadFakeAvailable() && 'the plug-in fake is not built' };

test('a tray sample routed to the plug-in is bound with its file, and the tray owns the instance', needsFake, async () => {
  const slot = (await driver.findElements(byTest('tray-slot')))[0];
  const trayId = Number(await slot.getAttribute('data-tray-id'));
  const path = await slot.getAttribute('data-native-path');
  const menu = await openRouteMenu();
  const entry = await menu.findElement(By.css(`[data-farstead-id="${FARSTEAD_ID}"]`));
  const label = await entry.getText();
  await entry.click();
  await waitStatus(`${label} READY`);
  const [bind] = await waitCommands('load_sample', 1);
  assert.equal(bind.path, path, 'the tray file went to the plug-in');
  assert.match(bind.sample_name, /Routing_Tone_330/);
  assert.equal((await listed()).ownerId, `sample-tray:${trayId}`);
  assert.equal(await (await routeButton()).getAttribute('data-routed'), FARSTEAD_ID);
  assert.equal(await (await routeButton()).getAttribute('title'), `Routed to ${label}`);
});

test('MODES: TIMESTRETCH reaches the plug-in as its pitch mode', needsFake, async () => {
  await chooseMenu(driver, 'settings', 'modes');
  const dialog = await driver.wait(until.elementLocated(byTest('modes-dialog')), 30_000);
  assert.ok(await waitFor(async () => (await dialog.findElements(byTest('modes-tab'))).length === 1, 30_000), 'one tab for the instance');
  assert.match(await dialog.findElement(byTest('modes-link')).getText(), /CONNECTED/);
  const before = (await commandsOf('set_pitch_mode')).length;
  await dialog.findElement(byTest('modes-pitch-timestretch')).click();
  const sent = await waitCommands('set_pitch_mode', before + 1);
  assert.equal(sent.at(-1).preserve_duration, true);
  assert.equal(await dialog.findElement(byTest('modes-cpu')).isEnabled(), true, 'CPU FRIENDLY is offered in TIMESTRETCH');
  await saveScreenshot(driver, 'routing-modes.png');
  // CPU friendly in TIMESTRETCH: the voices show MONO and POLY cannot be chosen.
  await dialog.findElement(byTest('modes-cpu')).click();
  const cpu = await waitCommands('set_pitch_mode', before + 2);
  assert.equal(cpu.at(-1).cpu_friendly_mode, true, JSON.stringify(cpu.at(-1)));
  const poly = dialog.findElement(byTest('modes-voices-poly'));
  assert.equal(await poly.isEnabled(), false, 'POLY is disabled while CPU friendly applies');
  assert.equal(await dialog.findElement(byTest('modes-voices-mono')).getAttribute('aria-pressed'), 'true');
  await picturesAtBothSizes(driver, 'routing-modes-cpu');
  await dialog.findElement(byTest('modes-cpu')).click();
  assert.ok(await waitFor(() => poly.isEnabled(), 30_000), 'POLY comes back when CPU friendly is off');
  await dialog.findElement(byTest('modes-close')).click();
  await driver.wait(async () => (await driver.findElements(byTest('modes-dialog'))).length === 0, 30_000);
});

test('DISCONNECT: a refused unbind keeps the route; an answered one ends it', needsFake, async () => {
  await peer.refuse('clear_sample', 'Busy in the DAW');
  statusesSeen.length = 0;
  await (await openRouteMenu()).findElement(byTest('tray-route-disconnect')).click();
  await waitCommands('clear_sample', 1);
  await waitStatus('FARSTEAD DISCONNECT ERROR');
  assert.ok(!statusesSeen.includes('FARSTEAD DISCONNECTED'), `no success text: ${statusesSeen}`);
  assert.equal(await (await routeButton()).getAttribute('data-routed'), FARSTEAD_ID, 'the route stays');
  assert.match((await listed()).ownerId, /^sample-tray:/);

  await peer.allow('clear_sample');
  await (await openRouteMenu()).findElement(byTest('tray-route-disconnect')).click();
  await waitCommands('clear_sample', 2);
  await waitStatus('FARSTEAD DISCONNECTED');
  assert.equal(await (await routeButton()).getAttribute('data-routed'), '');
  assert.equal((await listed()).ownerId, null);
});

test('tempo follow: the plug-in tempo becomes the page tempo and the tempo field is disabled', needsFake, async () => {
  const tempo = await driver.findElement(byTest('tempo'));
  await peer.telemetry({ bpm: 133.5 });
  assert.ok(await waitFor(async () => (await tempo.getAttribute('value')) === '133.5', 30_000), `tempo ${await tempo.getAttribute('value')}`);
  assert.equal(await tempo.isEnabled(), false);
  assert.equal(await tempo.getAttribute('title'), 'Tempo synced to Ableton via FARSTEAD');
  // RONDELAY shows the followed tempo to the thousandth.
  const forgeTempo = await driver.findElement(byTest('rondelay-bpm'));
  assert.equal(await forgeTempo.getAttribute('value'), '133.500');
  assert.equal(await forgeTempo.isEnabled(), false);
  await picturesAtBothSizes(driver, 'routing-tempo-rondelay');
  await peer.telemetry({ bpm: 999 });
  assert.ok(await waitFor(async () => (await tempo.getAttribute('value')) === '400', 30_000), 'a followed tempo stays in 20..400');
  assert.equal(await forgeTempo.getAttribute('value'), '400.000');
  await saveScreenshot(driver, 'routing-tempo.png');
});
