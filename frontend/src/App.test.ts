import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { setTransport } from './platform';
import { FakeBackend, settle } from './test/fakeBackend';
import { FakeFitAddon, FakeTerminal, FakeUnicode11Addon, FakeWebglAddon, terminals } from './test/fakeXterm';
import { DEFAULT_SETTINGS } from './lib/settings';
import App from './App.vue';

vi.mock('@xterm/xterm', () => ({ Terminal: FakeTerminal }));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: FakeFitAddon }));
vi.mock('@xterm/addon-webgl', () => ({ WebglAddon: FakeWebglAddon }));
vi.mock('@xterm/addon-unicode11', () => ({ Unicode11Addon: FakeUnicode11Addon }));

const MENU_EVENTS = [
  'menu-open-settings',
  'menu-new-local',
  'menu-new-ssh',
  'menu-new-telnet',
  'menu-new-serial',
  'menu-close-tab',
  'menu-toggle-bookmarks',
  'menu-toggle-remote-files',
  'menu-increase-font-size',
  'menu-decrease-font-size',
  'menu-reset-font-size',
];

let backend: FakeBackend;
let wrapper: VueWrapper<any> | null = null;

async function mountApp(configure: (b: FakeBackend) => void = () => {}) {
  configure(backend);
  wrapper = mount(App, { attachTo: document.body });
  await settle(40);
  return wrapper;
}

function key(init: KeyboardEventInit) {
  const e = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init });
  document.body.dispatchEvent(e);
  return e;
}

function menuItem(w: VueWrapper<any>, label: string) {
  const item = w.findAll('.menu-item').find((i) => i.find('.label').text() === label);
  if (!item) throw new Error(`no menu item ${label}`);
  return item;
}

function tabIds(w: VueWrapper<any>) {
  return w.findAllComponents({ name: 'TerminalComponent' }).map((c) => c.props('sessionId'));
}

beforeEach(() => {
  backend = new FakeBackend();
  backend.on('get_settings', () => ({ ...DEFAULT_SETTINGS, fontSize: 15 }));
  setTransport(backend);
  terminals.length = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
});

describe('start-up', () => {
  it('mounts its steps in order and opens the first local tab at once', async () => {
    const w = await mountApp();
    const steps = backend.log.filter(
      (l) =>
        l.startsWith('window:on') ||
        l === 'window:isFullscreen' ||
        l === 'invoke:get_settings' ||
        (l.startsWith('listen:') && (l === 'listen:show-about' || l.startsWith('listen:menu-'))),
    );
    expect(steps).toEqual([
      'window:onFocusChanged',
      'window:onResized',
      'window:isFullscreen',
      'invoke:get_settings',
      'listen:show-about',
      ...MENU_EVENTS.map((e) => `listen:${e}`),
    ]);
    expect(tabIds(w)).toEqual(['tab-0']);
    expect(w.find('.tab').text()).toContain('Local Shell');
    expect(backend.callsOf('start_pty')).toHaveLength(1);
  });

  it('failing steps are skipped: no OS information keeps the Windows layout, a failed settings load keeps the defaults', async () => {
    const w = await mountApp((b) => {
      b.osFails = true;
      b.on('get_settings', () => {
        throw 'settings.json: expected value at line 1 column 1';
      });
    });
    expect(w.find('.app-container').classes()).toContain('windows');
    expect(w.find('.menu-bar').exists()).toBe(true);
    key({ key: '=', ctrlKey: true });
    expect(backend.callsOf('save_settings')[0].settings).toMatchObject({ fontSize: 16, logFileNameTemplate: '{session}_{timestamp}' });
  });

  it('unmounting removes every subscription and the key handler', async () => {
    const w = await mountApp();
    w.unmount();
    wrapper = null;
    for (const e of ['show-about', ...MENU_EVENTS]) expect(backend.listenerCount(e)).toBe(0);
    expect(backend.focusHandlers.size).toBe(0);
    key({ key: '=', ctrlKey: true });
    expect(backend.callsOf('save_settings')).toEqual([]);
  });
});

