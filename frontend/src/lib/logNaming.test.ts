import { describe, expect, it } from 'vitest';
import {
  buildLogFileName,
  defaultLogPath,
  expandDatePlaceholders,
  joinLogPath,
  logInfoFromConnection,
  resolveLogFilePath,
  sanitizeLogFileName,
  sanitizeLogNameComponent,
  sessionLabel,
  stripAnsiForLog,
  type LogNameInfo,
} from './logNaming';

// 11 March 2026, 09:05:07 local time.
const at = new Date(2026, 2, 11, 9, 5, 7);

describe('sanitising', () => {
  it.each([
    ['root@db1.example-1_x', 'root@db1.example-1_x', 'root@db1.example-1_x'],
    ['a/b c:d\\e', 'a_b_c_d_e', 'a_b_c_d_e'],
    ['{foo}', '_foo_', '{foo}'],
    ['', 'session', 'session'],
    ['café', 'caf_', 'caf_'],
    ['box📦', 'box__', 'box__'], // outside the Basic Multilingual Plane: two code units
  ])('%j → component %j, file name %j', (text, component, fileName) => {
    expect(sanitizeLogNameComponent(text)).toBe(component);
    expect(sanitizeLogFileName(text)).toBe(fileName);
  });
});

describe('sessionLabel', () => {
  it.each<[LogNameInfo, string]>([
    [{ protocol: 'ssh', session: '  prod db  ', user: 'root', host: 'db1' }, 'prod db'],
    [{ protocol: 'ssh', session: '   ', user: ' root ', host: ' db1 ' }, 'root@db1'],
    [{ protocol: 'ssh', host: 'db1' }, 'db1'],
    [{ protocol: 'ssh', user: 'root' }, 'session'],
    [{ protocol: 'telnet', host: '', port: 23 }, 'telnet://localhost:23'],
    [{ protocol: 'telnet', host: 'h' }, 'telnet://h:23'],
    [{ protocol: 'telnet', host: 'h', port: ' ' }, 'telnet://h:23'],
    [{ protocol: 'telnet', host: 'h', port: 2323 }, 'telnet://h:2323'],
    [{ protocol: 'serial', serialPort: 'COM3', baudRate: 115200 }, 'serial://COM3@115200'],
    [{ protocol: 'serial' }, 'serial://serial@9600'],
  ])('%j → %j', (info, label) => {
    expect(sessionLabel(info)).toBe(label);
  });
});

describe('buildLogFileName and defaultLogPath', () => {
  it.each<[string | undefined, LogNameInfo, string]>([
    [undefined, { protocol: 'ssh', user: 'root', host: 'db1' }, 'root@db1_{timestamp}'],
    ['  ', { protocol: 'ssh', user: 'root', host: 'db1' }, 'root@db1_{timestamp}'],
    ['{protocol}-{session}', { protocol: 'telnet', host: '', port: 23 }, 'telnet-telnet___localhost_23'],
    ['{host}/{user} {port}', { protocol: 'ssh' }, 'localhost_user_22'],
    ['{port}', { protocol: 'telnet' }, '23'],
    ['{serialPort}@{baudRate}', { protocol: 'serial' }, 'serial@9600'],
    ['{serialPort}@{baudRate}', { protocol: 'serial', serialPort: '/dev/ttyUSB0', baudRate: 57600 }, '_dev_ttyUSB0@57600'],
    ['{foo}_{date}', { protocol: 'ssh' }, '{foo}_{date}'],
    ['{SESSION}', { protocol: 'ssh' }, '{SESSION}'],
    // Braces inside a value are cleaned, so a name cannot smuggle in a date placeholder.
    ['{session}', { protocol: 'ssh', session: '{date}' }, '_date_'],
  ])('template %j with %j → %j', (template, info, name) => {
    expect(buildLogFileName({ logFileNameTemplate: template }, info)).toBe(name);
  });

  it.each<[string | undefined, string]>([
    [undefined, '~/Veltrona/logs/root@db1_{timestamp}.log'],
    ['  /var/log/vt/  ', '/var/log/vt/root@db1_{timestamp}.log'],
    ['C:\\Logs\\', 'C:\\Logs\\root@db1_{timestamp}.log'],
    ['C:\\Logs/sub//', 'C:\\Logs/sub\\root@db1_{timestamp}.log'],
  ])('folder %j → %j', (folder, path) => {
    expect(defaultLogPath({ logSavePath: folder }, { protocol: 'ssh', user: 'root', host: 'db1' })).toBe(path);
  });

  it.each([
    ['///', '~/Veltrona/logs/n.log'],
    ['   ', '~/Veltrona/logs/n.log'],
    ['\\\\', '~/Veltrona/logs/n.log'],
  ])('joinLogPath(%j) falls back to the default folder', (folder, path) => {
    expect(joinLogPath(folder, 'n')).toBe(path);
  });

  it('the default path of a session resolves to the file it writes at start', () => {
    const template = defaultLogPath(undefined, { protocol: 'ssh', user: 'root', host: 'db1' });
    expect(resolveLogFilePath(template, at)).toBe('~/Veltrona/logs/root@db1_20260311_090507.log');
  });
});

