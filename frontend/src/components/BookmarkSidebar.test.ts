import { describe, expect, it } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import type { FakeBackend } from '../test/fakeBackend';
import { componentHarness } from '../test/componentHarness';
import type { SavedConnection } from '../lib/connections';
import BookmarkSidebar from './BookmarkSidebar.vue';

let backend: FakeBackend;
let stored: SavedConnection[];

const ssh: SavedConnection = {
  id: 's1', name: 'prod db', group: 'Work', protocol: 'ssh', host: 'db1', port: 22, user: 'root',
  authType: 'password', password: 'pw', createdAt: 1, lastUsed: 9, autoReconnect: true,
};
const serial: SavedConnection = {
  id: 'r1', name: 'board', protocol: 'serial', host: '', port: 0, user: '', authType: 'none',
  portName: '/dev/ttyUSB0', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none', createdAt: 2,
};
const telnet: SavedConnection = {
  id: 't1', name: 'switch', group: '   ', protocol: 'telnet', host: 'sw', port: 23, user: '', authType: 'none', createdAt: 3,
};

const harness = componentHarness((b) => {
  backend = b;
  stored = [ssh, serial, telnet];
  backend.on('get_connections', () => stored.map((c) => ({ ...c })));
  backend.on('save_connection', (a) => (a.connection as SavedConnection).id);
});

const open = (props: Record<string, unknown> = {}) => harness.open(BookmarkSidebar, { props });

function rowNamed(w: VueWrapper<any>, name: string) {
  const row = w.findAll('.connection-row').find((r) => r.find('.connection-name').text() === name);
  if (!row) throw new Error(`no row ${name}`);
  return row;
}

async function menuAction(w: VueWrapper<any>, name: string, item: '.edit-item' | '.delete-item') {
  await rowNamed(w, name).trigger('contextmenu', { clientX: 40, clientY: 50 });
  await w.find(item).trigger('click');
  await flushPromises();
}

describe('list', () => {
  it('shows the groups with counts, icons and address lines, Ungrouped last', async () => {
    const w = await open();
    expect(w.findAll('.group-name').map((g) => g.text())).toEqual(['Work', 'Ungrouped']);
    expect(w.findAll('.group-count').map((g) => g.text())).toEqual(['1', '2']);
    const row = rowNamed(w, 'board');
    expect(row.find('.connection-icon').text()).toBe('🔌');
    expect(row.find('.connection-address').text()).toBe('/dev/ttyUSB0 · 115200 baud');
    expect(row.attributes('title')).toBe('/dev/ttyUSB0 · 115200 baud\nDouble-click to connect');
    expect(rowNamed(w, 'switch').find('.connection-icon').text()).toBe('🌐');
  });

  it('shows the empty text, and reloads on the refresh button and on a new token', async () => {
    stored = [];
    const w = await open({ refreshToken: 0 });
    expect(w.find('.empty-list').text()).toContain('No saved connections.');
    expect(w.find('.empty-list').text()).toContain('Check "Save this connection" when');
    stored = [ssh];
    await w.setProps({ refreshToken: 1 });
    await flushPromises();
    expect(w.findAll('.connection-row')).toHaveLength(1);
    stored = [ssh, serial];
    await w.find('.refresh-button').trigger('click');
    await flushPromises();
    expect(w.findAll('.connection-row')).toHaveLength(2);
    expect(backend.callsOf('get_connections')).toHaveLength(3);
  });

  it('a failed reload keeps the old list', async () => {
    const w = await open();
    backend.on('get_connections', () => {
      throw 'connections.json: bad';
    });
    await w.find('.refresh-button').trigger('click');
    await flushPromises();
    expect(w.findAll('.connection-row')).toHaveLength(3);
    expect(console.error).toHaveBeenCalledWith('Failed to load connections', 'connections.json: bad');
  });
});

describe('open and delete', () => {
  it.each([
    ['touch succeeds', () => null],
    ['touch fails', () => {
      throw 'disk full';
    }],
  ])('a double-click records the use and then opens the entry (%s)', async (_, touch) => {
    backend.on('touch_connection', touch);
    const w = await open();
    const before = Date.now();
    await rowNamed(w, 'prod db').trigger('dblclick');
    await flushPromises();
    const [args] = backend.callsOf('touch_connection');
    expect(args.id).toBe('s1');
    expect(args.timestamp as number).toBeGreaterThanOrEqual(before);
    expect(w.emitted('connect')).toEqual([[ssh]]);
    expect(backend.log.indexOf('invoke:touch_connection')).toBeGreaterThan(-1);
  });

  it('deletes without asking and keeps the others in order; a failure keeps the entry', async () => {
    const w = await open();
    await menuAction(w, 'board', '.delete-item');
    expect(backend.callsOf('delete_connection')).toEqual([{ id: 'r1' }]);
    expect(w.findAll('.connection-name').map((n) => n.text())).toEqual(['prod db', 'switch']);
    expect(w.find('.context-menu').exists()).toBe(false);

    backend.on('delete_connection', () => {
      throw 'locked';
    });
    await menuAction(w, 'switch', '.delete-item');
    expect(w.findAll('.connection-row')).toHaveLength(2);
    expect(console.error).toHaveBeenCalledWith('Failed to delete connection', 'locked');
  });

  it('a mouse-down outside the menu closes it', async () => {
    const w = await open();
    await rowNamed(w, 'board').trigger('contextmenu');
    expect(w.find('.context-menu').exists()).toBe(true);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await flushPromises();
    expect(w.find('.context-menu').exists()).toBe(false);
  });
});

