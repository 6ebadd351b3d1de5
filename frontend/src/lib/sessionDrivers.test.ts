import { describe, expect, it } from 'vitest';
import { driverFor, SESSION_DRIVERS } from './sessionDrivers';
import type { SessionConfig } from './session';

const ctx = { id: 'tab-4', cols: 100, rows: 30, cwd: null as string | null };

const ssh: SessionConfig = {
  protocol: 'ssh',
  sshConfig: { host: 'h', port: 2222, user: 'u', autoReconnect: true, reconnectType: 'bogus' as never },
};
const telnet: SessionConfig = { protocol: 'telnet', telnetConfig: { host: '10.0.0.1', port: 23 } };
const serial: SessionConfig = {
  protocol: 'serial',
  serialConfig: { portName: '/dev/ttyUSB0', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
};
const local: SessionConfig = { protocol: 'local' };

describe('session drivers', () => {
  it.each([
    ['ssh', ssh, ctx, ['Connecting to u@h:2222...', '\x1b[33m[Reconnect mode: tmux]\x1b[0m'], 'start_ssh_pty',
      { id: 'tab-4', host: 'h', port: 2222, user: 'u', password: null, privateKey: null, cols: 100, rows: 30, autoReconnect: true, reconnectType: 'tmux' }],
    ['telnet', telnet, ctx, ['Connecting to telnet://10.0.0.1:23...'], 'start_telnet_session', { id: 'tab-4', host: '10.0.0.1', port: 23 }],
    ['serial', serial, ctx, ['Opening serial port /dev/ttyUSB0 @ 115200...'], 'start_serial_session',
      { id: 'tab-4', portName: '/dev/ttyUSB0', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' }],
    ['local without a folder', local, ctx, ['Starting local shell PTY...'], 'start_pty', { id: 'tab-4', cols: 100, rows: 30 }],
    ['local with a folder', local, { ...ctx, cwd: '/srv' }, ['Starting local shell PTY...'], 'start_pty', { id: 'tab-4', cols: 100, rows: 30, cwd: '/srv' }],
  ])('%s starts with its own lines, command and arguments', (_name, config, context, intro, command, args) => {
    const d = driverFor(config.protocol)!;
    expect(d.intro(config)).toEqual(intro);
    expect(d.startCommand).toBe(command);
    expect(d.startArgs(config, context)).toEqual(args);
  });

  it('carries a password or key and a manual reconnect type as given', () => {
    const config: SessionConfig = {
      protocol: 'ssh',
      sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw', privateKey: 'KEY', autoReconnect: false, reconnectType: 'manual' },
    };
    expect(driverFor('ssh')!.startArgs(config, ctx)).toMatchObject({ password: 'pw', privateKey: 'KEY', autoReconnect: false, reconnectType: 'manual' });
  });

  it.each([
    ['ssh', 'write_ssh_pty_input', 'resize_ssh_pty', 'close_ssh_pty', false],
    ['telnet', 'write_telnet_input', null, 'close_telnet_session', true],
    ['serial', 'write_serial_input', null, 'close_serial_session', false],
    ['local', 'write_pty_input', 'resize_pty', 'close_pty', false],
  ])('%s: input, resize and close commands', (protocol, input, resize, close, connectedWhenStarted) => {
    const d = SESSION_DRIVERS[protocol];
    expect([d.inputCommand, d.resizeCommand, d.closeCommand, d.connectedWhenStarted]).toEqual([input, resize, close, connectedWhenStarted]);
  });

  it('a config without its protocol settings fails with a text; an unknown protocol has no driver', () => {
    expect(() => driverFor('ssh')!.intro({ protocol: 'ssh' })).toThrow();
    let thrown: unknown;
    try {
      driverFor('serial')!.startArgs({ protocol: 'serial' }, ctx);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBe('missing serial settings');
    expect(driverFor('rlogin')).toBeNull();
    expect(driverFor('toString')).toBeNull();
  });
});
