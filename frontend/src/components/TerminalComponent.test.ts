import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { setTransport } from '../platform';
import { FakeBackend, settle } from '../test/fakeBackend';
import { FakeFitAddon, FakeTerminal, FakeUnicode11Addon, FakeWebglAddon, terminals, webglAddons } from '../test/fakeXterm';
import type { SessionConfig } from '../lib/session';
import TerminalComponent from './TerminalComponent.vue';
import { FIRST_GPU_CONTEXT_WAIT_MS, loadGpuRenderer } from '../lib/terminalWidget';

vi.mock('@xterm/xterm', () => ({ Terminal: FakeTerminal }));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: FakeFitAddon }));
vi.mock('@xterm/addon-webgl', () => ({ WebglAddon: FakeWebglAddon }));
vi.mock('@xterm/addon-unicode11', () => ({ Unicode11Addon: FakeUnicode11Addon }));

const SESSION_EVENTS = [
  'pty-output',
  'pty-exit',
  'ssh-connected',
  'serial-connected',
  'ssh-mfa-prompt',
  'ssh-reconnect-session-prompt',
  'ssh-hostkey-prompt',
];

const local: SessionConfig = { protocol: 'local' };
const ssh = (over: Record<string, unknown> = {}): SessionConfig => ({
  protocol: 'ssh',
  sshConfig: { host: 'db1', port: 22, user: 'root', password: 'pw', autoReconnect: false, reconnectType: 'manual', ...over },
});
const telnet: SessionConfig = { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port: 2323 } };
const serial: SessionConfig = {
  protocol: 'serial',
  serialConfig: { portName: '/dev/ttyUSB0', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
};

let backend: FakeBackend;
let wrapper: VueWrapper<any> | null = null;

function term(): FakeTerminal {
  return terminals[terminals.length - 1];
}

async function mountView(session: SessionConfig, extra: Record<string, unknown> = {}) {
  wrapper = mount(TerminalComponent, {
    props: { sessionId: 'tab-3', isActive: true, session, ...extra },
    attachTo: document.body,
  });
  await settle();
  return wrapper;
}

beforeEach(() => {
  backend = new FakeBackend();
  setTransport(backend);
  terminals.length = 0;
  webglAddons.length = 0;
  delete (globalThis as any).getStartupDir;
  delete (globalThis as any).startupDirReady;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('session start', () => {
  it.each([
    {
      name: 'local',
      session: local,
      cmd: 'start_pty',
      args: { id: 'tab-3', cols: 80, rows: 24 },
      text: 'Starting local shell PTY...\r\n',
    },
    {
      name: 'ssh',
      session: ssh({ reconnectType: 'bogus', autoReconnect: true, password: undefined }),
      cmd: 'start_ssh_pty',
      args: {
        id: 'tab-3', host: 'db1', port: 22, user: 'root', password: null, privateKey: null,
        cols: 80, rows: 24, autoReconnect: true, reconnectType: 'tmux',
      },
      text: 'Connecting to root@db1:22...\r\n\x1b[33m[Reconnect mode: tmux]\x1b[0m\r\n',
    },
    {
      name: 'telnet',
      session: telnet,
      cmd: 'start_telnet_session',
      args: { id: 'tab-3', host: '127.0.0.1', port: 2323 },
      text: 'Connecting to telnet://127.0.0.1:2323...\r\n\r\n[Connected]\r\n',
    },
    {
      name: 'serial',
      session: serial,
      cmd: 'start_serial_session',
      args: {
        id: 'tab-3', portName: '/dev/ttyUSB0', baudRate: 115200, dataBits: 8, stopBits: 1,
        parity: 'none', flowControl: 'none',
      },
      text: 'Opening serial port /dev/ttyUSB0 @ 115200...\r\n',
    },
  ])('$name: listens to every session event before sending $cmd', async ({ session, cmd, args, text }) => {
    await mountView(session);
    const order = backend.log.filter((l) => l.startsWith('listen:') || l === `invoke:${cmd}`);
    expect(order).toEqual([...SESSION_EVENTS.map((e) => `listen:${e}`), `invoke:${cmd}`]);
    expect(backend.callsOf(cmd)).toEqual([args]);
    expect(term().written).toBe(text);
  });

  it('a failed start shows the error, drops later input and reports "error" for serial', async () => {
    vi.useFakeTimers();
    backend.on('start_serial_session', () => {
      throw 'Failed to open serial port: No such file or directory';
    });
    const w = await mountView(serial);
    expect(term().written).toContain('\r\n[Failed to start session] Failed to open serial port: No such file or directory\r\n');
    expect(w.emitted('serialConnectionStateChange')).toEqual([['connecting'], ['error']]);
    term().type('x');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_serial_input')).toEqual([]);
  });

  it('waits for the start-up folder already asked for instead of starting without it', async () => {
    let answer: (v: string) => void = () => {};
    let dir: string | null = null;
    (globalThis as any).getStartupDir = () => dir;
    (globalThis as any).startupDirReady = new Promise<string>((r) => (answer = r)).then((v) => (dir = v));
    await mountView(local);
    expect(backend.callsOf('start_pty')).toEqual([]);
    answer('/srv/project');
    await settle();
    expect(backend.callsOf('start_pty')).toEqual([{ id: 'tab-3', cols: 80, rows: 24, cwd: '/srv/project' }]);
  });

  it('a local tab with its own folder starts there', async () => {
    await mountView({ protocol: 'local', cwd: '/tmp' });
    expect(backend.callsOf('start_pty')[0].cwd).toBe('/tmp');
  });
});

describe('restart on a changed session', () => {
  it('closes the old session and starts the new one only when the key changes', async () => {
    const w = await mountView(telnet);
    await w.setProps({ session: { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port: 2323 } } });
    await settle();
    expect(backend.callsOf('start_telnet_session')).toHaveLength(1);

    await w.setProps({ session: { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port: 2424 } } });
    await settle();
    expect(backend.callsOf('close_telnet_session')).toEqual([{ id: 'tab-3' }]);
    expect(backend.callsOf('start_telnet_session').map((a) => a.port)).toEqual([2323, 2424]);
    // The old run's listeners are gone: each event has exactly one handler.
    for (const e of SESSION_EVENTS) expect(backend.listenerCount(e)).toBe(1);
  });

  it('unmounting sends pending input, closes the session and removes its listeners', async () => {
    vi.useFakeTimers();
    const w = await mountView(local);
    term().type('ls');
    w.unmount();
    wrapper = null;
    expect(backend.callsOf('write_pty_input')).toEqual([{ id: 'tab-3', data: 'ls' }]);
    expect(backend.callsOf('close_pty')).toEqual([{ id: 'tab-3' }]);
    for (const e of SESSION_EVENTS) expect(backend.listenerCount(e)).toBe(0);
    expect(term().disposed).toBe(true);
  });
});

describe('input', () => {
  it('batches keys typed within 10 ms into one command and starts a new batch after', async () => {
    vi.useFakeTimers();
    await mountView(local);
    term().type('a');
    await vi.advanceTimersByTimeAsync(3);
    term().type('b');
    term().type('c');
    await vi.advanceTimersByTimeAsync(7);
    term().type('d');
    await vi.advanceTimersByTimeAsync(12);
    expect(backend.callsOf('write_pty_input').map((a) => a.data)).toEqual(['abc', 'd']);
  });

  it.each([
    { os: 'linux', sent: [] },
    { os: 'macos', sent: [] },
    { os: 'windows', sent: ['\x08'] },
  ])('a lone backspace of a local shell on $os', async ({ os, sent }) => {
    vi.useFakeTimers();
    backend.os = os;
    await mountView(local);
    term().type('\x08');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input').map((a) => a.data)).toEqual(sent);
  });

  it('sendData adds a line end and goes through the batch after typed keys', async () => {
    vi.useFakeTimers();
    const w = await mountView(telnet);
    term().type('x');
    w.vm.sendData('show version');
    w.vm.sendData('exit\n');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_telnet_input')).toEqual([{ id: 'tab-3', data: 'xshow version\nexit\n' }]);
  });

  it('middle-click pastes the clipboard through the batch, after keys typed before it', async () => {
    vi.useFakeTimers();
    const readText = vi.fn().mockResolvedValue('pasted');
    Object.defineProperty(navigator, 'clipboard', { value: { readText, writeText: vi.fn() }, configurable: true });
    const w = await mountView(local);
    term().type('a');
    const down = new MouseEvent('mousedown', { button: 1, bubbles: true, cancelable: true });
    term().element!.dispatchEvent(down);
    expect(down.defaultPrevented).toBe(true);
    w.element.querySelector('.terminal-host')!.dispatchEvent(
      new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true }),
    );
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input').map((a) => a.data)).toEqual(['apasted']);
  });

  it('with middle-click paste off, the middle button is left alone', async () => {
    const readText = vi.fn().mockResolvedValue('pasted');
    Object.defineProperty(navigator, 'clipboard', { value: { readText }, configurable: true });
    await mountView(local, { settings: { ...(await import('../lib/settings')).DEFAULT_SETTINGS, middleClickPaste: false } });
    const down = new MouseEvent('mousedown', { button: 1, bubbles: true, cancelable: true });
    term().element!.dispatchEvent(down);
    term().element!.dispatchEvent(new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true }));
    await settle();
    expect(down.defaultPrevented).toBe(false);
    expect(readText).not.toHaveBeenCalled();
  });

  it('Ctrl+V pastes through the widget; Ctrl+C with a selection is kept from the session', async () => {
    vi.useFakeTimers();
    Object.defineProperty(navigator, 'clipboard', {
      value: { readText: vi.fn().mockResolvedValue('from clipboard'), writeText: vi.fn().mockResolvedValue(undefined) },
      configurable: true,
    });
    await mountView(local);
    const ctrlV = new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, cancelable: true });
    expect(term().keyHandler!(ctrlV)).toBe(false);
    expect(ctrlV.defaultPrevented).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input').map((a) => a.data)).toEqual(['from clipboard']);

    const ctrlC = new KeyboardEvent('keydown', { key: 'c', ctrlKey: true });
    expect(term().keyHandler!(ctrlC)).toBe(true);
    term().select('selected text');
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('selected text');
    expect(term().keyHandler!(ctrlC)).toBe(false);
    expect(term().keyHandler!(new KeyboardEvent('keydown', { key: 'C', ctrlKey: true, shiftKey: true }))).toBe(true);
  });
});

