import { describe, expect, it } from 'vitest';
import type { ConnectRequest, SavedConnection } from './connections';
import type { SessionConfig, SshConfig } from './session';
import {
  TAB_SUFFIX_WORDS,
  closeTab,
  createTabIdSource,
  defaultTabTitle,
  dragThresholdReached,
  dropInsertionIndex,
  indexAtPoint,
  initialTab,
  makeLocalTab,
  makeTab,
  makeUniqueTabTitle,
  moveTab,
  nextActiveTabId,
  renameTab,
  tabBaseTitle,
  tabFromConnectRequest,
  tabFromSavedConnection,
  type TabInfo,
} from './tabs';
import { savedConnectionFromRequest } from './connectForm';

const ssh = (over: Partial<SshConfig> = {}): SshConfig => ({
  host: 'db1',
  port: 22,
  user: 'root',
  autoReconnect: false,
  reconnectType: 'manual',
  ...over,
});

const titled = (...titles: string[]): TabInfo[] =>
  titles.map((title, i) => ({ id: `tab-${i + 1}`, title, session: { protocol: 'local' } }));

const ids = (tabs: TabInfo[]) => tabs.map((t) => t.id);

describe('tab ids', () => {
  it('starts with tab-0 and then counts up from 1 without reuse', () => {
    expect(initialTab()).toEqual({ id: 'tab-0', title: 'Local Shell', session: { protocol: 'local' } });
    const source = createTabIdSource();
    expect([source.next(), source.next(), source.next()]).toEqual(['tab-1', 'tab-2', 'tab-3']);
  });
});

describe('tab titles', () => {
  it.each([
    ['a – b – alpha', 'a – b'],
    ['root@db1 – ALPHA', 'root@db1'],
    ['root@db1 – 12', 'root@db1'],
    ['root@db1', 'root@db1'],
    ['root@db1 - alpha', 'root@db1 - alpha'], // a hyphen is not the suffix dash
    ['root@db1 – alphas', 'root@db1 – alphas'],
  ])('base of %j is %j', (title, base) => {
    expect(tabBaseTitle(title)).toBe(base);
  });

  it.each<[SessionConfig, string]>([
    [{ protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }, 'COM3 @ 115200'],
    [{ protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }, 'telnet://h:23'],
    [{ protocol: 'ssh', sshConfig: ssh() }, 'root@db1'],
    [{ protocol: 'local' }, 'Local Shell'],
    [{ protocol: 'gopher' }, 'Local Shell'],
  ])('default title of %j is %j', (session, title) => {
    expect(defaultTabTitle(session)).toBe(title);
  });

  const allWords = TAB_SUFFIX_WORDS.map((w) => `x – ${w}`);
  it.each<[string, string[], string | undefined, string]>([
    ['a free title is kept', ['other'], 'x', 'x'],
    ['the second gets alpha', ['x'], 'x', 'x – alpha'],
    ['the third gets bravo', ['x', 'x – alpha'], 'x', 'x – bravo'],
    ['a freed word is given again', ['x', 'x – bravo'], 'x', 'x – alpha'],
    ['words are compared without case', ['x', 'x – ALPHA'], 'x', 'x – bravo'],
    ['wanted title is trimmed', ['x'], '  x  ', 'x – alpha'],
    ['blank wanted title takes the fallback', [], '   ', 'fallback'],
    ['absent wanted title takes the fallback', ['fallback'], undefined, 'fallback – alpha'],
    ['all words used gives 1', ['x', ...allWords], 'x', 'x – 1'],
    ['then the smallest free number', ['x', ...allWords, 'x – 1', 'x – 3'], 'x', 'x – 2'],
    ['only suffixed tabs still count as taken', ['x – alpha'], 'x', 'x – bravo'],
  ])('%s', (_, open, wanted, expected) => {
    expect(makeUniqueTabTitle(titled(...open), wanted, 'fallback')).toBe(expected);
  });

  it('three SSH tabs to one host get the default title, then alpha, then bravo; alpha comes back when freed', () => {
    let tabs: TabInfo[] = [];
    const source = createTabIdSource();
    for (let i = 0; i < 3; i++) tabs.push(makeTab(tabs, source.next(), { protocol: 'ssh', sshConfig: ssh() }));
    expect(tabs.map((t) => t.title)).toEqual(['root@db1', 'root@db1 – alpha', 'root@db1 – bravo']);
    tabs = closeTab(tabs, 'tab-2', 'tab-3').tabs;
    const next = makeTab(tabs, source.next(), { protocol: 'ssh', sshConfig: ssh() });
    expect(next).toMatchObject({ id: 'tab-4', title: 'root@db1 – alpha' });
  });

  it('local tabs are all called Local Shell and carry the start folder only when known', () => {
    const open = [initialTab()];
    expect(makeLocalTab('tab-1', '/srv')).toEqual({ id: 'tab-1', title: 'Local Shell', session: { protocol: 'local', cwd: '/srv' } });
    expect(makeLocalTab('tab-2', null)).toEqual({ id: 'tab-2', title: 'Local Shell', session: { protocol: 'local' } });
    expect(open[0].title).toBe(makeLocalTab('tab-3', null).title);
  });
});

