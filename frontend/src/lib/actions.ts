// The window's actions in one table: each has an id (what the title bar's menus emit), the back end's
// menu event that asks for it, if any, and its keys, if any. The window supplies what each one does;
// the title bar, the menu-event listener and the key handler all find their action here.
import * as ev from '../platform/events';

export type ActionId =
  | 'new-local'
  | 'new-ssh'
  | 'new-telnet'
  | 'new-serial'
  | 'close-tab'
  | 'settings'
  | 'toggle-bookmarks'
  | 'toggle-remote-files'
  | 'font-increase'
  | 'font-decrease'
  | 'font-reset'
  | 'toggle-fullscreen'
  | 'about';

/** A key that runs an action: by its `key` or its `code` (the number pad's keys). */
export interface KeyBinding {
  keys?: readonly string[];
  codes?: readonly string[];
  /** Ctrl (or Cmd) held and Alt not; otherwise the key works with any modifiers. */
  primaryModifier: boolean;
}

export interface ActionBinding {
  id: ActionId;
  /** The event the back end relays when its own menu or accelerator asks for the action. */
  menuEvent?: string;
  keys?: readonly KeyBinding[];
}

// The order of the menu events is the order the window listens for them in.
export const ACTION_BINDINGS: readonly ActionBinding[] = [
  { id: 'about', menuEvent: ev.SHOW_ABOUT },
  { id: 'settings', menuEvent: ev.MENU_OPEN_SETTINGS },
  { id: 'new-local', menuEvent: ev.MENU_NEW_LOCAL },
  { id: 'new-ssh', menuEvent: ev.MENU_NEW_SSH },
  { id: 'new-telnet', menuEvent: ev.MENU_NEW_TELNET },
  { id: 'new-serial', menuEvent: ev.MENU_NEW_SERIAL },
  { id: 'close-tab', menuEvent: ev.MENU_CLOSE_TAB },
  { id: 'toggle-bookmarks', menuEvent: ev.MENU_TOGGLE_BOOKMARKS },
  { id: 'toggle-remote-files', menuEvent: ev.MENU_TOGGLE_REMOTE_FILES },
  {
    id: 'font-increase',
    menuEvent: ev.MENU_INCREASE_FONT_SIZE,
    // "=" and "_" are the same keys without and with Shift, so the size keys work either way.
    keys: [{ keys: ['+', '='], codes: ['NumpadAdd'], primaryModifier: true }],
  },
  {
    id: 'font-decrease',
    menuEvent: ev.MENU_DECREASE_FONT_SIZE,
    keys: [{ keys: ['-', '_'], codes: ['NumpadSubtract'], primaryModifier: true }],
  },
  {
    id: 'font-reset',
    menuEvent: ev.MENU_RESET_FONT_SIZE,
    keys: [{ keys: ['0'], codes: ['Numpad0'], primaryModifier: true }],
  },
  { id: 'toggle-fullscreen', keys: [{ keys: ['F11'], primaryModifier: false }] },
];

export type KeyLike = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey'>;

function keyMatches(b: KeyBinding, e: KeyLike): boolean {
  if (b.primaryModifier && (!(e.ctrlKey || e.metaKey) || e.altKey)) return false;
  return !!b.keys?.includes(e.key) || !!b.codes?.includes(e.code);
}

/** The action a key press runs, or null. */
export function actionForKey(e: KeyLike, bindings: readonly ActionBinding[] = ACTION_BINDINGS): ActionId | null {
  return bindings.find((a) => a.keys?.some((b) => keyMatches(b, e)))?.id ?? null;
}

/** The action a back-end menu event asks for, or null. */
export function actionForMenuEvent(name: string, bindings: readonly ActionBinding[] = ACTION_BINDINGS): ActionId | null {
  return bindings.find((a) => a.menuEvent === name)?.id ?? null;
}

/** The menu events to listen for, in their order. */
export function menuEventNames(bindings: readonly ActionBinding[] = ACTION_BINDINGS): string[] {
  return bindings.flatMap((a) => (a.menuEvent ? [a.menuEvent] : []));
}

export type ActionHandlers = Readonly<Record<ActionId, () => unknown>>;

export interface ActionRegistry {
  run(id: ActionId): void;
  /** Runs the action of a menu event; false for an event no action has. */
  runMenuEvent(name: string): boolean;
  /** Runs the action of a key press and takes the key from the page; false when it has none. */
  runKey(e: KeyboardEvent): boolean;
  menuEvents(): string[];
}

/** The registry of a window: the bindings above with what each action does. */
export function createActionRegistry(handlers: ActionHandlers, bindings: readonly ActionBinding[] = ACTION_BINDINGS): ActionRegistry {
  const run = (id: ActionId) => void handlers[id]();
  return {
    run,
    runMenuEvent(name) {
      const id = actionForMenuEvent(name, bindings);
      if (id) run(id);
      return id !== null;
    },
    runKey(e) {
      const id = actionForKey(e, bindings);
      if (!id) return false;
      e.preventDefault();
      run(id);
      return true;
    },
    menuEvents: () => menuEventNames(bindings),
  };
}
