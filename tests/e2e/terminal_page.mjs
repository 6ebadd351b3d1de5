// Helpers for driving the page's own controls in the real window: the window's operations, the
// visible text of a tab's terminal, and typing into it as a user would.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

import { decodePng } from './png.mjs';

/** Calls one of the root component's operations (openLocalTab, connectFromDialog, closeTab, ...). */
export function appCall(app, method, ...args) {
  return app.execute(
    `const [method, args] = arguments;
     const root = document.getElementById('root')._vnode.component.exposed;
     const r = root[method](...args);
     return r === undefined ? null : r;`,
    [method, args],
  );
}

/** The tabs as the tab strip shows them: [id, title] in order, and the active id. */
export async function tabs(app) {
  return app.execute(`
    const rows = [...document.querySelectorAll('.terminal-view')].map((v) => v.dataset.sessionId);
    const titles = [...document.querySelectorAll('.tab')].map((t) => t.querySelector('.tab-title')?.textContent.trim() ?? null);
    const active = document.querySelector('.terminal-view.active')?.dataset.sessionId ?? '';
    return { views: rows, titles, active };`);
}

/**
 * A script prelude that defines `widgetOf(tabId)`: the terminal widget of that tab's view, found
 * through the page's component tree (the widget draws on a canvas, so its text is read from its buffer).
 */
export const WIDGET_OF = `
  const widgetOf = (id) => {
    let found = null;
    const walk = (v) => {
      if (!v || found) return;
      const c = v.component;
      if (c) {
        if (c.props && c.props.sessionId === id && c.exposed && c.exposed.widget) {
          found = c.exposed.widget();
          return;
        }
        walk(c.subTree);
      }
      if (Array.isArray(v.children)) v.children.forEach(walk);
    };
    walk(document.getElementById('root')._vnode);
    return found;
  };`;

/** What the tab's terminal shows on screen (its rows, one line each, blanks trimmed at the end). */
export function terminalText(app, tabId) {
  return app.execute(
    `${WIDGET_OF}
     const term = widgetOf(arguments[0]);
     if (!term) return null;
     const b = term.buffer.active;
     const rows = [];
     for (let i = 0; i < term.rows; i++) rows.push(b.getLine(b.viewportY + i)?.translateToString(true) ?? '');
     return rows.join('\\n');`,
    [tabId],
  );
}

/** Waits until the tab's screen holds `needle` (a text or a RegExp); answers the screen. */
export async function waitForText(app, tabId, needle, timeout = 30000) {
  let last = '';
  try {
    return await app.waitFor(
      async () => {
        last = (await terminalText(app, tabId)) ?? '';
        return typeof needle === 'string' ? last.includes(needle) && last : needle.test(last) && last;
      },
      { timeout, what: `${needle} in ${tabId}` },
    );
  } catch (e) {
    throw new Error(`${e.message}\n--- screen of ${tabId} ---\n${last}`);
  }
}

/** Types into the tab's terminal through WebDriver key events, as a keyboard would. */
export async function typeInto(app, tabId, text) {
  const el = await app.find(`.terminal-view[data-session-id="${tabId}"] .xterm-helper-textarea`);
  await app.type(el, text);
}

export const ENTER = '\uE007';
export const CONTROL = '\uE009';
/** Releases held modifier keys within one send-keys call. */
export const RELEASE = '\uE000';

/** Real clicks of a pointer button (0 the left one, 2 the right one) on an element, `count` in a row. */
export async function pointerClicks(app, el, button, count = 1) {
  const presses = [];
  for (let i = 0; i < count; i++) presses.push({ type: 'pointerDown', button }, { type: 'pointerUp', button });
  await app.wd('POST', `/session/${app.sessionId}/actions`, {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': el }, x: 0, y: 0 }, ...presses],
      },
    ],
  });
  await app.wd('DELETE', `/session/${app.sessionId}/actions`);
}

/** A real right-click on an element. */
export const rightClick = (app, el) => pointerClicks(app, el, 2);

/**
 * Makes a double-click `gesture` until the page has seen it as one, at most three times. On a busy
 * machine the driver (or xdotool) can space the two clicks further apart than the toolkit's
 * double-click time, and the page then sees two single clicks, as it would from a slow hand; the
 * gesture is never made again once the page has seen the double-click.
 */
export async function untilDoubleClicked(app, gesture) {
  for (let attempt = 1; ; attempt++) {
    await app.execute(`window.__e2eDoubleClicked = false;
      window.addEventListener('dblclick', () => { window.__e2eDoubleClicked = true; }, { capture: true, once: true });`);
    await gesture();
    const seen = await app.waitFor(() => app.execute('return window.__e2eDoubleClicked'), { timeout: 5000, what: 'a double-click' }).catch(() => false);
    if (seen || attempt === 3) return;
  }
}

/** A real double-click with the left button on an element. */
export const doubleClick = (app, el) => untilDoubleClicked(app, () => pointerClicks(app, el, 0, 2));

/** Waits until the page has drawn `count` more frames, so what a change schedules for drawing is drawn. */
export function afterFrames(app, count) {
  return app.executeAsync(
    `const [count, done] = arguments;
     const frame = (left) => (left === 0 ? done(null) : requestAnimationFrame(() => frame(left - 1)));
     frame(count);`,
    [count],
  );
}

