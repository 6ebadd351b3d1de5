// The terminal widget as every view builds it: a fixed cell grid drawn by the GPU renderer while it
// is shown (the DOM renderer while hidden, and where WebGL is missing or its context was lost), wide
// characters counted as current terminals and shells count them, and a font list that always ends in
// a real monospace font.
import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import type { WebglAddon } from '@xterm/addon-webgl';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import '@xterm/xterm/css/xterm.css';
import '@fontsource/dejavu-mono/400.css';
import '@fontsource/dejavu-mono/700.css';
import { BUNDLED_MONOSPACE, terminalFontFamily } from './terminalFont';

export type RendererKind = 'webgl' | 'dom';

/** How long a shown widget draws with the DOM renderer, at most, before its first GPU context. */
export const FIRST_GPU_CONTEXT_WAIT_MS = 1500;

/** Glyphs that reach highest and lowest in common text (box drawing is drawn to fit the cell). */
const TALL_GLYPHS = 'ÉÅÇÑ|gjpqy_中😀';

/**
 * The widget's row height, as a multiple of the font's own line. A row as tall as the font's line
 * box loses the tops of accented capitals and emoji wherever the font's line metrics are tighter
 * than its glyphs (Courier clones among them), at the top edge outright. The widget centres each
 * glyph in its row, so the row grows by twice what the tallest glyph sticks out, and by a pixel of
 * air on each side for the edge that anti-aliasing blurs.
 */
export function rowHeightFor(fontFamily: string, fontSize: number, measure = measureGlyphs): number {
  const m = measure(fontFamily, fontSize);
  if (!m) return 1;
  const line = m.fontAscent + m.fontDescent;
  if (!(line > 0)) return 1;
  const over = Math.max(0, m.inkAscent - m.fontAscent, m.inkDescent - m.fontDescent) + 1;
  return Math.min(2, Math.ceil(((line + 2 * over) / line) * 100) / 100);
}

export interface GlyphMetrics {
  fontAscent: number;
  fontDescent: number;
  inkAscent: number;
  inkDescent: number;
}

function measureGlyphs(fontFamily: string, fontSize: number): GlyphMetrics | null {
  if (typeof document === 'undefined') return null;
  let g: CanvasRenderingContext2D | null = null;
  try {
    g = document.createElement('canvas').getContext('2d');
  } catch {
    return null;
  }
  if (!g) return null;
  g.font = `${fontSize}px ${fontFamily}`;
  const all = g.measureText(TALL_GLYPHS);
  if (typeof all.fontBoundingBoxAscent !== 'number' || typeof all.actualBoundingBoxAscent !== 'number') return null;
  return {
    fontAscent: all.fontBoundingBoxAscent,
    fontDescent: all.fontBoundingBoxDescent,
    inkAscent: all.actualBoundingBoxAscent,
    inkDescent: all.actualBoundingBoxDescent,
  };
}

export interface WidgetLook {
  fontFamily: string;
  fontSize: number;
  scrollback: number;
  theme: { background: string; foreground: string; cursor: string };
}

export interface TerminalWidget {
  term: Terminal;
  fit: FitAddon;
  renderer(): RendererKind;
  /**
   * Whether the widget is on screen: only a shown widget keeps a GPU context, and a shown widget
   * always draws, and draws everything anew when it is shown.
   */
  setShown(shown: boolean): void;
  /** The session's output has been parsed; the first of it decides when the GPU renderer is taken. */
  outputParsed(): void;
  /** Draws every row anew, drawing resumed whatever the widget last thought of its visibility. */
  redraw(): void;
  /** Applies a changed look; the caller refits. */
  apply(look: WidgetLook): void;
  dispose(): void;
}

/**
 * The widget's insides that decide whether it draws. It stops drawing while its own visibility
 * observer says it is off screen, and starts again only when that observer says otherwise; a view
 * that comes back before the observer has caught up could be left blank for good.
 */
interface DrawingInsides {
  _isPaused?: boolean;
  _needsFullRefresh?: boolean;
  _pausedResizeTask?: { flush?(): void };
  _charSizeService?: { hasValidSize?: boolean; measure?(): void };
  _handleIntersectionChange?: (entry: IntersectionObserverEntry) => void;
}

