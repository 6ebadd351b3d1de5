// A tab shows what its terminal holds whenever it is in front: after it printed while hidden and
// the font changed meanwhile, after the widget was told (late) that it is off screen, and the
// moment its GPU context is lost.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { BINARY, hasDisplay, launch } from './harness.mjs';
import { checkDrawn } from './drawn.mjs';
import { ENTER, WIDGET_OF, appCall, readyShell, typeInto, waitForText } from './terminal_page.mjs';

async function assertDrawn(app, tabId, what) {
  const r = await checkDrawn(app, tabId);
  if (!r.ok && r.png && process.env.VELTRONA_E2E_SHOTS) fs.writeFileSync(path.join(process.env.VELTRONA_E2E_SHOTS, `drawing-${tabId}.png`), r.png);
  assert.ok(r.ok, `${what}: ${r.why}`);
  return r;
}

const activeTab = (app) => app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");

describe('what a tab in front shows', { skip: !hasDisplay() && 'no display' }, () => {
  test('a tab that printed while hidden, with the font changed meanwhile, is drawn whole when shown', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const first = await readyShell(app);
    // It prints only once the other tab is in front, so all of it arrives while hidden.
    fs.writeFileSync(path.join(app.home, 'go'), '');
    await typeInto(app, first, `clear; while [ -e go ]; do sleep 0.1; done; seq -f 'hidden line %g' 1 300; printf '\\033[7m inverse \\033[0m\\n'${ENTER}`);
    await appCall(app, 'openLocalTab');
    const second = await app.waitFor(async () => {
      const id = await activeTab(app);
      return id !== first && id;
    }, { what: 'the second tab in front' });
    await readyShell(app);
    fs.rmSync(path.join(app.home, 'go'));
    await waitForText(app, first, /^ inverse $/m);
    const fontSize = () => app.execute(`${WIDGET_OF} return widgetOf(arguments[0]).options.fontSize`, [first]);
    const size = await fontSize();
    await appCall(app, 'changeFontSize', 3);
    await app.waitFor(async () => (await fontSize()) === size + 3, {
      what: 'the larger font in the hidden tab',
    });
    await appCall(app, 'activate', first);
    const r = await assertDrawn(app, first, 'the tab shown again');
    assert.match(r.cells.text, /hidden line 300/);
    await assertDrawn(app, first, 'the same tab a moment later');
    await appCall(app, 'activate', second);
    await assertDrawn(app, second, 'the other tab');
  });

  test('a tab in front keeps drawing when its widget is told late that it left the screen', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const tab = await readyShell(app);
    // The report the widget's own visibility observer makes when the view is moved off screen,
    // arriving after the view is back in front.
    const paused = await app.execute(
      `${WIDGET_OF}
       const rs = widgetOf(arguments[0])._core._renderService;
       rs._handleIntersectionChange({ isIntersecting: false, intersectionRatio: 0 });
       return rs._isPaused;`,
      [tab],
    );
    assert.equal(paused, false, 'drawing stays on while the view is in front');
    await typeInto(app, tab, `clear; seq -f 'after the report %g' 1 12${ENTER}`);
    await waitForText(app, tab, /^after the report 12$/m);
    await assertDrawn(app, tab, 'output after the late report');
  });

  test('a lost GPU context of the tab in front gives way to the DOM renderer at once, and the text stays drawn', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const tab = await readyShell(app);
    await typeInto(app, tab, `clear; seq -f 'drawn by the GPU %g' 1 8${ENTER}`);
    await waitForText(app, tab, /^drawn by the GPU 8$/m);
    // The GPU renderer is taken a moment after the first prompt is drawn.
    await app.waitFor(async () => (await app.execute(`return document.querySelector('.terminal-view.active').dataset.renderer`)) === 'webgl', {
      what: 'the GPU renderer',
    });
    // The program composites the page (on a machine without a graphics device) once the page asks
    // for the GPU renderer's code, which it knows by the start of that code's path.
    const built = path.join(path.dirname(BINARY), 'page', 'assets');
    if (fs.existsSync(built)) {
      const names = fs.readdirSync(built);
      assert.ok(
        names.some((n) => n.startsWith('addon-webgl') && n.endsWith('.js')),
        `the GPU renderer's code is served as /assets/addon-webgl…: ${names.join(' ')}`,
      );
    }
    await assertDrawn(app, tab, 'before the loss');
    // A listener of the test's, added after the widget's own, sees whether the GPU canvas is still
    // in the widget when the loss is reported: kept, it would stay blank until the addon gives up.
    await app.executeAsync(
      `const [id, done] = arguments;
       const canvases = [...document.querySelectorAll('.terminal-view[data-session-id="' + id + '"] canvas')];
       window.__lossSeen = [];
       for (const c of canvases) {
         const gl = c.getContext('webgl2');
         if (!gl) continue;
         c.addEventListener('webglcontextlost', () => window.__lossSeen.push(c.isConnected), { once: true });
         gl.getExtension('WEBGL_lose_context').loseContext();
       }
       done(null);`,
      [tab],
    );
    const seen = await app.waitFor(() => app.execute('return window.__lossSeen.length > 0 && window.__lossSeen'), { what: 'the loss reported' });
    assert.deepEqual(seen, [false], 'the GPU canvas is gone when the loss is reported');
    await app.waitFor(async () => (await app.execute(`return document.querySelector('.terminal-view.active').dataset.renderer`)) === 'dom', {
      what: 'the DOM renderer',
    });
    await assertDrawn(app, tab, 'after the loss');
    await typeInto(app, tab, `seq -f 'drawn by the DOM %g' 1 3${ENTER}`);
    await waitForText(app, tab, /^drawn by the DOM 3$/m);
    await assertDrawn(app, tab, 'new output after the loss');
  });
});
