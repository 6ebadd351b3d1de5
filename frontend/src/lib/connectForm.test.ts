import { describe, expect, it } from 'vitest';
import {
  BAUD_RANGE_ERROR,
  PORT_RANGE_ERROR,
  SERIAL_LINE_ERROR,
  buildConnectRequest,
  connectLabel,
  editField,
  editLogging,
  editedRecord,
  editorCopy,
  savedConnectionFromRequest,
  fieldErrors,
  initialConnectForm,
  isFormValid,
  matchingPresetId,
  portOptionText,
  serialPresets,
  type ConnectForm,
  type EditorField,
} from './connectForm';
import type { SavedConnection } from './connections';
import type { SerialHistoryItem } from './settings';

const settings = { logSavePath: '~/logs', logFileNameTemplate: '{session}_{user}' };

function form(protocol: string, over: Partial<ConnectForm> = {}): ConnectForm {
  return { ...initialConnectForm(protocol, null), ...over };
}

const ssh = (over: Partial<ConnectForm> = {}) => form('ssh', { host: 'db1', user: 'root', ...over });
const serial = (over: Partial<ConnectForm> = {}) => form('serial', { serialPort: '/dev/ttyUSB0', ...over });

describe('checks', () => {
  it.each<[string, ConnectForm, boolean]>([
    ['ssh with host and user', ssh(), true],
    ['ssh with surrounding spaces', ssh({ host: ' db1 ', user: ' root ' }), true],
    ['ssh without user', ssh({ user: '  ' }), false],
    ['ssh without host', ssh({ host: '' }), false],
    ['ssh key auth without key text', ssh({ authType: 'key' }), false],
    ['ssh key auth with key text', ssh({ authType: 'key', privateKey: '-----BEGIN' }), true],
    ['telnet with host', form('telnet', { host: 'h' }), true],
    ['telnet without host', form('telnet'), false],
    ['serial with port', serial(), true],
    ['serial without port', form('serial'), false],
  ])('%s: valid %s', (_, f, valid) => {
    expect(isFormValid(f)).toBe(valid);
  });

  // An empty field or 0 means the default; only a value the session cannot start with is an error.
  it.each<[string, ConnectForm, object]>([
    ['ssh port 0 is the default', ssh({ sshPort: '0' }), {}],
    ['ssh port emptied is the default', ssh({ sshPort: '' }), {}],
    ['ssh port 65535', ssh({ sshPort: '65535' }), {}],
    ['ssh port 65536', ssh({ sshPort: '65536' }), { sshPort: PORT_RANGE_ERROR }],
    ['ssh port -1', ssh({ sshPort: '-1' }), { sshPort: PORT_RANGE_ERROR }],
    ['telnet port 70000', form('telnet', { host: 'h', telnetPort: '70000' }), { telnetPort: PORT_RANGE_ERROR }],
    ['the other protocol\'s port is not looked at', form('telnet', { host: 'h', sshPort: '99999' }), {}],
    ['baud rate emptied is the default', serial({ baudRate: '' }), {}],
    ['baud rate -9600', serial({ baudRate: '-9600' }), { baudRate: BAUD_RANGE_ERROR }],
    ['baud rate past 32 bits', serial({ baudRate: '4294967296' }), { baudRate: BAUD_RANGE_ERROR }],
    ['baud rate 4000000', serial({ baudRate: '4000000' }), {}],
    ['9 data bits from an old record', serial({ dataBits: '9' }), { serialLine: SERIAL_LINE_ERROR }],
    ['an unknown parity', serial({ parity: 'mark' }), { serialLine: SERIAL_LINE_ERROR }],
    ['3 stop bits', serial({ stopBits: '3' }), { serialLine: SERIAL_LINE_ERROR }],
    ['an unknown flow control', serial({ flowControl: 'xon' }), { serialLine: SERIAL_LINE_ERROR }],
  ])('%s', (_, f, errors) => {
    expect(fieldErrors(f)).toEqual(errors);
    expect(isFormValid(f)).toBe(Object.keys(errors).length === 0);
  });
});

