// End-to-end harness: drives the real program (the automation build) in a real window through
// WebKitWebDriver, over plain W3C WebDriver with fetch. Each test process draws on an Xvfb display of
// its own (1920 x 1080, no panels, no window manager), started on its first launch; without Xvfb it
// uses the display it was given. Each launch gets its own driver on a free port and, unless told
// otherwise, fresh HOME and XDG folders, so no test sees another's settings or the user's.
//
//   import { test } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { launch } from './harness.mjs';
//
//   test('something', async (t) => {
//     const app = await launch({ args: ['/tmp'] });      // command-line args after the program name
//     t.after(() => app.close());
//     const r = await app.invoke('get_startup_dir');      // {ok: true, value} or {ok: false, error}
//     assert.deepEqual(r, { ok: true, value: '/tmp' });
//     await app.execute('return document.title');         // any script; `arguments` as in WebDriver
//     const el = await app.find('#root');                 // CSS selector -> element id
//     await app.click(el); await app.type(el, 'ls\n');
//     const again = await app.restart();                  // same data folders, new process
//   });
//
// Other helpers: executeAsync(script, args) (last argument is the callback), plugin(plugin,
// command, args) for the built-in window operations, rect()/setRect(), waitForExit(), record([names]) then
// recorded() for the page events of those names ([[name, payload], ...]), waitFor(fn),
// screenshot(path), wd(method, path, body) for anything else, and app.dataDir (the program's data
// folder) / app.home. makeProfile() + launch({profile}) share folders between runs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Made absolute: the driver starts the program from the test's own HOME.
export const BINARY = path.resolve(process.env.VELTRONA_AUTOMATION_BIN ?? path.join(here, '../../build/veltrona_automation'));
export const DRIVER = process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver';
export const APP_ID = 'com.veltrona.desktop';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `fn` until it returns a truthy value (answered) or `timeout` ms pass (throws). The time is
 * only a bound for a test that is stuck: a machine busy with other tests may take long to answer.
 */
export async function waitFor(fn, { timeout = 30000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry), ...childrenOf(Number(entry)));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** True while the process is there. */
export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** The process's command name, or null once it has ended. */
export const processName = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
};

/** The path of the program `name` on PATH, or null. */
export function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const file = path.join(dir || '.', name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {
      // not here
    }
  }
  return null;
}

const XVFB = onPath('Xvfb');

// Windows of tests that run at the same time must not share a display: with no window manager, each
// new window takes the keyboard focus from the others, and a page that loses the focus ends what it
// was doing (a rename in progress is committed, for one). Tests within one process run one after the
// other, so one display per process is enough.
let ownDisplay;

function privateDisplay() {
  ownDisplay ??= startXvfb();
  return ownDisplay;
}

async function startXvfb() {
  // -displayfd: the server picks a free display number and writes it once it accepts connections.
  const server = spawn(XVFB, ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const stop = () => server.exitCode === null && server.signalCode === null && server.kill('SIGKILL');
  process.once('exit', stop);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.once(signal, () => {
      stop();
      process.kill(process.pid, signal);
    });
  }
  let log = '';
  server.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  const number = await new Promise((resolve, reject) => {
    let out = '';
    server.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    server.on('error', reject);
    server.on('exit', (code, signal) => reject(new Error(`Xvfb ended (${code ?? signal}) before it was ready:\n${log}`)));
  });
  server.stdio[3].destroy();
  // The server lives as long as this process and must not keep it from ending.
  server.unref();
  server.stderr.unref();
  return `:${number}`;
}

/** Makes the isolated folders of one test: HOME and the XDG folders under one temporary root. */
export function makeProfile() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-e2e-'));
  const profile = {
    root,
    home: path.join(root, 'home'),
    dataHome: path.join(root, 'data'),
    configHome: path.join(root, 'config'),
    cacheHome: path.join(root, 'cache'),
  };
  for (const d of [profile.home, profile.dataHome, profile.configHome, profile.cacheHome]) fs.mkdirSync(d, { recursive: true });
  return profile;
}

/**
 * Starts the program under a fresh WebKitWebDriver and waits for its page.
 * options: args (command-line arguments), profile (from makeProfile, to share folders between
 * launches), env (extra environment), cwd (the program's current folder), binary.
 */
