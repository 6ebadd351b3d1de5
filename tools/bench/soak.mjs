#!/usr/bin/env node
// A soak of the real window: random steps a user takes with several tabs (switching tabs, bursts of
// output in shown and hidden tabs, font size changes, window resizes, full-screen programs started
// and left in hidden tabs, tabs opened and closed, a forced loss of the shown tab's GPU context and,
// as root with the test sshd, an SSH tab keeping its shell in tmux behind a relay that is cut and
// held down for a while). After every step it checks the tab in front:
//   - drawn: a screenshot read cell by cell shows what the widget's buffer holds;
//   - size: the far side's terminal (the shell's pseudo-terminal, or the tmux client on the server)
//     has the widget's columns and rows.
//
//   node tools/bench/soak.mjs [steps=300] [seed] [--no-ssh] [--shots DIR]
//
// It prints one line per step, the failures with what differed, and a summary; it ends with status 1
// when any check failed. --shots keeps the screenshot of each failed drawing check.
// Needs the automation build (build/veltrona_automation) and a display (xvfb-run -a works).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launch, sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { checkDrawn } from '../../tests/e2e/drawn.mjs';
import { sshdUnavailable, startSshd } from '../../tests/e2e/sshd.mjs';
import { WIDGET_OF, appCall, fillSshDialog, findSoon, terminalText } from '../../tests/e2e/terminal_page.mjs';

const args = process.argv.slice(2);
const flag = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return null;
  args.splice(i, 1);
  return true;
};
const option = (name) => {
  const i = args.indexOf(name);
  if (i < 0) return null;
  const [, v] = args.splice(i, 2);
  return v;
};
const noSsh = flag('--no-ssh');
const shots = option('--shots');
const STEPS = Number(args[0] ?? 300);
let seed = Number(args[1] ?? Date.now() % 1e9);
const SEED = seed;
if (shots) fs.mkdirSync(shots, { recursive: true });

// A small seeded generator, so a failing run can be repeated step for step.
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (xs) => xs[Math.floor(random() * xs.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

const MAX_TABS = 8;
const PROGRAMS = {
  less: { start: 'less /etc/services\r', stop: 'q' },
  top: { start: 'top -d 1\r', stop: 'q' },
  // Without a swap file: a second vi of the same file would stop at the swap-file question.
  vi: { start: 'vi -n -R /etc/services\r', stop: '\x1b:q!\r' },
};

const sshd = !noSsh && !sshdUnavailable() ? await startSshd(null, { relay: true }) : null;
const app = await launch();
let exitCode = 0;
const tabs = new Map(); // id -> { kind: 'local' | 'ssh', tty, program }
const failures = [];
const counts = { steps: 0, drawnChecks: 0, unjudged: 0, sizeChecks: 0, cuts: 0 };

const input = (id, data) => {
  const t = tabs.get(id);
  return app.invoke(t.kind === 'ssh' ? 'write_ssh_pty_input' : 'write_pty_input', { id, data });
};
const active = () => app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");
const widgetSize = (id) => app.execute(`${WIDGET_OF} const t = widgetOf(arguments[0]); return t ? [t.cols, t.rows] : null;`, [id]);

async function screenHas(id, re, timeout = 60000) {
  return waitFor(async () => re.test((await terminalText(app, id)) ?? ''), { timeout, what: `${re} in ${id}` });
}

/** The size the far side of the tab sees, [cols, rows], or null while it cannot be asked. */
async function farSize(id) {
  const t = tabs.get(id);
  if (t.kind === 'local') {
    if (!t.tty) return null;
    const [rows, cols] = execFileSync('stty', ['-F', t.tty, 'size'], { encoding: 'utf8' }).trim().split(/\s+/).map(Number);
    return [cols, rows];
  }
  const out = await sshd.remote(`tmux list-clients -t '=zq-${id}' -F '#{client_width} #{client_height}' 2>/dev/null; true`);
  const line = out.trim().split('\n').filter(Boolean).at(-1);
  return line ? line.split(' ').map(Number) : null;
}

async function addLocalTab() {
  await appCall(app, 'openLocalTab');
  const id = await waitFor(async () => {
    const a = await active();
    return a && !tabs.has(a) && a;
  }, { what: 'the new tab in front' });
  tabs.set(id, { kind: 'local', tty: null, program: null });
  await readyLocal(id);
  return id;
}

async function readyLocal(id) {
  const file = path.join(app.home, `.tty-${id}`);
  await waitFor(async () => {
    await input(id, `tty > ${file}; clear\r`);
    return waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim(), { timeout: 5000 }).catch(() => false);
  }, { what: `the shell of ${id}`, timeout: 60000 });
  tabs.get(id).tty = fs.readFileSync(file, 'utf8').trim();
}

async function addSshTab() {
  await fillSshDialog(app, sshd.relayPort, sshd);
  await app.click(await findSoon(app, '#connect-reconnect option[value="tmux"]'));
  await app.click(await findSoon(app, '.connect-button'));
  await findSoon(app, '[data-dialog="host-key"]');
  await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));
  const id = await waitFor(async () => {
    const a = await active();
    return a && !tabs.has(a) && a;
  }, { what: 'the SSH tab in front' });
  tabs.set(id, { kind: 'ssh', tty: null, program: null });
  // A line a second, in tmux, so it goes on across cuts.
  await waitFor(async () => {
    await input(id, "while :; do date +'tick %T'; sleep 1; done\r").catch(() => {});
    return screenHas(id, /^tick \d\d:\d\d:\d\d$/m, 4000).catch(() => false);
  }, { what: 'the loop in the SSH tab', timeout: 120000 });
  return id;
}

