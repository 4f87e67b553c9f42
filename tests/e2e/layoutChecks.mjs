// Layout checks of the real window, run in the page on one state at a time:
// every visible control inside its panel or dialog and the window, no two
// controls or texts on top of each other, no text cut by a box that clips
// it, a status shown whole without scrolling, an opened menu inside the
// window at the pointer and a dropdown beside its button.

// In the page: the faults of the state under the roots that `selector`
// matches (the surface, a card, a dialog), as short texts.
const PAGE_CHECK = String.raw`function layoutCheck(selector) {
const roots = [...document.querySelectorAll(selector)];
const faults = [];
const CONTROL = 'button, input, select, textarea, [role="slider"], a[href]';
const CONTAINER = '.modal, .rack-card, .hw-panel, .top-bar, .control-deck';
const TOL = 0.75;
const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
const shown = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width < 1 || r.height < 1) return false;
  for (let n = el; n; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) === 0) return false;
  }
  return true;
};
const label = (el) => {
  const id = el.closest('[data-testid]')?.dataset.testid;
  const cls = String(el.className?.baseVal ?? el.className ?? '').split(' ')[0];
  return (id ? id + ' ' : '') + el.tagName.toLowerCase() + (cls ? '.' + cls : '') + ' "' + (el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40) + '"';
};
const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
const within = (r, b, axis) => (axis !== 'y' ? r.left >= b.left - TOL && r.right <= b.right + TOL : true)
  && (axis !== 'x' ? r.top >= b.top - TOL && r.bottom <= b.bottom + TOL : true);
const scrolls = (v) => v === 'auto' || v === 'scroll';
// The ancestors (up to the state's root) that clip this element, per axis;
// a scrolling one shows all of it by scrolling.
function clippers(el, root) {
  const list = [];
  for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
    const s = getComputedStyle(n);
    if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
      list.push({ el: n, rect: box(n.getBoundingClientRect()), x: !scrolls(s.overflowX) && s.overflowX !== 'visible',
        y: !scrolls(s.overflowY) && s.overflowY !== 'visible', scroller: scrolls(s.overflowX) || scrolls(s.overflowY) });
    }
    if (n === root) break;
  }
  return list;
}
const ownText = (el) => [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim() !== '');
function textRect(el) {
  const range = document.createRange();
  const nodes = ownText(el);
  range.setStartBefore(nodes[0]);
  range.setEndAfter(nodes[nodes.length - 1]);
  return box(range.getBoundingClientRect());
}
const items = [];
for (const root of roots) {
  if (!shown(root)) continue;
  // A status is read at a glance: all of its text inside its padding,
  // without scrolling.
  for (const status of root.querySelectorAll('[role="status"]')) {
    if (!shown(status)) continue;
    const b = status.getBoundingClientRect();
    const s = getComputedStyle(status);
    const k = status.offsetWidth > 0 ? b.width / status.offsetWidth : 1;
    const left = b.left + (status.clientLeft + parseFloat(s.paddingLeft)) * k;
    const top = b.top + (status.clientTop + parseFloat(s.paddingTop)) * k;
    const inner = { left, top, right: left + (status.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight)) * k,
      bottom: top + (status.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)) * k };
    const range = document.createRange();
    range.selectNodeContents(status);
    const text = box(range.getBoundingClientRect());
    if (!within(text, inner)) faults.push('status not shown whole ' + label(status) + ' ' + JSON.stringify(text) + ' outside ' + JSON.stringify(inner));
  }
  for (const el of root.querySelectorAll('*')) {
    const control = el.matches(CONTROL);
    const text = !control && ownText(el).length > 0 && !el.closest('option, svg, [data-layout-free]');
    if ((!control && !text) || !shown(el)) continue;
    const own = getComputedStyle(el);
    const rect = control ? box(el.getBoundingClientRect()) : textRect(el);
    // A box that clips its own text shows only what lies inside it.
    if (text && own.overflowX !== 'visible') {
      const b = el.getBoundingClientRect();
      rect.left = Math.max(rect.left, b.left);
      rect.right = Math.min(rect.right, b.right);
    }
    // A half of a middle-cut name shows only what lies inside it.
    const half = el.closest('.cut-name__head, .cut-name__tail');
    if (half) {
      const b = half.getBoundingClientRect();
      rect.left = Math.max(rect.left, b.left);
      rect.right = Math.min(rect.right, b.right);
    }
    if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) continue;
    const clips = clippers(el, root);
    // Out of a scrolling box's view: reached by scrolling, not checked here.
    if (clips.some((c) => c.scroller && !within(rect, c.rect))) continue;
    const middleCut = half !== null;
    for (const c of clips) {
      if (middleCut) continue;
      const axis = c.x && c.y ? 'both' : c.x ? 'x' : c.y ? 'y' : null;
      if (axis && !within(rect, c.rect, axis)) faults.push((control ? 'clipped control ' : 'cut text ') + label(el) + ' by ' + label(c.el));
    }
    if (text && !middleCut) {
      const clipsSelf = own.overflowX !== 'visible' && !scrolls(own.overflowX);
      if (clipsSelf && el.scrollWidth > el.clientWidth + 1) faults.push('cut text ' + label(el) + ' ' + el.scrollWidth + ' > ' + el.clientWidth);
    }
    if (control) {
      const container = el.parentElement?.closest(CONTAINER);
      if (container && !within(rect, box(container.getBoundingClientRect()))) faults.push('control outside its panel ' + label(el) + ' in ' + label(container));
    }
    if (!within(rect, view)) faults.push('outside the window ' + label(el));
    items.push({ el, rect });
  }
}
for (let i = 0; i < items.length; i += 1) {
  for (let j = i + 1; j < items.length; j += 1) {
    const a = items[i], b = items[j];
    if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
    const w = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
    const h = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
    if (w > 1 && h > 1) faults.push('overlap ' + label(a.el) + ' / ' + label(b.el));
  }
}
return { faults: [...new Set(faults)], checked: items.length };
}`;

