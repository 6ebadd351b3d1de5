// The window's dialogs and panels driven as a user would: the New Session dialog for Telnet and
// serial, the saved connection reopened from the sidebar after a restart, the input bar, and
// settings edited in the settings dialog surviving a restart.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch, waitFor } from './harness.mjs';
import { WIDGET_OF, clearAndType, doubleClick, findSoon, newTabInFront, typeInto, waitForText } from './terminal_page.mjs';

async function clickSoon(app, css) {
  await app.click(await findSoon(app, css));
}

/** Picks a drop-down entry the way the page hears it: the value changes, then "change" fires. */
async function choose(app, css, value) {
  await findSoon(app, css);
  await app.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value],
  );
}

/** A TCP peer that greets each connection with its number and keeps what it receives. */
async function telnetPeer(t) {
  const peer = { connections: 0, received: '' };
  const server = net.createServer((s) => {
    peer.connections += 1;
    s.on('data', (d) => (peer.received += d.toString('latin1')));
    s.on('error', () => {});
    s.write(`peer-greeting-${peer.connections}\r\n`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  peer.port = server.address().port;
  return peer;
}

describe('panels in the real window', { skip: !hasDisplay() && 'no display' }, () => {
  test('a Telnet tab from the New Session dialog is saved, takes an input bar line and a quick button, and reopens from the sidebar after a restart', async (t) => {
    const peer = await telnetPeer(t);
    let app = await launch();
    t.after(() => app.close());

    await clickSoon(app, '.new-tab-button');
    await clickSoon(app, '[data-choice="telnet"]');
    await clearAndType(app, '.host-input', '127.0.0.1');
    await clearAndType(app, '.telnet-port-input', String(peer.port));
    await clearAndType(app, '.save-name', 'loopback peer');
    await clickSoon(app, '.connect-button');

    const tab = await newTabInFront(app, 'the Telnet tab');
    await waitForText(app, tab, 'peer-greeting-1');
    // The saved entry shows in the sidebar, which opens by itself after the save.
    await waitFor(async () => (await app.execute("return [...document.querySelectorAll('.connection-name')].map((n) => n.textContent)")).includes('loopback peer'), {
      what: 'the saved entry in the sidebar',
    });

    await clearAndType(app, '.compose', 'line from the input bar');
    await clickSoon(app, '.send-button');
    await waitFor(() => peer.received.includes('line from the input bar\n'), { what: 'the input bar line at the peer' });

    await clickSoon(app, '.edit-quick-buttons');
    await clickSoon(app, '.add-row');
    await clearAndType(app, '.row-label', 'Status');
    await clearAndType(app, '.row-command', 'show status');
    await clickSoon(app, '.quick-editor-save');
    await clickSoon(app, '.quick-button');
    await waitFor(() => peer.received.includes('show status\n'), { what: 'the quick button command at the peer' });
    const stored = (await app.invoke('get_settings')).value.quickButtons;
    assert.deepEqual(stored.map((b) => [b.label, b.command]), [['Status', 'show status']]);

    app = await app.restart();
    await clickSoon(app, '.bookmarks-button');
    await doubleClick(app, await findSoon(app, '.connection-row'));
    const reopened = await newTabInFront(app, 'the reopened tab');
    await waitForText(app, reopened, 'peer-greeting-2');
    const listed = await app.invoke('get_connections');
    assert.equal(listed.value.length, 1);
    assert.equal(typeof listed.value[0].lastUsed, 'number');
  });

  test('a serial tab from the New Session dialog talks to a device', async (t) => {
    const socat = spawn('socat', ['-d', '-d', 'pty,raw,echo=0', 'pty,raw,echo=0'], { stdio: ['ignore', 'ignore', 'pipe'] });
    t.after(() => socat.kill());
    let log = '';
    socat.stderr.on('data', (d) => (log += d));
    const [port, device] = await waitFor(() => {
      const m = [...log.matchAll(/PTY is (\S+)/g)].map((x) => x[1]);
      return m.length === 2 && m;
    }, { what: 'socat' });

    let app = await launch();
    t.after(() => app.close());
    // A pseudo-terminal is not in the port list; the dialog offers the last serial configuration.
    const settings = (await app.invoke('get_settings')).value;
    const last = { id: 'e2e', name: `${port} · 115200 8N1`, portName: port, baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };
    assert.deepEqual(await app.invoke('save_settings', { settings: { ...settings, lastSerialConfig: last } }), { ok: true, value: null });
    app = await app.restart();

    await clickSoon(app, '.new-tab-button');
    await clickSoon(app, '[data-choice="serial"]');
    await waitFor(async () => (await app.execute("return document.querySelector('.serial-port-select')?.value")) === port, {
      what: 'the last port in the dialog',
    });
    await choose(app, '.preset-select', 'builtin-9600-7e1');
    await clickSoon(app, '.log-check');
    await clickSoon(app, '.connect-button');
    const tab = await newTabInFront(app, 'the serial tab');
    await waitFor(async () => (await app.execute("return document.querySelector('.serial-status-bar .state')?.textContent")) === 'connected', {
      what: 'the serial status bar to say connected',
    });
    assert.match(await app.execute("return document.querySelector('.serial-status-bar .right').textContent"), /9600 baud\s*7E1/);

    const fd = fs.openSync(device, 'r+');
    t.after(() => fs.closeSync(fd));
    fs.writeSync(fd, 'device says hi\r\n');
    await waitForText(app, tab, 'device says hi');

    // The dialog remembered the configuration for next time.
    const after = (await app.invoke('get_settings')).value;
    assert.deepEqual(
      { portName: after.lastSerialConfig.portName, baudRate: after.lastSerialConfig.baudRate, dataBits: after.lastSerialConfig.dataBits, parity: after.lastSerialConfig.parity },
      { portName: port, baudRate: 9600, dataBits: 7, parity: 'even' },
    );
  });

  test('font size and shell chosen in the settings dialog survive a restart', async (t) => {
    let app = await launch();
    t.after(() => app.close());
    await clickSoon(app, '.action-button[title="Settings"]');
    await findSoon(app, '.font-size');
    await app.execute(
      `const el = document.querySelector('.font-size');
       el.value = '19';
       el.dispatchEvent(new Event('input', { bubbles: true }));
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await waitFor(async () => (await app.execute("return [...document.querySelectorAll('.shell-choice option')].map((o) => o.value)")).includes('sh'), {
      what: 'the shells of this machine',
    });
    await choose(app, '.shell-choice', 'sh');
    await clickSoon(app, '.settings-save');
    await waitFor(async () => !(await app.execute("return !!document.querySelector('.settings-dialog')")), { what: 'the dialog to close' });
    const file = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
    assert.equal(file.fontSize, 19);
    assert.equal(file.shellPath, '/bin/sh');

    app = await app.restart();
    await clickSoon(app, '.action-button[title="Settings"]');
    await waitFor(async () => (await app.execute("return document.querySelector('.shell-choice').value")) === 'sh', { what: 'sh chosen' });
    assert.equal(await app.execute("return document.querySelector('.font-size').value"), '19');
    assert.equal(await app.execute("return document.querySelector('.notice-bar')"), null);
    await clickSoon(app, '.settings-cancel');
    // The first tab's shell is the one chosen, and its terminal draws at the chosen size.
    await typeInto(app, 'tab-0', 'echo "shell=$0"\n');
    await waitForText(app, 'tab-0', /shell=(\/bin\/)?sh\b/);
    assert.equal(await app.execute(`${WIDGET_OF} return widgetOf('tab-0').options.fontSize`), 19);
  });
});
