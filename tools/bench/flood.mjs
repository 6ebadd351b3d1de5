#!/usr/bin/env node
// Output floods in the real window, each figure against a reference taken in the same run:
//   1. total memory (PSS of the program and its web processes) during one tab of `yes`, against the
//      idle figure: the highest level, and the growth from the first to the last third of the run;
//   2. the same during 10 tabs each printing 50 MB at once;
//   3. Ctrl+C during a `cat` of 200 MB until the shell answers (median of 5), against the same keys
//      on an idle prompt;
//   4. keystroke-to-echo in an idle tab while 4 other tabs flood, against the same tab with no flood.
//
//   node tools/bench/flood.mjs [yes-seconds=60] [keys=100] [parts=1234] [scroll-back lines for part 2]
//
// Part 2 keeps the settings' scroll-back unless the fourth argument names another, to show how much
// of its figure the lines the widgets keep account for.
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, processName, sleep } from '../../tests/e2e/harness.mjs';
import { ENTER, WIDGET_OF, appCall, pssKiB, readyShell, typeInto } from '../../tests/e2e/terminal_page.mjs';
import { keystrokes, median, quantile } from './keystrokes.mjs';

const YES_SECONDS = Number(process.argv[2] ?? 60);
const KEYS = Number(process.argv[3] ?? 100);
const PARTS = process.argv[4] ?? '1234';
const SCROLLBACK = process.argv[5] === undefined ? null : Number(process.argv[5]);
const MiB = (k) => (k / 1024).toFixed(0);

function dataFile(dir, name, mb) {
  const file = path.join(dir, name);
  const line = 'the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmn\n';
  let block = '';
  while (block.length < 1 << 20) block += line;
  const fd = fs.openSync(file, 'w');
  for (let i = 0; i < mb; i++) fs.writeSync(fd, block.slice(0, 1 << 20));
  fs.closeSync(fd);
  return file;
}

// "name PSS" of each process, for telling the program from its web processes.
function byProcess(pids) {
  return pids
    .map((pid) => `${processName(pid) ?? '?'} ${MiB(pssKiB([pid]))} MiB`)
    .join(', ');
}

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);

// Page side: the end marker of each tab's output, found in the events as they arrive.
const WATCH_ENDS = `
  window.__ends = window.__ends || {};
  if (!window.__endsWrapped) {
    window.__endsWrapped = true;
    const tail = {};
    const deliver = window.__veltronaDeliver;
    window.__veltronaDeliver = (batch) => {
      for (const [name, p] of batch) {
        if (name !== 'pty-output') continue;
        const text = (tail[p.id] ?? '') + p.data;
        if (text.includes('END_MARK')) window.__ends[p.id] = true;
        tail[p.id] = text.slice(-16);
      }
      deliver(batch);
    };
  }`;

