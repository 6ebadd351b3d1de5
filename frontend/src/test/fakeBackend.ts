// A stand-in for the back end behind the platform module: records every command, answers from
// per-command handlers, and lets a test emit events and drive the window notifications.
import type { AppWindow, EventMessage, Transport, UnlistenFn } from '../platform';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBackend implements Transport {
  calls: Call[] = [];
  /** Everything that happened, in order: "invoke:<cmd>", "listen:<event>", "window:<op>". */
  log: string[] = [];
  handlers = new Map<string, Handler>();
  listeners = new Map<string, Set<(e: EventMessage<unknown>) => void>>();
  os = 'linux';
  osFails = false;
  fullscreen = false;
  maximized = false;
  focusHandlers = new Set<(focused: boolean) => void>();
  resizeHandlers = new Set<(size: { width: number; height: number }) => void>();
  windowCalls: string[] = [];

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    this.calls.push({ cmd, args });
    this.log.push(`invoke:${cmd}`);
    const h = this.handlers.get(cmd);
    try {
      const value = h ? h(args) : null;
      return Promise.resolve(value as T);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen<T>(event: string, handler: (e: EventMessage<T>) => void): Promise<UnlistenFn> {
    this.log.push(`listen:${event}`);
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const h = handler as (e: EventMessage<unknown>) => void;
    set.add(h);
    return Promise.resolve(() => {
      set!.delete(h);
    });
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  osType(): string {
    if (this.osFails) throw new Error('no OS information');
    return this.os;
  }

  window(): AppWindow {
    const op = (name: string, body: () => unknown = () => undefined) => {
      this.windowCalls.push(name);
      this.log.push(`window:${name}`);
      return Promise.resolve(body()) as Promise<never>;
    };
    return {
      startDragging: () => op('startDragging'),
      startResizeDragging: (direction: string) => op(`startResizeDragging:${direction}`),
      minimize: () => op('minimize'),
      maximize: () => op('maximize', () => (this.maximized = true)),
      unmaximize: () => op('unmaximize', () => (this.maximized = false)),
      isMaximized: () => op('isMaximized', () => this.maximized),
      close: () => op('close'),
      isFullscreen: () => op('isFullscreen', () => this.fullscreen),
      setFullscreen: (on: boolean) => op('setFullscreen', () => (this.fullscreen = on)),
      onFocusChanged: (h) => {
        this.log.push('window:onFocusChanged');
        this.focusHandlers.add(h);
        return Promise.resolve(() => this.focusHandlers.delete(h));
      },
      onResized: (h) => {
        this.log.push('window:onResized');
        this.resizeHandlers.add(h);
        return Promise.resolve(() => this.resizeHandlers.delete(h));
      },
    };
  }
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
