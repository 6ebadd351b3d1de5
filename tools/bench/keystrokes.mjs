// Keystroke-to-echo timing in the real window, shared by the benchmarks: measured in the page, from
// the key-down event reaching the page to the first output chunk of that tab carrying the character.
import { sleep } from '../../tests/e2e/harness.mjs';
import { CONTROL, RELEASE } from '../../tests/e2e/terminal_page.mjs';

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};

// Page side: stamp each key-down, and the first output chunk for `tab` after it that carries its
// character. Installed once a page; a later call starts a fresh set of samples, for another tab if asked.
const WATCH_KEYS = `
  const tab = arguments[0];
  window.__lat = { samples: [], pending: null, tab };
  if (!window.__latWrapped) {
    window.__latWrapped = true;
    document.addEventListener('keydown', (e) => {
      if (e.key.length === 1) window.__lat.pending = { key: e.key, t: performance.now() };
    }, true);
    const deliver = window.__veltronaDeliver;
    window.__veltronaDeliver = (batch) => {
      const p = window.__lat.pending;
      if (p) for (const [name, payload] of batch) {
        if (name === 'pty-output' && payload.id === window.__lat.tab && payload.data.includes(p.key)) {
          window.__lat.samples.push(performance.now() - p.t);
          window.__lat.pending = null;
          const w = window.__lat.waiter;
          window.__lat.waiter = null;
          if (w) setTimeout(w, 0);
          break;
        }
      }
      deliver(batch);
    };
  }`;

/**
 * Types `keys` letters into the tab one at a time, each once the echo of the one before has come,
 * and answers the times in ms. Every `freshLineEvery` keys, Ctrl+U keeps the shell's line editor short.
 */
export async function keystrokes(app, tab, keys, freshLineEvery) {
  await app.execute(WATCH_KEYS, [tab]);
  const el = await app.find(`.terminal-view[data-session-id="${tab}"] .xterm-helper-textarea`);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < keys; i++) {
    await app.type(el, letters[i % letters.length]);
    // Wait inside the page, so no polling competes with the keys being measured.
    await app.executeAsync(
      `const [n, done] = arguments;
       if (window.__lat.samples.length >= n) done(true);
       else window.__lat.waiter = () => done(true);`,
      [i + 1],
    );
    if (i % freshLineEvery === freshLineEvery - 1) {
      await app.type(el, `${CONTROL}u${RELEASE}`);
      await sleep(50);
      await app.execute('window.__lat.pending = null');
    }
  }
  return app.execute('return window.__lat.samples');
}