const connects = async (id) => (await app.recorded()).filter(([n, p]) => n === 'ssh-connected' && p.id === id).length;

// ---- the steps ------------------------------------------------------------------------------

const localTabs = () => [...tabs].filter(([, t]) => t.kind === 'local').map(([id]) => id);
const shellTabs = () => [...tabs].filter(([, t]) => t.kind === 'local' && !t.program).map(([id]) => id);

const STEP_KINDS = [
  ['switch', 25, async () => {
    const id = pick([...tabs.keys()]);
    await appCall(app, 'activate', id);
    return id;
  }],
  ['burst', 20, async () => {
    const id = pick(shellTabs());
    if (!id) return null;
    const n = between(20, 4000);
    await input(id, `seq -f 'burst ${counts.steps} %g of ${n}' 1 ${n}\r`);
    await screenHas(id, new RegExp(`^burst ${counts.steps} ${n} of ${n}$`, 'm'));
    return `${id} ${n} lines`;
  }],
  ['font', 8, async () => {
    const size = await app.execute(`${WIDGET_OF} return widgetOf(arguments[0]).options.fontSize`, [await active()]);
    const delta = size <= 10 ? between(1, 3) : size >= 22 ? -between(1, 3) : pick([-2, -1, 1, 2]);
    await appCall(app, 'changeFontSize', delta);
    return `${size} -> ${size + delta}`;
  }],
  ['resize', 8, async () => {
    const rect = { x: 0, y: 0, width: between(640, 1800), height: between(480, 1000) };
    await app.setRect(rect);
    return `${rect.width}x${rect.height}`;
  }],
  ['program', 12, async () => {
    const shown = await active();
    const hidden = localTabs().filter((id) => id !== shown);
    const id = pick(hidden.length ? hidden : localTabs());
    const t = tabs.get(id);
    if (t.program) {
      const was = t.program;
      await input(id, PROGRAMS[was].stop);
      t.program = null;
      // The shell answers again before the tab counts as a shell tab. A program may read what
      // follows its quit key in the same read and drop it, so the question is asked until answered.
      let round = 0;
      await waitFor(async () => {
        round++;
        await input(id, `clear; echo "shell"" back ${counts.steps}.${round}"\r`);
        return screenHas(id, new RegExp(`^shell back ${counts.steps}\\.${round}$`, 'm'), 5000).catch(() => false);
      }, { what: `the shell of ${id} after ${was}`, timeout: 60000 });
      return `${id} left ${was}`;
    }
    t.program = pick(Object.keys(PROGRAMS));
    await input(id, PROGRAMS[t.program].start);
    return `${id} runs ${t.program}`;
  }],
  ['open', 6, async () => (tabs.size < MAX_TABS ? addLocalTab() : null)],
  ['close', 5, async () => {
    const ids = localTabs().filter((id) => id !== 'tab-0');
    if (!ids.length) return null;
    const id = pick(ids);
    await appCall(app, 'closeTab', id);
    tabs.delete(id);
    await waitFor(async () => !(await app.execute(`return !!document.querySelector('.terminal-view[data-session-id="${id}"]')`)), {
      what: `${id} to close`,
    });
    return id;
  }],
  ['lose-gpu', 4, async () => {
    const id = await active();
    const lost = await app.execute(
      `let n = 0;
       for (const c of document.querySelectorAll('.terminal-view.active canvas')) {
         const gl = c.getContext('webgl2');
         const ext = gl && !gl.isContextLost() && gl.getExtension('WEBGL_lose_context');
         if (ext) { ext.loseContext(); n++; }
       }
       return n;`,
    );
    return `${id}: ${lost} contexts`;
  }],
  ['cut', sshd ? 6 : 0, async () => {
    const id = [...tabs].find(([, t]) => t.kind === 'ssh')?.[0];
    if (!id) return null;
    const before = await connects(id);
    // Down long enough for a few failed attempts, as when a link drops for a while.
    const down = pick([0, 12000]);
    await sshd.steer('cut');
    if (down) {
      await sshd.steer('refuse');
      await sleep(down);
      await sshd.steer('accept');
    }
    await waitFor(async () => (await connects(id)) > before, { what: `${id} to connect again`, timeout: 180000 });
    counts.cuts++;
    return `${id} down ${down / 1000} s`;
  }],
];