describe('opening from the connect dialog', () => {
  const serialConfig = { portName: 'COM3', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };

  it.each<[string, ConnectRequest, Partial<TabInfo> | null]>([
    ['ssh', { protocol: 'ssh', sshConfig: ssh(), logPath: '~/l/{timestamp}' }, { title: 'root@db1', session: { protocol: 'ssh', sshConfig: ssh() }, logPath: '~/l/{timestamp}' }],
    ['telnet named', { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 }, saveAs: ' router ' }, { title: 'router', session: { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } } }],
    ['serial', { protocol: 'serial', serialConfig }, { title: 'COM3 @ 115200', session: { protocol: 'serial', serialConfig } }],
    ['protocol without its config', { protocol: 'ssh', telnetConfig: { host: 'h', port: 23 } }, null],
    ['unknown protocol', { protocol: 'rlogin' }, null],
  ])('%s', (_, req, expected) => {
    const tab = tabFromConnectRequest([], 'tab-5', req);
    if (expected === null) expect(tab).toBeNull();
    else expect(tab).toEqual({ id: 'tab-5', ...expected });
  });

  it('saves nothing without a name', () => {
    expect(savedConnectionFromRequest({ protocol: 'ssh', sshConfig: ssh() }, 'u', 1)).toBeNull();
    expect(savedConnectionFromRequest({ protocol: 'ssh', sshConfig: ssh(), saveAs: '' }, 'u', 1)).toBeNull();
  });

  it.each<[string, ConnectRequest, SavedConnection]>([
    [
      'ssh with a key and tmux reconnect',
      { protocol: 'ssh', sshConfig: ssh({ privateKey: 'KEY', password: 'pp', reconnectType: 'tmux', autoReconnect: true }), saveAs: 'db', saveGroup: 'prod', logPath: 'L' },
      { id: 'u', name: 'db', group: 'prod', logPath: 'L', protocol: 'ssh', host: 'db1', port: 22, user: 'root', authType: 'key', password: 'pp', privateKey: 'KEY', createdAt: 7, autoReconnect: true, reconnectType: 'tmux' },
    ],
    [
      'ssh with a password; a stray reconnect type resolves through autoReconnect',
      { protocol: 'ssh', sshConfig: ssh({ password: 'pw', reconnectType: 'bogus' as never, autoReconnect: false }), saveAs: 'db' },
      { id: 'u', name: 'db', protocol: 'ssh', host: 'db1', port: 22, user: 'root', authType: 'password', password: 'pw', createdAt: 7, autoReconnect: false, reconnectType: 'manual' },
    ],
    [
      'telnet',
      { protocol: 'telnet', telnetConfig: { host: 'h', port: 2323 }, saveAs: 't' },
      { id: 'u', name: 't', protocol: 'telnet', host: 'h', port: 2323, user: '', authType: 'none', createdAt: 7 },
    ],
    [
      'serial',
      { protocol: 'serial', serialConfig, saveAs: 's' },
      { id: 'u', name: 's', protocol: 'serial', host: '', port: 0, user: '', authType: 'none', ...serialConfig, createdAt: 7 },
    ],
  ])('saved record for %s', (_, req, expected) => {
    const saved = savedConnectionFromRequest(req, 'u', 7)!;
    expect(saved).toEqual(expected);
    expect('lastUsed' in saved).toBe(false);
    // Keys follow the store's order so that the written file reads the same as one the store wrote.
    expect(Object.keys(saved)).toEqual(Object.keys(expected).sort((a, b) => ORDER.indexOf(a) - ORDER.indexOf(b)));
  });
});