/** The widget's parser; an exception in it stops the widget's write loop, and all later output, for good. */
interface ParserInsides {
  parse?: (data: string | Uint8Array, promiseResult?: boolean) => unknown;
  _parser?: { reset?(): void };
  _parseStack?: { paused: boolean };
}

interface CoreInsides {
  _renderService?: DrawingInsides;
  _inputHandler?: ParserInsides;
}

const coreOf = (term: Terminal): CoreInsides | undefined => (term as unknown as { _core?: CoreInsides })._core;

/**
 * Makes the widget draw again now: drawing resumed, the size change it put off while paused carried
 * out, its cell measured if it never was, and every row drawn. Answers whether drawing had been
 * paused. Where the insides are not as expected only the full refresh is done.
 */
export function resumeDrawing(term: Terminal): boolean {
  const rs = coreOf(term)?._renderService;
  let wasPaused = false;
  if (rs && typeof rs._isPaused === 'boolean') {
    wasPaused = rs._isPaused;
    rs._isPaused = false;
    rs._needsFullRefresh = false;
    try {
      rs._pausedResizeTask?.flush?.();
      if (rs._charSizeService && rs._charSizeService.hasValidSize === false) rs._charSizeService.measure?.();
    } catch (e) {
      console.error('resuming the terminal renderer failed', e);
    }
  }
  if (term.rows > 0) term.refresh(0, term.rows - 1);
  return wasPaused;
}

/**
 * While `shown()` holds, the widget's visibility observer cannot pause its drawing: a report of
 * "off screen" that comes late, after the view was shown again, is undone at once.
 */
export function keepDrawingWhileShown(term: Terminal, shown: () => boolean): boolean {
  const rs = coreOf(term)?._renderService;
  const original = rs?._handleIntersectionChange;
  if (!rs || typeof original !== 'function') return false;
  rs._handleIntersectionChange = (entry: IntersectionObserverEntry) => {
    original.call(rs, entry);
    if (shown() && rs._isPaused) resumeDrawing(term);
  };
  return true;
}

/**
 * An exception while output is parsed is caught here: the piece counts as parsed, the parser starts
 * afresh at the next piece and the screen is drawn again, so later output still shows.
 */
export function guardParser(term: Terminal): boolean {
  const ih = coreOf(term)?._inputHandler;
  const original = ih?.parse;
  if (!ih || typeof original !== 'function') return false;
  ih.parse = (data: string | Uint8Array, promiseResult?: boolean) => {
    try {
      return original.call(ih, data, promiseResult);
    } catch (e) {
      console.error('terminal output could not be parsed', e);
      try {
        ih._parser?.reset?.();
        if (ih._parseStack) ih._parseStack.paused = false;
        if (term.rows > 0) term.refresh(0, term.rows - 1);
      } catch {
        // the next piece starts from whatever state is left
      }
      return undefined;
    }
  };
  return true;
}

/** The part of the GPU addon's insides that holds its cursor-blink timer. */
interface BlinkingAddon {
  _renderer?: { _cursorBlinkStateManager?: { clear?(): void } };
}

type GpuRendererModule = typeof import('@xterm/addon-webgl');
let gpuModule: GpuRendererModule | null = null;
let gpuModuleLoad: Promise<GpuRendererModule | null> | null = null;

/**
 * Loads the GPU renderer's code, which is a chunk of its own: no widget needs it before its first
 * frame, so the page's start does not parse it. Answers null where it cannot be loaded.
 */
export function loadGpuRenderer(): Promise<GpuRendererModule | null> {
  gpuModuleLoad ??= import('@xterm/addon-webgl').then(
    (m) => (gpuModule = m),
    (e) => {
      console.warn('the GPU renderer could not be loaded; terminals draw with the DOM renderer', e);
      return null;
    },
  );
  return gpuModuleLoad;
}

function afterNextFrame(then: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(then, 0));
  else setTimeout(then, 0);
}

function sameTheme(a: ITheme | undefined, b: ITheme): boolean {
  return !!a && a.background === b.background && a.foreground === b.foreground && a.cursor === b.cursor;
}

function themeOf(look: WidgetLook): ITheme {
  return { background: look.theme.background, foreground: look.theme.foreground, cursor: look.theme.cursor };
}

