// What a tab runs, and the small facts derived from it that decide when a session restarts.

import { AUTH_FAILURE_TEXTS, mentions } from './backendTexts';

export type ReconnectType = 'manual' | 'simple' | 'screen' | 'tmux';

export const RECONNECT_TYPES: readonly ReconnectType[] = ['manual', 'simple', 'screen', 'tmux'];

export type SessionProtocol = 'local' | 'ssh' | 'telnet' | 'serial';

export type SerialConnectionState = 'connecting' | 'connected' | 'closed' | 'error';

export interface SshConfig {
  host: string;
  port: number;
  user: string;
  /** Login password, or the pass phrase of the private key. */
  password?: string;
  /** The whole text of a private-key file; only for key authentication. */
  privateKey?: string;
  autoReconnect: boolean;
  reconnectType: ReconnectType;
}

export interface TelnetConfig {
  host: string;
  port: number;
}

export interface SerialConfig {
  portName: string;
  baudRate: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl: string;
}

/** The line settings alone, out of anything that carries them (a history entry, a saved connection). */
export function serialLine(c: SerialConfig): SerialConfig {
  return {
    portName: c.portName,
    baudRate: c.baudRate,
    dataBits: c.dataBits,
    stopBits: c.stopBits,
    parity: c.parity,
    flowControl: c.flowControl,
  };
}

export interface SessionConfig {
  protocol: SessionProtocol | string;
  /** Local shells only: the folder to start in. */
  cwd?: string;
  sshConfig?: SshConfig;
  telnetConfig?: TelnetConfig;
  serialConfig?: SerialConfig;
}

export interface SessionKeyOptions {
  /** Leave the password and private key out, for diagnostics that must not show them. */
  redactSecrets?: boolean;
}

/** Identifies a session config; the view restarts its session whenever this text changes. */
export function sessionKey(session: SessionConfig | null | undefined, options: SessionKeyOptions = {}): string {
  if (!session) return 'unknown';
  switch (session.protocol) {
    case 'local':
      return `local:${session.cwd ?? ''}`;
    case 'ssh': {
      const c = session.sshConfig;
      if (!c) return 'unknown';
      const password = options.redactSecrets ? '' : (c.password ?? '');
      const key = options.redactSecrets ? '' : (c.privateKey ?? '');
      return `ssh:${c.user}@${c.host}:${c.port}:${password}:${key}`;
    }
    case 'telnet': {
      const c = session.telnetConfig;
      if (!c) return 'unknown';
      return `telnet:${c.host}:${c.port}`;
    }
    case 'serial': {
      const c = session.serialConfig;
      if (!c) return 'unknown';
      return `serial:${[c.portName, c.baudRate, c.dataBits, c.stopBits, c.parity, c.flowControl].join(':')}`;
    }
    default:
      return 'unknown';
  }
}

/** Whether an SSH session's end or failure text means the login was refused. */
export function isAuthFailureMessage(message: string | null | undefined): boolean {
  return AUTH_FAILURE_TEXTS.some((t) => mentions(message, t));
}