describe('title bar', () => {
  it.each([
    { os: 'linux', menus: true, mac: false },
    { os: 'windows', menus: true, mac: false },
    { os: 'macos', menus: false, mac: true },
  ])('on $os: menu bar $menus, round buttons $mac', async ({ os, menus, mac }) => {
    const w = await mountApp((b) => (b.os = os));
    expect(w.find('.menu-bar').exists()).toBe(menus);
    expect(w.find('.caption-buttons').exists()).toBe(menus);
    expect(w.find('.traffic-lights').exists()).toBe(mac);
    if (mac) {
      expect(w.findAll('.traffic-lights button').map((b) => b.attributes('aria-label'))).toEqual([
        'Close',
        'Minimize',
        'Maximize',
      ]);
    } else {
      expect(w.findAll('.caption-buttons button').map((b) => b.attributes('aria-label'))).toEqual([
        'Minimize',
        'Maximize',
        'Close',
      ]);
    }
  });

  it('a press on an empty part of the bar drags the window; presses on menus, logo or buttons do not', async () => {
    const w = await mountApp();
    for (const sel of ['[data-menu="file"]', '.logo', '.caption-buttons button']) {
      await w.find(sel).trigger('mousedown', { button: 0 });
    }
    window.dispatchEvent(new MouseEvent('mousemove', { buttons: 1 }));
    expect(backend.windowCalls.filter((c) => c === 'startDragging')).toEqual([]);
    await w.find('.title-bar').trigger('mousedown', { button: 2 });
    window.dispatchEvent(new MouseEvent('mousemove', { buttons: 2 }));
    // The move starts when the pointer moves with the button held, once.
    await w.find('.title-bar').trigger('mousedown', { button: 0 });
    expect(backend.windowCalls.filter((c) => c === 'startDragging')).toEqual([]);
    window.dispatchEvent(new MouseEvent('mousemove', { buttons: 1 }));
    window.dispatchEvent(new MouseEvent('mousemove', { buttons: 1 }));
    expect(backend.windowCalls.filter((c) => c === 'startDragging')).toHaveLength(1);
    // A press released without moving is a click: no move.
    await w.find('.title-bar').trigger('mousedown', { button: 0 });
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    window.dispatchEvent(new MouseEvent('mousemove', { buttons: 0 }));
    expect(backend.windowCalls.filter((c) => c === 'startDragging')).toHaveLength(1);
  });

  it('a double-click on the bar maximises and restores; the edges resize the window unless it is maximised', async () => {
    const w = await mountApp();
    await w.find('.title-bar').trigger('dblclick');
    await settle();
    expect(backend.maximized).toBe(true);
    expect(backend.windowCalls.filter((c) => c === 'startDragging')).toEqual([]);
    for (const h of backend.resizeHandlers) h({ width: 1920, height: 1080 });
    await settle();
    expect(w.find('.window-edges').exists()).toBe(false);
    await w.find('.title-bar').trigger('dblclick');
    await settle();
    expect(backend.maximized).toBe(false);
    // Not on the menus or buttons.
    await w.find('[data-menu="file"]').trigger('dblclick');
    await settle();
    expect(backend.maximized).toBe(false);
    for (const h of backend.resizeHandlers) h({ width: 1000, height: 800 });
    await settle();
    for (const edge of ['North', 'SouthEast', 'West']) {
      await w.find(`[data-edge="${edge}"]`).trigger('mousedown', { button: 0 });
    }
    await w.find('[data-edge="East"]').trigger('mousedown', { button: 2 });
    expect(backend.windowCalls.filter((c) => c.startsWith('startResizeDragging') || c === 'startDragging')).toEqual([
      'startResizeDragging:North',
      'startResizeDragging:SouthEast',
      'startResizeDragging:West',
    ]);
  });

  it('Maximize asks first and then maximises or restores', async () => {
    const w = await mountApp();
    const max = w.findAll('.caption-buttons button')[1];
    await max.trigger('click');
    await settle();
    await max.trigger('click');
    await settle();
    expect(backend.windowCalls.filter((c) => c !== 'isFullscreen')).toEqual([
      'isMaximized',
      'maximize',
      'isMaximized',
      'unmaximize',
    ]);
  });

  it('Close and File › Exit close the window', async () => {
    const w = await mountApp();
    await w.findAll('.caption-buttons button')[2].trigger('click');
    await w.find('[data-menu="file"]').trigger('click');
    await menuItem(w, 'Exit').trigger('click');
    expect(backend.windowCalls.filter((c) => c === 'close')).toHaveLength(2);
  });
});

