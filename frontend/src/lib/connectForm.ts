// A connection's form, for both places that describe one: the "New Session" dialog (its fields, the
// checks, the serial presets and the request it emits) and the saved-connection editor (its working
// copy, what each field stores, the checks and the record it saves). The choices, defaults and
// conversions both share are defined once, here.
// The dialog holds numbers as the text the user typed; its request carries them as whole numbers.

import type { ConnectRequest, SavedConnection } from './connections';
import { defaultLogPath, logInfoFromConnection, type LogNameInfo, type LogSettings } from './logNaming';
import { serialLine, type ReconnectType, type SerialConfig, type SessionConfig, type SshConfig } from './session';
import { isAutoReconnect, resolveReconnectType, serialIdentityKey, type SerialHistoryItem } from './settings';

export type ConnectProtocol = 'ssh' | 'telnet' | 'serial';

export interface ConnectForm {
  protocol: ConnectProtocol;
  /** Shared by SSH and Telnet. */
  host: string;
  sshPort: string;
  user: string;
  /** The login password, or the private key's pass phrase. */
  password: string;
  authType: 'password' | 'key';
  privateKey: string;
  telnetPort: string;
  serialPort: string;
  baudRate: string;
  dataBits: string;
  stopBits: string;
  parity: string;
  flowControl: string;
  saveConnection: boolean;
  saveName: string;
  saveGroup: string;
  saveLog: boolean;
  logPath: string;
  reconnectType: ReconnectType;
}

export const DEFAULT_SSH_PORT = 22;
export const DEFAULT_TELNET_PORT = 23;
export const DEFAULT_BAUD_RATE = 9600;
export const MAX_PORT = 65535;
/** The line speed travels as an unsigned 32-bit number. */
export const MAX_BAUD_RATE = 4294967295;

export const PORT_RANGE_ERROR = `Port must be a number from 1 to ${MAX_PORT}.`;
export const BAUD_RANGE_ERROR = `Baud rate must be a number from 1 to ${MAX_BAUD_RATE}.`;
export const SERIAL_LINE_ERROR = 'Choose the data bits, stop bits, parity and flow control from their lists.';

export const DATA_BITS_CHOICES = ['5', '6', '7', '8'];
export const STOP_BITS_CHOICES = ['1', '2'];
export const PARITY_CHOICES: readonly { value: string; label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'odd', label: 'Odd' },
  { value: 'even', label: 'Even' },
];
export const FLOW_CONTROL_CHOICES: readonly { value: string; label: string }[] = [
  { value: 'none', label: 'None' },
  { value: 'hardware', label: 'Hardware' },
  { value: 'software', label: 'Software' },
];

/** `option` is the dialog's text of a mode, `label` the editor's shorter one. */
export const RECONNECT_MODES: readonly { value: ReconnectType; option: string; label: string }[] = [
  { value: 'manual', option: 'Manual (press r to reconnect after disconnect)', label: 'Manual' },
  { value: 'simple', option: 'Simple (auto reconnect, no session persistence)', label: 'Simple' },
  { value: 'tmux', option: 'tmux (auto reconnect with session persistence)', label: 'tmux' },
  { value: 'screen', option: 'screen (auto reconnect with session persistence)', label: 'screen' },
];

export const AUTH_CHOICES: readonly { value: 'password' | 'key'; label: string }[] = [
  { value: 'password', label: 'Password' },
  { value: 'key', label: 'Private Key' },
];

/** `value` when it is one of the choices, otherwise `fallback`. */
function chosen<T extends string>(value: string, choices: readonly T[], fallback: T): T {
  return (choices as readonly string[]).includes(value) ? (value as T) : fallback;
}

export interface SerialPreset {
  id: string;
  name: string;
  portName?: string;
  baudRate: number;
  dataBits: number;
  stopBits: number;
  parity: string;
  flowControl: string;
}