/**
 * Runs the page's own close operation `afterMs` after this script returns (the window is gone before
 * an answer could reach the driver), then waits until the program has ended.
 */
export async function closeFromPage(app, afterMs) {
  await app.execute(
    `setTimeout(() => window.webkit.messageHandlers.veltronaPlugin
       .postMessage(JSON.stringify({plugin: 'window', command: 'close', args: {}})), arguments[0]);`,
    [afterMs],
  );
  await app.waitForExit();
}

/** Finds an element once it is there (the page re-renders after each step). */
export function findSoon(app, css, timeout = 30000) {
  return app.waitFor(() => app.find(css).catch(() => null), { timeout, what: css });
}

/** Clears a form field and types `text` into it. */
export async function clearAndType(app, css, text) {
  const el = await findSoon(app, css);
  await app.wd('POST', `/session/${app.sessionId}/element/${el}/clear`, {});
  await app.type(el, text);
}

/** The session id of the tab in front. */
export const activeTab = (app) => app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");

/** Waits until a tab other than the first one is in front; answers its session id. */
export function newTabInFront(app, what) {
  return app.waitFor(async () => {
    const id = await activeTab(app);
    return id !== 'tab-0' && id;
  }, { what });
}

/** Opens the New Session dialog on SSH and fills in the loopback host, `port` and the test user's login. */
export async function fillSshDialog(app, port, { user, password }) {
  await app.click(await findSoon(app, '.new-tab-button'));
  await app.click(await findSoon(app, '[data-choice="ssh"]'));
  await clearAndType(app, '.host-input', '127.0.0.1');
  await clearAndType(app, '.ssh-port-input', String(port));
  await clearAndType(app, '.user-input', user);
  await clearAndType(app, '.password-input', password);
}

/** Proportional set size in KiB of the given processes together (the program and its web processes). */
export function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

/** The id of the tab that is shown, once its shell answers. */
export async function readyShell(app) {
  const id = await app.execute(`return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? null`);
  await typeInto(app, id, `echo READY_"NOW"${ENTER}`);
  await waitForText(app, id, /^READY_NOW$/m);
  return id;
}

/** Real (XTEST) pointer and keyboard input on the program's display. */
export function xdotool(app, ...args) {
  execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: app.display } });
}

/**
 * The middle of an element, in screen pixels, once it stands still: a dialog that slides in, or grows
 * when its text arrives, would otherwise be measured where it no longer is by the time the pointer
 * gets there on a busy machine.
 */
export async function screenPoint(app, css, dx = 0, dy = 0) {
  const r = await app.waitFor(
    () =>
      app.executeAsync(
        `const [css, done] = arguments;
         const el = document.querySelector(css);
         const box = () => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height }; };
         const moving = () => document.getAnimations().some((a) => a.effect?.target instanceof Element && a.effect.target.contains(el));
         const first = box();
         requestAnimationFrame(() => requestAnimationFrame(() => {
           const second = box();
           done(!moving() && JSON.stringify(first) === JSON.stringify(second) && second);
         }));`,
        [css],
      ),
    // A page that has just started on a busy machine can take long over its first frames.
    { what: `${css} to stand still`, timeout: 120000 },
  );
  const win = await app.rect();
  return { x: Math.round(win.x + r.x + dx), y: Math.round(win.y + r.y + dy), w: r.w, h: r.h };
}

/**
 * The whole X screen as the user sees it, decoded ({width, height, data} in RGBA): unlike the web
 * view's own screenshot it holds what the toolkit draws in windows of its own (drop-down lists,
 * tooltips). Taken through GDK, which the program's toolkit brings along.
 */
export function screenGrab(app) {
  const png = execFileSync(
    '/usr/bin/python3',
    [
      '-c',
      `import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
ok, data = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).save_to_bufferv('png', [], [])
sys.stdout.buffer.write(data)`,
    ],
    { env: { ...process.env, DISPLAY: app.display, GDK_BACKEND: 'x11' }, maxBuffer: 64 * 1024 * 1024 },
  );
  return decodePng(png);
}

/** The windows mapped straight on the X screen's root (the program's window, and its pop-ups): [{id, x, y, width, height}]. */
export function rootWindows(app) {
  const out = execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: app.display }, encoding: 'utf8' });
  return [...out.matchAll(/^\s+(0x[0-9a-f]+) .*?:\s+\(.*?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/gm)].map((m) => ({
    id: m[1],
    width: Number(m[2]),
    height: Number(m[3]),
    x: Number(m[4]),
    y: Number(m[5]),
  }));
}

/** A real click in the middle of an element, once it stands still. */
export async function clickAt(app, css) {
  const p = await screenPoint(app, css);
  xdotool(app, 'mousemove', p.x, p.y);
  xdotool(app, 'click', 1);
}

/** The tab whose terminal has the keyboard, or else what has it (its class or tag). */
export const focusedView = (app) =>
  app.execute(`const a = document.activeElement;
    return a && a.classList.contains('xterm-helper-textarea') ? a.closest('.terminal-view').dataset.sessionId : (a ? a.className || a.tagName : null);`);

/** Waits until the keyboard is in the terminal of `tabId`, after `what`. */
export async function focusBackIn(app, tabId, what) {
  await app.waitFor(async () => (await focusedView(app)) === tabId, { what: `the keyboard back in ${tabId} after ${what}`, timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}; focus is on ${await focusedView(app)}`);
  });
}
