// The page's settings record: defaults, normalisation, and the operations that change and save it.

import { ref, type Ref } from 'vue';
import { RECONNECT_TYPES, serialLine, type ReconnectType, type SerialConfig } from './session';

export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
}

export interface QuickButton {
  id: string;
  label: string;
  command: string;
}

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SerialHistoryItem extends SerialConfig {
  id: string;
  name: string;
}

export interface Settings {
  fontSize: number;
  fontFamily: string;
  scrollback: number;
  shellPath: string | null;
  windowBounds: WindowBounds | null;
  logSavePath: string;
  logFileNameTemplate: string;
  theme: TerminalTheme;
  ctrlCCopy: boolean;
  ctrlVPaste: boolean;
  middleClickPaste: boolean;
  showInputBar: boolean;
  quickButtons: QuickButton[];
  lastSerialConfig: SerialHistoryItem | null;
  recentSerialConfigs: SerialHistoryItem[];
}

export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 72;
export const DEFAULT_FONT_SIZE = 15;
export const MAX_RECENT_SERIAL_CONFIGS = 8;

export const DEFAULT_THEME: Readonly<TerminalTheme> = Object.freeze({
  background: '#000000',
  foreground: '#dcdcdc',
  cursor: '#ffffff',
});

/** The theme older versions shipped as their default; its white text is replaced by the current grey. */
export const LEGACY_DEFAULT_THEME: Readonly<TerminalTheme> = Object.freeze({
  background: '#000000',
  foreground: '#ffffff',
  cursor: '#ffffff',
});

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  fontSize: DEFAULT_FONT_SIZE,
  fontFamily: 'Consolas, "Courier New", monospace',
  scrollback: 10000,
  shellPath: null,
  windowBounds: null,
  logSavePath: '~/Veltrona/logs',
  logFileNameTemplate: '{session}_{timestamp}',
  theme: DEFAULT_THEME,
  ctrlCCopy: true,
  ctrlVPaste: true,
  middleClickPaste: true,
  showInputBar: true,
  quickButtons: [],
  lastSerialConfig: null,
  recentSerialConfigs: [],
}) as Readonly<Settings>;

const THEME_KEYS: readonly (keyof TerminalTheme)[] = ['background', 'foreground', 'cursor'];

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isLegacyTheme(theme: Record<string, unknown>): boolean {
  return THEME_KEYS.every((k) => {
    const v = theme[k];
    return typeof v === 'string' && v.trim().toLowerCase() === LEGACY_DEFAULT_THEME[k];
  });
}

/** The largest scroll-back the store can hold (an unsigned 32-bit count). */
export const MAX_SCROLLBACK = 4294967295;