export const BUILTIN_SERIAL_PRESETS: readonly SerialPreset[] = [
  { id: 'builtin-115200-8n1', name: '115200 \u00b7 8N1', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-9600-8n1', name: '9600 \u00b7 8N1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-57600-8n1', name: '57600 \u00b7 8N1', baudRate: 57600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-38400-8n1', name: '38400 \u00b7 8N1', baudRate: 38400, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-9600-7e1', name: '9600 \u00b7 7E1', baudRate: 9600, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none' },
];

export const CUSTOM_PRESET = 'custom';

export interface PortListEntry {
  portName: string;
  portType: string;
  manufacturer?: string | null;
  serialNumber?: string | null;
  vid?: number | null;
  pid?: number | null;
}

/** The form as the dialog opens, with the serial fields from the last serial configuration. */
export function initialConnectForm(protocol: string, last: SerialConfig | null | undefined): ConnectForm {
  const form: ConnectForm = {
    protocol: asProtocol(protocol),
    host: '',
    sshPort: String(DEFAULT_SSH_PORT),
    user: '',
    password: '',
    authType: 'password',
    privateKey: '',
    telnetPort: String(DEFAULT_TELNET_PORT),
    serialPort: '',
    baudRate: String(DEFAULT_BAUD_RATE),
    dataBits: '8',
    stopBits: '1',
    parity: 'none',
    flowControl: 'none',
    saveConnection: true,
    saveName: '',
    saveGroup: '',
    saveLog: true,
    logPath: '',
    reconnectType: 'manual',
  };
  if (last) applySerialConfig(form, last);
  return form;
}

export function asProtocol(p: string | null | undefined): ConnectProtocol {
  return p === 'telnet' || p === 'serial' ? p : 'ssh';
}

/** Takes a configuration's line settings (and its port, when it names one) into the form. */
export function applySerialConfig(form: ConnectForm, c: Partial<SerialConfig>): void {
  if (c.portName) form.serialPort = c.portName;
  if (c.baudRate !== undefined && c.baudRate !== null) form.baudRate = String(c.baudRate);
  if (c.dataBits !== undefined && c.dataBits !== null) form.dataBits = String(c.dataBits);
  if (c.stopBits !== undefined && c.stopBits !== null) form.stopBits = String(c.stopBits);
  if (c.parity) form.parity = c.parity;
  if (c.flowControl) form.flowControl = c.flowControl;
}

/** The leading decimal integer of a field's text, or null when it has none. */
export function leadingInteger(text: string | number | null | undefined): number | null {
  const n = Number.parseInt(String(text ?? '').trim(), 10);
  return Number.isNaN(n) ? null : n;
}

/** The field as a whole number: its leading integer, or `fallback` when there is none or it is 0. */
export function integerOr(text: string | number | null | undefined, fallback: number): number {
  const n = leadingInteger(text);
  return n === null || n === 0 ? fallback : n;
}

function withinRange(text: string, fallback: number, max: number): boolean {
  const n = integerOr(text, fallback);
  return n >= 1 && n <= max;
}

export interface FieldErrors {
  sshPort?: string;
  telnetPort?: string;
  baudRate?: string;
  /** Line settings the serial layer does not take (from an old or hand-edited configuration). */
  serialLine?: string;
}

/**
 * The fields whose value the session could not be started with. An empty field or 0 stands for the
 * default and is fine; a port outside 1 … 65535 or a negative or oversized line speed is not.
 */
export function fieldErrors(form: ConnectForm): FieldErrors {
  const errors: FieldErrors = {};
  if (form.protocol === 'ssh' && !withinRange(form.sshPort, DEFAULT_SSH_PORT, MAX_PORT)) errors.sshPort = PORT_RANGE_ERROR;
  if (form.protocol === 'telnet' && !withinRange(form.telnetPort, DEFAULT_TELNET_PORT, MAX_PORT))
    errors.telnetPort = PORT_RANGE_ERROR;
  if (form.protocol === 'serial' && !withinRange(form.baudRate, DEFAULT_BAUD_RATE, MAX_BAUD_RATE))
    errors.baudRate = BAUD_RANGE_ERROR;
  if (form.protocol === 'serial' && !serialLineAccepted(form)) errors.serialLine = SERIAL_LINE_ERROR;
  return errors;
}

