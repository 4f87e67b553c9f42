// One WebDriver session on the real window of tessarine-desktop.
import { Builder, By, until } from 'selenium-webdriver';
import { readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import dgram from 'node:dgram';
import http from 'node:http';
import net from 'node:net';

export { By, until };

const kWindowGuardMs = 60_000;

// The live processes the driver has started (the browsers of its sessions).
function driverChildren() {
  const driverPid = Number(process.env.TESSARINE_WEBDRIVER_PID);
  if (!driverPid) return [];
  return childrenOf(driverPid);
}

function childrenOf(parentPid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) === parentPid && state !== 'Z') children.push(Number(entry));
    } catch {
      // ended while we looked
    }
  }
  return children;
}

// Each command on a connection of its own ("Connection: close"), so none
// meets a socket the driver has closed. A connection that breaks once open
// is said in the log: the client sends that command again, and the driver
// runs it a second time.
class CommandAgent extends http.Agent {
  createConnection(options, callback) {
    const socket = super.createConnection(options, callback);
    socket.prependListener('error', (error) => {
      if (!socket.connecting) console.error(`a WebDriver connection broke (${error.code ?? error.message}): the client may send its command again`);
    });
    return socket;
  }
}

// WebKitWebDriver answers a new session only once the window has connected:
// an application that never opens one (no display, or an X server that never
// answers) would keep the request, and the file, waiting to its CTest limit.
// Past the guard the request is dropped and the process the driver launched
// for it is stopped.
export async function openApp(binary = process.env.TESSARINE_DESKTOP_BIN, guardMs = kWindowGuardMs) {
  // An agent of its own, so that past the guard only this session's request
  // is dropped.
  const agent = new CommandAgent();
  const before = new Set(driverChildren());
  const starting = new Builder()
    .forBrowser('TESSARINE')
    .usingServer(process.env.TESSARINE_WEBDRIVER_URL)
    .usingHttpAgent(agent)
    .withCapabilities({
      browserName: 'TESSARINE',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  let timer;
  const guard = new Promise((resolve) => { timer = setTimeout(resolve, guardMs); });
  let opened;
  try {
    opened = await Promise.race([starting, guard]);
  } finally {
    clearTimeout(timer);
  }
  if (opened) return opened;
  const failure = new Error(`the application did not open a window within ${guardMs / 1000} s`);
  // A code the client does not retry: a retry would launch the application again.
  failure.code = 'E2E_NO_WINDOW';
  for (const sockets of Object.values(agent.sockets)) for (const socket of sockets) socket.destroy(failure);
  const launched = () => driverChildren().filter((pid) => !before.has(pid));
  failure.message += await endLaunched(launched) ? ' (it was still running: stopped)' : ' (it had ended)';
  throw failure;
}

const processExe = (pid) => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return null; } };

// The program the driver started for this window, and the helper that
// program started: their executables, and the helper's local secret (read
// from its environment, as only the same user can).
export function windowProcesses() {
  const desktop = driverChildren().find((pid) => processExe(pid)?.endsWith('/tessarine-desktop'));
  if (!desktop) return null;
  const helper = childrenOf(desktop).find((pid) => processExe(pid)?.endsWith('/tessarine-calix-backend'));
  let secret = null;
  if (helper) {
    const entry = readFileSync(`/proc/${helper}/environ`, 'utf8').split('\0')
      .find((line) => line.startsWith('TESSARINE_LOCAL_SECRET='));
    secret = entry ? entry.slice(entry.indexOf('=') + 1) : null;
  }
  return { desktopExe: processExe(desktop), helperExe: helper ? processExe(helper) : null, secret };
}

// The helper's health answer, asked with its secret: { status, body }.
export function helperHealth(secret, port = 8010) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/health', headers: { 'X-Tessarine-Local-Secret': secret } },
      (response) => {
        let body = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => { body += chunk; });
        response.on('end', () => resolve({ status: response.statusCode, body }));
      });
    request.setTimeout(30_000, () => request.destroy(new Error('the health check did not answer')));
    request.once('error', reject);
  });
}