export async function launch(options = {}) {
  const profile = options.profile ?? makeProfile();
  const ownsProfile = !options.profile;
  const port = await freePort();
  const display = XVFB ? await privateDisplay() : null;
  const env = {
    ...process.env,
    ...(display ? { DISPLAY: display, GDK_BACKEND: 'x11' } : {}),
    HOME: profile.home,
    XDG_DATA_HOME: profile.dataHome,
    XDG_CONFIG_HOME: profile.configHome,
    XDG_CACHE_HOME: profile.cacheHome,
    ...(options.env ?? {}),
  };
  if (display) delete env.WAYLAND_DISPLAY;
  const driver = spawn(DRIVER, [`--port=${port}`], {
    env,
    cwd: options.cwd ?? profile.home,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;

  async function wd(method, p, body) {
    const res = await fetch(base + p, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok || (json.value && json.value.error)) {
      const e = json.value ?? {};
      throw new Error(`WebDriver ${method} ${p}: ${e.error ?? res.status}: ${e.message ?? ''}`);
    }
    return json.value;
  }

  try {
    await waitFor(async () => (await wd('GET', '/status')).ready, { what: 'WebKitWebDriver', timeout: 60000 });
  } catch (e) {
    driver.kill('SIGKILL');
    throw new Error(`${e.message}\n${driverLog}`);
  }

  let created;
  try {
    created = await wd('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: options.binary ?? BINARY, args: options.args ?? [] },
        },
      },
    });
  } catch (e) {
    // No session, so nothing else would end the driver (nor the program, if it got that far).
    for (const p of childrenOf(driver.pid)) if (alive(p)) process.kill(p, 'SIGKILL');
    driver.kill('SIGKILL');
    if (ownsProfile) fs.rmSync(profile.root, { recursive: true, force: true });
    throw e;
  }
  const sid = created.sessionId;
  const s = (p) => `/session/${sid}${p}`;

  const app = {
    /** The X display the program draws on (for tools such as xdotool), or null when not known. */
    display: display ?? process.env.DISPLAY ?? null,
    profile,
    home: profile.home,
    dataDir: path.join(profile.dataHome, APP_ID),
    sessionId: sid,
    driver,
    wd,
    get driverLog() {
      return driverLog;
    },
    execute: (script, args = []) => wd('POST', s('/execute/sync'), { script, args }),
    executeAsync: (script, args = []) => wd('POST', s('/execute/async'), { script, args }),
    async invoke(cmd, args = {}) {
      return JSON.parse(
        await app.executeAsync(
          `const [cmd, args, done] = arguments;
           window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd, args}))
             .then(done, (e) => done(JSON.stringify({ok: false, error: 'transport: ' + e})));`,
          [cmd, args],
        ),
      );
    },
    async plugin(plugin, command, args = {}) {
      return JSON.parse(
        await app.executeAsync(
          `const [plugin, command, args, done] = arguments;
           window.webkit.messageHandlers.veltronaPlugin.postMessage(JSON.stringify({plugin, command, args}))
             .then(done, (e) => done(JSON.stringify({ok: false, error: 'transport: ' + e})));`,
          [plugin, command, args],
        ),
      );
    },
    /** Starts recording the page events named; read them with recorded(). */
    async record(names) {
      await app.execute(
        `const names = arguments[0];
         window.__e2eEvents = window.__e2eEvents || [];
         const deliver = window.__veltronaDeliver;
         if (!window.__e2eWrapped) {
           window.__e2eWrapped = true;
           window.__veltronaDeliver = (batch) => {
             for (const [n, p] of batch) if (window.__e2eNames.includes(n)) window.__e2eEvents.push([n, p]);
             deliver && deliver(batch);
           };
         }
         window.__e2eNames = names;`,
        [names],
      );
    },
    recorded: () => app.execute('return window.__e2eEvents || []'),
    rect: () => wd('GET', s('/window/rect')),
    setRect: (r) => wd('POST', s('/window/rect'), r),
    async find(css) {
      const el = await wd('POST', s('/element'), { using: 'css selector', value: css });
      return Object.values(el)[0];
    },
    click: (el) => wd('POST', s(`/element/${el}/click`), {}),
    type: (el, text) => wd('POST', s(`/element/${el}/value`), { text }),
    text: (el) => wd('GET', s(`/element/${el}/text`)),
    async screenshot(file) {
      const b64 = await wd('GET', s('/screenshot'));
      fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    },
    waitFor,
    /** The program's processes (the program and the web processes it started). */
    programPids: () => childrenOf(driver.pid),
    /** Waits until the program has ended by itself. */
    async waitForExit(timeout = 30000) {
      const pids = childrenOf(driver.pid);
      await waitFor(() => pids.every((p) => !alive(p)), { timeout, what: 'the program to end' });
    },
    /** Ends the program and the driver; removes the folders unless they were passed in or `keep`. */
    async close({ keep = false } = {}) {
      if (app.closed) return;
      app.closed = true;
      const procs = childrenOf(driver.pid);
      try {
        await wd('DELETE', s(''));
      } catch {
        // the program may be gone already
      }
      await waitFor(() => procs.every((p) => !alive(p)), { timeout: 15000, what: 'program exit' }).catch(() => {
        for (const p of procs) if (alive(p)) process.kill(p, 'SIGKILL');
      });
      driver.kill('SIGTERM');
      await waitFor(() => driver.exitCode !== null || driver.signalCode !== null, { timeout: 5000 }).catch(() =>
        driver.kill('SIGKILL'),
      );
      if (ownsProfile && !keep) fs.rmSync(profile.root, { recursive: true, force: true });
    },
    /** Closes this run and starts the program again with the same folders (and the same args by default). */
    async restart(more = {}) {
      await app.close({ keep: true });
      const next = await launch({ ...options, profile, ...more });
      if (ownsProfile) {
        const close = next.close;
        next.close = async (o = {}) => {
          await close(o);
          if (!o.keep) fs.rmSync(profile.root, { recursive: true, force: true });
        };
      }
      return next;
    },
  };

  try {
    await waitFor(
      async () => app.execute("return document.readyState === 'complete' && typeof window.__veltronaDeliver === 'function'"),
      { what: 'the page to load', timeout: 60000 },
    );
  } catch (e) {
    await app.close();
    throw e;
  }
  return app;
}

/** True when there is a display to open windows on; end-to-end tests skip themselves otherwise. */
export const hasDisplay = () => Boolean(XVFB || process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