describe('desktop clipboard and right button', () => {
  // Inside the program's window the transport reads the desktop's clipboard; the browser's own read
  // would only give back what the page copied itself.
  it.each([
    {
      name: 'Ctrl+V',
      gesture: () => term().keyHandler!(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, cancelable: true })),
    },
    {
      name: 'a middle click',
      gesture: () =>
        wrapper!.element
          .querySelector('.terminal-host')!
          .dispatchEvent(new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true })),
    },
  ])('$name pastes what the back end reads from the desktop clipboard', async ({ gesture }) => {
    vi.useFakeTimers();
    const pageOwn = vi.fn().mockResolvedValue('copied in the page');
    Object.defineProperty(navigator, 'clipboard', { value: { readText: pageOwn, writeText: vi.fn() }, configurable: true });
    (backend as any).readClipboardText = vi.fn().mockResolvedValue('copied elsewhere');
    await mountView(local);
    gesture();
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input').map((a) => a.data)).toEqual(['copied elsewhere']);
    expect(pageOwn).not.toHaveBeenCalled();
  });

  it('an empty or unreadable desktop clipboard pastes nothing', async () => {
    vi.useFakeTimers();
    (backend as any).readClipboardText = vi.fn().mockResolvedValueOnce('').mockRejectedValueOnce('no display');
    await mountView(local);
    const ctrlV = () => term().keyHandler!(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, cancelable: true }));
    ctrlV();
    ctrlV();
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input')).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('clipboard read failed', 'no display');
  });

  it('the right button over the terminal opens no menu of the web view', async () => {
    await mountView(local);
    const menu = new MouseEvent('contextmenu', { button: 2, bubbles: true, cancelable: true });
    term().element!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});

