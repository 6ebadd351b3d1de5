#!/usr/bin/env node
// Output throughput of a local shell tab in the real window: how long until 50 MB of `cat` output is
// fully drawn into the terminal widget, against the same bytes handed straight to a terminal view of
// the same page (no shell, no back end, no bridge: the page's own limit).
//
//   node tools/bench/page_throughput.mjs [megabytes=50] [rounds=3]
//
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch } from '../../tests/e2e/harness.mjs';
import { ENTER, WIDGET_OF, appCall, typeInto, waitForText } from '../../tests/e2e/terminal_page.mjs';

const MB = Number(process.argv[2] ?? 50);
const ROUNDS = Number(process.argv[3] ?? 3);
const BYTES = MB * 1024 * 1024;
const MARK = 'END_OF_BENCH';

// The same lines on both sides: printable ASCII of ~100 bytes each, a running number first.
const LINE_BODY = ' the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijk';
function lineCount() {
  return Math.ceil(BYTES / (9 + LINE_BODY.length + 1));
}
function writeDataFile(file) {
  const fd = fs.openSync(file, 'w');
  const n = lineCount();
  let block = '';
  for (let i = 0; i < n; i++) {
    block += String(i).padStart(9, '0') + LINE_BODY + '\n';
    if (block.length > 1 << 20) {
      fs.writeSync(fd, block);
      block = '';
    }
  }
  fs.writeSync(fd, block);
  fs.closeSync(fd);
  return fs.statSync(file).size;
}

// Runs in the page: resolves with the milliseconds until MARK shows on the tab's screen, and how many
// writes the widget refused (data it would have dropped).
const WATCH = `
  ${WIDGET_OF}
  window.__benchResult = null;
  window.__benchWatch = (tabId, mark, started) => new Promise((resolve) => {
    const term = widgetOf(tabId);
    const tick = () => {
      const b = term.buffer.active;
      for (let i = 0; i < term.rows; i++) {
        if (b.getLine(b.viewportY + i)?.translateToString(true).startsWith(mark)) {
          // Parsed; the frame after this one has drawn it.
          return requestAnimationFrame(() => resolve(performance.now() - started));
        }
      }
      requestAnimationFrame(tick);
    };
    tick();
  });
  if (!window.__benchErrors) {
    window.__benchErrors = 0;
    const orig = console.error;
    console.error = (...a) => { window.__benchErrors++; orig(...a); };
  }
`;

// A run can outlast any single WebDriver call: start it, then ask for its result now and then.
async function result(app) {
  return app.waitFor(() => app.execute('return window.__benchResult'), {
    timeout: 30 * 60 * 1000,
    interval: 500,
    what: 'the run to finish',
  });
}

async function endToEnd(app, tabId, file) {
  await app.execute(WATCH);
  // The typed line shows END_OF_"BENCH", so only the printed marker matches.
  const command = `cat ${file}; echo END_OF_"BENCH"\n`;
  await app.execute(
    `const [tabId, mark, command] = arguments;
     const started = performance.now();
     window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd: 'write_pty_input', args: {id: tabId, data: command}}));
     window.__benchWatch(tabId, mark, started).then((ms) => { window.__benchResult = { ms, errors: window.__benchErrors }; });`,
    [tabId, MARK, command],
  );
  return result(app);
}

async function pageAlone(app, tabId, lines) {
  await app.execute(WATCH);
  await app.execute(
    `const [tabId, mark, lines, body] = arguments;
     // Build the bytes first, in the 4096-byte pieces a shell's output arrives in.
     let all = '';
     const parts = [];
     for (let i = 0; i < lines; i++) {
       all += String(i).padStart(9, '0') + body + '\\r\\n';
       if (all.length >= 1 << 20) { parts.push(all); all = ''; }
     }
     parts.push(all + mark + '\\r\\n');
     const chunks = [];
     for (const p of parts) for (let i = 0; i < p.length; i += 4096) chunks.push(p.slice(i, i + 4096));
     const deliver = window.__veltronaDeliver;
     const started = performance.now();
     let next = 0;
     // Hand them over in batches, one batch a task, as the bridge delivers events.
     const feed = () => {
       const end = Math.min(chunks.length, next + 64);
       const batch = [];
       for (; next < end; next++) batch.push(['pty-output', { id: tabId, data: chunks[next] }]);
       deliver(batch);
       if (next < chunks.length) setTimeout(feed, 0);
     };
     feed();
     window.__benchWatch(tabId, mark, started).then((ms) => { window.__benchResult = { ms, errors: window.__benchErrors }; });`,
    [tabId, MARK, lineCount(), LINE_BODY],
  );
  return result(app);
}

/** The shown tab's id, once its shell answers. */
async function shellReady(app) {
  const id = await app.execute(`return document.querySelector('.terminal-view.active').dataset.sessionId`);
  await typeInto(app, id, `echo READY_"NOW"${ENTER}`);
  await waitForText(app, id, /^READY_NOW$/m);
  return id;
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-bench-'));
const file = path.join(dir, 'data.txt');
const size = writeDataFile(file);
const app = await launch();
try {
  const results = { e2e: [], page: [] };
  for (let round = 0; round < ROUNDS; round++) {
    // A fresh tab each time, so both runs start from an empty scroll-back.
    await appCall(app, 'openLocalTab');
    let id = await shellReady(app);
    const e2e = await endToEnd(app, id, file);
    results.e2e.push(e2e);
    await appCall(app, 'closeTab', id);

    await appCall(app, 'openLocalTab');
    id = await shellReady(app);
    const page = await pageAlone(app, id, lineCount());
    results.page.push(page);
    await appCall(app, 'closeTab', id);
  }
  const best = (xs) => Math.min(...xs.map((x) => x.ms));
  const mbps = (ms) => size / (1024 * 1024) / (ms / 1000);
  const e2e = mbps(best(results.e2e));
  const page = mbps(best(results.page));
  console.log(`data: ${(size / (1024 * 1024)).toFixed(1)} MB, ${ROUNDS} round(s), best of each`);
  console.log(`end to end (cat in a local shell tab): ${e2e.toFixed(1)} MB/s  (${results.e2e.map((r) => r.ms.toFixed(0)).join(', ')} ms)`);
  console.log(`page alone (same bytes into a view):  ${page.toFixed(1)} MB/s  (${results.page.map((r) => r.ms.toFixed(0)).join(', ')} ms)`);
  console.log(`ratio: ${(e2e / page).toFixed(2)}`);
  const refused = Math.max(...results.e2e.map((r) => r.errors), ...results.page.map((r) => r.errors));
  if (refused) console.log(`page errors during the runs (refused writes, failed appends): ${refused}`);
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
