// Settings and saved connections, asked for by the real page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch } from './harness.mjs';

// Secrets go to the keyring of the test session only, under a schema of their own.
const env = { VELTRONA_SECRET_SCHEMA: 'com.veltrona.desktop.e2e.SavedConnection' };
const privateKeyring = process.env.VELTRONA_IN_TEST_SESSION === '1';

const raw = (app, request) =>
  app.executeAsync(
    'const done = arguments[1]; window.webkit.messageHandlers.veltronaInvoke.postMessage(arguments[0]).then(done);',
    [request],
  );

describe('settings and saved connections', { skip: !hasDisplay() && 'no display' }, () => {
  test('settings are read with their defaults, saved whole and kept across a restart', async (t) => {
    let app = await launch({ env });
    t.after(() => app.close());
    const got = await app.invoke('get_settings');
    assert.equal(got.ok, true, got.error);
    assert.equal(got.value.fontSize, 15);
    // The answer keeps the record's key order.
    const text = await raw(app, JSON.stringify({ cmd: 'get_settings', args: {} }));
    assert.match(text, /^\{"ok":true,"value":\{"fontSize":15,"fontFamily":"Consolas, \\"Courier New\\", monospace","scrollback":10000,"shellPath":null,/);

    const page = { ...got.value, fontSize: 21, windowBounds: { x: 1, y: 2, width: 3, height: 4 } };
    assert.deepEqual(await app.invoke('save_settings', { settings: page }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('save_settings', { settings: {} }), {
      ok: false,
      error: 'invalid args `settings` for command `save_settings`: missing field `fontSize`',
    });

    // A lone surrogate in the arguments is refused and the file stays as it was.
    const file = path.join(app.dataDir, 'settings.json');
    const before = fs.readFileSync(file, 'utf8');
    const refused = await raw(
      app,
      String.raw`{"cmd":"save_settings","args":{"settings":{"fontSize":1,"fontFamily":"\ud800","scrollback":1,"theme":["a","b","c"]}}}`,
    );
    assert.equal(JSON.parse(refused).ok, false);
    assert.equal(fs.readFileSync(file, 'utf8'), before);

    // Arguments may nest 128 levels deep, counted from the arguments object, as a file may.
    const nestedArgs = (levels) =>
      JSON.stringify({ cmd: 'save_settings', args: { settings: { ...page, extra: '@' } } }).replace(
        '"@"',
        '['.repeat(levels - 2) + ']'.repeat(levels - 2),
      );
    assert.deepEqual(JSON.parse(await raw(app, nestedArgs(128))), { ok: true, value: null });
    const tooDeep = JSON.parse(await raw(app, nestedArgs(129)));
    assert.equal(tooDeep.ok, false);
    assert.match(tooDeep.error, /recursion limit exceeded/);

    app = await app.restart();
    const again = await app.invoke('get_settings');
    assert.equal(again.value.fontSize, 21);
    // The window's bounds belong to the bounds persistence, not to the page's stale copy.
    assert.notDeepEqual(again.value.windowBounds, { x: 1, y: 2, width: 3, height: 4 });
  });

  test('saved connections keep their secrets out of the file', { skip: !privateKeyring && 'no private keyring' }, async (t) => {
    const app = await launch({ env });
    t.after(() => app.close());
    const connection = { id: 'c1', name: 'box', host: 'h', port: 22, user: 'u', password: 'sekret', createdAt: 5 };
    assert.deepEqual(await app.invoke('save_connection', { connection }), { ok: true, value: 'c1' });
    const file = fs.readFileSync(path.join(app.dataDir, 'connections.json'), 'utf8');
    assert.ok(file.includes('"id": "c1"'));
    assert.ok(!file.includes('sekret'));

    assert.deepEqual(await app.invoke('touch_connection', { id: 'c1', timestamp: 99 }), { ok: true, value: null });
    const list = await app.invoke('get_connections');
    assert.deepEqual(list, {
      ok: true,
      value: [{ id: 'c1', name: 'box', protocol: 'ssh', host: 'h', port: 22, user: 'u', authType: 'password',
                password: 'sekret', createdAt: 5, lastUsed: 99 }],
    });
    assert.deepEqual(await app.invoke('touch_connection', { id: 'c1', timestamp: -1 }), {
      ok: false,
      error: 'invalid args `timestamp` for command `touch_connection`: invalid value: integer `-1`, expected u64',
    });
    assert.deepEqual(await app.invoke('delete_connection', { id: 'c1' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('get_connections'), { ok: true, value: [] });
  });
});