describe('output, size and end', () => {
  it('writes only its own output and appends each chunk, cleaned, to the log file', async () => {
    await mountView(telnet, { logPath: '  /tmp/logs/router_{timestamp}  ' });
    backend.emit('pty-output', { id: 'tab-9', data: 'not mine' });
    backend.emit('pty-output', { id: 'tab-3', data: '\x1b[1mhello\x1b[0m\r\n' });
    backend.emit('pty-output', { id: 'tab-3', data: '\x1b[K' });
    expect(term().written).not.toContain('not mine');
    expect(term().written).toContain('\x1b[1mhello\x1b[0m\r\n');
    const appends = backend.callsOf('append_to_log');
    expect(appends.map((a) => a.content)).toEqual(['hello\n', '']);
    expect(appends[0].path).toMatch(/^\/tmp\/logs\/router_\d{8}_\d{6}\.log$/);
  });

  it('saveLog sends the cleaned session text', async () => {
    backend.on('save_terminal_log', () => '/root/Veltrona/logs/x.log');
    const w = await mountView(local);
    backend.emit('pty-output', { id: 'tab-3', data: '\x1b[31mred\x1b[0m\r\n' });
    await expect(w.vm.saveLog('Local Shell')).resolves.toBe('/root/Veltrona/logs/x.log');
    expect(backend.callsOf('save_terminal_log')).toEqual([{ content: 'red\n', tabName: 'Local Shell' }]);
  });

  it.each([
    { name: 'local', session: local, cmd: 'resize_pty' },
    { name: 'ssh', session: ssh(), cmd: 'resize_ssh_pty' },
    { name: 'telnet', session: telnet, cmd: null },
  ])('$name: a widget size change is sent with $cmd', async ({ session, cmd }) => {
    await mountView(session);
    term().resizeTo(120, 40);
    const sent = backend.calls.filter((c) => c.cmd.startsWith('resize'));
    expect(sent).toEqual(cmd ? [{ cmd, args: { id: 'tab-3', cols: 120, rows: 40 } }] : []);
  });

  it('a local session that ended keeps taking input', async () => {
    vi.useFakeTimers();
    await mountView(local);
    backend.emit('pty-exit', { id: 'tab-3', message: 'PTY closed' });
    expect(term().written).toContain('\r\n[Session exited] PTY closed\r\n');
    term().type('x');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_pty_input')).toHaveLength(1);
  });

  it('serial: "connected" on serial-connected, "closed" on exit', async () => {
    const w = await mountView(serial);
    backend.emit('serial-connected', { id: 'tab-3' });
    backend.emit('pty-exit', { id: 'tab-3', message: 'Serial port closed' });
    expect(w.emitted('serialConnectionStateChange')).toEqual([['connecting'], ['connected'], ['closed']]);
    expect(term().written).toContain('\r\n[Connected]\r\n');
  });

  it('ssh writes [Connected] only on ssh-connected', async () => {
    await mountView(ssh());
    expect(term().written).not.toContain('[Connected]');
    backend.emit('ssh-connected', { id: 'tab-3', data: '' });
    expect(term().written).toContain('\r\n[Connected]\r\n');
  });

  it('every ssh-connected sends the widget size, which may have changed while no shell could take it', async () => {
    const sizes = () => backend.callsOf('resize_ssh_pty').map((a) => `${a.id} ${a.cols}x${a.rows}`);
    backend.on('resize_ssh_pty', () => {
      throw 'Connection not found';
    });
    await mountView(ssh({ autoReconnect: true, reconnectType: 'tmux' }));
    term().resizeTo(96, 29); // while connecting
    backend.emit('ssh-connected', { id: 'tab-9', data: '' });
    await settle();
    expect(sizes()).toEqual(['tab-3 96x29']);

    backend.emit('ssh-connected', { id: 'tab-3', data: '' });
    expect(sizes()).toEqual(['tab-3 96x29', 'tab-3 96x29']);
    term().resizeTo(77, 23); // while cut
    backend.emit('ssh-connected', { id: 'tab-3', data: '' });
    await settle();
    expect(sizes()).toEqual(['tab-3 96x29', 'tab-3 96x29', 'tab-3 77x23', 'tab-3 77x23']);
  });
});

