// The terminal in the real window draws every character in its own cell, whatever monospace fonts
// the machine has, and text typed through the X keyboard reaches the shell exactly once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch } from './harness.mjs';
import { decodePng } from './png.mjs';
import { CONTROL, ENTER, RELEASE, WIDGET_OF, afterFrames, appCall, terminalText, typeInto, waitForText } from './terminal_page.mjs';

const FONTS = '/usr/share/fonts';
const EMOJI = `${FONTS}/truetype/noto`;
const CJK = `${FONTS}/truetype/wqy`;
// The machine's font folders for each case; emoji and CJK fonts are there in all of them, so that
// every character of the line has a glyph to place.
const FONT_SETS = [
  ['only DejaVu', [`${FONTS}/truetype/dejavu`, EMOJI, CJK]],
  ['DejaVu and the URW fonts (Courier New resolves to a Courier clone)', [`${FONTS}/truetype/dejavu`, `${FONTS}/opentype/urw-base35`, EMOJI, CJK]],
  ['Liberation', [`${FONTS}/truetype/liberation`, EMOJI, CJK]],
];

/** A font configuration that sees only the given folders, with the system's usual rules and aliases. */
function fontConfig(dirs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-fonts-'));
  const file = path.join(dir, 'fonts.conf');
  fs.writeFileSync(
    file,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  ${dirs.map((d) => `<dir>${d}</dir>`).join('\n  ')}
  <cachedir>${dir}/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`,
  );
  return { file, dispose: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Row 0: words full of "f" (a font with ligatures or odd advances spreads them), box drawing, CJK and
// emoji (two cells each), accented capitals and tall letters on the top edge. Each group stands
// between blanks, so ink out of place lands in a blank cell.
const MIXED = 'office fluff  ┌─┬─┐  中文  😀 x  👍 y  ÉÅl end';
// Where each character starts, counting CJK and emoji two cells wide.
function columnsOf(text) {
  const wide = (ch) => /[\u4e00-\u9fff]|\p{Extended_Pictographic}/u.test(ch);
  const cells = [];
  let col = 0;
  for (const ch of text) {
    cells.push({ ch, col, width: wide(ch) ? 2 : 1 });
    col += wide(ch) ? 2 : 1;
  }
  return cells;
}

// Runs in the page: where the widget's grid is, and what its buffer holds.
const GEOMETRY = `
  ${WIDGET_OF}
  const tabId = arguments[0];
  const term = widgetOf(tabId);
  const screen = document.querySelector('.terminal-view[data-session-id="' + tabId + '"] .xterm-screen');
  const view = document.querySelector('.terminal-view[data-session-id="' + tabId + '"]');
  const s = screen.getBoundingClientRect();
  const b = term.buffer.active;
  const cells0 = [];
  const line0 = b.getLine(b.viewportY);
  for (let x = 0; x < term.cols; x++) {
    const cell = line0.getCell(x);
    if (cell.getWidth() > 0) cells0.push({ col: x, ch: cell.getChars(), width: cell.getWidth() });
  }
  return {
    left: s.left, top: s.top, width: s.width, height: s.height,
    cols: term.cols, rows: term.rows,
    viewRight: view.getBoundingClientRect().right,
    ratio: window.devicePixelRatio,
    text: [0, 1, 2, 3, 4].map((r) => b.getLine(b.viewportY + r)?.translateToString(true) ?? ''),
    cells0,
  };`;

/**
 * Waits until what the window shows is drawn with the loaded font: the widget measures its row again
 * once the font at its size has loaded, which on a busy machine comes well after the size is set, and
 * glyphs drawn before that sit in a row measured with a fallback font.
 */
async function settledFrames(app) {
  await app.executeAsync('const done = arguments[0]; document.fonts.ready.then(() => done(null));', []);
  await afterFrames(app, 3);
}

/** The screenshot's ink in the widget's cells, with what the widget's buffer holds. */
async function measure(app, tabId) {
  const g = await app.execute(GEOMETRY, [tabId]);
  const img = decodePng(Buffer.from(await app.wd('GET', `/session/${app.sessionId}/screenshot`), 'base64'));
  const k = g.ratio || 1;
  const ink = (x, y) => {
    const i = (Math.floor(y * k) * img.width + Math.floor(x * k)) * 4;
    return img.data[i] + img.data[i + 1] + img.data[i + 2] > 90;
  };
  const inkIn = (x0, x1, y0, y1) => {
    let n = 0;
    for (let y = Math.ceil(y0); y < Math.floor(y1); y++) for (let x = Math.ceil(x0); x < Math.floor(x1); x++) if (ink(x, y)) n++;
    return n;
  };
  const cw = g.width / g.cols;
  const ch = g.height / g.rows;
  const m = {
    cols: g.cols,
    rows: g.text,
    cells0: g.cells0,
    screenRight: g.left + g.width,
    viewRight: g.viewRight,
    // Ink of every cell of the first rows: inside the cell, leaving out a pixel at each side.
    ink: [0, 1, 2, 3, 4].map((r) =>
      Array.from({ length: g.cols }, (_, col) => inkIn(g.left + col * cw + 1, g.left + (col + 1) * cw - 1, g.top + r * ch, g.top + (r + 1) * ch)),
    ),
    // The top pixel row of the grid: a glyph whose top is cut off there has ink on it.
    topEdgeInk: inkIn(g.left, g.left + g.width, g.top, g.top + 1),
    barGaps: [],
    lineGaps: [],
  };
  // Box drawing joins: the vertical bar of column 5 through rows 2..4 and the top edge of row 2.
  const barX = g.left + 5.5 * cw;
  for (let y = Math.ceil(g.top + 2 * ch); y < Math.floor(g.top + 5 * ch); y++)
    if (!ink(barX - 1, y) && !ink(barX, y) && !ink(barX + 1, y)) m.barGaps.push(y);
  const lineY = g.top + 2.5 * ch;
  for (let x = Math.ceil(g.left + 0.5 * cw); x < Math.floor(g.left + 3.5 * cw); x++)
    if (!ink(x, lineY - 1) && !ink(x, lineY) && !ink(x, lineY + 1)) m.lineGaps.push(x);
  return m;
}

/** Every character of the mixed line in its cells, and the full-width line drawn to its end. */
function assertPlaced(m, renderer) {
  // The widget's buffer holds the line where a Unicode 11 terminal puts it.
  const expected = columnsOf(MIXED);
  const placed = m.cells0.filter((c) => c.ch !== '' && c.ch !== ' ');
  assert.deepEqual(
    placed.map((c) => [c.ch, c.col, c.width]),
    expected.filter((c) => c.ch !== ' ').map((c) => [c.ch, c.col, c.width]),
  );
  assert.equal(m.rows[1], `${'f'.repeat(m.cols - 1)}W`);
  // Drawn: ink in every cell that holds a character, none in the blanks between them.
  const row0 = m.ink[0];
  for (const c of expected) {
    const cells = row0.slice(c.col, c.col + c.width);
    if (c.ch === ' ') assert.equal(cells[0], 0, `${renderer}: ink in the blank at column ${c.col} (after ${JSON.stringify(MIXED.slice(0, c.col))})`);
    else assert.ok(cells.some((n) => n > 0), `${renderer}: no ink for ${c.ch} at column ${c.col}`);
  }
  for (let col = expected.at(-1).col + 1; col < m.cols; col++) assert.equal(row0[col], 0, `${renderer}: ink past the line at ${col}`);
  // The full-width line: every cell drawn, the last one inside the visible view.
  assert.ok(m.ink[1].every((n) => n > 0), `${renderer}: empty cells in the full-width line: ${m.ink[1].map((n, i) => (n ? '' : i)).filter(String)}`);
  assert.ok(m.screenRight <= m.viewRight + 0.5, `${renderer}: grid ends at ${m.screenRight}, view at ${m.viewRight}`);
}

describe('characters on the cell grid', { skip: !hasDisplay() && 'no display' }, () => {
  for (const [name, dirs] of FONT_SETS) {
    test(`every character sits in its cells with ${name}`, async (t) => {
      for (const d of dirs) assert.ok(fs.existsSync(d), `font folder ${d} (scripts/setup.sh installs it)`);
      const fonts = fontConfig(dirs);
      const app = await launch({ env: { FONTCONFIG_FILE: fonts.file } });
      t.after(async () => {
        await app.close();
        fonts.dispose();
      });
      // The GPU renderer comes a moment after the view.
      await app.waitFor(async () => (await app.execute(`return document.querySelector('.terminal-view').dataset.renderer`)) === 'webgl', {
        what: 'the GPU renderer',
      });
      await waitForText(app, 'tab-0', 'Starting local shell PTY...');
      // Row 0 the mixed line, row 1 a line exactly as wide as the terminal ending in "W", rows 2..4 a box
      // and a bar whose pieces must join across rows. printf reads the text as UTF-8 from the file.
      const file = path.join(app.home, 'grid.txt');
      fs.writeFileSync(file, `${MIXED}\n`);
      fs.writeFileSync(path.join(app.home, 'box.txt'), '┌──┐ │\n│ab│ │\n└──┘ │\n');
      await typeInto(app, 'tab-0', `clear; cat grid.txt; printf "%0$(($(tput cols)-1))dW" 0 | tr 0 f; cat box.txt${ENTER}`);
      await waitForText(app, 'tab-0', /└──┘ │/);
      await settledFrames(app);
      const m = await measure(app, 'tab-0');

      assertPlaced(m, 'webgl');
      // Nothing cut at the top edge, and box drawing joins between rows.
      assert.equal(m.topEdgeInk, 0, 'glyph tops cut off at the top edge');
      assert.deepEqual(m.barGaps, [], 'gaps in a vertical line across rows');
      assert.deepEqual(m.lineGaps, [], 'gaps in a horizontal line');

      // Where the GPU context is lost the DOM renderer takes over; the characters keep their cells.
      await app.execute(`document.querySelectorAll('.terminal-view[data-session-id="tab-0"] canvas').forEach((c) => {
        const gl = c.getContext('webgl2');
        gl?.getExtension('WEBGL_lose_context')?.loseContext();
      });`);
      await app.waitFor(async () => (await app.execute(`return document.querySelector('.terminal-view').dataset.renderer`)) === 'dom', {
        what: 'the DOM renderer',
      });
      await afterFrames(app, 3);
      assertPlaced(await measure(app, 'tab-0'), 'dom');
    });
  }
});

describe('row height', { skip: !hasDisplay() && 'no display' }, () => {
  test('no glyph loses its top at the smallest, an odd and the largest font size, with a Courier clone', async (t) => {
    const fonts = fontConfig(FONT_SETS[1][1]);
    const app = await launch({ env: { FONTCONFIG_FILE: fonts.file } });
    t.after(async () => {
      await app.close();
      fonts.dispose();
    });
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    fs.writeFileSync(path.join(app.home, 'tall.txt'), 'ÉÅÑl|😀中gjpq\n');
    for (const size of [8, 19, 72]) {
      const now = await app.execute(`${WIDGET_OF} return widgetOf('tab-0').options.fontSize`);
      await appCall(app, 'changeFontSize', size - now);
      await app.waitFor(async () => (await app.execute(`${WIDGET_OF} return widgetOf('tab-0').options.fontSize`)) === size, {
        what: `font size ${size}`,
      });
      await typeInto(app, 'tab-0', `clear; cat tall.txt${ENTER}`);
      await app.waitFor(async () => /^ÉÅÑl\|😀中gjpq$/m.test((await terminalText(app, 'tab-0')).split('\n')[0]), { what: `the line at ${size} px` });
      await settledFrames(app);
      const m = await measure(app, 'tab-0');
      assert.equal(m.topEdgeInk, 0, `glyph tops cut off at ${size} px`);
      assert.ok(m.ink[0].slice(0, 4).every((n) => n > 0), `accented capitals drawn at ${size} px`);
    }
  });
});

/**
 * Types `text` through the X keyboard one character at a time, each put on a spare key first, as the
 * emoji and symbol pickers of desktops do for what the keyboard map lacks (the web view then reports a
 * commit with no composition). The window reads the map when it handles a key, not when the key was
 * sent, so each character's mapping stays until `arrived(typed so far)` has seen it: a tool that maps
 * the spare key again right after the key (as `xdotool type` does) can, on a busy machine, have the
 * key read under the next character's mapping or none.
 */
async function typeThroughKeymap(env, text, arrived) {
  const run = (cmd, args) => execFileSync(cmd, args, { env, encoding: 'utf8' });
  const spare = run('xmodmap', ['-pke'])
    .split('\n')
    .map((l) => /^keycode\s+(\d+)\s*=\s*$/.exec(l)?.[1])
    .find(Boolean);
  assert.ok(spare, 'no key without a mapping to type through');
  let typed = '';
  try {
    for (const ch of text) {
      const sym = `U${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
      run('xmodmap', ['-e', `keycode ${spare} = ${sym}`]);
      run('xdotool', ['key', sym]);
      typed += ch;
      await arrived(typed);
    }
  } finally {
    run('xmodmap', ['-e', `keycode ${spare} =`]);
  }
}

