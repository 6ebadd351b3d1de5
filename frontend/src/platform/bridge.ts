// The transport behind the platform module when the page runs in the program's web view: commands
// and built-in window operations go to the view's script-message handlers, each answered once with
// {ok, value} or {ok: false, error}; events arrive in batches through window.__veltronaDeliver.
import type { AppWindow, EventMessage, Transport, UnlistenFn } from './index';
import { setTransport } from './index';
import { WINDOW_BLUR, WINDOW_FOCUS, WINDOW_RESIZED, type WindowResizedPayload } from './events';

interface MessageHandler {
  postMessage(body: string): Promise<unknown>;
}

export interface OsInfo {
  type: string;
  platform: string;
  family: string;
  arch: string;
  version: string;
  eol: string;
  exeExtension: string;
}

export interface BridgeHost {
  webkit?: { messageHandlers: Record<string, MessageHandler | undefined> };
  __VELTRONA_OS__?: OsInfo;
  __VELTRONA_STARTUP_DIR__?: string | null;
  __veltronaDeliver?: (batch: [string, unknown][]) => void;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

type Handler = (e: EventMessage<unknown>) => void;

export function createWebViewTransport(host: BridgeHost): Transport {
  const listeners = new Map<string, Set<Handler>>();

  host.__veltronaDeliver = (batch) => {
    for (const [event, payload] of batch) {
      const set = listeners.get(event);
      if (!set) continue;
      for (const handler of [...set]) {
        try {
          handler({ event, payload });
        } catch (e) {
          console.error(`listener of ${event} failed:`, e);
        }
      }
    }
  };

  async function post(name: string, body: unknown): Promise<unknown> {
    const handler = host.webkit?.messageHandlers[name];
    if (!handler) throw 'the page is not running inside the application window';
    const text = await handler.postMessage(JSON.stringify(body));
    let reply: Reply;
    try {
      reply = JSON.parse(String(text)) as Reply;
    } catch {
      throw `malformed answer from the back end: ${String(text)}`;
    }
    if (!reply.ok) throw reply.error; // the bare error text, as the back end wrote it
    return reply.value;
  }

  function listen<T>(event: string, handler: (e: EventMessage<T>) => void): Promise<UnlistenFn> {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const h = handler as Handler;
    set.add(h);
    return Promise.resolve(() => {
      listeners.get(event)?.delete(h);
    });
  }

  const op = <T>(command: string, args: Record<string, unknown> = {}) =>
    post('veltronaPlugin', { plugin: 'window', command, args }) as Promise<T>;

  const appWindow: AppWindow = {
    startDragging: () => op<void>('start_dragging'),
    startResizeDragging: (direction) => op<void>('start_resize_dragging', { value: direction }),
    minimize: () => op<void>('minimize'),
    maximize: () => op<void>('maximize'),
    unmaximize: () => op<void>('unmaximize'),
    isMaximized: () => op<boolean>('is_maximized'),
    close: () => op<void>('close'),
    isFullscreen: () => op<boolean>('is_fullscreen'),
    setFullscreen: (on: boolean) => op<void>('set_fullscreen', { value: on }),
    async onFocusChanged(handler) {
      const offFocus = await listen(WINDOW_FOCUS, () => handler(true));
      const offBlur = await listen(WINDOW_BLUR, () => handler(false));
      return () => {
        offFocus();
        offBlur();
      };
    },
    onResized(handler) {
      return listen<WindowResizedPayload>(WINDOW_RESIZED, (e) => handler(e.payload));
    },
  };

  return {
    invoke: <T>(cmd: string, args: Record<string, unknown>) => post('veltronaInvoke', { cmd, args }) as Promise<T>,
    listen,
    osType: () => host.__VELTRONA_OS__?.type ?? 'unknown',
    placedStartupDir: () => host.__VELTRONA_STARTUP_DIR__,
    window: () => appWindow,
    readClipboardText: () => post('veltronaPlugin', { plugin: 'clipboard-manager', command: 'read_text', args: {} }) as Promise<string>,
  };
}

/** Any built-in operation by plug-in and name (the grant table decides whether the page may call it). */
export function callPlugin<T>(host: BridgeHost, plugin: string, command: string, args: Record<string, unknown> = {}) {
  const handler = host.webkit?.messageHandlers.veltronaPlugin;
  if (!handler) return Promise.reject('the page is not running inside the application window');
  return handler.postMessage(JSON.stringify({ plugin, command, args })).then((text) => {
    const reply = JSON.parse(String(text)) as Reply;
    if (!reply.ok) throw reply.error;
    return reply.value as T;
  });
}

/** Connects the platform module to the web view; answers whether the page runs inside one. */
export function connectBridge(host: BridgeHost = window as unknown as BridgeHost): boolean {
  if (!host.webkit?.messageHandlers.veltronaInvoke) return false;
  setTransport(createWebViewTransport(host));
  return true;
}
