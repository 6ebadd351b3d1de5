// A stand-in for the xterm widget: jsdom has no canvas or layout, and the tests care about what the
// view writes and sends, not about drawing.
type Listener<T> = (value: T) => void;

class Emitter<T> {
  private listeners = new Set<Listener<T>>();
  event = (l: Listener<T>) => {
    this.listeners.add(l);
    return { dispose: () => this.listeners.delete(l) };
  };
  fire(value: T) {
    for (const l of [...this.listeners]) l(value);
  }
  get size() {
    return this.listeners.size;
  }
}

export const terminals: FakeTerminal[] = [];

export class FakeTerminal {
  options: Record<string, unknown>;
  cols = 80;
  rows = 24;
  written = '';
  disposed = false;
  focused = 0;
  selection = '';
  keyHandler: ((e: KeyboardEvent) => boolean) | null = null;
  element: HTMLElement | null = null;
  unicode = { activeVersion: '6' };
  private data = new Emitter<string>();
  private resize = new Emitter<{ cols: number; rows: number }>();
  private selectionChange = new Emitter<void>();
  private render = new Emitter<{ start: number; end: number }>();
  onData = this.data.event;
  onResize = this.resize.event;
  onSelectionChange = this.selectionChange.event;
  onRender = this.render.event;

  constructor(options: Record<string, unknown> = {}) {
    this.options = { ...options };
    terminals.push(this);
  }
  loadAddon(addon: { activate?(t: unknown): void }) {
    addon.activate?.(this);
  }
  open(el: HTMLElement) {
    this.element = el;
  }
  write(data: string, parsed?: () => void) {
    this.written += data;
    parsed?.();
  }
  writeln(data: string) {
    this.written += `${data}\r\n`;
  }
  focus() {
    this.focused++;
  }
  paste(data: string) {
    this.data.fire(data);
  }
  input(data: string) {
    this.data.fire(data);
  }
  hasSelection() {
    return this.selection !== '';
  }
  getSelection() {
    return this.selection;
  }
  /** Rows asked to be drawn anew, [first, last] each time. */
  refreshes: [number, number][] = [];
  refresh(start: number, end: number) {
    this.refreshes.push([start, end]);
  }
  attachCustomKeyEventHandler(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  /** Whether the scroll-back was dropped before the widget was disposed. */
  resetBeforeDispose = false;
  private resets = 0;
  reset() {
    this.resets++;
  }
  dispose() {
    this.disposed = true;
    this.resetBeforeDispose = this.resets > 0;
  }
  // Test drivers
  /** The widget draws a frame, as its renderer does after output. */
  draw() {
    this.render.fire({ start: 0, end: this.rows - 1 });
  }
  type(data: string) {
    this.data.fire(data);
  }
  resizeTo(cols: number, rows: number) {
    this.cols = cols;
    this.rows = rows;
    this.resize.fire({ cols, rows });
  }
  select(text: string) {
    this.selection = text;
    this.selectionChange.fire();
  }
  get dataListeners() {
    return this.data.size;
  }
}

export class FakeFitAddon {
  fits = 0;
  activate() {}
  fit() {
    this.fits++;
  }
  dispose() {}
}

export const webglAddons: FakeWebglAddon[] = [];

/** The GPU renderer: a canvas with a WebGL context in the widget, and the renderer's blink timer. */
export class FakeWebglAddon {
  disposed = false;
  blinkTimerRunning = true;
  contextLost = false;
  canvas: HTMLCanvasElement | null = null;
  private lossListeners: (() => void)[] = [];
  // Where the real addon keeps its cursor-blink timer.
  _renderer = {
    _cursorBlinkStateManager: {
      clear: () => {
        this.blinkTimerRunning = false;
      },
    },
  };
  constructor() {
    webglAddons.push(this);
  }
  activate(t: FakeTerminal) {
    const canvas = document.createElement('canvas');
    const gl = {
      canvas,
      getExtension: (name: string) =>
        name === 'WEBGL_lose_context' ? { loseContext: () => void (this.contextLost = true) } : null,
    };
    canvas.getContext = ((type: string) => (type === 'webgl2' ? gl : null)) as unknown as HTMLCanvasElement['getContext'];
    t.element?.appendChild(canvas);
    this.canvas = canvas;
  }
  onContextLoss(l: () => void) {
    this.lossListeners.push(l);
    return { dispose() {} };
  }
  clearTextureAtlas() {}
  dispose() {
    this.disposed = true;
    this.canvas?.remove();
  }
  // Test driver: the engine takes the context away.
  loseContext() {
    this.contextLost = true;
    for (const l of this.lossListeners) l();
  }
}

export class FakeUnicode11Addon {
  activate() {}
  dispose() {}
}