describe('logInfoFromConnection', () => {
  it.each([
    [{ protocol: 'serial', portName: 'COM1', baudRate: 9600, host: 'x', user: 'y' }, { protocol: 'serial', serialPort: 'COM1', baudRate: 9600, session: 'n' }],
    [{ host: 'h', port: 22, user: 'u' }, { protocol: 'ssh', host: 'h', port: 22, user: 'u', session: 'n' }],
    [{ protocol: 'telnet', host: 'h', port: 23, user: 'u' }, { protocol: 'telnet', host: 'h', port: 23, session: 'n' }],
  ])('%j → %j', (over, info) => {
    expect(logInfoFromConnection({ id: 'i', name: 'n', createdAt: 0, ...over })).toEqual(info);
  });
});

describe('date placeholders', () => {
  it.each([
    ['plain/path.log', 'plain/path.log'],
    ['{timestamp}|{datetime}', '20260311_090507|20260311_090507'],
    ['{date}-{time}', '20260311-090507'],
    ['{yyyy}{MM}{dd}{HH}{mm}{ss}', '20260311090507'],
    ['{MM}/{mm}', '03/05'],
    ['{unix}', String(Math.floor(at.getTime() / 1000))],
    ['{foo}{session}{Date}', '{foo}{session}{Date}'],
  ])('%j → %j', (text, out) => {
    expect(expandDatePlaceholders(text, at)).toBe(out);
  });

  it.each<[string | undefined, string | null]>([
    ['  ~/logs/a_{date}  ', '~/logs/a_20260311.log'],
    ['~/logs/a.log', '~/logs/a.log'],
    ['~/logs/{session}', '~/logs/{session}.log'],
    ['', null],
    ['   ', null],
    [undefined, null],
  ])('the file for template %j is %j', (template, path) => {
    expect(resolveLogFilePath(template, at)).toBe(path);
  });
});

describe('stripAnsiForLog', () => {
  it.each([
    ['\x1b[1mword\x1b[0m\r\n', 'word\n'],
    ['\x1b[31mred\x1b[0m', 'red'],
    ['\x1b]0;title\x07prompt', 'prompt'],
    ['\x1b]0;title\x1b\\prompt', 'prompt'],
    ['\x1b]0;no end', '\x1b]0;no end'],
    ['\x1b[>0c', '\x1b[>0c'],
    ['\x1b(B', 'B'],
    ['\x1b[?25l\x1b[2J\x1b[3~x', 'x'],
    ['a\r\r\nb', 'a\n\nb'],
    ['a\rb', 'a\nb'],
    ['bell\x07 tab\t bs\b', 'bell\x07 tab\t bs\b'],
    ['\x1b=keypad', 'keypad'],
    ['', ''],
  ])('%j → %j', (text, out) => {
    expect(stripAnsiForLog(text)).toBe(out);
  });
});