const signal = (pids, name) => pids.forEach((pid) => { try { process.kill(pid, name); } catch { /* gone */ } });

// Asks the processes `launched()` finds to end, then kills what is left;
// tells whether there were any.
async function endLaunched(launched) {
  const found = launched();
  signal(found, 'SIGTERM');
  await waitFor(() => launched().length === 0, 5_000);
  signal(launched(), 'SIGKILL');
  return found.length > 0;
}

// Calls a command from the page; answers { ok } or { error } as the page sees it.
export async function invokeFromPage(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TESSARINE__.invoke(arguments[0], arguments[1]).then(
       (ok) => done({ ok }), (error) => done({ error, type: typeof error }));`,
    name,
    args,
  );
}

export async function saveScreenshot(driver, name) {
  const png = await driver.takeScreenshot();
  const path = join(process.env.TESSARINE_E2E_ARTIFACTS ?? '.', name);
  writeFileSync(path, Buffer.from(png, 'base64'));
  return path;
}

const accepts = (address) => new Promise((resolve) => {
  const socket = net.connect(address);
  socket.once('connect', () => { socket.destroy(); resolve(true); });
  socket.once('error', () => resolve(false));
});

export const portListens = (port, host = '127.0.0.1') => accepts({ port, host });

// A predicate that met an element the page replaced mid-search counts as
// not yet true: the page re-renders while it polls the plug-ins. WebKit's
// driver reports a search that raced such a re-render as "Could not parse
// element info" instead of a stale element.
const replacedMidSearch = (error) => error?.name === 'StaleElementReferenceError'
  || (error?.name === 'WebDriverError' && error?.message === 'Could not parse element info');

// The default bound is a hang guard: a loaded machine may take seconds.
export async function waitFor(predicate, timeoutMs = 30_000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await predicate()) return true;
    } catch (error) {
      if (!replacedMidSearch(error)) throw error;
    }
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, stepMs));
  }
}

function discoveryPortFree() {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', () => { socket.close(); resolve(false); });
    socket.bind(45831, '127.0.0.1', () => socket.close(() => resolve(true)));
  });
}

// Whether an instance still takes later launches over on its single-instance socket.
function instanceSocketListens() {
  const runtime = process.env.XDG_RUNTIME_DIR;
  if (!runtime?.startsWith('/')) return false;
  return accepts({ path: join(runtime, 'com.tonewarden.tessarine-desktop.sock') });
}

// The program's and WebKit's processes of this test (its own home). Each opens
// the display with GTK, which holds the X server grabbed for a moment; one
// killed in that moment (a web process still starting when its program
// quits) ends with the grab, and Xvfb (21.1) then never answers a client
// that connected during it: a launch that opens the display then waits for
// ever.
function processesOfThisTest() {
  const names = ['/tessarine-desktop', '/WebKitWebProcess', '/WebKitNetworkProcess'];
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number).filter((pid) => {
    if (pid === process.pid || !names.some((name) => processExe(pid)?.endsWith(name)) || !processRuns(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${process.env.HOME}`);
    } catch {
      return false;
    }
  });
}

// An instance that is still ending would take the launch over (the launch
// hands over and ends, and the driver never gets a window): wait until it has
// stopped its helper and its discovery and let go of the single-instance
// lock, and until its processes are gone.
export async function previousInstanceGone() {
  return waitFor(async () => !(await portListens(8010)) && (await discoveryPortFree())
    && !(await instanceSocketListens()) && processesOfThisTest().length === 0, 20_000);
}