describe('menus', () => {
  it('a click opens and closes a menu; hovering another top-level button switches while one is open', async () => {
    const w = await mountApp();
    await w.find('[data-menu="view"]').trigger('mouseenter');
    expect(w.find('.dropdown').exists()).toBe(false);
    await w.find('[data-menu="file"]').trigger('click');
    expect(w.find('[data-dropdown="file"]').exists()).toBe(true);
    await w.find('[data-menu="help"]').trigger('mouseenter');
    expect(w.find('[data-dropdown="file"]').exists()).toBe(false);
    expect(w.find('[data-dropdown="help"]').exists()).toBe(true);
    await w.find('[data-menu="help"]').trigger('click');
    expect(w.find('.dropdown').exists()).toBe(false);
  });

  it.each([
    { name: 'Escape', close: () => key({ key: 'Escape' }) },
    { name: 'a press outside', close: () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })) },
  ])('$name closes the open menu without running an item', async ({ close }) => {
    const w = await mountApp();
    // Stands for the focused terminal: an Escape that closes a menu must not reach it as well.
    const behind = vi.fn();
    document.body.addEventListener('keydown', behind);
    await w.find('[data-menu="file"]').trigger('click');
    close();
    await nextTick();
    document.body.removeEventListener('keydown', behind);
    expect(w.find('.dropdown').exists()).toBe(false);
    expect(tabIds(w)).toEqual(['tab-0']);
    expect(behind).not.toHaveBeenCalled();
  });

  it('File › New Session › Local Shell opens a tab; the submenu opens on hover', async () => {
    const w = await mountApp();
    await w.find('[data-menu="file"]').trigger('click');
    await menuItem(w, 'New Session').trigger('mouseenter');
    expect(w.findAll('.submenu .label').map((l) => l.text())).toEqual(['Local Shell', 'SSH', 'Telnet', 'Serial']);
    await menuItem(w, 'Local Shell').trigger('click');
    expect(w.find('.dropdown').exists()).toBe(false);
    expect(tabIds(w)).toEqual(['tab-0', 'tab-1']);
  });

  it('shows every item with its hint', async () => {
    const w = await mountApp();
    await w.find('[data-menu="file"]').trigger('click');
    const rows = () =>
      w.findAll('.dropdown > .menu-item').map((i) => [i.find('.label').text(), i.find('.hint').exists() ? i.find('.hint').text() : '']);
    expect(rows()).toEqual([
      ['New Session', ''],
      ['Close Tab', 'Ctrl+W'],
      ['Preferences', ''],
      ['Exit', 'Alt+F4'],
    ]);
    await w.find('[data-menu="view"]').trigger('click');
    expect(rows()).toEqual([
      ['Show Bookmarks', ''],
      ['Show Remote Files', ''],
      ['Increase Terminal Font Size', 'Ctrl++'],
      ['Decrease Terminal Font Size', 'Ctrl+-'],
      ['Reset Terminal Font Size', 'Ctrl+0'],
      ['Full Screen', 'F11'],
    ]);
    expect(menuItem(w, 'Show Remote Files').classes()).toContain('disabled');
    await w.find('[data-menu="help"]').trigger('click');
    expect(rows()).toEqual([['About Veltrona', '']]);
  });

  it('with no tab open, Close Tab is disabled, menu-close-tab does nothing and the area shows its text', async () => {
    const w = await mountApp();
    backend.emit('menu-close-tab', null);
    await nextTick();
    expect(tabIds(w)).toEqual([]);
    expect(w.find('.empty-state').text()).toBe('No open tabs. Click + to open a new tab.');
    backend.emit('menu-close-tab', null);
    await w.find('[data-menu="file"]').trigger('click');
    expect(menuItem(w, 'Close Tab').classes()).toContain('disabled');
    await menuItem(w, 'Close Tab').trigger('click');
    expect(w.find('[data-dropdown="file"]').exists()).toBe(true);
    backend.emit('menu-new-local', null);
    await nextTick();
    expect(tabIds(w)).toEqual(['tab-1']);
  });

  it('Help › About and show-about open the about dialog', async () => {
    const w = await mountApp();
    await w.find('[data-menu="help"]').trigger('click');
    await menuItem(w, 'About Veltrona').trigger('click');
    expect(w.findComponent({ name: 'AboutDialog' }).exists()).toBe(true);
    w.findComponent({ name: 'AboutDialog' }).vm.$emit('close');
    await nextTick();
    expect(w.findComponent({ name: 'AboutDialog' }).exists()).toBe(false);
    backend.emit('show-about', null);
    await nextTick();
    expect(w.findComponent({ name: 'AboutDialog' }).exists()).toBe(true);
  });
});

