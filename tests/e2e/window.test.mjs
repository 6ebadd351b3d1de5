// The window, the embedded page and the command bridge, in the real program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch, sleep } from './harness.mjs';
import { closeFromPage } from './terminal_page.mjs';

describe('main window', { skip: !hasDisplay() && 'no display' }, () => {
  test('opens undecorated at 1000 x 800 and shows the embedded page', async (t) => {
    const app = await launch();
    t.after(() => app.close());

    const rect = await app.rect();
    assert.equal(rect.width, 1000);
    assert.equal(rect.height, 800);
    assert.deepEqual(await app.plugin('window', 'is_decorated'), { ok: true, value: false });
    assert.deepEqual(await app.plugin('window', 'inner_size'), { ok: true, value: { width: 1000, height: 800 } });
    assert.deepEqual(await app.plugin('window', 'title'), { ok: true, value: 'Veltrona' });

    assert.equal(await app.execute('return location.href'), 'veltrona://localhost/index.html');
    assert.equal(await app.execute('return document.title'), 'Veltrona');
    assert.equal(await app.execute("return document.querySelectorAll('#root').length"), 1);
    // The script ran: the page global is there and the base style is applied.
    assert.equal(await app.execute("return typeof window.getStartupDir"), 'function');
    assert.equal(await app.execute('return getComputedStyle(document.body).backgroundColor'), 'rgb(30, 30, 30)');
    assert.equal(await app.execute('return window.__VELTRONA_OS__.type'), 'linux');
    // A secure context: random UUIDs and the clipboard are there for the page.
    assert.equal(await app.execute('return window.isSecureContext'), true);
    assert.match(await app.execute('return crypto.randomUUID()'), /^[0-9a-f-]{36}$/);
    assert.equal(await app.execute('return typeof navigator.clipboard.writeText'), 'function');

    // Files come from the embedded table; any other path is not found.
    const served = await app.executeAsync(
      `const done = arguments[0];
       const script = document.querySelector('script[type=module]').getAttribute('src');
       Promise.all([fetch(script).then(r => [r.status, r.headers.get('content-type')]),
                    fetch('/assets/nope.js').then(r => r.status),
                    fetch('/index.html').then(r => r.text())])
         .then(done, e => done(String(e)));`,
    );
    assert.deepEqual(served[0], [200, 'text/javascript; charset=utf-8']);
    assert.equal(served[1], 404);
    assert.match(served[2], /<div id="root"><\/div>/);
  });

  test('refuses to navigate away from the embedded page', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await app.execute("location.href = 'https://example.com/'");
    await sleep(500);
    assert.equal(await app.execute('return location.href'), 'veltrona://localhost/index.html');
  });

  test('routes commands and answers errors as bare texts', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const cases = [
      ['get_version_info', {}, { ok: true, value: { version: '0.1.9', build_time: '2026-03-11 22:48:10' } }],
      ['get_version_info', { extra: 1 }, { ok: true, value: { version: '0.1.9', build_time: '2026-03-11 22:48:10' } }],
      ['Get_version_info', {}, { ok: false, error: 'Command Get_version_info not found' }],
      ['get_version_info ', {}, { ok: false, error: 'Command get_version_info  not found' }],
      ['nothing_here', {}, { ok: false, error: 'Command nothing_here not found' }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
    // Key order of the answer is the record's own.
    const raw = await app.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.veltronaInvoke.postMessage(JSON.stringify({cmd: 'get_version_info', args: {}})).then(done);`,
    );
    assert.equal(raw, '{"ok":true,"value":{"version":"0.1.9","build_time":"2026-03-11 22:48:10"}}');
    // A request body that is not JSON is answered with the reader's diagnosis.
    const rejected = await app.executeAsync(
      `const done = arguments[0];
       window.webkit.messageHandlers.veltronaInvoke.postMessage('not json').then(done);`,
    );
    assert.deepEqual(JSON.parse(rejected), {
      ok: false,
      error: 'malformed command request: expected ident at line 1 column 2',
    });
  });

  test('allows the granted window operations and refuses every other one', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    assert.deepEqual(await app.plugin('window', 'is_maximized'), { ok: true, value: false });
    assert.deepEqual(await app.plugin('window', 'is_fullscreen'), { ok: true, value: false });
    assert.deepEqual(await app.plugin('window', 'scale_factor'), { ok: true, value: 1 });
    // Malformed arguments are an error for that request, never the program's end.
    assert.deepEqual(await app.plugin('window', 'set_fullscreen', 5), {
      ok: false,
      error: 'set_fullscreen needs a boolean `value`',
    });
    assert.deepEqual(await app.plugin('window', 'monitor_from_point', ['x']), {
      ok: false,
      error: 'monitor_from_point needs numbers `x` and `y`',
    });

    const before = await app.rect();
    const refused = [
      ['window', 'set_size', { width: 300, height: 300 }],
      ['window', 'set_position', { x: 5, y: 5 }],
      ['window', 'hide', {}],
      ['window', 'set_decorations', { value: true }],
      ['window', 'create', { label: 'second' }],
      ['os', 'hostname', {}],
      ['shell', 'open', { path: 'https://example.com' }],
    ];
    for (const [plugin, command, args] of refused) {
      const r = await app.plugin(plugin, command, args);
      assert.equal(r.ok, false, `${plugin}|${command}`);
      assert.equal(r.error, `\`plugin:${plugin}|${command}\` is not allowed for window \`main\``);
    }
    await sleep(300);
    assert.deepEqual(await app.rect(), before);
    assert.deepEqual(await app.plugin('window', 'is_decorated'), { ok: true, value: false });
  });
});

