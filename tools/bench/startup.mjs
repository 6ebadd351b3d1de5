#!/usr/bin/env node
// Start-up and memory at rest, against xfce4-terminal started the same way on the same display, in
// alternating turns:
//   1. from the program's start until its first shell prompt is on the screen (and until its window
//      first shows), the shipped build (build/veltrona);
//   2. the memory of that start once it rests (PSS of the program with its web and network
//      processes, the shell not counted);
//   parts 1 and 2 also time a bare web view (build/veltrona_bench_bare_view: a window of our size
//   holding one web view with default settings and a tiny page that shows the same magenta block and
//   "$ "), the floor that the toolkit and the web engine set before any code of ours runs, and print
//   the ratios ours / bare view and bare view / xfce4-terminal;
//   3. the memory at rest with 1 and with N tabs, for the growth each further idle tab brings. The
//      shipped build has no way to open a tab from outside, so this part drives the automation build
//      (build/veltrona_automation) through WebDriver; xfce4-terminal is started with N tabs.
//
//   dbus-run-session -- node tools/bench/startup.mjs [rounds=5] [tabs=4] [parts=123]
//
// VELTRONA_BIN names another build of the program to time; VELTRONA_BASELINE_BIN, when set, adds an
// earlier build to the turns of parts 1 and 2, so a change is measured before and after in one run;
// VELTRONA_BASELINE_AUTOMATION_BIN does the same for part 3 with an earlier automation build.
//
// Needs a build (the program, the automation build and the veltrona_bench_first_paint and
// veltrona_bench_bare_view targets) and Xvfb; starts a display of its own. Both terminals run bash
// with a prompt that begins with a block of magenta cells, found on the screen by
// veltrona_bench_first_paint. Without xfce4-terminal (apt-get install xfce4-terminal) the reference is
// skipped and only our own figures are printed; without the bare view's build it is left out alike.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath } from '../../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(here, '../..');
const ROUNDS = Number(process.argv[2] ?? 5);
const TABS = Number(process.argv[3] ?? 4);
const PARTS = process.argv[4] ?? '123';
const PROGRAM = path.resolve(process.env.VELTRONA_BIN ?? path.join(ROOT, 'build/veltrona'));
const BASELINE = process.env.VELTRONA_BASELINE_BIN ? path.resolve(process.env.VELTRONA_BASELINE_BIN) : null;
const BASELINE_AUTOMATION = process.env.VELTRONA_BASELINE_AUTOMATION_BIN
  ? path.resolve(process.env.VELTRONA_BASELINE_AUTOMATION_BIN)
  : null;
const WATCHER = path.join(ROOT, 'build/veltrona_bench_first_paint');
const BARE = path.join(ROOT, 'build/veltrona_bench_bare_view');
const TARGETS = 'veltrona veltrona_automation veltrona_bench_first_paint veltrona_bench_bare_view';
// How long a start is left alone after its prompt shows before its memory counts as at rest.
const REST_MS = 5000;
const MARK = 'ff00ff';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const XFCE = onPath('xfce4-terminal');
for (const need of [PROGRAM, WATCHER]) {
  if (!fs.existsSync(need)) {
    console.error(`${need} is missing: cmake --build build --target ${TARGETS}`);
    process.exit(2);
  }
}
if (!XFCE) console.log('xfce4-terminal is not installed (apt-get install xfce4-terminal): no reference figures');
const HAVE_BARE = fs.existsSync(BARE);
if (!HAVE_BARE && (PARTS.includes('1') || PARTS.includes('2')))
  console.log(`${BARE} is not built (cmake --build build --target ${TARGETS}): no bare web view figures`);

// --- the display --------------------------------------------------------------------------------------

