import { describe, expect, it } from 'vitest';
import type { SavedConnection } from './connections';
import { addressLine, groupConnections } from './bookmarks';
import { editError, editedRecord, editorCopy, numberFromField } from './connectForm';

const conn = (id: string, over: Partial<SavedConnection> = {}): SavedConnection => ({
  id,
  name: id,
  protocol: 'ssh',
  host: 'h',
  port: 22,
  user: 'u',
  authType: 'password',
  createdAt: 1,
  ...over,
});

const settings = { logSavePath: '/logs', logFileNameTemplate: '{session}' };

describe('groups', () => {
  it('orders named groups by a locale comparison (not by code units), keeps list order inside a group, and puts Ungrouped last', () => {
    const list = [
      conn('a', { group: 'zeta' }),
      conn('b'),
      conn('c', { group: '  ' }),
      conn('d', { group: ' Alpha ' }),
      conn('e', { group: 'Ungrouped' }),
      conn('f', { group: 'zeta' }),
      conn('g', { group: 'Alpha' }),
      conn('h', { group: 'Beta' }),
    ];
    const groups = groupConnections(list);
    expect(groups.map((g) => g.name)).toEqual(['Alpha', 'Beta', 'zeta', 'Ungrouped']);
    expect(groups.map((g) => g.connections.map((c) => c.id))).toEqual([['d', 'g'], ['h'], ['a', 'f'], ['b', 'c', 'e']]);
  });

  it.each<[Partial<SavedConnection>, string]>([
    [{ protocol: 'serial', portName: '/dev/ttyUSB0', baudRate: 115200 }, '/dev/ttyUSB0 · 115200 baud'],
    [{ protocol: 'serial' }, 'serial · 9600 baud'],
    [{ protocol: 'telnet', host: 'sw1', port: 23 }, 'telnet://sw1:23'],
    [{ protocol: undefined, user: 'root', host: 'db', port: 2222 }, 'root@db:2222'],
  ])('address of %j is %s', (over, text) => {
    expect(addressLine(conn('x', over))).toBe(text);
  });
});

describe('editor', () => {
  it.each<[Partial<SavedConnection>, string, boolean]>([
    [{ autoReconnect: true }, 'tmux', true],
    [{ reconnectType: 'simple', autoReconnect: false }, 'simple', true],
    [{ reconnectType: 'bogus' }, 'manual', false],
  ])('the working copy of %j reconnects by %s', (over, type, auto) => {
    expect(editorCopy(conn('x', over))).toMatchObject({ reconnectType: type, autoReconnect: auto });
  });

  it.each<[string | number, number, number]>([
    ['', 9600, 0],
    ['abc', 9600, 9600],
    ['115200', 9600, 115200],
    ['2222', 0, 2222],
    ['x', 0, 0],
  ])('number field %j stores %d', (text, fallback, stored) => {
    expect(numberFromField(text, fallback)).toBe(stored);
  });

  it.each<[Partial<SavedConnection>, string | null]>([
    [{ name: '  ' }, 'Name cannot be empty.'],
    [{ protocol: 'serial', portName: ' ' }, 'Serial port cannot be empty.'],
    [{ protocol: 'serial', portName: 'COM1', host: '' }, null],
    [{ protocol: 'telnet', host: ' ', user: '' }, 'Host cannot be empty.'],
    [{ protocol: undefined, user: ' ' }, 'SSH username cannot be empty.'],
    [{ protocol: 'telnet', user: '' }, null],
  ])('check of %j', (over, error) => {
    expect(editError(conn('x', over))).toBe(error);
  });

  it.each<[string, Partial<SavedConnection>, SavedConnection]>([
    [
      'ssh: trimmed, blank group dropped, key kept only for key auth, reconnect pair resolved',
      { name: ' db ', group: '  ', host: ' h ', user: ' u ', authType: 'password', password: 'p', privateKey: 'K',
        reconnectType: 'screen', portName: 'stale', logPath: '' },
      { id: 'x', name: 'db', protocol: 'ssh', host: 'h', port: 22, user: 'u', authType: 'password', password: 'p',
        createdAt: 1, lastUsed: 5, reconnectType: 'screen', autoReconnect: true, logPath: '/logs/db.log' },
    ],
    [
      'telnet: user and auth cleared, no secrets',
      { protocol: 'telnet', user: 'root', authType: 'key', password: 'p', privateKey: 'K', autoReconnect: true, reconnectType: 'tmux', baudRate: 5 },
      { id: 'x', name: 'x', protocol: 'telnet', host: 'h', port: 22, user: '', authType: 'none', createdAt: 1, lastUsed: 5 },
    ],
    [
      'serial: host fields blanked, line settings kept',
      { protocol: 'serial', portName: ' COM3 ', baudRate: 0, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none', password: 'p',
        group: ' Lab ', logPath: ' /x.log ' },
      { id: 'x', name: 'x', group: 'Lab', logPath: '/x.log', protocol: 'serial', host: '', port: 0, user: '', authType: 'none',
        portName: 'COM3', baudRate: 0, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none', createdAt: 1, lastUsed: 5 },
    ],
  ])('%s', (_, over, expected) => {
    expect(editedRecord(conn('x', { lastUsed: 5, ...over }), settings)).toEqual(expected);
  });
});