describe('closing', { skip: !hasDisplay() && 'no display' }, () => {
  test("the page's close operation ends the program after saving the window's bounds", async (t) => {
    const app = await launch();
    t.after(() => app.close());
    assert.ok(app.programPids().length > 0);
    await sleep(300);
    await closeFromPage(app, 200);
    const settings = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
    assert.deepEqual(settings.windowBounds, { x: 0, y: 0, width: 1000, height: 800 });
  });
});

describe('window notifications', { skip: !hasDisplay() && 'no display' }, () => {
  test('a resize reaches the page as an event with the new size', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await app.record(['window:resized']);
    await app.setRect({ width: 900, height: 700 });
    const events = await app.waitFor(async () => {
      const seen = await app.recorded();
      return seen.some(([, p]) => p.width === 900 && p.height === 700) && seen;
    }, { what: 'the resize event' });
    assert.deepEqual(events.at(-1), ['window:resized', { width: 900, height: 700 }]);
  });
});

describe('start-up folder', { skip: !hasDisplay() && 'no display' }, () => {
  test('answers the folder given on the command line, as typed', async (t) => {
    const app = await launch({ args: ['.', 'ignored'] });
    t.after(() => app.close());
    assert.deepEqual(await app.invoke('get_startup_dir'), { ok: true, value: '.' });
    // The page asked once at start and keeps the answer for getStartupDir.
    await app.waitFor(() => app.execute('return window.getStartupDir() === "."'), { what: 'getStartupDir' });
    // It is also placed in the page as it loads, read-only, so the first tab's shell need not wait.
    assert.equal(await app.execute('window.__VELTRONA_STARTUP_DIR__ = "/elsewhere"; return window.__VELTRONA_STARTUP_DIR__'), '.');
  });

  test('answers null without a folder argument', async (t) => {
    const app = await launch({ args: [] });
    t.after(() => app.close());
    assert.deepEqual(await app.invoke('get_startup_dir'), { ok: true, value: null });
    assert.equal(await app.execute('return window.getStartupDir()'), null);
    assert.equal(await app.execute('return window.__VELTRONA_STARTUP_DIR__'), null);
    assert.ok(!fs.existsSync(path.join(app.dataDir, 'nothing')));
  });
});