const blank = (s: string) => s.trim() === '';

const SERIAL_LINE_VALUES = {
  dataBits: DATA_BITS_CHOICES,
  stopBits: STOP_BITS_CHOICES,
  parity: PARITY_CHOICES.map((c) => c.value),
  flowControl: FLOW_CONTROL_CHOICES.map((c) => c.value),
};

function serialLineAccepted(form: ConnectForm): boolean {
  return (
    SERIAL_LINE_VALUES.dataBits.includes(String(leadingInteger(form.dataBits))) &&
    SERIAL_LINE_VALUES.stopBits.includes(String(leadingInteger(form.stopBits))) &&
    SERIAL_LINE_VALUES.parity.includes(form.parity) &&
    SERIAL_LINE_VALUES.flowControl.includes(form.flowControl)
  );
}

export function isFormValid(form: ConnectForm): boolean {
  if (Object.keys(fieldErrors(form)).length > 0) return false;
  switch (form.protocol) {
    case 'ssh':
      return !blank(form.host) && !blank(form.user) && (form.authType !== 'key' || !blank(form.privateKey));
    case 'telnet':
      return !blank(form.host);
    case 'serial':
      return !blank(form.serialPort);
  }
}

/** What the connection is called when the user gives it no name. */
export function connectLabel(form: ConnectForm): string {
  switch (form.protocol) {
    case 'ssh':
      return form.user && form.host ? `${form.user}@${form.host}` : form.host;
    case 'telnet':
      return form.host ? `telnet://${form.host}:${form.telnetPort}` : '';
    case 'serial':
      return form.serialPort ? `serial://${form.serialPort}@${form.baudRate}` : '';
  }
}

export function formLogInfo(form: ConnectForm): LogNameInfo {
  const info: LogNameInfo = {
    protocol: form.protocol,
    host: form.host,
    user: form.user,
    serialPort: form.serialPort,
    baudRate: integerOr(form.baudRate, DEFAULT_BAUD_RATE),
    session: connectLabel(form),
  };
  if (form.protocol === 'ssh') info.port = integerOr(form.sshPort, DEFAULT_SSH_PORT);
  if (form.protocol === 'telnet') info.port = integerOr(form.telnetPort, DEFAULT_TELNET_PORT);
  return info;
}

export function formDefaultLogPath(form: ConnectForm, settings: LogSettings | null | undefined): string {
  return defaultLogPath(settings, formLogInfo(form));
}

/** The request "Connect" emits, or null while the form is not valid. */
export function buildConnectRequest(form: ConnectForm, settings: LogSettings | null | undefined): ConnectRequest | null {
  if (!isFormValid(form)) return null;
  const req: ConnectRequest = { protocol: form.protocol };
  if (form.protocol === 'ssh') {
    req.sshConfig = {
      host: form.host,
      port: integerOr(form.sshPort, DEFAULT_SSH_PORT),
      user: form.user,
      autoReconnect: form.reconnectType !== 'manual',
      reconnectType: form.reconnectType,
    };
    if (form.password !== '') req.sshConfig.password = form.password;
    if (form.authType === 'key') req.sshConfig.privateKey = form.privateKey;
    // Key order as the store writes it: password before privateKey, before the reconnect pair.
    const { autoReconnect, reconnectType, ...rest } = req.sshConfig;
    req.sshConfig = { ...rest, autoReconnect, reconnectType };
  } else if (form.protocol === 'telnet') {
    req.telnetConfig = { host: form.host, port: integerOr(form.telnetPort, DEFAULT_TELNET_PORT) };
  } else {
    req.serialConfig = {
      portName: form.serialPort.trim(),
      baudRate: integerOr(form.baudRate, DEFAULT_BAUD_RATE),
      dataBits: leadingInteger(form.dataBits) ?? 8,
      stopBits: leadingInteger(form.stopBits) ?? 1,
      parity: form.parity,
      flowControl: form.flowControl,
    };
  }
  if (form.saveConnection) {
    req.saveAs = form.saveName.trim() || connectLabel(form);
    const group = form.saveGroup.trim();
    if (group) req.saveGroup = group;
  }
  if (form.saveLog) req.logPath = form.logPath.trim() || formDefaultLogPath(form, settings);
  return req;
}

