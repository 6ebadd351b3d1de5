// What differs between the kinds of session, in one table: how a session of each protocol is started
// (the lines shown first, the start command and its arguments), and the commands that carry its
// input, size changes and closing. The terminal view does the same steps for every kind.
import { isAutoReconnect, resolveReconnectType } from './settings';
import { serialLine, type SessionConfig } from './session';

export interface StartContext {
  /** The back-end session id (the tab id). */
  id: string;
  cols: number;
  rows: number;
  /** Local shells: the folder to start in, or null to let the back end choose. */
  cwd: string | null;
}

export interface SessionDriver {
  /** Lines written into the terminal before the start command goes out. */
  intro(config: SessionConfig): string[];
  startCommand: string;
  /** The start command's arguments; throws a text when the config lacks the protocol's settings. */
  startArgs(config: SessionConfig, ctx: StartContext): Record<string, unknown>;
  /** "[Connected]" as soon as the start command answers (otherwise an event says so). */
  connectedWhenStarted: boolean;
  inputCommand: string;
  /** Null for sessions that have no size to tell. */
  resizeCommand: string | null;
  closeCommand: string;
}

function need<T>(value: T | undefined, what: string): T {
  if (!value) throw `missing ${what} settings`;
  return value;
}

export const SESSION_DRIVERS: Readonly<Record<string, SessionDriver>> = {
  ssh: {
    intro(config) {
      const c = need(config.sshConfig, 'SSH');
      return [`Connecting to ${c.user}@${c.host}:${c.port}...`, `\x1b[33m[Reconnect mode: ${resolveReconnectType(c)}]\x1b[0m`];
    },
    startCommand: 'start_ssh_pty',
    startArgs(config, { id, cols, rows }) {
      const c = need(config.sshConfig, 'SSH');
      const type = resolveReconnectType(c);
      return {
        id,
        host: c.host,
        port: c.port,
        user: c.user,
        password: c.password ?? null,
        privateKey: c.privateKey ?? null,
        cols,
        rows,
        autoReconnect: isAutoReconnect(type),
        reconnectType: type,
      };
    },
    connectedWhenStarted: false,
    inputCommand: 'write_ssh_pty_input',
    resizeCommand: 'resize_ssh_pty',
    closeCommand: 'close_ssh_pty',
  },
  telnet: {
    intro(config) {
      const c = need(config.telnetConfig, 'Telnet');
      return [`Connecting to telnet://${c.host}:${c.port}...`];
    },
    startCommand: 'start_telnet_session',
    startArgs(config, { id }) {
      const c = need(config.telnetConfig, 'Telnet');
      return { id, host: c.host, port: c.port };
    },
    connectedWhenStarted: true,
    inputCommand: 'write_telnet_input',
    resizeCommand: null,
    closeCommand: 'close_telnet_session',
  },
  serial: {
    intro(config) {
      const c = need(config.serialConfig, 'serial');
      return [`Opening serial port ${c.portName} @ ${c.baudRate}...`];
    },
    startCommand: 'start_serial_session',
    startArgs(config, { id }) {
      return { id, ...serialLine(need(config.serialConfig, 'serial')) };
    },
    connectedWhenStarted: false,
    inputCommand: 'write_serial_input',
    resizeCommand: null,
    closeCommand: 'close_serial_session',
  },
  local: {
    intro: () => ['Starting local shell PTY...'],
    startCommand: 'start_pty',
    startArgs(_config, { id, cols, rows, cwd }) {
      const args: Record<string, unknown> = { id, cols, rows };
      if (cwd) args.cwd = cwd;
      return args;
    },
    connectedWhenStarted: false,
    inputCommand: 'write_pty_input',
    resizeCommand: 'resize_pty',
    closeCommand: 'close_pty',
  },
};

/** The driver of a protocol, or null for one the page does not know. */
export function driverFor(protocol: string): SessionDriver | null {
  return Object.prototype.hasOwnProperty.call(SESSION_DRIVERS, protocol) ? SESSION_DRIVERS[protocol] : null;
}
