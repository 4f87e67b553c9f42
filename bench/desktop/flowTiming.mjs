// Timing of one flow on the real window, in the page's clock: armed before
// the action, the page stamps the action's own input event, the moment a
// condition on the DOM first holds (checked on every mutation, image load
// and frame) and the display frame that draws it; optionally the moment the
// engine's telemetry reports playing.

// Installed once per page load.
export const installWatch = (driver) => driver.executeScript(`
  const now = () => performance.timeOrigin + performance.now();
  window.__feltArm = (check, first, telemetry, startOn) => {
    const run = { start: null, met: null, drawn: null, firstMet: null, firstDrawn: null, playing: null, done: false };
    window.__feltRun = run;
    const onInput = () => { if (run.start === null) run.start = now(); };
    document.addEventListener(startOn, onInput, { capture: true, once: true });
    const holds = (f) => { try { return f(); } catch { return false; } };
    const settle = () => {
      if (run.drawn === null || (first && run.firstDrawn === null) || (telemetry && run.playing === null)) return;
      run.done = true;
      observer.disconnect();
      document.removeEventListener('load', test, true);
    };
    const test = () => {
      if (first && run.firstMet === null && holds(first)) {
        run.firstMet = now();
        requestAnimationFrame(() => { run.firstDrawn = now(); settle(); });
      }
      if (run.met === null && holds(check)) {
        run.met = now();
        requestAnimationFrame(() => { run.drawn = now(); settle(); });
      }
    };
    const observer = new MutationObserver(test);
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    document.addEventListener('load', test, true);
    const frame = () => { test(); if (!run.done) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    test();
    if (telemetry) {
      (async () => {
        while (run.playing === null && !run.done) {
          const p = await window.__TESSARINE__.invoke('get_native_playback_telemetry');
          if (p && p.playing) { run.playing = now(); settle(); }
        }
      })();
    }
  };`);

const fn = (js) => (js ? `() => (${js})` : 'null');

// Answers milliseconds from the action to the condition drawn (visible),
// to the `first` condition drawn (firstVisible) and to telemetry playing.
// `act` may answer its own start (Date.now()) when the action has no page
// event, like a key to a native dialog.
export async function timeFlow(driver, { until, first, telemetryPlaying = false, startOn = 'pointerdown', act, timeoutMs = 30_000 }) {
  await driver.executeScript(`window.__feltArm(${fn(until)}, ${fn(first)}, ${telemetryPlaying}, ${JSON.stringify(startOn)});`);
  let start = Date.now();
  const own = await act();
  if (typeof own === 'number') start = own;
  const run = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const end = performance.now() + arguments[0];
    const poll = () => {
      const run = window.__feltRun;
      if (run.done || performance.now() > end) done(run);
      else setTimeout(poll, 5);
    };
    poll();`, timeoutMs);
  if (!run.done) {
    const status = await driver.executeScript(`return document.querySelector('[data-testid="status-line"]')?.dataset.status;`);
    throw new Error(`the flow did not finish within ${timeoutMs} ms (status ${status}): ${until}`);
  }
  const from = run.start ?? start;
  const since = (t) => (t === null ? NaN : t - from);
  return { visible: since(run.drawn), firstVisible: since(run.firstDrawn), playing: since(run.playing) };
}

// Runs `body` (an async function body with `invoke` in scope) in the page
// and answers what it returns (milliseconds).
export async function referenceInPage(driver, body) {
  const answer = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const invoke = window.__TESSARINE__.invoke;
    (async () => { ${body} })().then((ms) => done({ ms }), (error) => done({ error: String(error) }));`);
  if (answer.error) throw new Error(answer.error);
  return answer.ms;
}
