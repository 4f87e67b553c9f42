// The rack card's header on the real window through a spectrogram build, at
// both window sizes: the status box, KEY, the SPECTRO FILTER button and OK
// stay where they are while the button reads LOADING and after the picture
// is shown; the status line says the build until its picture is drawn, also
// with PREVIEW FX playing; the sample's name keeps its start and its end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseInDialog } from './fileDialogs.mjs';
import { WINDOW_SIZES } from './layoutChecks.mjs';
import { useWindowSize } from './layoutSession.mjs';
import { By, openAppAtTray, saveScreenshot, until, waitFor } from './session.mjs';
import { toneWav } from './wavFiles.mjs';

// Long enough to be cut in the header at either size.
const NAME = 'Tessarine_Header_Check_Of_The_Long_Sample_Small_43253.wav';
// The build's line, with the share drawn once the picture takes a few seconds.
const BUILDING = /^BUILDING SPECTROGRAM\.\.\.( \d{1,3}%)?$/;

let driver;
const byTestId = (id) => By.css(`[data-testid="${id}"]`);
const click = async (testId) => (await driver.findElement(byTestId(testId))).click();
const status = () => driver.executeScript(`return document.querySelector('[data-testid="status-line"]').dataset.status;`);

// Notes the header's boxes, the button's label and the status line at every
// change of the header and on every frame, until stopped.
const WATCH = `
  const header = document.querySelector('.rack-card__header');
  const places = { status: '[data-testid="rack-card-status"]', key: '.rack-card__key', spectro: '[data-testid="spectro-filter"]', ok: '[data-testid="rack-ok"]', route: '[data-testid="rack-route"]' };
  const seen = [];
  const note = () => {
    const boxes = {};
    for (const [name, selector] of Object.entries(places)) {
      const r = header.querySelector(selector).getBoundingClientRect();
      boxes[name] = [r.left, r.top, r.width, r.height].map((v) => Math.round(v));
    }
    const button = header.querySelector(places.spectro);
    seen.push({ boxes, label: button.textContent, loading: button.dataset.loading === 'true',
                status: document.querySelector('[data-testid="status-line"]').dataset.status });
  };
  note();
  const observer = new MutationObserver(note);
  observer.observe(document.querySelector('[data-testid="rack-card"]'), { subtree: true, childList: true, characterData: true, attributes: true });
  let watching = true;
  const frame = () => { if (!watching) return; note(); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  window.__e2eHeaderWatch = () => { watching = false; observer.disconnect(); return seen; };`;

// The part of the name the header shows: its first and last four characters lie
// inside the boxes that show them (the halves clip what does not fit). The
// letter spacing follows each character, so the last one's box ends in empty
// space that may reach past the clip: the end counts up to its last glyph.
// The tray's id in the name is random: the end is measured again with other
// ids in its place (the same layout, the text put back after), so every run
// sees the names other runs get.
const OTHER_IDS = ['00000', '11111', '40702', '44444', '77777', '88888', '93740', '97912', '12702', '65536'];
const NAME_SHOWN = `
  const name = document.querySelector('[data-testid="rack-card-name"]');
  const halves = [...name.children];
  const tail = halves.at(-1);
  const textOf = (el) => { const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT); const nodes = []; while (w.nextNode()) nodes.push(w.currentNode); return nodes; };
  const first = textOf(halves[0])[0], last = textOf(tail).at(-1);
  const inside = (rect, el) => { const b = el.getBoundingClientRect(); return rect.width > 0 && rect.left >= b.left - 1 && rect.right <= b.right + 1; };
  const range = document.createRange();
  range.setStart(first, 0); range.setEnd(first, 4);
  const startShown = inside(range.getBoundingClientRect(), halves[0]);
  const scale = tail.getBoundingClientRect().width / tail.offsetWidth;
  const spacing = (parseFloat(getComputedStyle(last.parentElement).letterSpacing) || 0) * scale;
  const endRect = () => {
    range.setStart(last, last.length - 4); range.setEnd(last, last.length);
    const r = range.getBoundingClientRect();
    return new DOMRect(r.left, r.top, r.width - spacing, r.height);
  };
  const end = endRect();
  const endShown = inside(end, tail);
  const endPastClip = Math.round((end.right - tail.getBoundingClientRect().right) * 100) / 100;
  const own = last.data;
  const tailCarriesId = /\\d{5}\\.wav$/.test(own);
  const endHiddenFor = [];
  for (const id of arguments[0]) {
    last.data = own.replace(/\\d{5}(?=\\.wav$)/, id);
    if (!inside(endRect(), tail)) endHiddenFor.push(id);
  }
  last.data = own;
  return { text: name.textContent, title: name.title, sample: document.querySelector('[data-testid="rack-card"]').dataset.sampleName,
           startShown, endShown, endPastClip, tailCarriesId, endHiddenFor };`;

