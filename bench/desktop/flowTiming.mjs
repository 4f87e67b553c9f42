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
    run.trace = [];
    const note = (what) => { if (window.__feltTrace && run.trace.length < 600) run.trace.push([Math.round(now() - (run.start ?? armed)), what]); };
    const armed = now();
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        const id = el?.closest?.('[data-testid]')?.dataset.testid ?? el?.className ?? '?';
        if (r.type === 'attributes' && r.attributeName === 'data-status') note('status ' + el.dataset.status);
        else if (!/master-meter|playhead/.test(String(id))) note(r.type + ' ' + id + (r.attributeName ? ' @' + r.attributeName : ''));
      }
      test();
    });
    const frames = () => { note('frame'); if (!run.done) requestAnimationFrame(frames); };
    if (window.__feltTrace) requestAnimationFrame(frames);
    // Gaps of the page's task loop: a frame gap with no task gap is drawing, not script.
    let tick = now();
    const ticks = () => {
      const t = now();
      if (t - tick > 15) note('task gap ' + Math.round(t - tick));
      tick = t;
      if (!run.done) setTimeout(ticks, 2);
    };
    if (window.__feltTrace) setTimeout(ticks, 2);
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
  const tracing = process.env.TESSARINE_FLOW_TRACE === '1';
  await driver.executeScript(`window.__feltTrace = ${tracing}; window.__feltArm(${fn(until)}, ${fn(first)}, ${telemetryPlaying}, ${JSON.stringify(startOn)});`);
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
  if (tracing) {
    // Runs of the same note fold into one: "[at ms] note ×count".
    const folded = [];
    for (const [at, what] of run.trace) {
      const last = folded[folded.length - 1];
      if (last && last.what === what) last.count += 1;
      else folded.push({ at, what, count: 1 });
    }
    console.error(`trace of ${until.slice(0, 80)}\n${folded.map((f) => `  ${String(f.at).padStart(6)} ${f.what}${f.count > 1 ? ` x${f.count}` : ''}`).join('\n')}`);
  }
  const since = (t) => (t === null ? NaN : t - from);
  return { dom: since(run.met), visible: since(run.drawn), firstDom: since(run.firstMet), firstVisible: since(run.firstDrawn),
    playing: since(run.playing), trace: run.trace };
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