/**
 * The bundled font is fetched only when something asks for it; the widget measures its cell once
 * the font is there, or it would keep the metrics of whatever stood in meanwhile.
 */
function whenFontReady(size: number, then: () => void): void {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts?.load) return;
  Promise.all([fonts.load(`${size}px "${BUNDLED_MONOSPACE}"`), fonts.load(`bold ${size}px "${BUNDLED_MONOSPACE}"`)])
    .then(then)
    .catch(() => {
      // Without the bundled font the other families of the list draw; nothing to redo.
    });
}

export function createTerminalWidget(
  host: HTMLElement,
  look: WidgetLook,
  onRenderer?: (kind: RendererKind) => void,
  shown = true,
): TerminalWidget {
  const family = terminalFontFamily(look.fontFamily);
  const term = new Terminal({
    cursorBlink: true,
    cursorStyle: 'block',
    fontFamily: family,
    fontSize: look.fontSize,
    scrollback: look.scrollback,
    lineHeight: rowHeightFor(family, look.fontSize),
    theme: themeOf(look),
    convertEol: false,
    allowProposedApi: true,
    macOptionIsMeta: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  term.open(host);
  guardParser(term);

  // Only a shown widget draws with the GPU. Every WebGL context holds its own drawing buffers and
  // glyph textures, and the page runs into the engine's limit on live contexts long before the
  // user runs out of tabs; a hidden widget draws nothing anyway, so it gives its context back and
  // takes a new one when it is shown again (the engine would otherwise free it only when its
  // canvas happens to be collected).
  let kind: RendererKind = 'dom';
  let webgl: WebglAddon | null = null;
  // No WebGL here, or a context was lost: the DOM renderer from then on.
  let gpuGone = false;
  let releaseTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  let isShown = shown;
  keepDrawingWhileShown(term, () => isShown && !disposed);

  const report = (next: RendererKind) => {
    if (next === kind) return;
    kind = next;
    onRenderer?.(kind);
  };

  const attachGpu = () => {
    if (webgl || gpuGone || disposed) return;
    const gpu = gpuModule;
    if (!gpu) {
      void loadGpuRenderer().then((m) => {
        if (!m) gpuGone = true;
        else if (isShown) attachGpu();
      });
      return;
    }
    let addon: WebglAddon | null = null;
    const before = new Set(term.element?.querySelectorAll('canvas') ?? []);
    try {
      addon = new gpu.WebglAddon();
      term.loadAddon(addon);
    } catch (e) {
      gpuGone = true;
      try {
        addon?.dispose();
      } catch {
        // half made; nothing of it is in use
      }
      console.warn('WebGL is not available; the terminal draws with the DOM renderer', e);
      return;
    }
    const own = addon;
    // The DOM renderer takes over for good; a lost context usually means too many of them. The
    // addon itself reports a loss only after waiting 3 s for the context to come back, blank all
    // that time; the canvas reports it at once.
    const lost = () => {
      if (webgl !== own) return;
      gpuGone = true;
      releaseGpu();
      if (isShown) redraw();
    };
    own.onContextLoss(lost);
    for (const canvas of term.element?.querySelectorAll('canvas') ?? []) {
      if (!before.has(canvas)) canvas.addEventListener('webglcontextlost', lost);
    }
    webgl = own;
    report('webgl');
  };

  const redraw = () => {
    if (disposed) return;
    try {
      resumeDrawing(term);
    } catch (e) {
      console.error('redrawing the terminal failed', e);
    }
  };

  const releaseGpu = () => {
    if (releaseTimer !== null) {
      clearTimeout(releaseTimer);
      releaseTimer = null;
    }
    const addon = webgl;
    if (!addon) return;
    webgl = null;
    // The addon's canvas leaves the widget as the addon goes; its context is taken first.
    const contexts = [...(term.element?.querySelectorAll('canvas') ?? [])]
      .map((c) => c.getContext('webgl2'))
      .filter((gl): gl is WebGL2RenderingContext => !!gl);
    // The addon's renderer leaves its cursor-blink timer running when it is disposed, and that
    // timer keeps the renderer, and through it the whole widget with its scroll-back, alive for
    // good; it is stopped first.
    (addon as unknown as BlinkingAddon)._renderer?._cursorBlinkStateManager?.clear?.();
    addon.dispose();
    // A lost context keeps its drawing buffers (several MB a tab with software GL) until its canvas
    // is collected; shrinking the canvas first gives them back now.
    for (const gl of contexts) {
      gl.canvas.width = 1;
      gl.canvas.height = 1;
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
    report('dom');
  };

  // The first context is made once the widget has drawn the session's first output (the shell's
  // prompt) with the DOM renderer: making it (compiling the renderer's programs, slow where GL is
  // drawn by the CPU) would otherwise hold up the session's start and that first frame. A view
  // whose session says nothing for a while takes it then.
  let firstAttach: ReturnType<typeof setTimeout> | null = null;
  let awaitingFirst = false;
  let firstFrameWatch: { dispose(): void } | null = null;
  const cancelFirstAttach = () => {
    awaitingFirst = false;
    if (firstAttach !== null) clearTimeout(firstAttach);
    firstAttach = null;
    firstFrameWatch?.dispose();
    firstFrameWatch = null;
  };
  const attachFirst = () => {
    cancelFirstAttach();
    attachGpu();
  };
  const outputParsed = () => {
    if (!awaitingFirst || firstFrameWatch || disposed) return;
    // The widget reports a frame as it draws it; once the page has gone on to its next frame, that
    // one has been handed on to the screen, and the context is made in a task after it.
    let drawn = false;
    firstFrameWatch = term.onRender(() => {
      if (drawn) return;
      drawn = true;
      afterNextFrame(() => {
        if (awaitingFirst) attachFirst();
      });
    });
  };

  const setShown = (shown: boolean) => {
    if (disposed) return;
    isShown = shown;
    cancelFirstAttach();
    if (shown) {
      if (releaseTimer !== null) {
        clearTimeout(releaseTimer);
        releaseTimer = null;
      }
      attachGpu();
      redraw();
    } else if (webgl && releaseTimer === null) {
      // A moment later, so the tab shown instead takes its renderer first and finds the glyphs
      // this one drew still cached; switching back at once keeps the context.
      releaseTimer = setTimeout(releaseGpu, 0);
    }
  };

  if (shown) {
    awaitingFirst = true;
    firstAttach = setTimeout(attachFirst, FIRST_GPU_CONTEXT_WAIT_MS);
  }
  onRenderer?.(kind);

  const remeasure = () => {
    if (disposed) return;
    // Setting the family anew makes the widget measure its cell again, now with the loaded font.
    const family = term.options.fontFamily ?? '';
    term.options.lineHeight = rowHeightFor(family, term.options.fontSize ?? look.fontSize);
    term.options.fontFamily = `${family} `;
    term.options.fontFamily = family;
    webgl?.clearTextureAtlas();
    try {
      fit.fit();
    } catch {
      // A view without a size fits later.
    }
  };
  whenFontReady(look.fontSize, remeasure);

  return {
    term,
    fit,
    renderer: () => kind,
    setShown,
    outputParsed,
    redraw,
    apply(next: WidgetLook) {
      // Only what changed is set: a new font or theme makes the widget measure and draw everything
      // anew, and the settings the page loads at its start usually match the look it began with.
      const nextFamily = terminalFontFamily(next.fontFamily);
      const fontChanged = nextFamily !== term.options.fontFamily || next.fontSize !== term.options.fontSize;
      if (fontChanged) {
        term.options.fontSize = next.fontSize;
        term.options.fontFamily = nextFamily;
        term.options.lineHeight = rowHeightFor(nextFamily, next.fontSize);
      }
      term.options.scrollback = next.scrollback;
      const theme = themeOf(next);
      if (!sameTheme(term.options.theme, theme)) term.options.theme = theme;
      if (fontChanged) whenFontReady(next.fontSize, remeasure);
    },
    dispose() {
      cancelFirstAttach();
      releaseGpu();
      disposed = true;
      // The widget's own timers and observers can outlive it and keep it reachable; its
      // scroll-back, the bulk of it, is dropped here whatever still holds the rest.
      term.reset();
      term.dispose();
    },
  };
}