before(async () => {
  driver = await openAppAtTray();
  const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'rack-header-'));
  const wav = join(folder, NAME);
  toneWav(wav, 220, 4);
  await click('tray-upload');
  chooseInDialog('Upload sample to TESSARINE', wav);
  assert.ok(await waitFor(async () => (await driver.findElement(byTestId('sample-tray')).getAttribute('data-count')) === '1', 30_000),
    'the upload lands in the tray');
  await click('tray-fx');
  await driver.wait(until.elementLocated(byTestId('rack-card')), 30_000);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
});

test('the card header holds still and says the build through a spectrogram build at both sizes', async (t) => {
  for (const [index, size] of WINDOW_SIZES.entries()) {
    const tag = `${size.width}x${size.height}`;
    await useWindowSize(driver, size);
    // The first build runs under a playing preview, the second (the chain
    // kept, the picture read again) without.
    if (index === 0) {
      await click('preview-fx');
      assert.ok(await waitFor(async () => (await status()) === 'PLAYING NATIVE PREVIEW', 30_000), `the preview plays: ${await status()}`);
    }
    await driver.executeScript(WATCH);
    await saveScreenshot(driver, `rack-header-${tag}-rest.png`);
    await click('spectro-filter');
    await saveScreenshot(driver, `rack-header-${tag}-building.png`);
    const done = index === 0 ? 'PLAYING SPECTRAL EDIT' : 'SPECTROGRAM READY';
    assert.ok(await waitFor(async () => (await status()) === done
      && (await driver.findElement(byTestId('spectro-filter')).getAttribute('data-loading')) === 'false', 90_000),
    `the build ends with ${done}: ${await status()}`);
    await driver.wait(until.elementLocated(byTestId('spectral-stage')), 30_000);
    await driver.sleep(300);
    await saveScreenshot(driver, `rack-header-${tag}-shown.png`);
    const seen = await driver.executeScript('return window.__e2eHeaderWatch();');
    const rest = seen[0];
    const labels = [...new Set(seen.map((s) => s.label))];
    t.diagnostic(`${tag}: ${seen.length} notes, labels ${JSON.stringify(labels)}, boxes ${JSON.stringify(rest.boxes)}`);
    t.diagnostic(`${tag}: distinct ${JSON.stringify([...new Set(seen.map((s) => JSON.stringify(s)))].slice(0, 12))}`);
    assert.ok(seen.some((s) => s.loading && s.label === 'LOADING'), `${tag}: the button read LOADING during the build: ${JSON.stringify(labels)}`);
    assert.equal(seen.at(-1).label, '◉ HIDE SPECTRO');
    for (const note of seen) {
      for (const [name, box] of Object.entries(note.boxes)) {
        const moved = box.some((v, i) => Math.abs(v - rest.boxes[name][i]) > 1);
        assert.ok(!moved, `${tag}: ${name} moved from ${JSON.stringify(rest.boxes[name])} to ${JSON.stringify(box)} while the button read "${note.label}"`);
      }
      if (note.loading) assert.match(note.status, BUILDING, `${tag}: the line says the build while the button reads LOADING`);
    }

    const name = await driver.executeScript(NAME_SHOWN, OTHER_IDS);
    t.diagnostic(`${tag}: name ${JSON.stringify(name)}`);
    assert.ok(name.sample.includes(NAME.replace(/\.wav$/, '')), `the tray entry's name carries the file's: ${name.sample}`);
    assert.equal(name.text, name.sample);
    assert.equal(name.title, name.sample, 'the whole name in the tooltip');
    assert.ok(name.startShown && name.endShown, `${tag}: the name shows its start and its end: ${JSON.stringify(name)}`);
    assert.ok(name.tailCarriesId, `${tag}: the name's end half carries the tray's id: ${name.text}`);
    assert.deepEqual(name.endHiddenFor, [], `${tag}: the name shows its end whatever the tray's id`);

    if (index === 0) await click('rack-stop');
    // Hidden again, so the next size builds (reads) the picture again.
    await click('spectro-filter');
    assert.ok(await waitFor(async () => (await driver.findElements(byTestId('spectral-stage'))).length === 0, 30_000), 'the stage hides');
  }
});
