// The settings dialog, the quick-button editor and their drop-downs as drawn in the real window and
// driven by the real pointer and keyboard: the dialog keeps its box while its sections change, "+ Add"
// hands the keys to the new row, a chosen background fills the whole terminal area, and the open
// list of a drop-down is drawn dark like the page around it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { hasDisplay, launch } from './harness.mjs';
import { decodePng } from './png.mjs';
import {
  WIDGET_OF,
  afterFrames,
  clearAndType,
  clickAt,
  findSoon,
  rootWindows,
  screenGrab,
  screenPoint,
  waitForText,
  xdotool,
} from './terminal_page.mjs';

const box = (app, css) =>
  app.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height };`,
    [css],
  );

const shown = (app, css) => app.execute('return !!document.querySelector(arguments[0])', [css]);

async function openSettings(app) {
  await clickAt(app, '.action-button[title="Settings"]');
  await findSoon(app, '.settings-dialog .font-size');
}

const SECTIONS = ['Terminal', 'Keyboard & Mouse', 'Theme'];

/** The section buttons' places on the screen, by label, as they are now. */
async function sectionPoints(app) {
  const points = {};
  for (const [i, label] of SECTIONS.entries()) points[label] = await screenPoint(app, `.settings-tab:nth-child(${i + 1})`);
  return points;
}

const activeSection = (app) => app.execute("return document.querySelector('.settings-tab.active')?.textContent.trim() ?? null");

/** The pixel at window point (x, y) of a WebDriver screenshot, as [r, g, b]. */
function pixel(shot, scale, x, y) {
  const i = (Math.round(y * scale) * shot.width + Math.round(x * scale)) * 4;
  return [...shot.data.subarray(i, i + 3)];
}

const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;

describe('dialogs in the real window', { skip: !hasDisplay() && 'no display' }, () => {
  test('the settings dialog keeps one box through its sections, so clicks aimed at the section buttons land on them and the edits stay', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await openSettings(app);
    const first = await box(app, '.settings-dialog');
    // Aimed where the buttons were when the dialog opened, as a user's eye would have it.
    const aimed = await sectionPoints(app);

    // Typed as a user would: into the field, over what it holds.
    await clickAt(app, '.font-size');
    await app.execute("document.querySelector('.font-size').select()");
    xdotool(app, 'type', '--delay', '40', '22');
    await app.waitFor(async () => (await app.execute("return document.querySelector('.font-size').value")) === '22', { what: 'the typed font size' });
    for (const label of ['Keyboard & Mouse', 'Theme', 'Terminal', 'Theme', 'Keyboard & Mouse']) {
      xdotool(app, 'mousemove', aimed[label].x, aimed[label].y);
      xdotool(app, 'click', 1);
      await app.waitFor(async () => (await activeSection(app)) === label || !(await shown(app, '.settings-dialog')), { what: `${label} shown` });
      assert.equal(await shown(app, '.settings-dialog'), true, `the click on ${label} left the dialog open`);
      await afterFrames(app, 2);
      assert.deepEqual(await box(app, '.settings-dialog'), first, `the box with ${label} shown`);
    }

    // The Custom Path field appears inside the same box.
    await clickAt(app, '.settings-tab:nth-child(1)');
    await app.waitFor(async () => (await activeSection(app)) === 'Terminal', { what: 'Terminal shown' });
    await app.execute(
      `const el = document.querySelector('.shell-choice');
       el.value = 'custom';
       el.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await findSoon(app, '.custom-shell');
    await afterFrames(app, 2);
    assert.deepEqual(await box(app, '.settings-dialog'), first, 'the box with the custom path field');
    // Nothing of the Terminal section is hidden behind the body's scroll in a window of the usual size.
    assert.equal(await app.execute("const b = document.querySelector('.settings-body'); return b.scrollHeight <= b.clientHeight"), true);

    await clickAt(app, '.settings-save');
    await app.waitFor(async () => !(await shown(app, '.settings-dialog')), { what: 'the dialog to close' });
    assert.equal(JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8')).fontSize, 22);
  });

  test('"+ Add" in the quick-button editor hands the keys to the new row: typed text, blanks included, fills its label', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await clickAt(app, '.edit-quick-buttons');
    await findSoon(app, '.quick-editor');
    await clickAt(app, '.add-row');
    await findSoon(app, '.row-label');
    // The pointer rests over the editor's header, out of the way of its buttons; the keys follow it.
    const header = await screenPoint(app, '.quick-editor-header');
    xdotool(app, 'mousemove', header.x, header.y);
    xdotool(app, 'type', '--delay', '40', 'git status');
    const labels = () => app.execute("return [...document.querySelectorAll('.row-label')].map((r) => r.value)");
    const typedInto = (want, what) =>
      app.waitFor(async () => JSON.stringify(await labels()) === JSON.stringify(want), { what }).catch(async (e) => {
        const focused = await app.execute('return document.activeElement?.className ?? null');
        throw new Error(`${e.message}; labels ${JSON.stringify(await labels())}, focus on ${focused}, editor open: ${await shown(app, '.quick-editor')}`);
      });
    await typedInto(['git status'], 'the typed label');
    assert.equal(await shown(app, '.quick-editor'), true);

    // A second row takes the keys in its turn; the first keeps what it has.
    await clickAt(app, '.add-row');
    await app.waitFor(async () => (await labels()).length === 2, { what: 'a second row' });
    xdotool(app, 'mousemove', header.x, header.y);
    xdotool(app, 'type', '--delay', '40', 'ls');
    await typedInto(['git status', 'ls'], 'the second label');
  });

  test('a background colour chosen in the settings fills the whole terminal area, frame included, and follows each change', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    for (const colour of ['#2a5db0', '#5a1e46']) {
      await openSettings(app);
      await clickAt(app, '.settings-tab:nth-child(3)');
      await clearAndType(app, '.background-text', colour);
      await clickAt(app, '.settings-save');
      await app.waitFor(async () => (await app.execute(`${WIDGET_OF} return widgetOf('tab-0').options.theme.background`)) === colour, {
        what: `the terminal on ${colour}`,
      });

      // Points in the area's padding on all four sides, its corners, and the terminal's empty
      // lower right part, where the widget draws no text.
      let wrong;
      await app.waitFor(
        async () => {
          await afterFrames(app, 2);
          const area = await box(app, '.terminal-container');
          const scale = await app.execute('return devicePixelRatio');
          const shot = decodePng(Buffer.from(await app.wd('GET', `/session/${app.sessionId}/screenshot`), 'base64'));
          const { left, top, width, height } = area;
          const right = left + width - 1;
          // The input bar's resize handle reaches 2 px into the area from below.
          const bottom = top + height - 4;
          const points = {
            'left padding': [left + 2, top + height / 2],
            'right padding': [right - 2, top + height / 2],
            'top padding': [left + width / 2, top + 2],
            'bottom padding': [left + width / 2, bottom - 1],
            'top left corner': [left + 1, top + 1],
            'top right corner': [right - 1, top + 1],
            'bottom left corner': [left + 1, bottom],
            'bottom right corner': [right - 1, bottom],
            'empty terminal': [left + width * 0.75, top + height * 0.75],
          };
          wrong = Object.entries(points)
            .map(([where, [x, y]]) => [where, hex(pixel(shot, scale, x, y))])
            .filter(([, seen]) => seen !== colour);
          return wrong.length === 0;
        },
        { what: `${colour} all over the terminal area`, timeout: 10000, interval: 200 },
      ).catch(() => {});
      assert.deepEqual(wrong, [], `points of the terminal area not in ${colour}`);
    }
  });

  test('the open list of a drop-down is drawn dark', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await openSettings(app);
    await app.waitFor(async () => (await app.execute("return document.querySelectorAll('.shell-choice option').length")) >= 3, {
      what: 'the shells of this machine',
    });
    const before = new Set(rootWindows(app).map((w) => w.id));
    await clickAt(app, '.shell-choice');
    const list = await app.waitFor(() => rootWindows(app).find((w) => !before.has(w.id) && w.width > 20 && w.height > 20), {
      what: 'the open list',
    });
    await app.waitFor(
      () => {
        const screen = screenGrab(app);
        // Share of the list's pixels that are dark; text and the highlighted row make the rest.
        let dark = 0;
        let total = 0;
        for (let y = list.y + 2; y < list.y + list.height - 2; y++) {
          for (let x = list.x + 2; x < list.x + list.width - 2; x++) {
            const i = (y * screen.width + x) * 4;
            const [r, g, b] = screen.data.subarray(i, i + 3);
            total += 1;
            if (0.2126 * r + 0.7152 * g + 0.0722 * b < 90) dark += 1;
          }
        }
        return dark / total > 0.7;
      },
      { what: 'the list drawn dark', timeout: 10000, interval: 300 },
    );
    xdotool(app, 'key', 'Escape');
  });
});
