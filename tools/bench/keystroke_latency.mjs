#!/usr/bin/env node
// Keystroke-to-echo latency of a local shell tab in the real window, measured in the page: from the
// key-down event reaching the page to the shell's echo of that character reaching the terminal view.
// It includes the view's 10 ms input batch by design.
//
//   node tools/bench/keystroke_latency.mjs [keys=200]
//
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works).
import { launch } from '../../tests/e2e/harness.mjs';
import { ENTER, typeInto, waitForText } from '../../tests/e2e/terminal_page.mjs';

const KEYS = Number(process.argv[2] ?? 200);
const TAB = 'tab-0';

const app = await launch();
try {
  await typeInto(app, TAB, `echo READY_"NOW"${ENTER}`);
  await waitForText(app, TAB, /^READY_NOW$/m);
  // Page side: stamp each key-down, and the first output chunk after it that carries its character.
  await app.execute(
    `const tab = arguments[0];
     window.__lat = { samples: [], pending: null };
     document.addEventListener('keydown', (e) => {
       if (e.key.length === 1) window.__lat.pending = { key: e.key, t: performance.now() };
     }, true);
     const deliver = window.__veltronaDeliver;
     window.__veltronaDeliver = (batch) => {
       const p = window.__lat.pending;
       if (p) for (const [name, payload] of batch) {
         if (name === 'pty-output' && payload.id === tab && payload.data.includes(p.key)) {
           window.__lat.samples.push(performance.now() - p.t);
           window.__lat.pending = null;
           const w = window.__lat.waiter;
           window.__lat.waiter = null;
           if (w) setTimeout(w, 0);
           break;
         }
       }
       deliver(batch);
     };`,
    [TAB],
  );
  const el = await app.find(`.terminal-view[data-session-id="${TAB}"] .xterm-helper-textarea`);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < KEYS; i++) {
    await app.type(el, letters[i % letters.length]);
    // Wait inside the page, so no polling competes with the keys being measured.
    await app.executeAsync(
      `const [n, done] = arguments;
       if (window.__lat.samples.length >= n) done(true);
       else window.__lat.waiter = () => done(true);`,
      [i + 1],
    );
    // A fresh line now and then keeps the shell's line editor short.
    if (i % 50 === 49) {
      await app.type(el, '\uE009u\uE000');
      await new Promise((r) => setTimeout(r, 50));
      await app.execute('window.__lat.pending = null');
    }
  }
  const samples = (await app.execute('return window.__lat.samples')).sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.ceil(q * samples.length) - 1)];
  console.log(`keys: ${samples.length}`);
  console.log(`keystroke to echo: median ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${samples[samples.length - 1].toFixed(1)} ms`);
} finally {
  await app.close();
}
