// Session log files: building the path template, expanding its date placeholders when a session
// starts, and cleaning output before it is appended.

import type { SavedConnection } from './connections';

export interface LogNameInfo {
  protocol: string;
  host?: string;
  user?: string;
  port?: number | string;
  serialPort?: string;
  baudRate?: number | string;
  /** The connection's display name, when it has one. */
  session?: string;
}

export interface LogSettings {
  logSavePath?: string | null;
  logFileNameTemplate?: string | null;
}

export const DEFAULT_LOG_FOLDER = '~/Veltrona/logs';
export const DEFAULT_LOG_FILE_NAME_TEMPLATE = '{session}_{timestamp}';

function sanitizeWith(text: string, keep: RegExp): string {
  // Works on UTF-16 code units, so a character outside the Basic Multilingual Plane becomes two "_".
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    out += keep.test(ch) ? ch : '_';
  }
  return out || 'session';
}

export function sanitizeLogNameComponent(text: string): string {
  return sanitizeWith(text, /^[A-Za-z0-9\-_@.]$/);
}

/** Like `sanitizeLogNameComponent`, but braces survive so unfilled placeholders stay recognisable. */
export function sanitizeLogFileName(text: string): string {
  return sanitizeWith(text, /^[A-Za-z0-9\-_@.{}]$/);
}

function trimmed(v: unknown): string {
  return v === undefined || v === null ? '' : String(v).trim();
}

function numberText(v: number | string | undefined | null, fallback: number): string {
  if (v === undefined || v === null) return String(fallback);
  const t = String(v).trim();
  return t === '' ? String(fallback) : t;
}

export function sessionLabel(info: LogNameInfo): string {
  const name = trimmed(info.session);
  if (name) return name;
  if (info.protocol === 'ssh') {
    const user = trimmed(info.user);
    const host = trimmed(info.host);
    if (user && host) return `${user}@${host}`;
    return host || 'session';
  }
  if (info.protocol === 'telnet') {
    return `telnet://${trimmed(info.host) || 'localhost'}:${numberText(info.port, 23)}`;
  }
  return `serial://${trimmed(info.serialPort) || 'serial'}@${numberText(info.baudRate, 9600)}`;
}

export function buildLogFileName(settings: LogSettings | null | undefined, info: LogNameInfo): string {
  const template = trimmed(settings?.logFileNameTemplate) || DEFAULT_LOG_FILE_NAME_TEMPLATE;
  const raw: Record<string, string> = {
    session: sessionLabel(info),
    protocol: String(info.protocol),
    host: trimmed(info.host) || 'localhost',
    user: trimmed(info.user) || 'user',
    port: numberText(info.port, info.protocol === 'ssh' ? 22 : 23),
    serialPort: trimmed(info.serialPort) || 'serial',
    baudRate: numberText(info.baudRate, 9600),
  };
  // One left-to-right pass: a filled-in value is never scanned for placeholders again.
  const filled = template.replace(
    /\{(session|protocol|host|user|port|serialPort|baudRate)\}/g,
    (_, name: string) => sanitizeLogNameComponent(raw[name]),
  );
  return sanitizeLogFileName(filled);
}

export function joinLogPath(folder: string, name: string): string {
  const dir = folder.trim().replace(/[/\\]+$/, '') || DEFAULT_LOG_FOLDER;
  const sep = dir.includes('\\') ? '\\' : '/';
  return `${dir}${sep}${name}.log`;
}

export function defaultLogPath(settings: LogSettings | null | undefined, info: LogNameInfo): string {
  const folder = trimmed(settings?.logSavePath) || DEFAULT_LOG_FOLDER;
  return joinLogPath(folder, buildLogFileName(settings, info));
}

export function logInfoFromConnection(c: SavedConnection): LogNameInfo {
  const protocol = c.protocol ?? 'ssh';
  if (protocol === 'serial') {
    return { protocol, serialPort: c.portName, baudRate: c.baudRate, session: c.name };
  }
  const info: LogNameInfo = { protocol, host: c.host, port: c.port, session: c.name };
  if (protocol === 'ssh') info.user = c.user;
  return info;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Fills the date and time placeholders with the local time `now` (read once). */
export function expandDatePlaceholders(text: string, now: Date = new Date()): string {
  const yyyy = String(now.getFullYear());
  const MM = two(now.getMonth() + 1);
  const dd = two(now.getDate());
  const HH = two(now.getHours());
  const mm = two(now.getMinutes());
  const ss = two(now.getSeconds());
  const date = `${yyyy}${MM}${dd}`;
  const time = `${HH}${mm}${ss}`;
  const values: [string, string][] = [
    ['{timestamp}', `${date}_${time}`],
    ['{datetime}', `${date}_${time}`],
    ['{date}', date],
    ['{time}', time],
    ['{yyyy}', yyyy],
    ['{MM}', MM],
    ['{dd}', dd],
    ['{HH}', HH],
    ['{mm}', mm],
    ['{ss}', ss],
    ['{unix}', String(Math.floor(now.getTime() / 1000))],
  ];
  let out = text;
  for (const [placeholder, value] of values) out = out.split(placeholder).join(value);
  return out;
}

/** The file a session started at `now` writes to, from the tab's template; null for no log. */
export function resolveLogFilePath(template: string | null | undefined, now: Date = new Date()): string | null {
  const t = template?.trim();
  if (!t) return null;
  const path = expandDatePlaceholders(t, now);
  return path.endsWith('.log') ? path : `${path}.log`;
}

/** Output text without terminal control sequences, with line ends as LF. */
export function stripAnsiForLog(text: string): string {
  return text
    .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g, '')
    .replace(/\x1b\[[0-9;?]*[A-Za-z~]/g, '')
    .replace(/\x1b[^[\]]/g, '')
    .replace(/\r\n/g, '\n')
    .replace(/\r/g, '\n');
}