const ORDER = [
  'id', 'name', 'group', 'logPath', 'protocol', 'host', 'port', 'user', 'authType', 'password', 'privateKey',
  'portName', 'baudRate', 'dataBits', 'stopBits', 'parity', 'flowControl', 'createdAt', 'lastUsed',
  'autoReconnect', 'reconnectType',
];

describe('opening a saved connection', () => {
  const base: SavedConnection = { id: 'c', name: 'conn', createdAt: 1 };

  it.each<[string, Partial<SavedConnection>, SessionConfig]>([
    ['serial without line settings defaults to 8N1 and no flow control', { protocol: 'serial', portName: '/dev/ttyUSB0', baudRate: 9600 },
      { protocol: 'serial', serialConfig: { portName: '/dev/ttyUSB0', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }],
    ['serial keeps its stored line settings', { protocol: 'serial', portName: 'COM1', baudRate: 57600, dataBits: 7, stopBits: 2, parity: 'even', flowControl: 'hardware' },
      { protocol: 'serial', serialConfig: { portName: 'COM1', baudRate: 57600, dataBits: 7, stopBits: 2, parity: 'even', flowControl: 'hardware' } }],
    // A serial entry never turns into an SSH session to an empty host.
    ['serial without a baud rate runs at 9600', { protocol: 'serial', portName: '/dev/ttyS1', host: '', user: '' },
      { protocol: 'serial', serialConfig: { portName: '/dev/ttyS1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }],
    ['serial with baud rate 0 runs at 9600', { protocol: 'serial', portName: '/dev/ttyS1', baudRate: 0 },
      { protocol: 'serial', serialConfig: { portName: '/dev/ttyS1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }],
    ['serial without a port stays serial', { protocol: 'serial', baudRate: 115200 },
      { protocol: 'serial', serialConfig: { portName: '', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }],
    ['telnet', { protocol: 'telnet', host: 'h', port: 23 }, { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }],
    ['ssh with password auth ignores a stored key', { protocol: 'ssh', host: 'h', port: 22, user: 'u', authType: 'password', password: 'p', privateKey: 'K' },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'p', autoReconnect: false, reconnectType: 'manual' } }],
    ['ssh with key auth carries key and pass phrase', { host: 'h', port: 22, user: 'u', authType: 'key', password: 'pp', privateKey: 'K', reconnectType: 'screen' },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pp', privateKey: 'K', autoReconnect: true, reconnectType: 'screen' } }],
    ['older record with only autoReconnect reconnects through tmux', { host: 'h', port: 22, user: 'u', autoReconnect: true },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', autoReconnect: true, reconnectType: 'tmux' } }],
  ])('%s', (_, over, session) => {
    const tab = tabFromSavedConnection([], 'tab-9', { ...base, ...over });
    expect(tab.session).toEqual(session);
    expect(tab.title).toBe('conn');
  });

  it('takes the saved log path and makes the name unique among open tabs', () => {
    const tab = tabFromSavedConnection(titled('conn'), 'tab-9', { ...base, protocol: 'telnet', host: 'h', port: 23, logPath: 'L' });
    expect(tab).toMatchObject({ title: 'conn – alpha', logPath: 'L' });
  });
});

describe('closing and the next active tab', () => {
  const tabs = titled('a', 'b', 'c');
  it.each<[string, string, string, string]>([
    ['an inactive tab keeps the active one', 'tab-2', 'tab-3', 'tab-3'],
    ['the active first tab hands over to the new first', 'tab-1', 'tab-1', 'tab-2'],
    ['the active third tab hands over to the second', 'tab-3', 'tab-3', 'tab-2'],
    ['the active middle tab hands over to the one before', 'tab-2', 'tab-2', 'tab-1'],
  ])('%s', (_, closing, active, next) => {
    expect(nextActiveTabId(tabs, closing, active)).toBe(next);
    const after = closeTab(tabs, closing, active);
    expect(after.activeId).toBe(next);
    expect(ids(after.tabs)).not.toContain(closing);
    expect(after.tabs).toHaveLength(2);
  });

  it('closing the only tab leaves none active', () => {
    expect(closeTab(titled('a'), 'tab-1', 'tab-1')).toEqual({ tabs: [], activeId: '' });
  });
});

describe('moveTab', () => {
  const tabs = titled('a', 'b', 'c', 'd');
  it.each<[string, string, number, string[]]>([
    ['after its right neighbour', 'tab-1', 2, ['tab-2', 'tab-1', 'tab-3', 'tab-4']],
    ['back before it', 'tab-2', 0, ['tab-2', 'tab-1', 'tab-3', 'tab-4']],
    ['to the end', 'tab-1', 4, ['tab-2', 'tab-3', 'tab-4', 'tab-1']],
    ['past the end is clamped', 'tab-2', 99, ['tab-1', 'tab-3', 'tab-4', 'tab-2']],
    ['before the start is clamped', 'tab-4', -3, ['tab-4', 'tab-1', 'tab-2', 'tab-3']],
    ['onto its own place changes nothing', 'tab-2', 1, ['tab-1', 'tab-2', 'tab-3', 'tab-4']],
    ['just after itself changes nothing', 'tab-2', 2, ['tab-1', 'tab-2', 'tab-3', 'tab-4']],
    ['an unknown tab changes nothing', 'tab-9', 0, ['tab-1', 'tab-2', 'tab-3', 'tab-4']],
  ])('%s', (_, id, index, expected) => {
    expect(ids(moveTab(tabs, id, index))).toEqual(expected);
  });
});

describe('renaming', () => {
  it.each([
    ['  new name  ', 'new name'],
    ['a – alpha', 'a – alpha'], // kept as typed, not made unique
    ['   ', 'b'],
    ['', 'b'],
  ])('%j gives %j', (text, title) => {
    const out = renameTab(titled('a', 'b'), 'tab-2', text);
    expect(out.map((t) => t.title)).toEqual(['a', title]);
  });
});

describe('drag geometry', () => {
  it.each<[number, number, boolean]>([
    [5, 0, false],
    [0, 5.9, false],
    [6, 0, true],
    [4, 5, true], // straight-line distance 6.4
    [-3, -4, false], // distance 5
  ])('moving by (%d, %d) starts a drag: %s', (dx, dy, started) => {
    expect(dragThresholdReached({ x: 100, y: 10 }, { x: 100 + dx, y: 10 + dy })).toBe(started);
  });

  const rects = [
    { left: 0, right: 120, top: 0, bottom: 36 },
    { left: 121, right: 241, top: 0, bottom: 36 },
  ];
  it.each<[number, number, number]>([
    [10, 10, 0],
    [120, 36, 0], // edges count
    [121, 0, 1],
    [300, 10, -1],
    [10, 40, -1],
  ])('the tab under (%d, %d) is %d', (x, y, index) => {
    expect(indexAtPoint(rects, { x, y })).toBe(index);
  });

  it.each<[number, number]>([
    [150, 1],
    [181, 1], // the middle itself is the left half
    [182, 2],
  ])('dropping at x=%d over tab 1 inserts at %d', (x, index) => {
    expect(dropInsertionIndex(1, rects[1], x)).toBe(index);
  });
});