describe('manual reconnect', () => {
  it('drops other keys and reconnects on R; after that keys reach the session again', async () => {
    vi.useFakeTimers();
    const w = await mountView(ssh());
    backend.emit('pty-exit', { id: 'tab-3', message: 'Connection closed' });
    await nextTick();
    expect(term().written).toContain('\r\n[Press r or R to reconnect]\r\n');
    expect(w.find('.reconnect-status-bar').text()).toContain('连接已断开。按');
    expect(w.find('.reconnect-status-bar').text()).toContain('重新连接。');
    expect(w.find('.reconnect-btn').text()).toBe('立即重连');
    term().type('x');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_ssh_pty_input')).toEqual([]);
    term().type('R');
    await vi.advanceTimersByTimeAsync(1);
    expect(term().written).toContain('\r\n[Reconnecting...]\r\n');
    expect(backend.callsOf('start_ssh_pty')).toHaveLength(2);
    expect(w.find('.reconnect-status-bar').exists()).toBe(false);
    term().type('ls');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_ssh_pty_input')).toEqual([{ id: 'tab-3', data: 'ls' }]);
  });

  it('a reconnect refused for the password opens the password dialog', async () => {
    const w = await mountView(ssh());
    backend.emit('pty-exit', { id: 'tab-3', message: 'Connection reset' });
    backend.on('start_ssh_pty', () => {
      throw 'Authentication failed';
    });
    await nextTick();
    await w.find('.reconnect-btn').trigger('click');
    await settle();
    expect(term().written).toContain('\r\n[Reconnect failed] Authentication failed\r\n');
    expect(w.find('[data-dialog="password-retry"]').exists()).toBe(true);
  });

  it('other reconnect failures wait for the next R', async () => {
    const w = await mountView(ssh());
    backend.emit('pty-exit', { id: 'tab-3', message: 'Connection reset' });
    backend.on('start_ssh_pty', () => {
      throw 'Connection refused';
    });
    term().type('r');
    await settle();
    expect(term().written.match(/\[Press r or R to reconnect\]/g)).toHaveLength(2);
    expect(w.find('.reconnect-status-bar').exists()).toBe(true);
  });

  it('an automatic-mode session that ends waits for nothing', async () => {
    const w = await mountView(ssh({ reconnectType: 'tmux', autoReconnect: true }));
    backend.emit('pty-exit', { id: 'tab-3', message: 'Connection closed' });
    await nextTick();
    expect(w.find('.reconnect-status-bar').exists()).toBe(false);
    expect(term().written).not.toContain('[Press r');
  });
});

