// The window's first frames, read from the X server (not through WebDriver,
// whose session begins after them) from before the window maps until the
// page has painted: none shows a blank light window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { previousInstanceGone, waitFor } from './session.mjs';

// The window's 800 x 600 at the top left corner, where a window without a
// window manager maps, read 20 times a second at a quarter of its size.
const WIDTH = 200;
const HEIGHT = 150;
const FRAME_BYTES = WIDTH * HEIGHT * 3;
const GRAB_SECONDS = 15;
const artifacts = process.env.TESSARINE_E2E_ARTIFACTS;

// Shares of a frame's pixels: near white (a light window: GTK's and the web
// view's own backgrounds), and as dark as the page's background (#05070a)
// or Xvfb's black root.
// `lit`: anything the page draws on its background (text, lines).
function shades(frame) {
  let light = 0;
  let dark = 0;
  let lit = 0;
  for (let i = 0; i < frame.length; i += 3) {
    const [r, g, b] = [frame[i], frame[i + 1], frame[i + 2]];
    if (r >= 235 && g >= 235 && b >= 235) light += 1;
    else if (r <= 24 && g <= 24 && b <= 28) dark += 1;
    else if (Math.max(r, g, b) >= 60) lit += 1;
  }
  const pixels = frame.length / 3;
  return { light: light / pixels, dark: dark / pixels, lit: lit / pixels };
}

function savePng(frame, name) {
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-video_size',
    `${WIDTH}x${HEIGHT}`, '-i', 'pipe:0', '-frames:v', '1', join(artifacts, name)], { input: frame, timeout: 30_000 });
}

test('the window is dark from its first frame', async () => {
  assert.ok(await previousInstanceGone(), 'no instance left from before');
  const grab = spawn('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-framerate', '20', '-video_size', '800x600',
    '-i', `${process.env.DISPLAY}+0,0`, '-t', String(GRAB_SECONDS), '-vf', `scale=${WIDTH}:${HEIGHT}`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  grab.stdout.on('data', (chunk) => chunks.push(chunk));
  const grabbed = new Promise((resolve) => grab.once('exit', resolve));
  assert.ok(await waitFor(() => Buffer.concat(chunks).length >= FRAME_BYTES, 10_000, 20), 'the screen is read');

  const app = spawn(process.env.TESSARINE_DESKTOP_BIN, [], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  app.stderr.on('data', (chunk) => { log += chunk; });
  await grabbed;
  app.kill('SIGTERM');
  await new Promise((resolve) => (app.exitCode !== null ? resolve() : app.once('exit', resolve)));

  const all = Buffer.concat(chunks);
  const frames = [];
  for (let at = 0; at + FRAME_BYTES <= all.length; at += FRAME_BYTES) frames.push(all.subarray(at, at + FRAME_BYTES));
  const seen = frames.map(shades);
  // The screen was dark before the window came (Xvfb's black root), and the
  // page's own drawing (its intro) was seen before the grab ended.
  assert.ok(seen[0].dark >= 0.9, 'the screen is dark before the window maps');
  const painted = seen.findIndex((s) => s.lit >= 0.002 && s.light < 0.9);
  assert.ok(painted >= 0, `the page was drawn within ${GRAB_SECONDS} s; log: ${log}`);
  savePng(frames[painted], 'first-painted-frame.png');
  const light = seen.findIndex((s) => s.light >= 0.9);
  if (light >= 0) savePng(frames[light], 'light-frame.png');
  assert.equal(light, -1, `frame ${light} of ${frames.length} is a light window (the page drawn from frame ${painted})`);
});
