#!/usr/bin/env node
// Keystroke-to-echo latency of a local shell tab in the real window, measured in the page: from the
// key-down event reaching the page to the shell's echo of that character reaching the terminal view.
// It includes the view's 10 ms input batch by design.
//
//   node tools/bench/keystroke_latency.mjs [keys=200]
//
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works).
import { launch } from '../../tests/e2e/harness.mjs';
import { readyShell } from '../../tests/e2e/terminal_page.mjs';
import { keystrokes, quantile } from './keystrokes.mjs';

const KEYS = Number(process.argv[2] ?? 200);

const app = await launch();
try {
  const tab = await readyShell(app);
  const samples = await keystrokes(app, tab, KEYS, 50);
  const at = (q) => quantile(samples, q);
  console.log(`keys: ${samples.length}`);
  console.log(`keystroke to echo: median ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms`);
} finally {
  await app.close();
}