async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  process.once('exit', () => server.kill('SIGKILL'));
  const number = await new Promise((resolve, reject) => {
    let out = '';
    server.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it was ready`)));
  });
  server.stdio[3].destroy();
  server.unref();
  return `:${number}`;
}

// --- processes and their memory ---------------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  const out = [];
  const walk = (p) => {
    for (const c of all) if (parentOf(c) === p) out.push(c), walk(c);
  };
  walk(pid);
  return out;
}

const comm = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
};

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The PSS of what only the process itself can hold: its heap, anonymous mappings, stacks and shared
// memory. A library's share moves with whatever else maps it on the machine (another instance of
// WebKit started by anyone counts), by 20 MiB and more, so the growth from one idle tab to the next
// is taken from this part alone.
function ownKiB(pid) {
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return 0;
  }
  let own = false;
  let total = 0;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      own = name === '' || name.startsWith('[heap]') || name.startsWith('[stack') || /memfd:|SYSV/.test(name);
    } else if (own && line.startsWith('Pss:')) total += Number(line.split(/\s+/)[1]);
  }
  return total;
}

// The terminal's own processes: the program and what it started, less the shells and what they run.
function terminalProcesses(pid) {
  const out = [];
  const walk = (p) => {
    if (comm(p) === 'bash') return;
    out.push(p);
    for (const c of descendants(p).filter((c) => parentOf(c) === p)) walk(c);
  };
  walk(pid);
  return out;
}

function memory(pid) {
  const parts = {};
  let total = 0;
  let own = 0;
  for (const p of terminalProcesses(pid)) {
    const k = pssKiB(p);
    total += k;
    own += ownKiB(p);
    const name = comm(p) ?? '?';
    parts[name] = (parts[name] ?? 0) + k;
  }
  return { total, own, parts };
}

async function endTree(pid) {
  const all = [pid, ...descendants(pid)];
  for (const p of all) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone
    }
  }
  const deadline = Date.now() + 15000;
  while (all.some((p) => fs.existsSync(`/proc/${p}`) && comm(p) !== null) && Date.now() < deadline) await sleep(50);
}

// --- one start ----------------------------------------------------------------------------------------

function profile(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `veltrona-startup-${name}-`));
  const dirs = { root, home: `${root}/home`, data: `${root}/data`, config: `${root}/config`, cache: `${root}/cache` };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  // The prompt: four cells of magenta background, then "$ ".
  fs.writeFileSync(`${dirs.home}/.bashrc`, "PS1='\\[\\e[48;2;255;0;255m\\]    \\[\\e[0m\\] $ '\n");
  return dirs;
}

function envFor(display, dirs) {
  const env = {
    ...process.env,
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    SHELL: '/bin/bash',
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts the command through the watcher: {shown, prompt} in ms from the start, and the pid.
async function timedStart(cmd, env) {
  const child = spawn(WATCHER, ['0', '0', '1000', '500', MARK, '60000', '--', ...cmd], {
    env,
    cwd: env.HOME,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    child.on('error', reject);
    child.on('exit', (code) => code !== 0 && reject(new Error(`${WATCHER} ended with ${code}`)));
  });
  const [shown, prompt, pid] = line.split(/\s+/).map(Number);
  return { shown, prompt, pid };
}

async function startAndRest(cmd, env) {
  const t = await timedStart(cmd, env);
  if (t.prompt < 0) {
    await endTree(t.pid);
    throw new Error(`${cmd[0]}: no prompt on the screen within the time limit`);
  }
  await sleep(REST_MS);
  const mem = memory(t.pid);
  await endTree(t.pid);
  return { ...t, mem };
}

// --- figures ------------------------------------------------------------------------------------------

const med = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const spread = (xs, digits = 0) =>
  `median ${med(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
const MiB = (k) => k / 1024;
const byName = (parts) =>
  Object.entries(parts)
    .sort((a, b) => b[1] - a[1])
    .map(([n, k]) => `${n} ${MiB(k).toFixed(0)}`)
    .join(', ');
// The median of each process's share over the rounds, in MiB with the spread ("WebKitWebProces median
// 150 (140–160), ..."); the program's own process is named by its command.
const partsMedian = (list) => {
  const names = [...new Set(list.flatMap((p) => Object.keys(p)))];
  return names
    .map((n) => [n, list.map((p) => MiB(p[n] ?? 0))])
    .sort((a, b) => med(b[1]) - med(a[1]))
    .map(([n, xs]) => `${n} ${spread(xs)}`)
    .join(', ');
};

const display = await startXvfb();
console.log(`display ${display}, ${ROUNDS} rounds, load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
const ours = profile('ours');
const base = profile('base');
const ref = profile('xfce');
const bare = profile('bare');
const ourCmd = [PROGRAM];
const refCmd = XFCE ? [XFCE, '--disable-server'] : null;
const bareCmd = HAVE_BARE ? [BARE] : null;

if (PARTS.includes('1') || PARTS.includes('2')) {
  // One start of each before the rounds: both find their caches and settings as a user's would.
  await startAndRest(ourCmd, envFor(display, ours));
  if (BASELINE) await startAndRest([BASELINE], envFor(display, base));
  if (refCmd) await startAndRest(refCmd, envFor(display, ref));
  if (bareCmd) await startAndRest(bareCmd, envFor(display, bare));

  const rows = [];
  for (let i = 0; i < ROUNDS; i++) {
    // Turns alternate, so a change in the machine's load falls on both alike.
    const turns = ['ours', ...(refCmd ? ['ref'] : []), ...(bareCmd ? ['bare'] : []), ...(BASELINE ? ['base'] : [])];
    const order = [...turns.slice(i % turns.length), ...turns.slice(0, i % turns.length)];
    const row = {};
    for (const who of order) {
      if (who === 'ours') row.ours = await startAndRest(ourCmd, envFor(display, ours));
      else if (who === 'ref') row.ref = await startAndRest(refCmd, envFor(display, ref));
      else if (who === 'bare') row.bare = await startAndRest(bareCmd, envFor(display, bare));
      else row.base = await startAndRest([BASELINE], envFor(display, base));
    }
    rows.push(row);
    let r = row.ref ? `; xfce4-terminal prompt ${row.ref.prompt.toFixed(0)} ms, ${MiB(row.ref.mem.total).toFixed(0)} MiB` : '';
    if (row.bare)
      r +=
        `; bare view window ${row.bare.shown.toFixed(0)} ms, prompt ${row.bare.prompt.toFixed(0)} ms, ` +
        `${MiB(row.bare.mem.total).toFixed(0)} MiB (${byName(row.bare.mem.parts)}; own ${MiB(row.bare.mem.own).toFixed(0)})`;
    if (row.base)
      r += `; baseline prompt ${row.base.prompt.toFixed(0)} ms, ${MiB(row.base.mem.total).toFixed(0)} MiB (own ${MiB(row.base.mem.own).toFixed(0)})`;
    console.log(
      `round ${i + 1}: ours window ${row.ours.shown.toFixed(0)} ms, prompt ${row.ours.prompt.toFixed(0)} ms, ` +
        `${MiB(row.ours.mem.total).toFixed(0)} MiB (${byName(row.ours.mem.parts)}; own ${MiB(row.ours.mem.own).toFixed(0)})${r}`,
    );
  }
  const col = (who, f) => rows.filter((r) => r[who]).map((r) => f(r[who]));
  if (PARTS.includes('1')) {
    console.log(`start until the window shows, ours: ${spread(col('ours', (x) => x.shown))} ms`);
    console.log(`start until the prompt shows, ours: ${spread(col('ours', (x) => x.prompt))} ms`);
    if (refCmd) {
      console.log(`start until the prompt shows, xfce4-terminal: ${spread(col('ref', (x) => x.prompt))} ms`);
      console.log(`  ratio ours / xfce4-terminal, each round: ${spread(rows.map((r) => r.ours.prompt / r.ref.prompt), 2)}`);
      if (BASELINE)
        console.log(`  ratio baseline / xfce4-terminal, each round: ${spread(rows.map((r) => r.base.prompt / r.ref.prompt), 2)}`);
    }
    if (bareCmd) {
      console.log(`start until the window shows, bare view: ${spread(col('bare', (x) => x.shown))} ms`);
      console.log(`start until the prompt shows, bare view: ${spread(col('bare', (x) => x.prompt))} ms`);
      console.log(`  ratio ours / bare view, each round: ${spread(rows.map((r) => r.ours.prompt / r.bare.prompt), 2)}`);
      if (BASELINE)
        console.log(`  ratio baseline / bare view, each round: ${spread(rows.map((r) => r.base.prompt / r.bare.prompt), 2)}`);
      if (refCmd)
        console.log(`  ratio bare view / xfce4-terminal, each round: ${spread(rows.map((r) => r.bare.prompt / r.ref.prompt), 2)}`);
    }
  }
  if (PARTS.includes('2')) {
    console.log(`memory at rest, one tab, ours: ${spread(col('ours', (x) => MiB(x.mem.total)))} MiB`);
    console.log(`  by process, ours: ${partsMedian(col('ours', (x) => x.mem.parts))}`);
    console.log(`  own memory (heap, anonymous mappings, stacks, shared memory), ours: ${spread(col('ours', (x) => MiB(x.mem.own)))} MiB`);
    if (refCmd) {
      console.log(`memory at rest, one tab, xfce4-terminal: ${spread(col('ref', (x) => MiB(x.mem.total)), 1)} MiB`);
      console.log(`  ratio ours / xfce4-terminal, each round: ${spread(rows.map((r) => r.ours.mem.total / r.ref.mem.total), 1)}`);
      if (BASELINE) {
        console.log(`memory at rest, one tab, baseline: ${spread(col('base', (x) => MiB(x.mem.total)))} MiB`);
        console.log(`  ratio baseline / xfce4-terminal, each round: ${spread(rows.map((r) => r.base.mem.total / r.ref.mem.total), 1)}`);
      }
    }
    if (bareCmd) {
      console.log(`memory at rest, bare view: ${spread(col('bare', (x) => MiB(x.mem.total)))} MiB`);
      console.log(`  by process, bare view: ${partsMedian(col('bare', (x) => x.mem.parts))}`);
      console.log(`  ratio ours / bare view, each round: ${spread(rows.map((r) => r.ours.mem.total / r.bare.mem.total), 2)}`);
      if (BASELINE)
        console.log(`  ratio baseline / bare view, each round: ${spread(rows.map((r) => r.base.mem.total / r.bare.mem.total), 2)}`);
      if (refCmd)
        console.log(`  ratio bare view / xfce4-terminal, each round: ${spread(rows.map((r) => r.bare.mem.total / r.ref.mem.total), 1)}`);
      // The libraries' share of both moves with every other web view on the machine, round by round;
      // this part does not, so it tells a change of ours from the machine's weather.
      console.log(`  own memory, bare view: ${spread(col('bare', (x) => MiB(x.mem.own)))} MiB`);
      console.log(`  ratio of own memory, ours / bare view, each round: ${spread(rows.map((r) => r.ours.mem.own / r.bare.mem.own), 2)}`);
    }
  }
}

if (PARTS.includes('3')) {
  // Idle tabs: ours through the automation build, xfce4-terminal started with that many tabs.
  process.env.DISPLAY = display;
  const { launch } = await import('../../tests/e2e/harness.mjs');
  const { appCall, readyShell } = await import('../../tests/e2e/terminal_page.mjs');
  // The memory at rest of one automation build with 1 and then TABS idle tabs.
  const tabsOf = async (binary) => {
    const app = await launch(binary ? { binary } : {});
    const program = () => app.programPids().find((p) => parentOf(p) === app.driver.pid);
    try {
      await readyShell(app);
      await sleep(REST_MS);
      const one = memory(program());
      for (let t = 1; t < TABS; t++) {
        await appCall(app, 'openLocalTab');
        await readyShell(app);
      }
      await sleep(REST_MS);
      return { one, many: memory(program()) };
    } finally {
      await app.close();
    }
  };
  const perTab = (m) => MiB(m.many.own - m.one.own) / (TABS - 1);
  const rows = [];
  for (let i = 0; i < ROUNDS; i++) {
    const row = {};
    const turns = ['ours', ...(BASELINE_AUTOMATION ? ['base'] : []), ...(refCmd ? ['ref'] : [])];
    const order = [...turns.slice(i % turns.length), ...turns.slice(0, i % turns.length)];
    for (const who of order) {
      if (who === 'ours') row.ours = await tabsOf(null);
      else if (who === 'base') row.base = await tabsOf(BASELINE_AUTOMATION);
      else {
        const env = envFor(display, ref);
        const single = await startAndRest(refCmd, env);
        const tabs = await startAndRest([...refCmd, ...Array(TABS - 1).fill('--tab')], env);
        row.ref = { one: single.mem, many: tabs.mem };
      }
    }
    rows.push(row);
    const say = (name, m) =>
      `${name} 1 tab ${MiB(m.one.total).toFixed(1)} MiB (${byName(m.one.parts)}; own ${MiB(m.one.own).toFixed(1)}), ` +
      `${TABS} tabs ${MiB(m.many.total).toFixed(1)} MiB (${byName(m.many.parts)}; own ${MiB(m.many.own).toFixed(1)})`;
    const said = [say('ours (automation build)', row.ours)];
    if (row.base) said.push(say('baseline (automation build)', row.base));
    if (row.ref) said.push(say('xfce4-terminal', row.ref));
    console.log(`round ${i + 1}: ${said.join('; ')}`);
  }
  const col = (who, f) => rows.filter((r) => r[who]).map((r) => f(r[who]));
  console.log(`memory at rest, one tab, ours (automation build): ${spread(col('ours', (m) => MiB(m.one.total)))} MiB`);
  console.log(`each further idle tab (growth of the processes' own memory), ours: ${spread(col('ours', perTab), 1)} MiB`);
  if (BASELINE_AUTOMATION) {
    console.log(`memory at rest, one tab, baseline (automation build): ${spread(col('base', (m) => MiB(m.one.total)))} MiB`);
    console.log(`each further idle tab (own memory), baseline: ${spread(col('base', perTab), 1)} MiB`);
  }
  if (refCmd) {
    console.log(`each further idle tab (own memory), xfce4-terminal: ${spread(col('ref', perTab), 2)} MiB`);
    console.log(`  ratio ours / xfce4-terminal, one tab, each round: ${spread(rows.map((r) => r.ours.one.total / r.ref.one.total), 1)}`);
    if (BASELINE_AUTOMATION)
      console.log(
        `  ratio baseline / xfce4-terminal, one tab, each round: ${spread(rows.map((r) => r.base.one.total / r.ref.one.total), 1)}`,
      );
  }
}

for (const p of [ours, base, ref, bare]) fs.rmSync(p.root, { recursive: true, force: true });
process.exit(0);