describe('editor', () => {
  it('edits an SSH entry: a blank user is refused, then the saved record replaces the listed one', async () => {
    const w = await open();
    await menuAction(w, 'prod db', '.edit-item');
    expect(w.find('.editor-subtitle').text()).toBe('SSH Settings');
    expect((w.find('.edit-reconnect').element as HTMLSelectElement).value).toBe('tmux');
    await w.find('.edit-user').setValue('  ');
    await w.find('.editor-save').trigger('click');
    await flushPromises();
    expect(w.find('.editor-error').text()).toBe('SSH username cannot be empty.');
    expect(backend.callsOf('save_connection')).toEqual([]);

    await w.find('.edit-user').setValue(' admin ');
    await w.find('.edit-name').setValue('prod');
    await w.find('.edit-reconnect').setValue('manual');
    await w.find('.editor-save').trigger('click');
    await flushPromises();
    const [{ connection }] = backend.callsOf('save_connection') as { connection: SavedConnection }[];
    expect(connection).toMatchObject({ id: 's1', name: 'prod', user: 'admin', reconnectType: 'manual', autoReconnect: false, lastUsed: 9 });
    expect(w.find('.editor').exists()).toBe(false);
    expect(rowNamed(w, 'prod').find('.connection-address').text()).toBe('admin@db1:22');
  });

  it('a serial entry with an emptied baud rate stores 0; a failed save shows its text and stays open', async () => {
    backend.on('save_connection', () => {
      throw 'secret store locked';
    });
    const w = await open();
    await menuAction(w, 'board', '.edit-item');
    expect(w.find('.editor-subtitle').text()).toBe('Serial Settings');
    await w.find('.edit-baud').setValue('');
    await w.find('.edit-parity').setValue('even');
    await w.find('.editor-save').trigger('click');
    await flushPromises();
    const [{ connection }] = backend.callsOf('save_connection') as { connection: SavedConnection }[];
    expect(connection).toMatchObject({ baudRate: 0, parity: 'even', authType: 'none', host: '' });
    expect(w.find('.editor-error').text()).toBe('secret store locked');
    expect(w.find('.editor').exists()).toBe(true);
  });

  it('a Telnet entry whose group is blank is saved without a group; turning logging on with a blank path stores the default', async () => {
    const w = await open({ settings: { logSavePath: '/var/log/vt', logFileNameTemplate: '{session}' } });
    await menuAction(w, 'switch', '.edit-item');
    expect(w.find('.edit-protocol').element.getAttribute('disabled')).not.toBeNull();
    expect(w.find('.edit-log-path').exists()).toBe(false);
    await w.find('.edit-log-check').setValue(true);
    expect(w.find('.edit-log-path').attributes('placeholder')).toBe('/var/log/vt/switch.log');
    await w.find('.editor-save').trigger('click');
    await flushPromises();
    const [{ connection }] = backend.callsOf('save_connection') as { connection: SavedConnection }[];
    expect(connection.group).toBeUndefined();
    expect(connection.logPath).toBe('/var/log/vt/switch.log');
    expect(connection).toMatchObject({ user: '', authType: 'none' });
  });

  it('an SSH entry with auth type none shows the key area; Cancel, × and the overlay drop the copy', async () => {
    stored = [{ ...ssh, authType: 'none' }];
    const w = await open();
    for (const close of ['.editor-cancel', '.editor-close', '.editor-overlay']) {
      await menuAction(w, 'prod db', '.edit-item');
      expect(w.find('.edit-private-key').exists()).toBe(true);
      expect(w.find('.edit-password').exists()).toBe(false);
      await w.find('.edit-name').setValue('changed');
      await w.find(close).trigger('click');
      expect(w.find('.editor').exists()).toBe(false);
    }
    expect(backend.callsOf('save_connection')).toEqual([]);
    expect(rowNamed(w, 'prod db').exists()).toBe(true);
  });
});