// Faults of the state whose roots match `selector` in each of `skins`,
// chosen in the page one after the other as the top bar's select would;
// answers { skin: { faults, checked } } and leaves the last skin on.
// The WebDriver client sends a command again when its connection breaks,
// and the driver then runs the copy too: each walk has its own name, and a
// copy answers with the walk already made instead of walking the skins
// again behind the choices the test makes next.
let walks = 0;
export const layoutFaultsInSkins = (driver, selector, skins) => driver.executeAsyncScript(`${PAGE_CHECK}
  const [selector, skins, name] = arguments;
  const done = arguments[arguments.length - 1];
  const walks = window.__e2eSkinWalks ??= new Map();
  if (!walks.has(name)) {
    for (const old of [...walks.keys()].slice(0, -3)) walks.delete(old);
    const select = document.querySelector('[data-testid="skin-select"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
    const surface = () => document.querySelector('.shell-surface');
    walks.set(name, (async () => {
      const results = {};
      for (const skin of skins) {
        setValue.call(select, skin);
        select.dispatchEvent(new Event('change', { bubbles: true }));
        for (let i = 0; i < 300 && surface().dataset.skin !== skin; i += 1) await new Promise((r) => setTimeout(r, 10));
        results[skin] = surface().dataset.skin === skin ? layoutCheck(selector) : { faults: ['the skin did not change'], checked: 0 };
      }
      return results;
    })());
  }
  walks.get(name).then(done, (error) => done({ error: String(error) }));`, selector, skins, `${process.pid}-${++walks}`);

// A context menu opened at an element's centre, the way the page gets it
// from a right click (a WebDriver context click leaves WebKitGTK's right
// button held). Answers the pointer and the menu's box in client pixels.
export const openMenuAt = (driver, targetSelector, menuSelector, dx = 0, dy = 0) => driver.executeAsyncScript(`
  const [target, menu, dx, dy] = arguments;
  const done = arguments[arguments.length - 1];
  const el = document.querySelector(target);
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2 + dx, y = r.top + r.height / 2 + dy;
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: x, clientY: y }));
  requestAnimationFrame(() => {
    const m = document.querySelector(menu);
    const b = m ? m.getBoundingClientRect() : null;
    done({ x, y, window: { width: innerWidth, height: innerHeight },
           menu: b ? { left: b.left, top: b.top, right: b.right, bottom: b.bottom } : null });
  });`, targetSelector, menuSelector, dx, dy);

// Whether an opened menu lies inside the window with the pointer on it.
export function menuFault({ x, y, window, menu }) {
  if (!menu) return 'no menu opened';
  if (menu.left < -0.5 || menu.top < -0.5 || menu.right > window.width + 0.5 || menu.bottom > window.height + 0.5) {
    return `menu outside the window: ${JSON.stringify(menu)}`;
  }
  if (x < menu.left - 2 || x > menu.right + 2 || y < menu.top - 2 || y > menu.bottom + 2) {
    return `menu away from the pointer (${x}, ${y}): ${JSON.stringify(menu)}`;
  }
  return null;
}

// The boxes of a dropdown's button and of its menu in client pixels, once
// the page has drawn the menu.
export const dropdownBoxes = (driver, buttonSelector, menuSelector) => driver.executeAsyncScript(`
  const [button, menu] = arguments;
  const done = arguments[arguments.length - 1];
  const box = (selector) => {
    const el = document.querySelector(selector);
    const b = el ? el.getBoundingClientRect() : null;
    return b ? { left: b.left, top: b.top, right: b.right, bottom: b.bottom } : null;
  };
  requestAnimationFrame(() => requestAnimationFrame(() => done({
    button: box(button), menu: box(menu), window: { width: innerWidth, height: innerHeight } })));`, buttonSelector, menuSelector);

// Whether an opened dropdown lies inside the window, right above or below
// its button and overlapping it sideways.
export function dropdownFault({ button, menu, window }) {
  if (!menu) return 'no menu opened';
  if (menu.left < -0.5 || menu.top < -0.5 || menu.right > window.width + 0.5 || menu.bottom > window.height + 0.5) {
    return `menu outside the window: ${JSON.stringify(menu)}`;
  }
  const below = menu.top - button.bottom;
  const above = button.top - menu.bottom;
  const beside = (below >= -1 && below <= 8) || (above >= -1 && above <= 8);
  if (!beside || menu.right <= button.left || menu.left >= button.right) {
    return `menu away from its button ${JSON.stringify(button)}: ${JSON.stringify(menu)}`;
  }
  return null;
}

// Sets one of the top bar's selects as a producer's choice would, also
// while a dialog covers the bar.
export const chooseInSelect = (driver, testId, value) => driver.executeScript(`
  const select = document.querySelector('[data-testid="' + arguments[0] + '"]');
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return select.value;`, testId, value);

export const SKINS = ['original', 'alien', 'atlantis', 'aztec', 'biological', 'machine'];
export const VIEW_MODES = ['laptop', 'desktop'];
export const WINDOW_SIZES = [{ width: 800, height: 600 }, { width: 1600, height: 1000 }];
