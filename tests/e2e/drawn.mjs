// Whether the terminal drawn in the window shows what its widget's buffer holds: a screenshot is
// read cell by cell, and every cell that holds a visible character (or a coloured or inverse
// background) must carry ink, every blank cell none. Used by the window tests and the soak.
import { decodePng } from './png.mjs';
import { WIDGET_OF, afterFrames } from './terminal_page.mjs';

// Runs in the page: where the tab's grid is and what each of its cells should show.
// Per cell: 0 blank, 1 ink expected, 2 not judged (the cursor, which blinks; the right half of a
// wide character; text in a colour too close to the background to tell).
const CELLS = `
  ${WIDGET_OF}
  const tabId = arguments[0];
  const term = widgetOf(tabId);
  const view = document.querySelector('.terminal-view[data-session-id="' + tabId + '"]');
  if (!term || !view) return null;
  const screen = view.querySelector('.xterm-screen');
  const s = screen.getBoundingClientRect();
  const b = term.buffer.active;
  const bg = term.options.theme?.background ?? '#000000';
  const cursorRow = b.baseY + b.cursorY - b.viewportY;
  const dark = (c) => {
    // Palette colours 0 (black) and 16 (the first of the 6x6x6 cube) are black or nearly so.
    if (c.isFgPalette()) return c.getFgColor() === 0 || c.getFgColor() === 16;
    if (c.isFgRGB()) {
      const v = c.getFgColor();
      return ((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255) < 120;
    }
    return false;
  };
  const grid = [];
  const text = [];
  for (let y = 0; y < term.rows; y++) {
    const line = b.getLine(b.viewportY + y);
    text.push(line?.translateToString(true) ?? '');
    const row = [];
    for (let x = 0; x < term.cols; x++) {
      const c = line?.getCell(x);
      let want = 0;
      if (!c || c.getWidth() === 0 || (y === cursorRow && x === b.cursorX)) want = 2;
      else if (c.isInvisible()) want = 0;
      else if (c.isInverse() || !c.isBgDefault() || c.isUnderline()) want = 1;
      else if (c.getChars().trim() !== '') want = dark(c) ? 2 : 1;
      row.push(want);
    }
    grid.push(row);
  }
  return {
    left: s.left, top: s.top, width: s.width, height: s.height,
    viewLeft: view.getBoundingClientRect().left, viewTop: view.getBoundingClientRect().top,
    cols: term.cols, rows: term.rows, ratio: window.devicePixelRatio || 1, bg,
    renderer: view.dataset.renderer ?? null,
    grid, text: text.join('\\n'),
  };`;

const hex = (c) => {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(c ?? '');
  return m ? [1, 2, 3].map((i) => parseInt(m[i], 16)) : [0, 0, 0];
};

/** Compares one screenshot with one reading of the cells: the cells drawn wrongly, as [row, col]. */
export function compareCells(cells, png) {
  const img = decodePng(png);
  const k = cells.ratio;
  const bg = hex(cells.bg);
  const ink = (x, y) => {
    const i = (Math.floor(y * k) * img.width + Math.floor(x * k)) * 4;
    return Math.abs(img.data[i] - bg[0]) + Math.abs(img.data[i + 1] - bg[1]) + Math.abs(img.data[i + 2] - bg[2]) > 90;
  };
  const cw = cells.width / cells.cols;
  const ch = cells.height / cells.rows;
  const missing = [];
  const stray = [];
  for (let r = 0; r < cells.rows; r++) {
    for (let c = 0; c < cells.cols; c++) {
      const want = cells.grid[r][c];
      if (want === 2) continue;
      let n = 0;
      // The cell's inside, a pixel off each side, where the neighbours' anti-aliasing does not reach.
      const x0 = Math.ceil(cells.left + c * cw + 1);
      const x1 = Math.floor(cells.left + (c + 1) * cw - 1);
      const y0 = Math.ceil(cells.top + r * ch + 1);
      const y1 = Math.floor(cells.top + (r + 1) * ch - 1);
      for (let y = y0; y < y1 && n === 0; y++) for (let x = x0; x < x1; x++) if (ink(x, y)) { n++; break; }
      if (want === 1 && n === 0) missing.push([r, c]);
      if (want === 0 && n > 0) stray.push([r, c]);
    }
  }
  return { missing, stray };
}

/** A short account of where the drawing and the buffer differ, for a failure message. */
export function describeMismatch(cells, { missing, stray }) {
  const rows = [...new Set([...missing, ...stray].map(([r]) => r))].sort((a, b) => a - b).slice(0, 6);
  const lines = cells.text.split('\n');
  return [
    `${missing.length} cells undrawn, ${stray.length} cells drawn that the buffer leaves blank (renderer ${cells.renderer})`,
    ...rows.map(
      (r) =>
        `row ${r}: ${JSON.stringify(lines[r] ?? '')} undrawn at ${missing.filter(([y]) => y === r).map(([, x]) => x).join(',') || '-'}; stray at ${stray.filter(([y]) => y === r).map(([, x]) => x).join(',') || '-'}`,
    ),
  ].join('\n');
}

/**
 * Reads the tab's cells, takes a screenshot and compares them. The cells are read just before and
 * just after the screenshot; while output still arrives the two readings differ, and the drawing
 * must then match one of them. A drawing that matches neither is looked at again after a few more
 * frames, `attempts` times in all (the drawing of the latest change may be a frame behind the
 * buffer). Answers {ok, cells, mismatch, png}; ok is null when the screen changed more than once
 * around every screenshot, so nothing could be judged.
 */
export async function checkDrawn(app, tabId, { attempts = 4 } = {}) {
  let last = null;
  for (let i = 0; i < attempts * 3 && (last === null || last.tries < attempts); i++) {
    // Whatever the widget holds unparsed is parsed, and then drawn.
    await app.executeAsync(
      `${WIDGET_OF}
       const [id, done] = arguments;
       const term = widgetOf(id);
       if (!term) { done(null); return; }
       term.write('', () => requestAnimationFrame(() => requestAnimationFrame(() => done(null))));`,
      [tabId],
    );
    const before = await app.execute(CELLS, [tabId]);
    const png = Buffer.from(await app.wd('GET', `/session/${app.sessionId}/screenshot`), 'base64');
    const after = await app.execute(CELLS, [tabId]);
    if (!before || !after) return { ok: false, cells: null, mismatch: null, png, why: `no view for ${tabId}` };
    const clean = (m) => m.missing.length === 0 && m.stray.length === 0;
    const steady = before.text === after.text && before.cols === after.cols && before.rows === after.rows;
    const mismatch = compareCells(after, png);
    if (clean(mismatch)) return { ok: true, cells: after, mismatch, png };
    if (!steady) {
      if (before.cols === after.cols && before.rows === after.rows && clean(compareCells(before, png)))
        return { ok: true, cells: before, mismatch: compareCells(before, png), png };
      // Drawn between the two readings, or wrongly; not judged.
      continue;
    }
    last = { ok: false, cells: after, mismatch, png, tries: (last?.tries ?? 0) + 1 };
    await afterFrames(app, 3);
  }
  if (!last) return { ok: null, cells: null, mismatch: null, png: null, why: 'the screen never stood still around a screenshot' };
  return { ...last, why: describeMismatch(last.cells, last.mismatch) };
}