function chooseStep() {
  const total = STEP_KINDS.reduce((n, [, w]) => n + w, 0);
  let r = random() * total;
  for (const s of STEP_KINDS) {
    r -= s[1];
    if (r < 0) return s;
  }
  return STEP_KINDS[0];
}

async function checkFront(step) {
  const id = await active();
  if (!id || !tabs.has(id)) return;
  counts.drawnChecks++;
  const r = await checkDrawn(app, id);
  if (r.ok === null) {
    counts.unjudged++;
    console.log(`  not judged ${id}: ${r.why}`);
  } else if (!r.ok) {
    failures.push({ step, id, what: 'drawn', detail: r.why });
    if (shots && r.png) fs.writeFileSync(path.join(shots, `step-${step}-${id}.png`), r.png);
    console.log(`  DRAWN ${id}: ${r.why}`);
  }
  counts.sizeChecks++;
  let last = null;
  const same = await waitFor(async () => {
    const [w, f] = [await widgetSize(id), await farSize(id).catch(() => null)];
    last = { widget: w, far: f };
    return w && f && w[0] === f[0] && w[1] === f[1];
  }, { what: 'the same size', timeout: 15000 }).catch(() => false);
  if (!same) {
    failures.push({ step, id, what: 'size', detail: JSON.stringify(last) });
    console.log(`  SIZE ${id}: widget ${JSON.stringify(last?.widget)}, far side ${JSON.stringify(last?.far)}`);
  }
}

try {
  // Counts the GPU contexts the views take over the run.
  await app.execute(`
    window.__glOpened = document.querySelectorAll('[data-renderer="webgl"]').length;
    new MutationObserver((ms) => { for (const m of ms) if (m.target.dataset.renderer === 'webgl' && m.oldValue !== 'webgl') window.__glOpened++; })
      .observe(document.body, { subtree: true, attributes: true, attributeFilter: ['data-renderer'], attributeOldValue: true });`);
  await app.record(['ssh-connected']);
  tabs.set('tab-0', { kind: 'local', tty: null, program: null });
  await readyLocal('tab-0');
  await addLocalTab();
  if (sshd) {
    await sshd.remote("for s in $(tmux list-sessions -F '#{session_name}' 2>/dev/null | grep '^zq-'); do tmux kill-session -t \"=$s\"; done; true");
    await addSshTab();
  }
  console.log(`soak: ${STEPS} steps, seed ${SEED}${sshd ? ', with an SSH tmux tab' : ''}`);
  for (let i = 1; i <= STEPS; i++) {
    counts.steps = i;
    const [name, , run] = chooseStep();
    const started = Date.now();
    let said;
    try {
      said = await run();
    } catch (e) {
      failures.push({ step: i, id: await active(), what: `step ${name}`, detail: e.message });
      console.log(`  STEP ${name} failed: ${e.message}`);
    }
    if (said === null) {
      i--;
      continue;
    }
    await checkFront(i);
    console.log(`${String(i).padStart(4)} ${name.padEnd(8)} ${said ?? ''} (${Date.now() - started} ms) front ${await active()}`);
  }
  const gl = await app.execute('return window.__glOpened');
  console.log(
    `\nsoak done: ${counts.steps} steps, seed ${SEED}, ${counts.drawnChecks} drawing checks (${counts.unjudged} not judged: the screen never stood still), ${counts.sizeChecks} size checks, ` +
      `${counts.cuts} relay cuts, ${gl} GPU contexts taken; ${failures.length} failures`,
  );
  for (const f of failures) console.log(`  step ${f.step} ${f.id} ${f.what}: ${f.detail.split('\n')[0]}`);
  if (failures.length) exitCode = 1;
} catch (e) {
  console.error(`soak stopped at step ${counts.steps}: ${e.stack ?? e}`);
  exitCode = 2;
} finally {
  await app.close();
  await sshd?.stop();
}
process.exit(exitCode);