describe('font size and full screen', () => {
  it.each([
    { name: 'Ctrl+=', init: { key: '=', ctrlKey: true }, size: 16 },
    { name: 'Ctrl++', init: { key: '+', ctrlKey: true, shiftKey: true }, size: 16 },
    { name: 'Ctrl+NumpadAdd', init: { key: '+', code: 'NumpadAdd', ctrlKey: true }, size: 16 },
    { name: 'Cmd+=', init: { key: '=', metaKey: true }, size: 16 },
    { name: 'Ctrl+-', init: { key: '-', ctrlKey: true }, size: 14 },
    { name: 'Ctrl+_', init: { key: '_', ctrlKey: true }, size: 14 },
    { name: 'Ctrl+NumpadSubtract', init: { key: '-', code: 'NumpadSubtract', ctrlKey: true }, size: 14 },
    { name: 'Ctrl+Alt+=', init: { key: '=', ctrlKey: true, altKey: true }, size: null },
    { name: '= alone', init: { key: '=' }, size: null },
  ])('$name', async ({ init, size }) => {
    await mountApp();
    const e = key(init);
    await nextTick();
    const saves = backend.callsOf('save_settings');
    if (size === null) {
      expect(saves).toEqual([]);
      expect(e.defaultPrevented).toBe(false);
    } else {
      expect(e.defaultPrevented).toBe(true);
      expect(saves.map((s) => (s.settings as any).fontSize)).toEqual([size]);
      expect(terminals[0].options.fontSize).toBe(size);
    }
  });

  it.each([
    { start: 72, init: { key: '=', ctrlKey: true }, saves: [] },
    { start: 8, init: { key: '-', ctrlKey: true }, saves: [] },
    { start: 15, init: { key: '0', ctrlKey: true }, saves: [] },
    { start: 20, init: { key: '0', ctrlKey: true }, saves: [15] },
    { start: 20, init: { key: 'Insert', code: 'Numpad0', ctrlKey: true }, saves: [15] },
  ])('at $start points, $init.key saves $saves', async ({ start, init, saves }) => {
    backend.on('get_settings', () => ({ ...DEFAULT_SETTINGS, fontSize: start }));
    await mountApp();
    key(init);
    expect(backend.callsOf('save_settings').map((s) => (s.settings as any).fontSize)).toEqual(saves);
  });

  it('menu events step the font size and carry the loaded window bounds', async () => {
    const bounds = { x: 10, y: 20, width: 1000, height: 800 };
    backend.on('get_settings', () => ({ ...DEFAULT_SETTINGS, windowBounds: bounds }));
    await mountApp();
    backend.emit('menu-increase-font-size', null);
    backend.emit('menu-increase-font-size', null);
    backend.emit('menu-decrease-font-size', null);
    backend.emit('menu-reset-font-size', null);
    const saves = backend.callsOf('save_settings').map((s) => s.settings as any);
    expect(saves.map((s) => s.fontSize)).toEqual([16, 17, 16, 15]);
    expect(saves.every((s) => JSON.stringify(s.windowBounds) === JSON.stringify(bounds))).toBe(true);
  });

  it('F11 toggles full screen and the View menu label follows', async () => {
    const w = await mountApp();
    const e = key({ key: 'F11' });
    expect(e.defaultPrevented).toBe(true);
    await settle();
    expect(backend.fullscreen).toBe(true);
    await w.find('[data-menu="view"]').trigger('click');
    expect(menuItem(w, 'Exit Full Screen').find('.hint').text()).toBe('F11');
    await menuItem(w, 'Exit Full Screen').trigger('click');
    await settle();
    expect(backend.fullscreen).toBe(false);
    await w.find('[data-menu="view"]').trigger('click');
    expect(menuItem(w, 'Full Screen').exists()).toBe(true);
  });
});

