// The page's only road to the back end: commands, events, the OS type and the window operations.
// Components import from here and nowhere else, so tests can replace this module.

export type UnlistenFn = () => void;

export interface EventMessage<T> {
  event: string;
  payload: T;
}

/** Sends a command; resolves with its JSON answer or rejects with the bare error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke<T>(cmd, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : e);
  }
}

/** Listens to a back-end event; the returned function stops listening. */
export function listen<T = unknown>(event: string, handler: (e: EventMessage<T>) => void): Promise<UnlistenFn> {
  try {
    return transport().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : e);
  }
}

/** "linux", "windows", "macos", ... as placed in the page before its script runs. */
export function osType(): string {
  return transport().osType();
}

/** The start-up folder as placed in the page at its load: null for none, undefined when not placed. */
export function placedStartupDir(): string | null | undefined {
  try {
    const dir = transport().placedStartupDir?.();
    return typeof dir === 'string' || dir === null ? dir : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The text on the desktop's clipboard, "" when it holds none. The browser's own read only sees what
 * this page copied itself, so inside the program's window the back end reads it; elsewhere (a page
 * test without the window) the browser's clipboard is asked.
 */
export function readClipboardText(): Promise<string> {
  let t: Transport;
  try {
    t = transport();
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : e);
  }
  if (t.readClipboardText) return t.readClipboardText();
  if (!navigator.clipboard?.readText) return Promise.reject(new Error('clipboard not available'));
  return navigator.clipboard.readText();
}

/** A window edge or corner, named as the back end's resize operation takes it. */
export type ResizeDirection = 'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

export interface AppWindow {
  startDragging(): Promise<void>;
  /** Resizes the window from an edge or corner while the primary button is held. */
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  isFullscreen(): Promise<boolean>;
  setFullscreen(on: boolean): Promise<void>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn>;
}

/** The window this page lives in ("main"). */
export function getCurrentWindow(): AppWindow {
  return transport().window();
}

// The transport is filled in by the web-view bridge (bridge.ts); kept behind one seam for tests.
export interface Transport {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: EventMessage<T>) => void): Promise<UnlistenFn>;
  osType(): string;
  /** The start-up folder placed in the page at its load (null: none); undefined where nothing was placed. */
  placedStartupDir?(): string | null | undefined;
  window(): AppWindow;
  /** The desktop's clipboard text; without it the browser's clipboard is read. */
  readClipboardText?(): Promise<string>;
}

let current: Transport | null = null;

export function setTransport(t: Transport): void {
  current = t;
}

function transport(): Transport {
  if (!current) throw new Error('the page is not connected to the back end');
  return current;
}
