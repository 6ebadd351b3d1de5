// The tab list: ids, unique titles, opening from the three sources, renaming, reordering and closing.
// Everything here is pure: operations take the current list and give back the new one.

import type { ConnectRequest, SavedConnection } from './connections';
import { sessionFromRequest, sessionFromSavedConnection } from './connectForm';
import type { SessionConfig } from './session';

export interface TabInfo {
  /** Also the back-end session id of the tab. */
  id: string;
  title: string;
  session: SessionConfig;
  /** The tab's log-path template; absent means no session log. */
  logPath?: string;
}

export const FIRST_TAB_ID = 'tab-0';
export const LOCAL_SHELL_TITLE = 'Local Shell';
export const MAX_TAB_TITLE_LENGTH = 120;
/** How far the pointer must travel from the press before a tab drag starts. */
export const DRAG_THRESHOLD_PX = 6;

export const TAB_SUFFIX_WORDS: readonly string[] = [
  'alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima',
  'mike', 'november', 'oscar', 'papa', 'quebec', 'romeo', 'sierra', 'tango', 'uniform', 'victor', 'whiskey',
  'xray', 'yankee', 'zulu',
];

const SUFFIX_SEPARATOR = ' \u2013 ';
// Greedy head: only the last suffix is cut, so "a – b – alpha" has the base "a – b".
const SUFFIX_PATTERN = new RegExp(`^([\\s\\S]*) \\u2013 (${TAB_SUFFIX_WORDS.join('|')}|\\d+)$`, 'i');

/** Gives out "tab-1", "tab-2", ... for the life of the page; a number is never handed out twice. */
export function createTabIdSource(start = 1): { next(): string } {
  let counter = start;
  return {
    next: () => `tab-${counter++}`,
  };
}

/** The first tab, present from the start: a local shell that picks its folder when it starts. */
export function initialTab(): TabInfo {
  return { id: FIRST_TAB_ID, title: LOCAL_SHELL_TITLE, session: { protocol: 'local' } };
}

function splitSuffix(title: string): { base: string; suffix: string | null } {
  const m = SUFFIX_PATTERN.exec(title);
  return m ? { base: m[1], suffix: m[2] } : { base: title, suffix: null };
}

export function tabBaseTitle(title: string): string {
  return splitSuffix(title).base;
}

export function defaultTabTitle(session: SessionConfig): string {
  switch (session.protocol) {
    case 'serial':
      return `${session.serialConfig?.portName ?? ''} @ ${session.serialConfig?.baudRate ?? ''}`;
    case 'telnet':
      return `telnet://${session.telnetConfig?.host ?? ''}:${session.telnetConfig?.port ?? ''}`;
    case 'ssh':
      return `${session.sshConfig?.user ?? ''}@${session.sshConfig?.host ?? ''}`;
    default:
      return LOCAL_SHELL_TITLE;
  }
}

/** A title no open tab has yet: the wanted one, or it with the first free suffix word or number. */
export function makeUniqueTabTitle(
  tabs: readonly Pick<TabInfo, 'title'>[],
  wanted: string | null | undefined,
  fallback: string,
): string {
  const base = (wanted ?? '').trim() || fallback;
  const usedWords = new Set<string>();
  const usedNumbers = new Set<number>();
  let taken = false;
  for (const tab of tabs) {
    const { base: b, suffix } = splitSuffix(tab.title);
    if (b !== base) continue;
    taken = true;
    if (suffix === null) continue;
    if (/^\d+$/.test(suffix)) usedNumbers.add(Number(suffix));
    else usedWords.add(suffix.toLowerCase());
  }
  if (!taken) return base;
  const word = TAB_SUFFIX_WORDS.find((w) => !usedWords.has(w));
  if (word !== undefined) return base + SUFFIX_SEPARATOR + word;
  let n = 1;
  while (usedNumbers.has(n)) n++;
  return base + SUFFIX_SEPARATOR + n;
}

export function makeTab(
  tabs: readonly TabInfo[],
  id: string,
  session: SessionConfig,
  wantedTitle?: string | null,
  logPath?: string | null,
): TabInfo {
  const tab: TabInfo = { id, title: makeUniqueTabTitle(tabs, wantedTitle, defaultTabTitle(session)), session };
  if (logPath !== undefined && logPath !== null) tab.logPath = logPath;
  return tab;
}

/** Every local tab is called "Local Shell"; its title is not made unique. */
export function makeLocalTab(id: string, cwd: string | null | undefined): TabInfo {
  const session: SessionConfig = { protocol: 'local' };
  if (cwd !== null && cwd !== undefined) session.cwd = cwd;
  return { id, title: LOCAL_SHELL_TITLE, session };
}

/** The tab a connect-dialog request opens, or null when the request names no usable session. */
export function tabFromConnectRequest(tabs: readonly TabInfo[], id: string, req: ConnectRequest): TabInfo | null {
  const session = sessionFromRequest(req);
  return session ? makeTab(tabs, id, session, req.saveAs, req.logPath) : null;
}

/** The tab a saved connection opens. */
export function tabFromSavedConnection(tabs: readonly TabInfo[], id: string, conn: SavedConnection): TabInfo {
  return makeTab(tabs, id, sessionFromSavedConnection(conn), conn.name, conn.logPath);
}

/** Which tab becomes active when `closingId` closes: unchanged unless the active one closes. */
export function nextActiveTabId(tabs: readonly TabInfo[], closingId: string, activeId: string): string {
  if (closingId !== activeId) return activeId;
  const i = tabs.findIndex((t) => t.id === closingId);
  if (i < 0) return activeId;
  const rest = tabs.filter((t) => t.id !== closingId);
  if (rest.length === 0) return '';
  return i > 0 ? rest[i - 1].id : rest[0].id;
}

export function closeTab(
  tabs: readonly TabInfo[],
  id: string,
  activeId: string,
): { tabs: TabInfo[]; activeId: string } {
  return { tabs: tabs.filter((t) => t.id !== id), activeId: nextActiveTabId(tabs, id, activeId) };
}

/** Moves a tab so that it lands before the tab now at `index` (the end when `index` is the length). */
export function moveTab(tabs: readonly TabInfo[], id: string, index: number): TabInfo[] {
  const from = tabs.findIndex((t) => t.id === id);
  if (from < 0) return [...tabs];
  let to = Math.min(Math.max(Math.trunc(index), 0), tabs.length);
  if (from < to) to -= 1;
  if (to === from) return [...tabs];
  const out = [...tabs];
  const [tab] = out.splice(from, 1);
  out.splice(to, 0, tab);
  return out;
}

/** A rename to blanks keeps the old title; otherwise the trimmed text is the title as it is. */
export function renameTab(tabs: readonly TabInfo[], id: string, text: string): TabInfo[] {
  const title = text.trim();
  if (!title) return [...tabs];
  return tabs.map((t) => (t.id === id ? { ...t, title } : t));
}

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function dragThresholdReached(start: Point, now: Point): boolean {
  return Math.hypot(now.x - start.x, now.y - start.y) >= DRAG_THRESHOLD_PX;
}

/** Index of the first rectangle holding the point, edges included; -1 when none does. */
export function indexAtPoint(rects: readonly Rect[], p: Point): number {
  return rects.findIndex((r) => p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom);
}

/** Dropping over the right half of the tab at `targetIndex` places the dragged tab after it. */
export function dropInsertionIndex(targetIndex: number, target: Rect, x: number): number {
  return x > (target.left + target.right) / 2 ? targetIndex + 1 : targetIndex;
}