describe('typing through the X keyboard', { skip: !hasDisplay() && 'no display' }, () => {
  test('characters outside the keyboard map, emoji among them, reach the shell once and in order', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    await typeInto(app, 'tab-0', `cat > typed.txt${ENTER}`);
    await app.waitFor(async () => (await app.execute(`${WIDGET_OF} return widgetOf('tab-0').buffer.active.cursorX`)) === 0, {
      what: 'cat to wait for input',
    });
    const env = { ...process.env, DISPLAY: app.display };
    const { x, y, width, height } = await app.rect();
    execFileSync('xdotool', ['mousemove', String(x + Math.floor(width / 2)), String(y + Math.floor(height / 2))], { env });
    const typed = 'a😀b中é👍🏽c';
    await typeThroughKeymap(env, typed, async (sofar) => {
      let line = '';
      try {
        await app.waitFor(async () => {
          // cat's terminal echoes each character on the line where the cursor waits.
          line = await app.execute(`${WIDGET_OF} const b = widgetOf('tab-0').buffer.active;
            return b.getLine(b.baseY + b.cursorY).translateToString(true);`);
          return line === sofar;
        }, { what: `${JSON.stringify(sofar)} echoed` });
      } catch (e) {
        throw new Error(`${e.message}; the line shows ${JSON.stringify(line)}`);
      }
    });
    await typeInto(app, 'tab-0', `${ENTER}${CONTROL}d${RELEASE}`);
    const file = path.join(app.home, 'typed.txt');
    await app.waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').endsWith('\n'), { what: 'the typed line in the file' });
    assert.equal(fs.readFileSync(file, 'utf8'), `${typed}\n`);
  });
});