describe('the request', () => {
  it.each<[string, ConnectForm, object]>([
    [
      'ssh with password, defaults and saving by label',
      ssh({ host: ' db1 ', sshPort: '0', password: ' pw ' }),
      {
        protocol: 'ssh',
        sshConfig: { host: ' db1 ', port: 22, user: 'root', password: ' pw ', autoReconnect: false, reconnectType: 'manual' },
        saveAs: 'root@ db1 ',
        logPath: '~/logs/root@_db1_root.log',
      },
    ],
    [
      'ssh with key: the typed password is the pass phrase',
      ssh({ authType: 'key', privateKey: 'KEY', password: 'phrase', reconnectType: 'tmux', saveName: ' prod ', saveGroup: ' Work ' }),
      {
        protocol: 'ssh',
        sshConfig: { host: 'db1', port: 22, user: 'root', password: 'phrase', privateKey: 'KEY', autoReconnect: true, reconnectType: 'tmux' },
        saveAs: 'prod',
        saveGroup: 'Work',
        logPath: '~/logs/root@db1_root.log',
      },
    ],
    [
      'ssh with an empty password leaves it out',
      ssh({ saveConnection: false, saveLog: false, sshPort: '2222x' }),
      { protocol: 'ssh', sshConfig: { host: 'db1', port: 2222, user: 'root', autoReconnect: false, reconnectType: 'manual' } },
    ],
    [
      'telnet carries no user, but the log name still takes the user field',
      form('telnet', { host: 'box', telnetPort: '0', user: '', logPath: '  /tmp/t.log  ' }),
      { protocol: 'telnet', telnetConfig: { host: 'box', port: 23 }, saveAs: 'telnet://box:0', logPath: '/tmp/t.log' },
    ],
    [
      'serial with an emptied baud rate',
      serial({ serialPort: ' /dev/ttyS0 ', baudRate: '', dataBits: '7', parity: 'even', saveConnection: false }),
      {
        protocol: 'serial',
        serialConfig: { portName: '/dev/ttyS0', baudRate: 9600, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none' },
        logPath: '~/logs/serial_____dev_ttyS0_@_user.log',
      },
    ],
  ])('%s', (_, f, expected) => {
    expect(buildConnectRequest(f, settings)).toEqual(expected);
  });

  it('no request while the form is not valid', () => {
    expect(buildConnectRequest(ssh({ sshPort: '70000' }), settings)).toBeNull();
    expect(buildConnectRequest(form('ssh'), settings)).toBeNull();
  });

  it.each<[ConnectForm, string]>([
    [ssh(), 'root@db1'],
    [ssh({ user: '' }), 'db1'],
    [form('telnet', { host: 'h', telnetPort: '2323' }), 'telnet://h:2323'],
    [form('telnet'), ''],
    [serial({ baudRate: '115200' }), 'serial:///dev/ttyUSB0@115200'],
    [form('serial'), ''],
  ])('label of %j is %s', (f, label) => {
    expect(connectLabel(f)).toBe(label);
  });
});

describe('serial presets', () => {
  const item = (id: string, portName: string, baudRate: number, extra: Partial<SerialHistoryItem> = {}): SerialHistoryItem => ({
    id,
    name: `${portName} · ${baudRate} 8N1`,
    portName,
    baudRate,
    dataBits: 8,
    stopBits: 1,
    parity: 'none',
    flowControl: 'none',
    ...extra,
  });

  it('lists each recent configuration once, before the built-in ones', () => {
    const { recent, builtin } = serialPresets([item('a', '/dev/ttyS0', 9600), item('b', '/dev/ttyS0', 9600), item('c', '/dev/ttyS1', 9600)]);
    expect(recent.map((p) => p.id)).toEqual(['a', 'c']);
    expect(builtin.map((p) => p.name)).toEqual(['115200 · 8N1', '9600 · 8N1', '57600 · 8N1', '38400 · 8N1', '9600 · 7E1']);
  });

  it.each<[string, Partial<ConnectForm>, string]>([
    ['a recent entry for this port wins over the built-in with the same settings', { serialPort: '/dev/ttyS0', baudRate: '9600' }, 'a'],
    ['a recent entry of another port does not match', { serialPort: '/dev/ttyS9', baudRate: '9600' }, 'builtin-9600-8n1'],
    ['an emptied baud rate matches as 9600', { serialPort: '/dev/ttyS9', baudRate: '' }, 'builtin-9600-8n1'],
    ['7E1', { baudRate: '9600', dataBits: '7', parity: 'even' }, 'builtin-9600-7e1'],
    ['nothing matches', { baudRate: '1200' }, 'custom'],
    ['flow control counts', { baudRate: '115200', flowControl: 'hardware' }, 'custom'],
  ])('%s', (_, over, id) => {
    const { recent, builtin } = serialPresets([item('a', '/dev/ttyS0', 9600)]);
    expect(matchingPresetId(serial(over), [...recent, ...builtin])).toBe(id);
  });

  it('a last configuration fills the serial fields', () => {
    const f = initialConnectForm('serial', item('x', '/dev/ttyACM0', 115200, { parity: 'odd', stopBits: 2 }));
    expect(f).toMatchObject({ protocol: 'serial', serialPort: '/dev/ttyACM0', baudRate: '115200', stopBits: '2', parity: 'odd' });
  });

  it.each([
    [{ portName: '/dev/ttyUSB0', portType: 'USB', manufacturer: 'FTDI' }, '/dev/ttyUSB0 - FTDI (USB) '],
    [{ portName: '/dev/ttyS0', portType: 'PCI', manufacturer: null }, '/dev/ttyS0 (PCI) '],
  ])('port entry %j reads %j', (entry, text) => {
    expect(portOptionText(entry)).toBe(text);
  });
});

describe('the saved-connection editor', () => {
  it.each<[EditorField, string, Partial<SavedConnection>]>([
    ['name', ' db ', { name: ' db ' }],
    ['baudRate', '', { baudRate: 0 }],
    ['baudRate', 'fast', { baudRate: 9600 }],
    ['port', '2222', { port: 2222 }],
    ['port', 'x', { port: 0 }],
    ['dataBits', '7', { dataBits: 7 }],
    ['dataBits', '9', { dataBits: 8 }],
    ['stopBits', '2', { stopBits: 2 }],
    ['stopBits', '1.5', { stopBits: 1 }],
    ['parity', 'odd', { parity: 'odd' }],
    ['parity', 'mark', { parity: 'none' }],
    ['flowControl', 'software', { flowControl: 'software' }],
    ['flowControl', 'rts', { flowControl: 'none' }],
    ['authType', 'key', { authType: 'key' }],
    ['authType', 'none', { authType: 'password' }],
    ['reconnectType', 'tmux', { reconnectType: 'tmux' }],
    ['reconnectType', 'mosh', { reconnectType: 'manual' }],
  ])('the field %s given %j stores %j', (field, text, stored) => {
    const copy: SavedConnection = { id: 'x', name: 'x', createdAt: 1 };
    editField(copy, field, text);
    expect(copy).toEqual({ id: 'x', name: 'x', createdAt: 1, ...stored });
  });

  it('the log switch keeps a path, starts an empty one, and removes it when off', () => {
    const copy: SavedConnection = { id: 'x', name: 'x', createdAt: 1, logPath: '/a.log' };
    editLogging(copy, true);
    expect(copy.logPath).toBe('/a.log');
    editLogging(copy, false);
    expect('logPath' in copy).toBe(false);
    editLogging(copy, true);
    expect(copy.logPath).toBe('');
  });

  // One form, both callers: the record the dialog saves is the one the editor saves again unchanged.
  it.each<[string, ConnectForm]>([
    ['ssh with a password and tmux', ssh({ password: 'pw', reconnectType: 'tmux', saveGroup: 'Prod' })],
    ['ssh with a key', ssh({ authType: 'key', privateKey: 'KEY', password: 'phrase', saveLog: false })],
    ['telnet', form('telnet', { host: 'switch', telnetPort: '2323' })],
    ['serial', serial({ baudRate: '115200', parity: 'even', dataBits: '7' })],
  ])('%s: the dialog\'s record survives the editor', (_name, f) => {
    const request = buildConnectRequest(f, settings)!;
    const saved = savedConnectionFromRequest(request, 'id-1', 1)!;
    expect(saved).not.toBeNull();
    expect(editedRecord(editorCopy(saved), settings)).toEqual(saved);
  });
});