/** Recent configurations first (each configuration once), then the built-in presets. */
export function serialPresets(recent: readonly SerialHistoryItem[] | null | undefined): {
  recent: SerialPreset[];
  builtin: readonly SerialPreset[];
} {
  const seen = new Set<string>();
  const out: SerialPreset[] = [];
  for (const item of recent ?? []) {
    const key = serialIdentityKey(item);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ id: item.id, name: item.name, ...serialLine(item) });
  }
  return { recent: out, builtin: BUILTIN_SERIAL_PRESETS };
}

/** The id of the first preset the serial fields match, or "custom". */
export function matchingPresetId(form: ConnectForm, presets: readonly SerialPreset[]): string {
  const baud = integerOr(form.baudRate, DEFAULT_BAUD_RATE);
  const data = leadingInteger(form.dataBits);
  const stop = leadingInteger(form.stopBits);
  const hit = presets.find(
    (p) =>
      (!p.portName || p.portName === form.serialPort) &&
      p.baudRate === baud &&
      p.dataBits === data &&
      p.stopBits === stop &&
      p.parity === form.parity &&
      p.flowControl === form.flowControl,
  );
  return hit ? hit.id : CUSTOM_PRESET;
}

/** One serial port as the port list shows it. */
export function portOptionText(p: PortListEntry): string {
  const maker = p.manufacturer ? ` - ${p.manufacturer}` : '';
  return `${p.portName}${maker} (${p.portType}) `;
}

// ---- the saved-connection editor ---------------------------------------------------------------
// The editor works on a copy of the saved record itself: what it saves is that record, so the fields
// store numbers as numbers and leave the record's other keys as they were.

/** The editor's working copy: the reconnect pair resolved as the entry really means it. */
export function editorCopy(c: SavedConnection): SavedConnection {
  const reconnectType = resolveReconnectType(c);
  return { ...c, reconnectType, autoReconnect: isAutoReconnect(reconnectType) };
}

/** A number field's text as the editor stores it: `fallback` when it is not a finite number. */
export function numberFromField(text: string | number, fallback: number): number {
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
}

export type EditorTextField = 'name' | 'group' | 'portName' | 'host' | 'user' | 'password' | 'privateKey' | 'logPath';
export type EditorField =
  | EditorTextField
  | 'baudRate'
  | 'port'
  | 'dataBits'
  | 'stopBits'
  | 'parity'
  | 'flowControl'
  | 'authType'
  | 'reconnectType';

const valuesOf = <T extends string>(choices: readonly { value: T }[]) => choices.map((c) => c.value);

/** Writes what a field of the editor holds now into the copy, as the record stores it. */
export function editField(copy: SavedConnection, field: EditorField, text: string): void {
  switch (field) {
    case 'baudRate':
      copy.baudRate = numberFromField(text, DEFAULT_BAUD_RATE);
      return;
    case 'port':
      copy.port = numberFromField(text, 0);
      return;
    case 'dataBits':
      copy.dataBits = Number(chosen(text, DATA_BITS_CHOICES, '8'));
      return;
    case 'stopBits':
      copy.stopBits = Number(chosen(text, STOP_BITS_CHOICES, '1'));
      return;
    case 'parity':
      copy.parity = chosen(text, valuesOf(PARITY_CHOICES), 'none');
      return;
    case 'flowControl':
      copy.flowControl = chosen(text, valuesOf(FLOW_CONTROL_CHOICES), 'none');
      return;
    case 'authType':
      copy.authType = chosen(text, valuesOf(AUTH_CHOICES), 'password');
      return;
    case 'reconnectType':
      copy.reconnectType = chosen(text, valuesOf(RECONNECT_MODES), 'manual');
      return;
    default:
      copy[field] = text;
  }
}