// Whether the window draws display frames. On a busy machine the web process
// may draw none for a few seconds after start, and the meter and animations
// only move on frames.
export const displayFramesRun = (driver) => waitFor(() => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  let frames = 0;
  const step = () => { frames += 1; if (frames < 5) requestAnimationFrame(step); else done(true); };
  requestAnimationFrame(step);
  setTimeout(() => done(false), 1000);`), 60_000, 0);

// A new session once the previous instance has gone, handed over once the
// window draws. A start that fails is tried again within the limit; so is
// one that opens no window within its guard (under Xvfb a launch right after
// a quit has been seen waiting forever for the X server's connection setup).
export async function openAppWhenFree() {
  if (!(await previousInstanceGone())) throw new Error('the previous instance did not end');
  const end = Date.now() + 60_000;
  let failure;
  while (Date.now() < end) {
    const driver = await openApp(undefined, 20_000).catch((error) => { failure = error; });
    if (driver) {
      if (!(await displayFramesRun(driver))) {
        await driver.quit().catch(() => {});
        throw new Error('the window draws no frames');
      }
      return driver;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`the application did not start: ${failure?.message}`);
}

const byTestId = (id) => By.css(`[data-testid="${id}"]`);
const located = (driver, id) => driver.wait(until.elementLocated(byTestId(id)), 30_000);

// A new session past the intro overlay, once the sample tray is on screen.
export async function openAppAtTray() {
  const driver = await openAppWhenFree();
  const enter = await driver.wait(until.elementLocated(By.css('.intro-overlay__enter')), 30_000);
  await enter.click();
  await located(driver, 'sample-tray');
  return driver;
}

// FILE or SETTINGS, then one of its entries.
export async function chooseMenu(driver, name, entry) {
  await (await located(driver, `menu-${name}`)).click();
  await (await located(driver, `menu-${entry}`)).click();
}

// The row of the open workspace list that carries this name, if any.
export async function findWorkspaceRow(driver, name) {
  await located(driver, 'workspace-list-dialog');
  for (const row of await driver.findElements(byTestId('workspace-row'))) {
    if ((await row.findElement(By.css('.workspace-row__name')).getAttribute('textContent')) === name) return row;
  }
  return undefined;
}

// The master meter's source and stereo-scope level, as its canvas exposes them.
export const readMeter = (driver) => driver.executeScript(`
  const canvas = document.querySelector('[data-testid="master-meter-canvas"]');
  return { source: canvas.dataset.source, scope: Number(canvas.dataset.scope) };`);

// The meter's attributes change only on display frames: each read asks for
// one frame and tells whether the frame asked for by the read before it has
// been drawn since.
const readMeterFrame = (driver) => driver.executeScript(`
  const canvas = document.querySelector('[data-testid="master-meter-canvas"]');
  const drawn = window.__e2eMeterFrame === true;
  window.__e2eMeterFrame = false;
  requestAnimationFrame(() => { window.__e2eMeterFrame = true; });
  return { source: canvas.dataset.source, scope: Number(canvas.dataset.scope), drawn };`);

// The largest meter excursion over `ms` of drawn display, and whether the
// engine fed the meter. A starved machine may draw no frame for seconds:
// reads without a new frame show nothing new and do not count, up to
// `giveUpMs` of listening in all.
export async function listenToMeter(driver, ms = 1500, stepMs = 60, giveUpMs = Math.max(10_000, 5 * ms)) {
  let peak = 0;
  let native = false;
  let watched = 0;
  const giveUp = Date.now() + giveUpMs;
  await readMeterFrame(driver);
  let last = Date.now();
  while (watched < ms && Date.now() < giveUp) {
    await new Promise((r) => setTimeout(r, stepMs));
    const m = await readMeterFrame(driver);
    const now = Date.now();
    if (m.drawn) {
      watched += now - last;
      if (m.source === 'native') native = true;
      peak = Math.max(peak, m.scope);
    }
    last = now;
  }
  return { peak, native };
}

// The window's program and the processes it started (its web and network
// processes, the helper), by pid and executable.
export function windowProcessTree() {
  const desktop = driverChildren().find((pid) => processExe(pid)?.endsWith('/tessarine-desktop'));
  if (!desktop) return null;
  return { desktop, children: childrenOf(desktop).map((pid) => ({ pid, exe: processExe(pid) })) };
}

// Whether a process runs (an ended one waiting for its parent counts as ended).
export function processRuns(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0] !== 'Z';
  } catch {
    return false;
  }
}