describe('password retry', () => {
  it('a first start refused for the password shows only the status line', async () => {
    backend.on('start_ssh_pty', () => {
      throw 'Authentication failed';
    });
    const w = await mountView(ssh());
    expect(term().written).toContain('[Failed to start session] Authentication failed');
    expect(w.find('[data-dialog="password-retry"]').exists()).toBe(false);
    expect(w.find('.reconnect-status-bar').exists()).toBe(false);
  });

  it('Retry starts a new attempt, also with the same password', async () => {
    const w = await mountView(ssh());
    backend.emit('pty-exit', { id: 'tab-3', message: 'Permission denied (password)' });
    await nextTick();
    const dialog = w.find('[data-dialog="password-retry"]');
    expect(dialog.text()).toContain('Authentication Failed');
    expect(dialog.find('strong').text()).toBe('root@db1');
    await dialog.find('input[type="password"]').setValue('pw');
    await dialog.trigger('submit');
    await settle();
    expect(w.find('[data-dialog="password-retry"]').exists()).toBe(false);
    const starts = backend.callsOf('start_ssh_pty');
    expect(starts.map((a) => a.password)).toEqual(['pw', 'pw']);

    backend.emit('pty-exit', { id: 'tab-3', message: 'Authentication failed' });
    await nextTick();
    await w.find('[data-dialog="password-retry"] input').setValue('new secret');
    await w.find('[data-dialog="password-retry"]').trigger('submit');
    await settle();
    expect(backend.callsOf('start_ssh_pty').map((a) => a.password)).toEqual(['pw', 'pw', 'new secret']);
    // The session that failed was already gone; nothing was closed.
    expect(backend.callsOf('close_ssh_pty')).toEqual([]);
  });

  it('Cancel leaves the tab without a session', async () => {
    vi.useFakeTimers();
    const w = await mountView(ssh());
    backend.emit('pty-exit', { id: 'tab-3', message: 'incorrect password' });
    await nextTick();
    await w.find('[data-dialog="password-retry"] button[type="button"]').trigger('click');
    expect(w.find('[data-dialog="password-retry"]').exists()).toBe(false);
    term().type('x');
    await vi.advanceTimersByTimeAsync(20);
    expect(backend.callsOf('write_ssh_pty_input')).toEqual([]);
    expect(w.find('.reconnect-status-bar').exists()).toBe(false);
  });
});

