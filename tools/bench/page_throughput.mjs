#!/usr/bin/env node
// Output throughput of a local shell tab in the real window: how long until 50 MB of `cat` output is
// fully drawn into the terminal widget, against two references measured in the same rounds:
//   - the same bytes handed straight to a terminal view of the same page (no shell, no back end, no
//     bridge: the page's own limit);
//   - a native terminal (xfce4-terminal) on the same display, with the same columns and rows,
//     running `cat` of the same file; timed in its shell from before the `cat` until the terminal
//     has answered a cursor-position query sent after it, which it does only once it has parsed
//     everything before it.
//
//   node tools/bench/page_throughput.mjs [megabytes=50] [rounds=3]
//
// Before the rounds, both paths run once, uncounted, with a tenth of the data, so that no round pays the
// page's one-time warm-up.
//
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works); the
// native reference needs xfce4-terminal and bash, and is left out with a note when they are missing.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, onPath, waitFor } from '../../tests/e2e/harness.mjs';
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
function writeDataFile(file, n = lineCount()) {
  const fd = fs.openSync(file, 'w');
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

const NATIVE = 'xfce4-terminal';
const nativeMissing = ['xfce4-terminal', 'bash'].filter((p) => !onPath(p));

// The native terminal's run: its shell writes the two times (seconds, with microseconds) into `out`.
async function native(display, dir, file, cols, rows) {
  const out = path.join(dir, `native-${process.hrtime.bigint()}`);
  const script = path.join(dir, 'native.sh');
  fs.writeFileSync(
    script,
    `t0=$EPOCHREALTIME; cat '${file}'; IFS= read -rs -d R -p $'\\e[6n' pos; t1=$EPOCHREALTIME\n` +
      `echo "$t0 $t1" > "$1.part" && mv "$1.part" "$1"\n`,
  );
  const home = path.join(dir, 'native-home');
  fs.mkdirSync(home, { recursive: true });
  const child = spawn(NATIVE, ['--disable-server', `--geometry=${cols}x${rows}`, '-x', 'bash', script, out], {
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
    stdio: 'ignore',
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  try {
    const text = await waitFor(() => fs.existsSync(out) && fs.readFileSync(out, 'utf8').trim(), {
      timeout: 30 * 60 * 1000,
      interval: 200,
      what: `${NATIVE} to finish`,
    });
    const [t0, t1] = text.split(/\s+/).map(Number);
    return { ms: (t1 - t0) * 1000 };
  } finally {
    await Promise.race([ended, new Promise((r) => setTimeout(r, 10000))]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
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
  const results = { e2e: [], page: [], native: [] };
  if (nativeMissing.length) console.log(`${NATIVE} reference left out: ${nativeMissing.join(' and ')} not found (apt-get install xfce4-terminal)`);
  else if (!app.display) console.log(`${NATIVE} reference left out: the program's display is not known`);
  const withNative = !nativeMissing.length && app.display;
  // One uncounted pass of both paths first, with a tenth of the data: the page's script engine
  // compiles its parse and delivery paths on first use, and whichever path ran first in a fresh
  // program paid that for both, so the first round measured the warm-up rather than the path.
  {
    const warmFile = path.join(dir, 'warm.txt');
    const warmLines = Math.ceil(lineCount() / 10);
    writeDataFile(warmFile, warmLines);
    await appCall(app, 'openLocalTab');
    let id = await shellReady(app);
    await endToEnd(app, id, warmFile);
    await appCall(app, 'closeTab', id);
    await appCall(app, 'openLocalTab');
    id = await shellReady(app);
    await pageAlone(app, id, warmLines);
    await appCall(app, 'closeTab', id);
  }
  for (let round = 0; round < ROUNDS; round++) {
    // A fresh tab each time, so every run starts from an empty scroll-back.
    await appCall(app, 'openLocalTab');
    let id = await shellReady(app);
    const [cols, rows] = await app.execute(`${WIDGET_OF} const t = widgetOf(arguments[0]); return [t.cols, t.rows];`, [id]);
    const e2e = await endToEnd(app, id, file);
    results.e2e.push(e2e);
    await appCall(app, 'closeTab', id);

    await appCall(app, 'openLocalTab');
    id = await shellReady(app);
    const page = await pageAlone(app, id, lineCount());
    results.page.push(page);
    await appCall(app, 'closeTab', id);

    if (withNative) results.native.push(await native(app.display, dir, file, cols, rows));
  }
  const mbps = (ms) => size / (1024 * 1024) / (ms / 1000);
  const spread = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(2)}, ${s[0].toFixed(2)}–${s[s.length - 1].toFixed(2)}`;
  };
  const line = (what, runs) =>
    `${what}${spread(runs.map((r) => mbps(r.ms)))} MB/s  (${runs.map((r) => r.ms.toFixed(0)).join(', ')} ms)`;
  console.log(`data: ${(size / (1024 * 1024)).toFixed(1)} MB, ${ROUNDS} round(s)`);
  console.log(line('end to end (cat in a local shell tab): ', results.e2e));
  console.log(line('page alone (same bytes into a view):   ', results.page));
  if (results.native.length) console.log(line(`${NATIVE} (cat until parsed):      `, results.native));
  // Each round's runs follow one another, so a round's ratios share the machine's state.
  const ratios = (ref) => results.e2e.map((r, i) => ref[i].ms / r.ms);
  console.log(`ratio end to end / page alone, by round: ${ratios(results.page).map((x) => x.toFixed(2)).join(', ')}  (${spread(ratios(results.page))})`);
  if (results.native.length)
    console.log(`ratio end to end / ${NATIVE}, by round: ${ratios(results.native).map((x) => x.toFixed(2)).join(', ')}  (${spread(ratios(results.native))})`);
  const refused = Math.max(...results.e2e.map((r) => r.errors), ...results.page.map((r) => r.errors));
  if (refused) console.log(`page errors during the runs (refused writes, failed appends): ${refused}`);
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
