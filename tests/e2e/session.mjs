// One WebDriver session on the real window of tessarine-desktop.
import { Builder, By, until } from 'selenium-webdriver';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';

export { By, until };

export async function openApp() {
  return new Builder()
    .forBrowser('TESSARINE')
    .usingServer(process.env.TESSARINE_WEBDRIVER_URL)
    .withCapabilities({
      browserName: 'TESSARINE',
      'webkitgtk:browserOptions': { binary: process.env.TESSARINE_DESKTOP_BIN, args: ['--automation'] },
    })
    .build();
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

export function portListens(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function waitFor(predicate, timeoutMs = 10_000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await predicate()) return true;
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, stepMs));
  }
}