describe('keyboard-interactive dialog', () => {
  it('shows one field per prompt and answers in prompt order', async () => {
    const w = await mountView(ssh());
    backend.emit('ssh-mfa-prompt', {
      id: 'tab-3',
      name: '',
      instruction: 'Second factor',
      prompts: [
        { text: 'Password: ', echo: false },
        { text: '验证码：', echo: true },
      ],
    });
    await nextTick();
    const dialog = w.find('[data-dialog="mfa"]');
    expect(dialog.find('.dialog-title').text()).toBe('MFA Required');
    expect(dialog.find('.dialog-text').text()).toBe('Second factor');
    const inputs = dialog.findAll('input');
    expect(inputs.map((i) => [i.attributes('type'), i.attributes('placeholder')])).toEqual([
      ['password', 'Password'],
      ['text', '验证码'],
    ]);
    await inputs[0].setValue('secret');
    await inputs[1].setValue('123456');
    await dialog.trigger('submit');
    expect(backend.callsOf('answer_ssh_mfa')).toEqual([{ id: 'tab-3', responses: ['secret', '123456'] }]);
    expect(w.find('[data-dialog="mfa"]').exists()).toBe(false);
  });

  it.each([
    { name: 'Verify with no prompts sends an empty list', prompts: [], button: 'submit', responses: [] },
    {
      name: 'Cancel sends one empty answer per prompt',
      prompts: [{ text: 'Code:', echo: true }, { text: 'PIN:', echo: false }],
      button: 'cancel',
      responses: ['', ''],
    },
  ])('$name', async ({ prompts, button, responses }) => {
    const w = await mountView(ssh());
    backend.emit('ssh-mfa-prompt', { id: 'tab-3', name: 'Duo', instruction: '', prompts });
    await nextTick();
    const dialog = w.find('[data-dialog="mfa"]');
    expect(dialog.find('.dialog-title').text()).toBe('Duo');
    expect(dialog.findAll('input')).toHaveLength(prompts.length);
    if (button === 'submit') await dialog.trigger('submit');
    else await dialog.find('button[type="button"]').trigger('click');
    expect(backend.callsOf('answer_ssh_mfa')).toEqual([{ id: 'tab-3', responses }]);
  });

  it('ignores prompts of other tabs', async () => {
    const w = await mountView(ssh());
    backend.emit('ssh-mfa-prompt', { id: 'tab-1', name: '', instruction: '', prompts: [] });
    await nextTick();
    expect(w.find('[data-dialog="mfa"]').exists()).toBe(false);
  });
});

describe('remote-session dialog', () => {
  it('attaches the chosen session, or answers null for a new one', async () => {
    const w = await mountView(ssh({ reconnectType: 'tmux', autoReconnect: true }));
    backend.emit('ssh-reconnect-session-prompt', { id: 'tab-3', tool: 'tmux', sessions: ['zq-a', 'zq-b'] });
    await nextTick();
    let dialog = w.find('[data-dialog="remote-session"]');
    expect(dialog.find('.dialog-title').text()).toBe('Attach Existing tmux');
    expect(dialog.findAll('option').map((o) => o.text())).toEqual(['zq-a', 'zq-b']);
    await dialog.find('select').setValue('zq-b');
    await dialog.trigger('submit');
    expect(w.find('[data-dialog="remote-session"]').exists()).toBe(false);

    backend.emit('ssh-reconnect-session-prompt', { id: 'tab-3', tool: 'screen', sessions: ['zq-c'] });
    await nextTick();
    dialog = w.find('[data-dialog="remote-session"]');
    await dialog.findAll('button').find((b) => b.text() === 'Create New')!.trigger('click');
    expect(backend.callsOf('answer_ssh_reconnect_choice')).toEqual([
      { id: 'tab-3', sessionName: 'zq-b' },
      { id: 'tab-3', sessionName: null },
    ]);
  });

  it('an empty list disables Attach', async () => {
    const w = await mountView(ssh());
    backend.emit('ssh-reconnect-session-prompt', { id: 'tab-3', tool: 'tmux', sessions: [] });
    await nextTick();
    const attach = w.findAll('[data-dialog="remote-session"] button').find((b) => b.text() === 'Attach')!;
    expect(attach.attributes('disabled')).toBeDefined();
  });
});

