// The RONDELAY forge on the real window with a seeded MY SAMPLES root: one
// tone file per folder, regions loaded through the picker as a user would.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By, displayFramesRun, openAppWhenFree, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';

export const dataOf = (driver, testId) => driver.executeScript(
  `const e = document.querySelector('[data-testid="' + arguments[0] + '"]'); return e ? { ...e.dataset } : null;`, testId);

// `folders` maps a folder name to its tone's frequency.
export async function openForge(root, folders) {
  for (const [folder, hz] of Object.entries(folders)) {
    mkdirSync(join(root, folder));
    toneWav(join(root, folder, `${folder}Tone.wav`), hz, 3);
  }
  const driver = await openAppWhenFree();
  await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 15_000);
  // The panel scans its root folder when it mounts: seed it, then load again.
  await driver.executeScript(`localStorage.setItem('tessarine_my_samples_root', arguments[0]);`, root);
  await driver.navigate().refresh();
  const enter = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 15_000);
  await enter.click();
  await driver.wait(until.elementLocated(By.css('[data-testid="rondelay-forge"]')), 10_000);
  const count = String(Object.keys(folders).length);
  assert.ok(await waitFor(async () => (await dataOf(driver, 'rondelay-forge')).folders === count, 10_000), 'the folders are scanned');
  // The reload starts the window's drawing over, and the meter only shows
  // sound on frames: handed over once it draws again, as at the start.
  assert.ok(await displayFramesRun(driver), 'the reloaded window draws frames');
  return driver;
}

export async function loadFromMySamples(driver, region, folder) {
  const menu = `[data-testid="rondelay-picker-menu-${region}"]`;
  await driver.findElement(By.css(`[data-testid="rondelay-picker-${region}"]`)).click();
  await driver.findElement(By.css(`${menu} [data-testid="rondelay-source"][data-value="MY SAMPLES"]`)).click();
  await driver.findElement(By.css(`${menu} [data-testid="rondelay-category"][data-value="${folder}"]`)).click();
  const loaded = await waitFor(async () => {
    const d = await dataOf(driver, `rondelay-region-${region}`);
    return d.loaded === 'true' && d.loading === 'false' && Number(d.sampleId) > 0;
  }, 15_000);
  assert.ok(loaded, `${region} loaded from ${folder}: ${JSON.stringify(await dataOf(driver, `rondelay-region-${region}`))}`);
  // Drawing the new waveform can hold the window's frames back for seconds
  // on a busy machine, and a sound played meanwhile is never on the meter.
  assert.ok(await displayFramesRun(driver), `the window draws again after loading the ${region}`);
}
