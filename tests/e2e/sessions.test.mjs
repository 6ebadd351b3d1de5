// Local shell, Telnet, serial and log commands, asked for by the real page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch, waitFor } from './harness.mjs';

const ok = (value = null) => ({ ok: true, value });

// Everything the page heard of `id`: its output joined, and its exit messages.
async function heard(app, id) {
  const events = (await app.recorded()).filter(([, p]) => p.id === id);
  return {
    output: events.filter(([n]) => n === 'pty-output').map(([, p]) => p.data).join(''),
    exits: events.filter(([n]) => n === 'pty-exit').map(([, p]) => p.message),
    names: events.map(([n]) => n),
  };
}

// Two linked pseudo-terminals: the program opens one as its port, the test plays the device on the other.
async function serialPair(t) {
  const socat = spawn('socat', ['-d', '-d', 'pty,raw,echo=0', 'pty,raw,echo=0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  t.after(() => socat.kill());
  let log = '';
  socat.stderr.on('data', (d) => (log += d));
  const names = await waitFor(() => {
    const m = [...log.matchAll(/PTY is (\S+)/g)].map((x) => x[1]);
    return m.length === 2 && m;
  }, { what: 'socat' });
  return names;
}

describe('sessions from the page', { skip: !hasDisplay() && 'no display' }, () => {
  test('a local shell runs, follows its size, and ends', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await app.record(['pty-output', 'pty-exit']);
    const id = 'e2e-shell';
    assert.deepEqual(await app.invoke('start_pty', { cols: 80, rows: 24, id, cwd: app.home }), ok(id));
    // Typing starts at the prompt: a shell may drop what arrives while it sets up its line editor.
    await waitFor(async () => (await heard(app, id)).output.length > 0, { what: 'prompt' });
    assert.deepEqual(await app.invoke('resize_pty', { id, cols: 101, rows: 33 }), ok());
    assert.deepEqual(await app.invoke('write_pty_input', { id, data: 'echo "n=$((6*7)) $TERM $(stty size)"; pwd\n' }), ok());
    await waitFor(async () => (await heard(app, id)).output.includes('n=42 xterm-256color 33 101'), { what: 'shell output' });
    await waitFor(async () => (await heard(app, id)).output.includes(app.home), { what: 'working folder' });
    assert.deepEqual(await app.invoke('write_pty_input', { id, data: 'exit\n' }), ok());
    await waitFor(async () => (await heard(app, id)).exits.length === 1, { what: 'pty-exit' });
    assert.deepEqual((await heard(app, id)).exits, ['PTY closed']);
    assert.deepEqual(await app.invoke('close_pty', { id }), ok());
    assert.deepEqual(await app.invoke('write_pty_input', { id, data: 'x' }), { ok: false, error: 'PTY session not found' });
  });

  test('a Telnet session passes bytes both ways', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await app.record(['pty-output', 'pty-exit']);
    let peer;
    let received = '';
    const server = net.createServer((s) => {
      peer = s;
      s.on('data', (d) => (received += d.toString('latin1')));
      s.write(Buffer.from([0x68, 0x69, 0xff, 0x0d, 0x0a]));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    t.after(() => server.close());
    const id = 'e2e-telnet';
    assert.deepEqual(await app.invoke('start_telnet_session', { id, host: '127.0.0.1', port: server.address().port }), ok());
    await waitFor(async () => (await heard(app, id)).output === 'hi\uFFFD\r\n', { what: 'telnet output' });
    assert.deepEqual(await app.invoke('write_telnet_input', { id, data: 'user\r\n' }), ok());
    await waitFor(() => received === 'user\r\n', { what: 'telnet input' });
    peer.end();
    await waitFor(async () => (await heard(app, id)).exits.includes('Telnet connection closed'), { what: 'telnet end' });
    assert.deepEqual(await app.invoke('close_telnet_session', { id }), ok());
    assert.deepEqual(await app.invoke('write_telnet_input', { id, data: 'x' }), { ok: false, error: 'Telnet session not found' });
    assert.deepEqual(await app.invoke('start_telnet_session', { id, host: 'no-such-host.invalid', port: 23 }), {
      ok: false,
      error: 'could not resolve to any address',
    });
  });

  test('a serial session talks to a device and lists ports', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await app.record(['pty-output', 'pty-exit', 'serial-connected']);
    const [port, device] = await serialPair(t);
    const id = 'e2e-serial';
    const settings = { id, portName: port, baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };
    assert.deepEqual(await app.invoke('start_serial_session', { ...settings, parity: 'Even' }), {
      ok: false,
      error: 'Unsupported parity: Even',
    });
    assert.deepEqual(await app.invoke('start_serial_session', settings), ok());
    // Events reach the page on their own way, not with the answer.
    const first = await waitFor(async () => (await heard(app, id)).names[0], { what: 'the first serial event' });
    assert.equal(first, 'serial-connected');

    const fd = fs.openSync(device, 'r+');
    t.after(() => fs.closeSync(fd));
    fs.writeSync(fd, 'OK\r\n');
    await waitFor(async () => (await heard(app, id)).output === 'OK\r\n', { what: 'serial output' });
    assert.deepEqual(await app.invoke('write_serial_input', { id, data: 'AT\r' }), ok());
    const buf = Buffer.alloc(16);
    const n = fs.readSync(fd, buf);
    assert.equal(buf.subarray(0, n).toString(), 'AT\r');
    assert.deepEqual(await app.invoke('close_serial_session', { id }), ok());

    const ports = await app.invoke('list_serial_ports');
    assert.equal(ports.ok, true, ports.error);
    assert.ok(Array.isArray(ports.value));
  });

  test('logs are appended and saved under the home folder', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    assert.deepEqual(await app.invoke('append_to_log', { path: '~/logs/a.log', content: 'one ' }), ok());
    assert.deepEqual(await app.invoke('append_to_log', { path: '~/logs/a.log', content: 'two' }), ok());
    assert.equal(fs.readFileSync(path.join(app.home, 'logs/a.log'), 'utf8'), 'one two');
    const saved = await app.invoke('save_terminal_log', { content: 'whole text', tabName: 'my tab' });
    assert.equal(saved.ok, true, saved.error);
    assert.match(saved.value, /\/Veltrona\/logs\/\d{8}_\d{6}_my_tab\.log$/);
    assert.equal(path.dirname(saved.value), path.join(app.home, 'Veltrona/logs'));
    assert.equal(fs.readFileSync(saved.value, 'utf8'), 'whole text');
  });
});
