// Saved connections as the store keeps them, and the request the connect dialog emits.

import type { ReconnectType, SerialConfig, SshConfig, TelnetConfig } from './session';

export type AuthType = 'password' | 'key' | 'none';

/** One saved connection. Absent optional fields are left out of the JSON object. */
export interface SavedConnection {
  id: string;
  name: string;
  group?: string;
  logPath?: string;
  protocol?: string;
  host?: string;
  port?: number;
  user?: string;
  authType?: AuthType | string;
  password?: string;
  privateKey?: string;
  portName?: string;
  baudRate?: number;
  dataBits?: number;
  stopBits?: number;
  parity?: string;
  flowControl?: string;
  createdAt: number;
  lastUsed?: number | null;
  autoReconnect?: boolean;
  reconnectType?: ReconnectType | string;
}

export interface ConnectRequest {
  protocol: string;
  sshConfig?: SshConfig;
  telnetConfig?: TelnetConfig;
  serialConfig?: SerialConfig;
  /** Name to save the connection under; also the wanted tab title. Absent: not saved. */
  saveAs?: string;
  saveGroup?: string;
  /** The tab's log-path template; absent: no log. */
  logPath?: string;
}
