// The X display as another desktop client sees it: the windows shown on it, their titles and owners,
// and the program's pop-up boxes, for tests that drive the window with real X input.
import { execFileSync } from 'node:child_process';

/** Runs an X client tool (xdotool, xprop, ...) on the program's display; answers its output. */
export function x11(app, tool, ...args) {
  return execFileSync(tool, args.map(String), {
    env: { ...process.env, DISPLAY: app.display },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  }).trim();
}

/** The top-level windows that are on the screen now (menus and pop-ups included), as X ids. */
export function shownWindows(app) {
  const ids = x11(app, 'xwininfo', '-root', '-children', '-int')
    .split('\n')
    .map((l) => /^\s+(\d+) (?:\(has no name\)|")/.exec(l)?.[1])
    .filter(Boolean);
  return ids.filter((id) => {
    try {
      return /Map State: IsViewable/.test(x11(app, 'xwininfo', '-id', id));
    } catch {
      return false; // gone meanwhile
    }
  });
}

export function windowName(app, id) {
  try {
    return x11(app, 'xdotool', 'getwindowname', id);
  } catch {
    return '';
  }
}

/** The middle of an element that does not move, in screen pixels. */
export async function screenPoint(app, css) {
  const r = await app.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    [css],
  );
  const win = await app.rect();
  return { x: Math.round(win.x + r.x), y: Math.round(win.y + r.y) };
}

/**
 * Runs `open` (which makes the page ask a prompt, confirm or alert box from a timer, so that nothing
 * waits on the page meanwhile) and waits for the box's window. Answers the box's id and title, the
 * window it is transient for, the main window, and any shown window whose title names the page.
 */
export async function openPageBox(app, open) {
  const before = shownWindows(app);
  const main = before.find((id) => windowName(app, id) === 'Veltrona');
  await open();
  const id = await app.waitFor(() => shownWindows(app).find((w) => !before.includes(w) && windowName(app, w) !== ''), {
    what: 'the box to show',
  });
  const transient = /window id # (0x[0-9a-f]+)/.exec(x11(app, 'xprop', '-id', id, 'WM_TRANSIENT_FOR'))?.[1];
  return {
    id,
    title: windowName(app, id),
    main,
    transientFor: transient === undefined ? null : String(parseInt(transient, 16)),
    others: shownWindows(app).filter((w) => /JavaScript|veltrona:\/\//.test(windowName(app, w))),
  };
}
