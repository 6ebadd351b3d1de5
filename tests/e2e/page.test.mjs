// The page in the real window: terminals that answer, tabs that open, rename and close, the font keys
// with their saved setting, and a session log written clean.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch } from './harness.mjs';
import {
  CONTROL,
  ENTER,
  RELEASE,
  afterFrames,
  appCall,
  findSoon,
  rightClick,
  tabs,
  terminalText,
  typeInto,
  waitForText,
  WIDGET_OF,
} from './terminal_page.mjs';

/** A loopback TCP peer that greets, answers each line it gets, and remembers its connections. */
async function telnetPeer(greeting) {
  const sockets = new Set();
  const closed = [];
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on('close', () => {
      sockets.delete(s);
      closed.push(Date.now());
    });
    s.on('error', () => {});
    s.write(greeting);
    let line = '';
    s.on('data', (d) => {
      for (const ch of d.toString('utf8')) {
        if (ch === '\r' || ch === '\n') {
          if (line) s.write(`echo:${line}\r\n`);
          line = '';
        } else line += ch;
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    sockets,
    closed,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

function readSettings(app) {
  return JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
}

describe('the page in the real window', { skip: !hasDisplay() && 'no display' }, () => {
  test('the first tab runs a shell in the start-up folder that answers typed input', async (t) => {
    const folder = fs.mkdtempSync('/tmp/veltrona-start-');
    const app = await launch({ args: [folder] });
    t.after(() => {
      fs.rmSync(folder, { recursive: true, force: true });
      return app.close();
    });

    assert.deepEqual(await tabs(app), { views: ['tab-0'], titles: ['Local Shell'], active: 'tab-0' });
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    await typeInto(app, 'tab-0', `echo "ans""wer-$((6*7))" && pwd${ENTER}`);
    // The echo and pwd write separately, so the answer can be drawn a moment before the folder: the
    // wait is for both.
    await waitForText(app, 'tab-0', new RegExp(`^answer-42\\n${folder}$`, 'm'));
  });

  test('the shell learns the new size when the terminal area narrows without a window resize', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await typeInto(app, 'tab-0', `stty size${ENTER}`);
    const before = await waitForText(app, 'tab-0', /^\d+ \d+$/m);
    const [rows, cols] = before.match(/^(\d+) (\d+)$/m).slice(1).map(Number);
    // A panel of 300 px appears beside the terminal, as the saved-connection sidebar does.
    const screenWidth = () => app.execute(`return document.querySelector('.terminal-view .xterm-screen').style.width`);
    const wide = await screenWidth();
    await app.execute(`const p = document.createElement('div');
      p.style.cssText = 'width: 300px; flex: none';
      document.querySelector('.workspace').prepend(p);`);
    // The widget refits on its own (nothing else is resized); then ask the shell again.
    await app.waitFor(async () => (await screenWidth()) !== wide, { what: 'the widget to refit' });
    await typeInto(app, 'tab-0', `stty size${ENTER}`);
    const after = await app.waitFor(
      async () => {
        const sizes = [...((await terminalText(app, 'tab-0')) ?? '').matchAll(/^(\d+) (\d+)$/gm)];
        const last = sizes.length > 1 && sizes[sizes.length - 1].slice(1).map(Number);
        return last && last[1] < cols && last;
      },
      { what: 'a narrower size in the shell' },
    );
    assert.equal(after[0], rows);
    assert.ok(cols - after[1] >= 25, `from ${cols} to ${after[1]} columns`);
  });

  test('output that arrives while its tab is in the background is drawn evenly once shown', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await typeInto(app, 'tab-0', `echo READY_"NOW"${ENTER}`);
    await waitForText(app, 'tab-0', /^READY_NOW$/m);
    await appCall(app, 'openLocalTab');
    await app.waitFor(async () => (await tabs(app)).active === 'tab-1', { what: 'the second tab' });
    // Characters the first tab has not drawn before, printed while it is hidden.
    const r = await app.invoke('write_pty_input', { id: 'tab-0', data: 'echo "@=~/{}[]%&*|+wyzqjkv"\n' });
    assert.equal(r.ok, true);
    await waitForText(app, 'tab-0', /^@=~\/\{\}\[\]%&\*\|\+wyzqjkv$/m);
    await appCall(app, 'activate', 'tab-0');
    await app.waitFor(async () => (await tabs(app)).active === 'tab-0', { what: 'the first tab again' });
    await afterFrames(app, 3);
    // The view measured its cell while hidden as it does when shown: both tabs draw the same grid.
    const cellWidths = await app.execute(
      `${WIDGET_OF}
       return ['tab-0', 'tab-1'].map((id) => {
         const screen = document.querySelector('.terminal-view[data-session-id="' + id + '"] .xterm-screen');
         return screen.getBoundingClientRect().width / widgetOf(id).cols;
       });`,
    );
    assert.ok(cellWidths[0] > 4, `cell width ${cellWidths[0]}`);
    assert.ok(Math.abs(cellWidths[0] - cellWidths[1]) < 0.01, `cell widths ${cellWidths}`);
  });

  test('a second local tab and a Telnet tab open, rename and close', async (t) => {
    const peer = await telnetPeer('hello from the peer\r\n');
    const app = await launch();
    t.after(async () => {
      await app.close();
      await peer.stop();
    });

    // "+" and the chooser's Local Shell.
    await app.click(await app.find('.new-tab-button'));
    await app.click(await findSoon(app, '[data-choice="local"]'));
    await app.waitFor(async () => (await tabs(app)).active === 'tab-1', { what: 'the new local tab' });
    await waitForText(app, 'tab-1', 'Starting local shell PTY...');
    await typeInto(app, 'tab-1', `echo second-$((1+1))${ENTER}`);
    await waitForText(app, 'tab-1', /^second-2$/m);

    // A Telnet tab, as the connect dialog asks for one.
    await appCall(app, 'connectFromDialog', { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port: peer.port } });
    await waitForText(app, 'tab-2', 'hello from the peer');
    const telnetScreen = await terminalText(app, 'tab-2');
    assert.match(telnetScreen, new RegExp(`Connecting to telnet://127\\.0\\.0\\.1:${peer.port}\\.\\.\\.`));
    assert.match(telnetScreen, /^\[Connected\]$/m);
    await typeInto(app, 'tab-2', `ping${ENTER}`);
    await waitForText(app, 'tab-2', /^echo:ping$/m);
    assert.deepEqual((await tabs(app)).titles, ['Local Shell', 'Local Shell', `telnet://127.0.0.1:${peer.port}`]);

    // Rename the Telnet tab from its context menu.
    await rightClick(app, await app.find('.tab[data-tab-id="tab-2"]'));
    await app.click(await findSoon(app, '.tab-context-menu .context-item'));
    await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("rename-input")'), {
      what: 'the rename field to take the focus',
    });
    const input = await findSoon(app, '.tab[data-tab-id="tab-2"] .rename-input');
    // The whole old title is selected, so typing replaces it; blanks around the new one are dropped.
    await app.type(input, `  edge router  ${ENTER}`);
    await app.waitFor(async () => (await tabs(app)).titles[2] === 'edge router', { what: 'the new title' });

    // Close the Telnet tab: its connection ends; then the second local tab: its shell is gone.
    await app.click(await app.find('.tab[data-tab-id="tab-2"] .close-button'));
    await app.waitFor(() => peer.closed.length === 1, { what: 'the Telnet connection to close' });
    // The strip animates a closing tab out; wait for it to settle.
    const settled = (want) => app.waitFor(async () => JSON.stringify(await tabs(app)) === JSON.stringify(want), { what: JSON.stringify(want) });
    await settled({ views: ['tab-0', 'tab-1'], titles: ['Local Shell', 'Local Shell'], active: 'tab-1' });
    assert.equal(await app.execute('return document.querySelector(".tab-context-menu")'), null);

    await app.click(await app.find('.tab[data-tab-id="tab-1"] .close-button'));
    await settled({ views: ['tab-0'], titles: ['Local Shell'], active: 'tab-0' });
    const gone = await app.invoke('write_pty_input', { id: 'tab-1', data: 'x' });
    assert.equal(gone.ok, false);
    const alive = await app.invoke('write_pty_input', { id: 'tab-0', data: '' });
    assert.equal(alive.ok, true);
  });

  test('Ctrl+= raises the font size, and the size survives a restart', async (t) => {
    let app = await launch();
    t.after(() => app.close());
    const fontSize = () => app.execute(`${WIDGET_OF} return widgetOf('tab-0').options.fontSize + 'px'`);
    await app.waitFor(async () => (await fontSize()) === '15px', { what: 'the default font size' });

    await typeInto(app, 'tab-0', `${CONTROL}=${RELEASE}`);
    await app.waitFor(async () => (await fontSize()) === '16px', { what: 'the raised font size' });
    await app.waitFor(() => fs.existsSync(path.join(app.dataDir, 'settings.json')) && readSettings(app).fontSize === 16, {
      what: 'the saved font size',
    });
    // The key went to the font size, not to the shell.
    assert.doesNotMatch(await terminalText(app, 'tab-0'), /=/);

    app = await app.restart();
    await app.waitFor(async () => (await fontSize()) === '16px', { what: 'the font size after a restart' });
  });

  test('a tab with logging on writes its output, cleaned, to its log file', async (t) => {
    const peer = await telnetPeer('\x1b]0;router title\x07\x1b[1;31mALERT\x1b[0m link down\r\nsecond line\r\n');
    const app = await launch();
    t.after(async () => {
      await app.close();
      await peer.stop();
    });
    const template = path.join(app.home, 'logs', 'router_{date}');
    await appCall(app, 'connectFromDialog', {
      protocol: 'telnet',
      telnetConfig: { host: '127.0.0.1', port: peer.port },
      logPath: template,
    });
    await waitForText(app, 'tab-1', 'second line');
    const dir = path.join(app.home, 'logs');
    const file = await app.waitFor(
      () => {
        const names = fs.existsSync(dir) ? fs.readdirSync(dir) : [];
        const name = names.find((n) => /^router_\d{8}\.log$/.test(n));
        if (!name) return null;
        const text = fs.readFileSync(path.join(dir, name), 'utf8');
        return text.includes('second line') ? text : null;
      },
      { what: 'the log file' },
    );
    assert.equal(file, 'ALERT link down\nsecond line\n');
    // The screen got the colours; only the log is cleaned.
    assert.match(await terminalText(app, 'tab-1'), /ALERT link down/);
  });
});