// Ctrl+C as the terminal sends it; measured in the page, from sending it until the shell's prompt is
// the last line on the screen (below where a prompt was before, if there was one). The screen is read
// from the widget's buffer, once a frame: the widget draws on a canvas, so it has no rows to read.
async function interrupt(app, tab) {
  await app.execute(
    `${WIDGET_OF}
     const [tab] = arguments;
     window.__ccResult = null;
     const term = widgetOf(tab);
     const lastPrompt = () => {
       const b = term.buffer.active;
       const texts = [];
       for (let i = 0; i < term.rows; i++) texts.push((b.getLine(b.viewportY + i)?.translateToString(true) ?? '').trimEnd());
       let last = texts.length - 1;
       while (last >= 0 && texts[last] === '') last--;
       return last >= 0 && /[#$]$/.test(texts[last]) ? last : -1;
     };
     const before = lastPrompt();
     const started = performance.now();
     window.webkit.messageHandlers.veltronaInvoke.postMessage(
       JSON.stringify({ cmd: 'write_pty_input', args: { id: tab, data: '\\x03' } }));
     const tick = () => {
       if (lastPrompt() > before) return (window.__ccResult = performance.now() - started);
       requestAnimationFrame(tick);
     };
     tick();`,
    [tab],
  );
  const ms = await app.waitFor(() => app.execute('return window.__ccResult'), { timeout: 120000, interval: 100, what: 'the prompt' });
  await sleep(300);
  return ms;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-flood-'));
const file50 = dataFile(dir, 'data50.txt', 50);
const file200 = dataFile(dir, 'data200.txt', 200);
const app = await launch();
try {
  const pss = () => pssKiB(app.programPids());
  const idleTab = await readyShell(app);
  await sleep(2000);
  const idle = pss();
  console.log(`reference: idle PSS ${MiB(idle)} MiB (${byProcess(app.programPids())})`);

  // 1. One tab of `yes`.
  if (PARTS.includes('1')) {
  await typeInto(app, idleTab, `yes${ENTER}`);
  const samples = [];
  for (let t = 0; t < YES_SECONDS; t += 2) {
    await sleep(2000);
    samples.push(pss());
  }
  await interrupt(app, idleTab);
  const third = Math.max(1, Math.floor(samples.length / 3));
  console.log(
    `yes for ${YES_SECONDS} s: peak +${MiB(Math.max(...samples) - idle)} MiB over idle; ` +
      `growth from the first to the last third ${MiB(mean(samples.slice(-third)) - mean(samples.slice(0, third)))} MiB`,
  );

  }

  // 2. Ten tabs of 50 MB each, at once.
  if (PARTS.includes('2')) {
  await app.execute(WATCH_ENDS);
  const tabs = [];
  for (let i = 0; i < 10; i++) {
    await appCall(app, 'openLocalTab');
    tabs.push(await readyShell(app));
  }
  if (SCROLLBACK !== null)
    for (const tab of tabs)
      await app.execute(`${WIDGET_OF} widgetOf(arguments[0]).options.scrollback = arguments[1];`, [tab, SCROLLBACK]);
  const before = pss();
  for (const tab of tabs) {
    await appCall(app, 'activate', tab);
    await typeInto(app, tab, `cat ${file50}; echo END_"MARK"${ENTER}`);
  }
  const t10 = performance.now();
  let peak10 = before;
  for (;;) {
    await sleep(1000);
    peak10 = Math.max(peak10, pss());
    const ends = await app.execute('return Object.keys(window.__ends).length');
    if (ends >= tabs.length) break;
    if (performance.now() - t10 > 30 * 60 * 1000) throw new Error('10 x 50 MB did not finish in 30 minutes');
  }
  console.log(
    `10 tabs x 50 MB: peak +${MiB(peak10 - idle)} MiB over idle, done in ${((performance.now() - t10) / 1000).toFixed(1)} s, ` +
      `after +${MiB(pss() - idle)} MiB`,
  );
  console.log(`  by process now: ${byProcess(app.programPids())}`);
  // What the widgets must hold whatever the engine does: 12 bytes a cell for every line they keep.
  const cells = await app.execute(
    `${WIDGET_OF}
     return arguments[0].reduce((sum, id) => { const t = widgetOf(id); return sum + t.buffer.normal.length * t.cols; }, 0);`,
    [tabs],
  );
  console.log(`  of which the cells of the lines the 10 widgets keep (scroll-back and screen): ${MiB((cells * 12) / 1024)} MiB`);
  for (const tab of tabs) await appCall(app, 'closeTab', tab);
  await appCall(app, 'activate', idleTab);

  }

  // 3. Ctrl+C during a cat of 200 MB, against the same keys at an idle prompt.
  if (PARTS.includes('3')) {
  const reference = [];
  await typeInto(app, idleTab, `clear${ENTER}`);
  await sleep(500);
  for (let i = 0; i < 5; i++) reference.push(await interrupt(app, idleTab));
  const during = [];
  for (let i = 0; i < 5; i++) {
    await typeInto(app, idleTab, `cat ${file200}${ENTER}`);
    await sleep(2000);
    during.push(await interrupt(app, idleTab));
  }
  console.log(
    `Ctrl+C until the shell answers: idle prompt median ${median(reference).toFixed(0)} ms; during cat of 200 MB ` +
      `median ${median(during).toFixed(0)} ms (${during.map((x) => x.toFixed(0)).join(', ')}), ` +
      `difference ${(median(during) - median(reference)).toFixed(0)} ms`,
  );

  }

  // 4. Keystrokes in the idle tab, alone and while 4 tabs flood.
  if (PARTS.includes('4')) {
  await typeInto(app, idleTab, `clear${ENTER}`);
  const alone = await keystrokes(app, idleTab, KEYS, 40);
  const flooders = [];
  for (let i = 0; i < 4; i++) {
    await appCall(app, 'openLocalTab');
    const tab = await readyShell(app);
    await typeInto(app, tab, `yes${ENTER}`);
    flooders.push(tab);
  }
  await appCall(app, 'activate', idleTab);
  await sleep(3000);
  const flooded = await keystrokes(app, idleTab, KEYS, 40);
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, p99 ${quantile(xs, 0.99).toFixed(1)} ms`;
  console.log(`keystroke to echo, no flood (reference): ${fmt(alone)}`);
  console.log(
    `keystroke to echo, 4 tabs flooding: ${fmt(flooded)}; ` +
      `ratio of medians ${(median(flooded) / median(alone)).toFixed(2)}, PSS +${MiB(pss() - idle)} MiB over idle`,
  );
  for (const tab of flooders) await appCall(app, 'closeTab', tab);
  }
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