/** "Save Session Log" on keeps the copy's log path (an empty one when it had none); off removes it. */
export function editLogging(copy: SavedConnection, on: boolean): void {
  if (on) copy.logPath = copy.logPath ?? '';
  else delete copy.logPath;
}

export function editorLogPlaceholder(copy: SavedConnection, settings: LogSettings | null | undefined): string {
  return defaultLogPath(settings, logInfoFromConnection(copy));
}

/** The first thing that keeps the copy from being saved, or null. */
export function editError(copy: SavedConnection): string | null {
  const p = copy.protocol ?? 'ssh';
  if (!(copy.name ?? '').trim()) return 'Name cannot be empty.';
  if (p === 'serial' && !(copy.portName ?? '').trim()) return 'Serial port cannot be empty.';
  if (p !== 'serial' && !(copy.host ?? '').trim()) return 'Host cannot be empty.';
  if (p === 'ssh' && !(copy.user ?? '').trim()) return 'SSH username cannot be empty.';
  return null;
}

const SERIAL_KEYS = ['portName', 'baudRate', 'dataBits', 'stopBits', 'parity', 'flowControl'] as const;

/** The record saved from the editor's copy; call only when `editError` finds nothing. */
export function editedRecord(copy: SavedConnection, settings: LogSettings | null | undefined): SavedConnection {
  const p = copy.protocol ?? 'ssh';
  const r: SavedConnection = { ...copy, name: (copy.name ?? '').trim() };
  const group = (copy.group ?? '').trim();
  if (group) r.group = group;
  else delete r.group;
  if (copy.logPath === undefined || copy.logPath === null) delete r.logPath;
  else r.logPath = copy.logPath.trim() || editorLogPlaceholder(copy, settings);

  if (p === 'serial') {
    r.host = '';
    r.user = '';
    r.port = 0;
    r.authType = 'none';
    r.portName = (copy.portName ?? '').trim();
    for (const k of ['password', 'privateKey', 'autoReconnect', 'reconnectType'] as const) delete r[k];
  } else if (p === 'telnet') {
    r.host = (copy.host ?? '').trim();
    r.user = '';
    r.authType = 'none';
    for (const k of ['password', 'privateKey', 'autoReconnect', 'reconnectType', ...SERIAL_KEYS] as const) delete r[k];
  } else {
    r.host = (copy.host ?? '').trim();
    r.user = (copy.user ?? '').trim();
    if (copy.authType !== 'key') delete r.privateKey;
    const type = resolveReconnectType(copy);
    r.reconnectType = type;
    r.autoReconnect = isAutoReconnect(type);
    for (const k of SERIAL_KEYS) delete r[k];
  }
  return r;
}

// ---- a connection between its forms: the dialog's request, the saved record, the tab's session ----

/** The session a connect-dialog request describes, or null when it names no usable one. */
export function sessionFromRequest(req: ConnectRequest): SessionConfig | null {
  if (req.protocol === 'ssh' && req.sshConfig) return { protocol: 'ssh', sshConfig: req.sshConfig };
  if (req.protocol === 'telnet' && req.telnetConfig) return { protocol: 'telnet', telnetConfig: req.telnetConfig };
  if (req.protocol === 'serial' && req.serialConfig) return { protocol: 'serial', serialConfig: req.serialConfig };
  return null;
}

function present<T>(v: T | null | undefined): v is T {
  return v !== undefined && v !== null;
}