describe('window notifications', () => {
  it('focus and blur set the root class; focus gives the active terminal the keyboard', async () => {
    const w = await mountApp();
    const before = terminals[0].focused;
    for (const h of backend.focusHandlers) h(false);
    await nextTick();
    expect(w.find('.app-container').classes()).toContain('blurred');
    for (const h of backend.focusHandlers) h(true);
    await nextTick();
    expect(w.find('.app-container').classes()).toContain('focused');
    expect(terminals[0].focused).toBe(before + 1);
  });

  it('a resize notification re-reads the full-screen state', async () => {
    const w = await mountApp();
    backend.fullscreen = true;
    for (const h of backend.resizeHandlers) h({ width: 1920, height: 1080 });
    await settle();
    await w.find('[data-menu="view"]').trigger('click');
    expect(menuItem(w, 'Exit Full Screen').exists()).toBe(true);
  });
});

describe('new-tab chooser and tabs', () => {
  it('"+" opens the chooser; a click outside closes it, a choice opens the tab', async () => {
    const w = await mountApp();
    await w.find('.new-tab-button').trigger('click');
    expect(w.findAll('.chooser-option .label').map((l) => l.text())).toEqual(['Local Shell', 'SSH', 'Telnet', 'Serial']);
    await w.find('.chooser').trigger('click');
    expect(w.find('.chooser').exists()).toBe(true);
    await w.find('.chooser-overlay').trigger('click');
    expect(w.find('.chooser').exists()).toBe(false);
    await w.find('.new-tab-button').trigger('click');
    await w.find('[data-choice="local"]').trigger('click');
    expect(w.find('.chooser').exists()).toBe(false);
    expect(tabIds(w)).toEqual(['tab-0', 'tab-1']);
  });

  it('a local tab opened later starts in the start-up folder', async () => {
    (globalThis as any).getStartupDir = () => '/srv/work';
    try {
      const w = await mountApp();
      backend.emit('menu-new-local', null);
      await settle(20);
      expect(w.findAllComponents({ name: 'TerminalComponent' })[1].props('session')).toEqual({
        protocol: 'local',
        cwd: '/srv/work',
      });
    } finally {
      delete (globalThis as any).getStartupDir;
    }
  });

  it('a serial tab shows the status bar, "connecting" until its view reports', async () => {
    const w = await mountApp();
    w.vm.connectFromDialog({
      protocol: 'serial',
      serialConfig: { portName: '/dev/ttyS3', baudRate: 9600, dataBits: 7, stopBits: 2, parity: 'even', flowControl: 'hardware' },
    });
    await nextTick();
    const bar = w.find('.serial-status-bar');
    expect(bar.text()).toContain('/dev/ttyS3');
    expect(bar.find('.state').text()).toBe('connecting');
    expect(bar.find('.right').text()).toBe('9600 baud7E2hardware');
    expect(backend.callsOf('save_settings')[0].settings).toMatchObject({
      lastSerialConfig: { name: '/dev/ttyS3 \u00b7 9600 7E2' },
    });
    await settle(20);
    backend.emit('serial-connected', { id: 'tab-1' });
    await nextTick();
    expect(w.find('.serial-status-bar .state').text()).toBe('connected');
  });

  it('a request with a name saves the connection and shows the sidebar state', async () => {
    const w = await mountApp();
    w.vm.connectFromDialog({
      protocol: 'telnet',
      telnetConfig: { host: 'router', port: 23 },
      saveAs: 'Router',
    });
    await settle();
    const saved = backend.callsOf('save_connection')[0].connection as any;
    expect(saved).toMatchObject({ name: 'Router', protocol: 'telnet', host: 'router', port: 23, authType: 'none' });
    expect(saved.createdAt).toBeTypeOf('number');
    expect('lastUsed' in saved).toBe(false);
    expect(w.find('.bookmarks-button').classes()).toContain('active');
  });

  it('the remote-files button shows only for an SSH tab and the panel state ends when the tab is left', async () => {
    const w = await mountApp();
    expect(w.find('[title="Remote Files"]').exists()).toBe(false);
    w.vm.connectFromDialog({
      protocol: 'ssh',
      sshConfig: { host: 'h', port: 22, user: 'u', autoReconnect: false, reconnectType: 'manual' },
    });
    await nextTick();
    await w.find('[title="Remote Files"]').trigger('click');
    expect(w.find('[title="Remote Files"]').classes()).toContain('active');
    w.vm.activate('tab-0');
    await nextTick();
    expect(w.find('[title="Remote Files"]').exists()).toBe(false);
    w.vm.activate('tab-1');
    await nextTick();
    expect(w.find('[title="Remote Files"]').classes()).not.toContain('active');
  });
});

