import { Builder } from 'selenium-webdriver';
const driver = await new Builder().forBrowser('TESSARINE').usingServer(process.env.WD_URL).withCapabilities({
  browserName: 'TESSARINE', 'webkitgtk:browserOptions': { binary: process.env.APP, args: ['--automation'] },
}).build();
await new Promise(r => setTimeout(r, 1500));
console.log(await driver.executeAsyncScript(`const done = arguments[arguments.length-1];
 const out = {sheets: document.styleSheets.length, rules: [...document.styleSheets].map(s => { try { return s.cssRules.length } catch (e) { return String(e) } })};
 fetch('/assets/index.css').then(r => { out.status = r.status; out.type = r.headers.get('content-type'); return r.text(); }).then(t => { out.len = t.length; done(out); }, e => { out.err = String(e); done(out); });`));
const logs = await driver.manage().logs().get('browser').catch(e => String(e));
console.log(logs);
const png = await driver.takeScreenshot(); (await import("node:fs")).writeFileSync("/tmp/desk-shot.png", Buffer.from(png, "base64"));
await driver.quit();
