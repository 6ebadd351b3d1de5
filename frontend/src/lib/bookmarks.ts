// The saved-connection sidebar's logic: groups and their order, and how an entry is shown. The
// editor's model (its working copy, fields, checks and the record it saves) is the connection form's,
// in connectForm.ts.

import type { SavedConnection } from './connections';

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
