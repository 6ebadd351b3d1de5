// The saved-connection sidebar's logic: groups and their order, the address line of an entry, and
// the editor's working copy, checks and the record it saves.

import type { SavedConnection } from './connections';
import { defaultLogPath, logInfoFromConnection, type LogSettings } from './logNaming';
import { isAutoReconnect, resolveReconnectType } from './settings';

export const UNGROUPED = 'Ungrouped';

export interface ConnectionGroup {
  name: string;
  connections: SavedConnection[];
}

export function groupName(c: SavedConnection): string {
  const g = (c.group ?? '').trim();
  return g || UNGROUPED;
}

const collator = new Intl.Collator('zh-CN');

/** Groups in the order of their names, "Ungrouped" last; entries keep the list's order. */
export function groupConnections(list: readonly SavedConnection[]): ConnectionGroup[] {
  const groups = new Map<string, SavedConnection[]>();
  for (const c of list) {
    const name = groupName(c);
    let members = groups.get(name);
    if (!members) groups.set(name, (members = []));
    members.push(c);
  }
  const named = [...groups.keys()].filter((n) => n !== UNGROUPED).sort((a, b) => collator.compare(a, b));
  if (groups.has(UNGROUPED)) named.push(UNGROUPED);
  return named.map((name) => ({ name, connections: groups.get(name)! }));
}

export function connectionIcon(c: SavedConnection): string {
  if (c.protocol === 'serial') return '🔌';
  if (c.protocol === 'telnet') return '🌐';
  return '🖥';
}

export function addressLine(c: SavedConnection): string {
  if (c.protocol === 'serial') return `${c.portName || 'serial'} · ${c.baudRate || 9600} baud`;
  if (c.protocol === 'telnet') return `telnet://${c.host ?? ''}:${c.port ?? ''}`;
  return `${c.user ?? ''}@${c.host ?? ''}:${c.port ?? ''}`;
}

export function editorSubtitle(c: SavedConnection): string {
  if (c.protocol === 'serial') return 'Serial Settings';
  if (c.protocol === 'telnet') return 'Telnet Settings';
  return 'SSH Settings';
}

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

export function logInfoPlaceholder(copy: SavedConnection, settings: LogSettings | null | undefined): string {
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
  else r.logPath = copy.logPath.trim() || logInfoPlaceholder(copy, settings);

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