/** A whole number within `min` … `max`; `fallback` for anything that is not a finite number. */
function wholeWithin(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export function clampFontSize(size: number): number {
  return wholeWithin(size, MIN_FONT_SIZE, MAX_FONT_SIZE, DEFAULT_FONT_SIZE);
}

export function clampScrollback(lines: number): number {
  return wholeWithin(lines, 0, MAX_SCROLLBACK, DEFAULT_SETTINGS.scrollback);
}

/** The font size one step up or down from `current`, kept within the allowed range. */
export function steppedFontSize(current: number, delta: number): number {
  return clampFontSize(current + delta);
}

/**
 * A full settings record from whatever was loaded (partial, absent, or from an older version).
 * Keys the page does not know are carried through so that a save does not drop them. Numbers are
 * made whole and kept within what the store accepts: one fractional or negative value would
 * otherwise make every later save of the whole record fail.
 */
export function normalizeSettings(loaded?: unknown): Settings {
  const l: Record<string, unknown> = isRecord(loaded) ? loaded : {};

  const theme: TerminalTheme = { ...DEFAULT_THEME };
  if (isRecord(l.theme)) {
    for (const k of THEME_KEYS) {
      const v = l.theme[k];
      if (v !== undefined && v !== null) theme[k] = v as string;
    }
    if (isLegacyTheme(l.theme)) theme.foreground = DEFAULT_THEME.foreground;
  }

  return {
    ...DEFAULT_SETTINGS,
    ...l,
    fontSize: clampFontSize(l.fontSize as number),
    scrollback: clampScrollback(l.scrollback as number),
    theme,
    quickButtons: Array.isArray(l.quickButtons) ? [...(l.quickButtons as QuickButton[])] : [],
    lastSerialConfig: (l.lastSerialConfig ?? null) as SerialHistoryItem | null,
    recentSerialConfigs: Array.isArray(l.recentSerialConfigs)
      ? [...(l.recentSerialConfigs as SerialHistoryItem[])]
      : [],
  } as Settings;
}

/** The reconnect type a record really means, also for records written before the type existed. */
export function resolveReconnectType(
  record: { reconnectType?: unknown; autoReconnect?: unknown } | null | undefined,
): ReconnectType {
  const t = record?.reconnectType;
  if (typeof t === 'string' && (RECONNECT_TYPES as readonly string[]).includes(t)) return t as ReconnectType;
  return record?.autoReconnect === true ? 'tmux' : 'manual';
}

export function isAutoReconnect(type: ReconnectType): boolean {
  return type !== 'manual';
}

/** Data bits, parity letter and stop bits, as in 8N1. */
export function serialFrameText(c: Pick<SerialConfig, 'dataBits' | 'parity' | 'stopBits'>): string {
  const parity = c.parity === 'none' ? 'N' : c.parity === 'even' ? 'E' : 'O';
  return `${c.dataBits}${parity}${c.stopBits}`;
}

/** Two serial configurations with the same key are the same configuration. */
export function serialIdentityKey(c: SerialConfig): string {
  return [c.portName, c.baudRate, c.dataBits, c.stopBits, c.parity, c.flowControl].join('|');
}

export function makeSerialHistoryItem(c: SerialConfig, id: string): SerialHistoryItem {
  return {
    id,
    name: `${c.portName} \u00b7 ${c.baudRate} ${serialFrameText(c)}`,
    ...serialLine(c),
  };
}

/** `settings` with `item` as the last serial configuration, at the head of the recent list. */
export function withRememberedSerialConfig(settings: Settings, item: SerialHistoryItem): Settings {
  const key = serialIdentityKey(item);
  const rest = (settings.recentSerialConfigs ?? []).filter((e) => serialIdentityKey(e) !== key);
  return {
    ...settings,
    lastSerialConfig: item,
    recentSerialConfigs: [item, ...rest].slice(0, MAX_RECENT_SERIAL_CONFIGS),
  };
}

export interface PageSettingsDeps {
  /** Stores a whole settings record (the `save_settings` command). */
  save(settings: Settings): Promise<unknown>;
  /** Fresh ids for serial history items. */
  newId?(): string;
  /** Where background failures are written; the developer console by default. */
  logError?(...args: unknown[]): void;
}

export interface PageSettings {
  settings: Ref<Settings>;
  /** Takes the loaded record; a failed load leaves the defaults in place. */
  load(get: () => Promise<unknown>): Promise<void>;
  applySettings(record: unknown): void;
  /** Returns whether the size changed (and so was saved). */
  changeFontSize(delta: number): boolean;
  resetFontSize(): boolean;
  rememberSerialConfig(config: SerialConfig): SerialHistoryItem;
  saveQuickButtons(buttons: QuickButton[]): Promise<void>;
  /** Saves the settings dialog's record and takes it in use; answers the save's error text, or null. */
  saveSettingsFromDialog(record: unknown): Promise<string | null>;
}

/** The page's one settings record and every operation that changes it; each change saves the whole record. */
export function createPageSettings(deps: PageSettingsDeps): PageSettings {
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const logError = deps.logError ?? ((...args: unknown[]) => console.error(...args));
  const settings = ref<Settings>(normalizeSettings()) as Ref<Settings>;

  async function load(get: () => Promise<unknown>): Promise<void> {
    try {
      settings.value = normalizeSettings(await get());
    } catch {
      settings.value = normalizeSettings();
    }
  }

  function applySettings(record: unknown): void {
    const next = normalizeSettings(record);
    settings.value = next;
    deps.save(next).catch((e) => logError('save_settings failed', e));
  }

  function setFontSize(size: number): boolean {
    if (size === settings.value.fontSize) return false;
    applySettings({ ...settings.value, fontSize: size });
    return true;
  }

  function changeFontSize(delta: number): boolean {
    return setFontSize(steppedFontSize(settings.value.fontSize, delta));
  }

  function resetFontSize(): boolean {
    return setFontSize(DEFAULT_FONT_SIZE);
  }

  function rememberSerialConfig(config: SerialConfig): SerialHistoryItem {
    const item = makeSerialHistoryItem(config, newId());
    applySettings(withRememberedSerialConfig(settings.value, item));
    return item;
  }

  async function saveQuickButtons(buttons: QuickButton[]): Promise<void> {
    // The new list is in use at once: taking it only after the save answers would let a slower
    // answer put back an older list, or undo a change made meanwhile.
    const next = normalizeSettings({ ...settings.value, quickButtons: buttons });
    settings.value = next;
    try {
      await deps.save(next);
    } catch (e) {
      logError(e);
    }
  }

  async function saveSettingsFromDialog(record: unknown): Promise<string | null> {
    const next = normalizeSettings(record);
    let failure: string | null = null;
    try {
      await deps.save(next);
    } catch (e) {
      logError(e);
      failure = e instanceof Error ? e.message : String(e);
    }
    settings.value = next;
    return failure;
  }

  return {
    settings,
    load,
    applySettings,
    changeFontSize,
    resetFontSize,
    rememberSerialConfig,
    saveQuickButtons,
    saveSettingsFromDialog,
  };
}
