import { describe, expect, it, vi } from 'vitest';
import type { SerialConfig } from './session';
import {
  DEFAULT_SETTINGS,
  createPageSettings,
  makeSerialHistoryItem,
  normalizeSettings,
  resolveReconnectType,
  serialFrameText,
  steppedFontSize,
  type Settings,
} from './settings';

describe('normalizeSettings', () => {
  it.each([undefined, null, 'junk', 42, []])('of %j gives exactly the defaults', (value) => {
    expect(normalizeSettings(value)).toEqual(DEFAULT_SETTINGS);
  });

  it('gives a fresh record each time, so changing one leaves the defaults alone', () => {
    const a = normalizeSettings();
    a.theme.foreground = '#123456';
    a.quickButtons.push({ id: '1', label: 'l', command: 'c' });
    expect(normalizeSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it.each<[unknown, number]>([
    [5, 8],
    [100, 72],
    [8, 8],
    [72, 72],
    [20, 20],
    [undefined, 15],
    [null, 15],
    [12.5, 13],
    [12.4, 12],
    [Number.NaN, 15],
    ['14', 15],
  ])('fontSize %j becomes %d', (fontSize, expected) => {
    expect(normalizeSettings({ fontSize }).fontSize).toBe(expected);
  });

  it.each<[string, unknown, object]>([
    ['legacy theme gets the grey text, other colours as stored', { background: ' #000000 ', foreground: '#FFFFFF', cursor: '#ffffff' },
      { background: ' #000000 ', foreground: '#dcdcdc', cursor: '#ffffff' }],
    ['a theme without cursor is not the legacy one', { background: '#000000', foreground: '#ffffff' },
      { background: '#000000', foreground: '#ffffff', cursor: '#ffffff' }],
    ['only cursor set takes the rest from the default theme', { cursor: '#ff0000' },
      { background: '#000000', foreground: '#dcdcdc', cursor: '#ff0000' }],
    ['a custom theme is kept', { background: '#101010', foreground: '#ffffff', cursor: '#ffffff' },
      { background: '#101010', foreground: '#ffffff', cursor: '#ffffff' }],
  ])('%s', (_, theme, expected) => {
    expect(normalizeSettings({ theme }).theme).toEqual(expected);
  });

  // The store takes only whole numbers within an unsigned 32-bit count; anything else would make
  // every later save of the record fail.
  it.each<[unknown, number]>([
    [-3, 0],
    [2500.4, 2500],
    [0, 0],
    [1e12, 4294967295],
    [Number.POSITIVE_INFINITY, 10000],
    [null, 10000],
    ['500', 10000],
  ])('scrollback %j becomes %d', (scrollback, expected) => {
    expect(normalizeSettings({ scrollback }).scrollback).toBe(expected);
  });

  it('lays loaded keys over the defaults and keeps unknown keys', () => {
    const n = normalizeSettings({
      scrollback: 500,
      showInputBar: false,
      windowBounds: { x: 1, y: 2, width: 3, height: 4 },
      futureKey: 'kept',
      quickButtons: null,
      recentSerialConfigs: null,
      lastSerialConfig: undefined,
    });
    expect(n).toMatchObject({
      scrollback: 500,
      showInputBar: false,
      windowBounds: { x: 1, y: 2, width: 3, height: 4 },
      futureKey: 'kept',
      quickButtons: [],
      recentSerialConfigs: [],
      lastSerialConfig: null,
      fontFamily: DEFAULT_SETTINGS.fontFamily,
    });
  });
});

describe('resolveReconnectType', () => {
  it.each<[object | null, string]>([
    [{ autoReconnect: true, reconnectType: 'weird' }, 'tmux'],
    [{ autoReconnect: true }, 'tmux'],
    [{ reconnectType: 'simple', autoReconnect: false }, 'simple'],
    [{ reconnectType: 'screen' }, 'screen'],
    [{ reconnectType: 'manual', autoReconnect: true }, 'manual'],
    [{ reconnectType: 'TMUX' }, 'manual'],
    [{}, 'manual'],
    [null, 'manual'],
  ])('of %j is %s', (record, type) => {
    expect(resolveReconnectType(record)).toBe(type);
  });
});

describe('font-size steps', () => {
  it.each<[number, number, number]>([
    [15, 1, 16],
    [15, -1, 14],
    [72, 1, 72],
    [8, -1, 8],
  ])('%d %+d gives %d', (size, delta, next) => {
    expect(steppedFontSize(size, delta)).toBe(next);
  });
});

const com3: SerialConfig = { portName: 'COM3', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' };

describe('serial history items', () => {
  it.each<[Partial<SerialConfig>, string]>([
    [{}, '8N1'],
    [{ dataBits: 7, parity: 'even' }, '7E1'],
    [{ parity: 'odd', stopBits: 2 }, '8O2'],
    [{ parity: 'mark' }, '8O1'],
  ])('frame text of %j is %s', (over, text) => {
    expect(serialFrameText({ ...com3, ...over })).toBe(text);
  });

  it('names the item after port, speed and frame', () => {
    expect(makeSerialHistoryItem(com3, 'id-1')).toEqual({ id: 'id-1', name: 'COM3 · 115200 8N1', ...com3 });
  });
});

function harness(saveImpl?: (s: Settings) => Promise<unknown>) {
  let n = 0;
  const save = vi.fn(saveImpl ?? (async () => null));
  const logError = vi.fn();
  const page = createPageSettings({ save, newId: () => `id-${++n}`, logError });
  return { page, save, logError };
}

describe('page settings operations', () => {
  it('load takes the normalised answer, and a failed load keeps the defaults without saving', async () => {
    const { page, save } = harness();
    await page.load(async () => ({ fontSize: 99, logFileNameTemplate: '{timestamp}_{session}' }));
    expect(page.settings.value).toMatchObject({ fontSize: 72, logFileNameTemplate: '{timestamp}_{session}' });
    await page.load(async () => {
      throw 'no store';
    });
    expect(page.settings.value).toEqual(DEFAULT_SETTINGS);
    expect(save).not.toHaveBeenCalled();
  });

  it('font keys save only real changes', () => {
    const { page, save } = harness();
    expect(page.changeFontSize(1)).toBe(true);
    expect(page.settings.value.fontSize).toBe(16);
    expect(save).toHaveBeenLastCalledWith(expect.objectContaining({ fontSize: 16 }));
    expect(page.resetFontSize()).toBe(true);
    expect(page.settings.value.fontSize).toBe(15);
    expect(page.resetFontSize()).toBe(false);
    expect(save).toHaveBeenCalledTimes(2);

    page.applySettings({ ...page.settings.value, fontSize: 72 });
    save.mockClear();
    expect(page.changeFontSize(1)).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });

  it('a failed save keeps the applied settings and is written to the console', async () => {
    const { page, logError } = harness(async () => {
      throw 'disk full';
    });
    page.changeFontSize(-1);
    await vi.waitFor(() => expect(logError).toHaveBeenCalledWith('save_settings failed', 'disk full'));
    expect(page.settings.value.fontSize).toBe(14);
  });

  it('remembering serial configurations keeps one entry per configuration, newest first, at most 8', () => {
    const { page, save } = harness();
    page.rememberSerialConfig(com3);
    page.rememberSerialConfig({ ...com3, portName: 'COM4' });
    page.rememberSerialConfig(com3);
    let s = page.settings.value;
    expect(s.recentSerialConfigs.map((i) => [i.id, i.portName])).toEqual([['id-3', 'COM3'], ['id-2', 'COM4']]);
    expect(s.lastSerialConfig).toEqual(s.recentSerialConfigs[0]);
    expect(save).toHaveBeenCalledTimes(3);

    for (let i = 0; i < 8; i++) page.rememberSerialConfig({ ...com3, baudRate: 1000 + i });
    s = page.settings.value;
    expect(s.recentSerialConfigs).toHaveLength(8);
    expect(s.recentSerialConfigs[0].baudRate).toBe(1007);
    expect(s.recentSerialConfigs.some((i) => i.portName === 'COM4')).toBe(false);
  });

  it('saveQuickButtons saves the whole record and keeps it when the save fails', async () => {
    const { page, save, logError } = harness(async () => {
      throw 'refused';
    });
    const buttons = [{ id: 'b', label: 'ls', command: 'ls -l' }];
    await page.saveQuickButtons(buttons);
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ quickButtons: buttons, fontSize: 15 }));
    expect(page.settings.value.quickButtons).toEqual(buttons);
    expect(logError).toHaveBeenCalledWith('refused');
  });

  it('a quick-button change made while an earlier save is under way is not undone by that save', async () => {
    const answers: Array<() => void> = [];
    const { page } = harness(() => new Promise<unknown>((resolve) => answers.push(() => resolve(null))));
    const first = [{ id: 'a', label: 'A', command: 'a' }];
    const second = [...first, { id: 'b', label: 'B', command: 'b' }];
    const p1 = page.saveQuickButtons(first);
    const p2 = page.saveQuickButtons(second);
    page.changeFontSize(1);
    // The later save answers first, then the earlier one.
    answers[1]();
    await p2;
    answers[0]();
    await p1;
    expect(page.settings.value.quickButtons).toEqual(second);
    expect(page.settings.value.fontSize).toBe(16);
  });
});

describe('saving from the settings dialog', () => {
  it('saves the record made whole and within range, and takes it in use', async () => {
    const { page, save } = harness();
    const error = await page.saveSettingsFromDialog({ ...page.settings.value, fontSize: 12.5, scrollback: -10 });
    expect(error).toBeNull();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ fontSize: 13, scrollback: 0 }));
    expect(page.settings.value).toMatchObject({ fontSize: 13, scrollback: 0 });
  });

  it('a refused save answers its error text, is written to the console, and the record is still in use', async () => {
    const { page, logError } = harness(async () => {
      throw 'settings.json: read-only file system';
    });
    const error = await page.saveSettingsFromDialog({ ...page.settings.value, fontFamily: 'monospace' });
    expect(error).toBe('settings.json: read-only file system');
    expect(logError).toHaveBeenCalledWith('settings.json: read-only file system');
    expect(page.settings.value.fontFamily).toBe('monospace');
  });
});