describe('panels and dialogs', () => {
  it.each([
    ['ssh', 'SSH'],
    ['telnet', 'Telnet'],
    ['serial', 'Serial'],
  ])('the chooser\'s %s entry opens the New Session dialog on that protocol; Cancel hides it', async (choice, label) => {
    backend.on('list_serial_ports', () => []);
    const w = await mountApp();
    await w.find('.new-tab-button').trigger('click');
    await w.find(`[data-choice="${choice}"]`).trigger('click');
    await settle();
    expect(w.find('.protocol-choice.selected').text()).toBe(label);
    await w.find('.cancel-button').trigger('click');
    expect(w.find('.connect-dialog').exists()).toBe(false);
  });

  it('Connect in the dialog opens the tab, saves the connection and shows the reloaded sidebar', async () => {
    const saved: unknown[] = [];
    backend.on('save_connection', (a) => {
      saved.push(a.connection);
      return 'id';
    });
    backend.on('get_connections', () => saved);
    const w = await mountApp();
    backend.emit('menu-new-telnet', null);
    await settle();
    await w.find('.host-input').setValue('127.0.0.1');
    await w.find('.telnet-port-input').setValue('2323');
    await w.find('.save-name').setValue('loopback');
    await w.find('.connect-button').trigger('submit');
    await settle(20);
    expect(w.find('.connect-dialog').exists()).toBe(false);
    expect(w.find('.tab.active').text()).toContain('loopback');
    expect(backend.callsOf('start_telnet_session')).toEqual([{ id: 'tab-1', host: '127.0.0.1', port: 2323 }]);
    expect(w.findAll('.connection-name').map((n) => n.text())).toEqual(['loopback']);
  });

  it('a saved connection double-clicked in the sidebar opens its tab', async () => {
    backend.on('get_connections', () => [
      { id: 'c1', name: 'board', protocol: 'serial', host: '', port: 0, user: '', authType: 'none', portName: '/dev/ttyS5', baudRate: 0, createdAt: 1 },
    ]);
    const w = await mountApp();
    await w.find('.bookmarks-button').trigger('click');
    await settle();
    await w.find('.connection-row').trigger('dblclick');
    await settle(20);
    expect(backend.callsOf('touch_connection')[0]).toMatchObject({ id: 'c1' });
    expect(backend.callsOf('start_serial_session')[0]).toMatchObject({ id: 'tab-1', portName: '/dev/ttyS5', baudRate: 9600 });
  });

  it('the input bar sends to the active tab and its quick buttons are saved with the settings', async () => {
    vi.useFakeTimers();
    try {
      const w = await mountApp();
      await w.find('.compose').setValue('uname -a');
      await w.find('.send-button').trigger('click');
      vi.advanceTimersByTime(20);
      expect(backend.callsOf('write_pty_input')).toEqual([{ id: 'tab-0', data: 'uname -a\n' }]);
      w.findComponent({ name: 'TerminalInputBar' }).vm.$emit('buttonsChange', [{ id: 'q', label: 'Up', command: 'uptime' }]);
      await settle();
      expect(backend.callsOf('save_settings').at(-1)!.settings).toMatchObject({ quickButtons: [{ id: 'q', label: 'Up', command: 'uptime' }] });
      await w.find('.quick-button').trigger('click');
      vi.advanceTimersByTime(20);
      expect(backend.callsOf('write_pty_input').at(-1)).toEqual({ id: 'tab-0', data: 'uptime\n' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('the remote file panel opens for the active SSH tab only, one instance per tab', async () => {
    backend.on('ssh_list_remote_dir', (a) => ({ path: `/home/${a.id}`, parent: '/home', entries: [] }));
    const w = await mountApp();
    const ssh = (user: string) => ({ protocol: 'ssh', sshConfig: { host: 'h', port: 22, user, autoReconnect: false, reconnectType: 'manual' } });
    w.vm.connectFromDialog(ssh('a'));
    w.vm.connectFromDialog(ssh('b'));
    await settle();
    await w.find('.action-button[title="Remote Files"]').trigger('click');
    await settle();
    expect(w.find('.rfm-target').text()).toBe('b@h:22');
    w.vm.activate('tab-1');
    await settle();
    expect(w.find('.rfm-target').text()).toBe('a@h:22');
    expect(backend.callsOf('ssh_list_remote_dir').map((c) => c.id)).toEqual(['tab-2', 'tab-1']);
    // Closed by its "×" or by the tab bar's button, the panel hands the keyboard back to the terminal.
    for (const close of ['.rfm-close', '.action-button[title="Remote Files"]']) {
      if (!w.find('.remote-file-manager').exists()) {
        await w.find('.action-button[title="Remote Files"]').trigger('click');
        await settle();
      }
      const before = terminals[1].focused;
      await w.find(close).trigger('click');
      await settle();
      expect(w.find('.remote-file-manager').exists()).toBe(false);
      expect(terminals[1].focused).toBe(before + 1);
    }
  });

  it('the terminal area takes the settings\' background colour and follows its changes', async () => {
    const w = await mountApp((b) => b.on('get_settings', () => ({ ...DEFAULT_SETTINGS, theme: { ...DEFAULT_SETTINGS.theme, background: '#2a5db0' } })));
    const area = () => (w.find('.terminal-container').element as HTMLElement).style.backgroundColor;
    expect(area()).toBe('rgb(42, 93, 176)');
    await w.find('.action-button[title="Settings"]').trigger('click');
    await settle();
    await w.find('.background-text').setValue('#102030');
    await w.find('.settings-save').trigger('click');
    await settle();
    expect(area()).toBe('rgb(16, 32, 48)');
  });

  it('the settings dialog saves and closes; a refused save is shown to the user and the new settings stay in use', async () => {
    const w = await mountApp();
    await w.find('.action-button[title="Settings"]').trigger('click');
    await settle();
    await w.find('.font-size').setValue('18');
    await w.find('.settings-save').trigger('click');
    await settle();
    expect(w.find('.settings-dialog').exists()).toBe(false);
    expect(w.find('.notice-bar').exists()).toBe(false);
    expect(terminals[0].options.fontSize).toBe(18);

    backend.on('save_settings', () => {
      throw 'invalid args `settings` for command `save_settings`: disk full';
    });
    backend.emit('menu-open-settings', null);
    await settle();
    await w.find('.font-size').setValue('20');
    await w.find('.settings-save').trigger('click');
    await settle();
    expect(w.find('.settings-dialog').exists()).toBe(false);
    expect(w.find('.notice-bar').text()).toContain('Settings could not be saved: invalid args `settings` for command `save_settings`: disk full');
    expect(terminals[0].options.fontSize).toBe(20);
    await w.find('.notice-close').trigger('click');
    expect(w.find('.notice-bar').exists()).toBe(false);
  });
});