describe('host-key dialog', () => {
  it.each([
    { button: 'Trust', accept: true },
    { button: 'Reject', accept: false },
  ])('$button answers accept=$accept', async ({ button, accept }) => {
    const w = await mountView(ssh());
    backend.emit('ssh-hostkey-prompt', { id: 'tab-3', host: 'db1', port: 22, keyType: 'ssh-ed25519', fingerprint: 'SHA256:abc' });
    await nextTick();
    const dialog = w.find('[data-dialog="host-key"]');
    expect(dialog.text()).toContain('db1:22');
    expect(dialog.text()).toContain('SHA256:abc');
    const focusedBefore = term().focused;
    await dialog.findAll('button').find((b) => b.text() === button)!.trigger('click');
    expect(backend.callsOf('answer_ssh_hostkey')).toEqual([{ id: 'tab-3', accept }]);
    expect(w.find('[data-dialog="host-key"]').exists()).toBe(false);
    // The keyboard goes back to the terminal.
    await nextTick();
    expect(term().focused).toBe(focusedBefore + 1);
  });
});

describe('settings', () => {
  it('follows font and theme changes', async () => {
    const { DEFAULT_SETTINGS } = await import('../lib/settings');
    const w = await mountView(local, { settings: { ...DEFAULT_SETTINGS } });
    expect(term().options).toMatchObject({ fontSize: 15, cursorBlink: true, cursorStyle: 'block', convertEol: false });
    await w.setProps({ settings: { ...DEFAULT_SETTINGS, fontSize: 18, theme: { background: '#111111', foreground: '#eeeeee', cursor: '#00ff00' } } });
    expect(term().options.fontSize).toBe(18);
    expect(term().options.theme).toEqual({ background: '#111111', foreground: '#eeeeee', cursor: '#00ff00' });
  });

  // A new font or theme object makes the widget measure and draw everything again; the settings
  // loaded at the page's start usually match the look the first view began with.
  it('leaves the widget alone when loaded settings match its look', async () => {
    const { DEFAULT_SETTINGS } = await import('../lib/settings');
    const w = await mountView(local);
    const { theme, fontFamily } = term().options;
    await w.setProps({ settings: JSON.parse(JSON.stringify(DEFAULT_SETTINGS)) });
    expect(term().options.theme).toBe(theme);
    expect(term().options.fontFamily).toBe(fontFamily);
    await w.setProps({ settings: { ...DEFAULT_SETTINGS, theme: { ...DEFAULT_SETTINGS.theme, cursor: '#00ff00' } } });
    expect(term().options.theme).toEqual({ ...DEFAULT_SETTINGS.theme, cursor: '#00ff00' });
  });
});