/** The saved connection a connect-dialog request asks for, or null when it asks for none. */
export function savedConnectionFromRequest(
  req: ConnectRequest,
  id: string,
  createdAt: number,
): SavedConnection | null {
  if (!req.saveAs || !sessionFromRequest(req)) return null;
  const c: SavedConnection = { id, name: req.saveAs, createdAt };
  if (present(req.saveGroup)) c.group = req.saveGroup;
  if (present(req.logPath)) c.logPath = req.logPath;
  c.protocol = req.protocol;
  const ssh = req.protocol === 'ssh' ? req.sshConfig : undefined;
  const telnet = req.protocol === 'telnet' ? req.telnetConfig : undefined;
  const serial = req.protocol === 'serial' ? req.serialConfig : undefined;
  c.host = ssh?.host ?? telnet?.host ?? '';
  c.port = ssh?.port ?? telnet?.port ?? 0;
  c.user = ssh?.user ?? '';
  c.authType = ssh ? (present(ssh.privateKey) ? 'key' : 'password') : 'none';
  if (ssh && present(ssh.password)) c.password = ssh.password;
  if (ssh && present(ssh.privateKey)) c.privateKey = ssh.privateKey;
  if (serial) {
    c.portName = serial.portName;
    c.baudRate = serial.baudRate;
    c.dataBits = serial.dataBits;
    c.stopBits = serial.stopBits;
    c.parity = serial.parity;
    c.flowControl = serial.flowControl;
  }
  if (ssh) {
    const type = resolveReconnectType(ssh);
    c.autoReconnect = isAutoReconnect(type);
    c.reconnectType = type;
  }
  // Reordering the keys into the store's order keeps the saved JSON tidy.
  return orderConnectionKeys(c);
}

const CONNECTION_KEY_ORDER: readonly (keyof SavedConnection)[] = [
  'id', 'name', 'group', 'logPath', 'protocol', 'host', 'port', 'user', 'authType', 'password', 'privateKey',
  'portName', 'baudRate', 'dataBits', 'stopBits', 'parity', 'flowControl', 'createdAt', 'lastUsed',
  'autoReconnect', 'reconnectType',
];

function orderConnectionKeys(c: SavedConnection): SavedConnection {
  const out: Record<string, unknown> = {};
  for (const k of CONNECTION_KEY_ORDER) if (c[k] !== undefined) out[k] = c[k];
  return out as unknown as SavedConnection;
}

/** The session a saved connection opens. */
export function sessionFromSavedConnection(conn: SavedConnection): SessionConfig {
  const protocol = conn.protocol ?? 'ssh';
  let session: SessionConfig;
  // A serial entry always opens as serial: one without a usable speed runs at the default speed,
  // and one without a port fails to start with the serial layer's own error.
  if (protocol === 'serial') {
    const serialConfig: SerialConfig = {
      portName: conn.portName ?? '',
      baudRate: conn.baudRate || DEFAULT_BAUD_RATE,
      dataBits: conn.dataBits ?? 8,
      stopBits: conn.stopBits ?? 1,
      parity: conn.parity ?? 'none',
      flowControl: conn.flowControl ?? 'none',
    };
    session = { protocol: 'serial', serialConfig };
  } else if (protocol === 'telnet') {
    session = { protocol: 'telnet', telnetConfig: { host: conn.host ?? '', port: conn.port ?? 0 } };
  } else {
    const type = resolveReconnectType(conn);
    const sshConfig: SshConfig = {
      host: conn.host ?? '',
      port: conn.port ?? 0,
      user: conn.user ?? '',
      autoReconnect: isAutoReconnect(type),
      reconnectType: type,
    };
    if (present(conn.password)) sshConfig.password = conn.password;
    if (conn.authType === 'key' && present(conn.privateKey)) sshConfig.privateKey = conn.privateKey;
    session = { protocol: 'ssh', sshConfig };
  }
  return session;
}
