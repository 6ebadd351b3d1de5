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
  onData = this.data.event;
  onResize = this.resize.event;
  onSelectionChange = this.selectionChange.event;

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
  attachCustomKeyEventHandler(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  dispose() {
    this.disposed = true;
  }
  // Test drivers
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

export class FakeWebglAddon {
  activate() {}
  onContextLoss() {
    return { dispose() {} };
  }
  clearTextureAtlas() {}
  dispose() {}
}

export class FakeUnicode11Addon {
  activate() {}
  dispose() {}
}