describe('GPU renderer', () => {
  // Its code is a chunk of its own, loaded the first time a widget takes it; here once up front.
  beforeAll(() => loadGpuRenderer());
  const rendererOf = (w: VueWrapper<any>) => w.find('.terminal-view').attributes('data-renderer');
  const nextTask = () => new Promise((r) => setTimeout(r, 0));
  // A renderer given up must have its context lost and its blink timer stopped: the timer alone
  // keeps the whole widget, scroll-back and all, from ever being collected. Its drawing buffers go
  // at once, not whenever the canvas is collected.
  const released = (a: FakeWebglAddon) =>
    a.disposed && a.contextLost && !a.blinkTimerRunning && !a.canvas?.isConnected && a.canvas!.width * a.canvas!.height <= 1;

  // The first frame with the session's output (the prompt) is drawn by the DOM renderer; a context
  // comes a task after it.
  const firstFrame = async () => {
    backend.emit('pty-output', { id: 'tab-3', data: 'prompt $ ' });
    await nextTask();
    term().draw();
    await afterNextFrame();
  };
  const afterNextFrame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

  it('is made only after the view has drawn its session\'s first output', async () => {
    await mountView(local);
    expect(backend.calls.map((c) => c.cmd)).toContain('start_pty');
    // The page's own lines drawn, the session's output not yet: no context.
    expect(term().written).not.toBe('');
    term().draw();
    await afterNextFrame();
    expect(webglAddons).toHaveLength(0);
    backend.emit('pty-output', { id: 'tab-3', data: 'prompt $ ' });
    await nextTask();
    expect(webglAddons).toHaveLength(0);
    await firstFrame();
    expect(webglAddons).toHaveLength(1);
    expect(rendererOf(wrapper!)).toBe('webgl');
    // Later frames make no second one.
    await firstFrame();
    expect(webglAddons).toHaveLength(1);
  });

  it('is made after a while when the session says nothing', async () => {
    vi.useFakeTimers();
    await mountView(local);
    vi.advanceTimersByTime(FIRST_GPU_CONTEXT_WAIT_MS - 1);
    expect(webglAddons).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(webglAddons).toHaveLength(1);
  });

  it('only the shown view holds one; a view hidden gives it up and takes a new one when shown', async () => {
    const w = await mountView(local);
    await firstFrame();
    expect(webglAddons).toHaveLength(1);
    expect(rendererOf(w)).toBe('webgl');

    await w.setProps({ isActive: false });
    await nextTask();
    expect(released(webglAddons[0])).toBe(true);
    expect(rendererOf(w)).toBe('dom');

    await w.setProps({ isActive: true });
    expect(webglAddons).toHaveLength(2);
    expect(webglAddons[1].disposed).toBe(false);
    expect(rendererOf(w)).toBe('webgl');
  });

  it('a view shown again at once keeps its renderer, and one opened in the background has none', async () => {
    const w = await mountView(local);
    await firstFrame();
    await w.setProps({ isActive: false });
    await w.setProps({ isActive: true });
    await nextTask();
    expect(webglAddons).toHaveLength(1);
    expect(webglAddons[0].disposed).toBe(false);

    wrapper?.unmount();
    webglAddons.length = 0;
    const hidden = await mountView(local, { isActive: false });
    await nextTask();
    expect(webglAddons).toHaveLength(0);
    expect(rendererOf(hidden)).toBe('dom');

    // Hidden before its first context was made: it makes none.
    hidden.unmount();
    const early = await mountView(local);
    await early.setProps({ isActive: false });
    await firstFrame();
    expect(webglAddons).toHaveLength(0);
  });

  it('closing the view releases its renderer and drops the scroll-back before the widget goes', async () => {
    const w = await mountView(local);
    await firstFrame();
    const t = term();
    w.unmount();
    wrapper = null;
    expect(released(webglAddons[0])).toBe(true);
    expect(t.disposed).toBe(true);
    expect(t.resetBeforeDispose).toBe(true);
  });

  it('after a lost context the DOM renderer stays, shown or not', async () => {
    const w = await mountView(local);
    await firstFrame();
    webglAddons[0].loseContext();
    await nextTick();
    expect(webglAddons[0].disposed).toBe(true);
    expect(rendererOf(w)).toBe('dom');
    await w.setProps({ isActive: false });
    await w.setProps({ isActive: true });
    await nextTask();
    expect(webglAddons).toHaveLength(1);
    expect(rendererOf(w)).toBe('dom');
  });

  // The addon reports a loss only after waiting seconds for the context to come back; the view
  // would stay blank all that time.
  it('a context lost while shown is given up the moment the canvas reports it, and every row drawn anew', async () => {
    const w = await mountView(local);
    await firstFrame();
    const t = term();
    t.refreshes.length = 0;
    webglAddons[0].canvas!.dispatchEvent(new Event('webglcontextlost'));
    expect(webglAddons[0].disposed).toBe(true);
    expect(t.refreshes).toContainEqual([0, t.rows - 1]);
    await nextTick();
    expect(rendererOf(w)).toBe('dom');
  });

  it('a view shown again draws every row anew, also after its size changed while hidden', async () => {
    const w = await mountView(local);
    await w.setProps({ isActive: false });
    await nextTask();
    const t = term();
    t.rows = 30;
    t.refreshes.length = 0;
    await w.setProps({ isActive: true });
    await nextTask();
    expect(t.refreshes.at(-1)).toEqual([0, 29]);
  });
});
