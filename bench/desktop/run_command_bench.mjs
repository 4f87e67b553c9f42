// `scripts/run.sh` on a built tree as the producer starts it, each row
// against the application started directly in the same run:
//   run.sh to the first paint of ENTER TESSARINE  vs  tessarine-desktop to its first paint
//   run.sh's steps before the application starts  vs  the same reference
// The launch overlay is the page's first content, so its first contentful
// paint is the paint of ENTER TESSARINE.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { openApp, previousInstanceGone } from '../../tests/e2e/session.mjs';

const runScript = fileURLToPath(new URL('../../scripts/run.sh', import.meta.url));
const rounds = Number(process.env.TESSARINE_BENCH_ROUNDS ?? 5);

async function launchToEnterPaint(binary) {
  if (!(await previousInstanceGone())) throw new Error('the previous instance did not end');
  const launched = Date.now();
  const driver = await openApp(binary);
  try {
    const paint = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const poll = () => {
        const entry = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
        const button = document.querySelector('.intro-overlay__enter');
        if (entry && button) done({ origin: performance.timeOrigin, at: entry.startTime, text: button.textContent });
        else if (performance.now() > 30000) done({ text: button ? 'painted, with no paint entry' : 'missing' });
        else setTimeout(poll, 20);
      };
      poll();`);
    if (paint.text !== 'ENTER TESSARINE') throw new Error(`the launch button: ${paint.text}`);
    return paint.origin + paint.at - launched;
  } finally {
    await driver.quit();
  }
}

// Without a display the script stops with its message right before it
// would start the application: everything it does first, timed alone.
function stepsBeforeStart() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = process.hrtime.bigint();
  const run = spawnSync('bash', [runScript], { env, encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (run.status !== 1 || !run.stderr.includes('needs a graphical display')) {
    throw new Error(`scripts/run.sh did not reach the start of the application:\n${run.stdout}\n${run.stderr}`);
  }
  return ms;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const direct = [], viaScript = [], steps = [];
stepsBeforeStart();  // a tree left unbuilt is built here, not in a timed round
for (let i = 0; i < rounds; i += 1) {
  direct.push(await launchToEnterPaint(process.env.TESSARINE_DESKTOP_BIN));
  viaScript.push(await launchToEnterPaint(runScript));
  steps.push(stepsBeforeStart());
}
const line = (name, values, refName, ref) =>
  console.log(`${name.padEnd(44)} ${median(values).toFixed(0).padStart(7)} ms (worst ${Math.max(...values).toFixed(0)})   `
    + `${refName.padEnd(34)} ${median(ref).toFixed(0).padStart(6)} ms   ratio ${(median(values) / median(ref)).toFixed(2)}`);
console.log(`median of ${rounds} rounds`);
line('scripts/run.sh to first paint of ENTER', viaScript, 'tessarine-desktop to first paint', direct);
line('scripts/run.sh steps before the start', steps, 'tessarine-desktop to first paint', direct);
