// The window behaves like a desktop window, driven through the real X pointer and keyboard: the
// keyboard goes back to the terminal after menus, dialogs, a rename and a closed tab; Escape closes
// what is open; tabs drag to either end; the frameless window resizes from its edges and maximises
// from a double-click on its title bar.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { hasDisplay, launch, sleep } from './harness.mjs';
import {
  ENTER,
  afterFrames,
  appCall,
  clickAt,
  findSoon,
  focusBackIn,
  rightClick,
  screenPoint,
  untilDoubleClicked,
  waitForText,
  xdotool,
} from './terminal_page.mjs';

/** Clicks the first element matching `css` whose text includes `text`. */
async function clickText(app, css, text) {
  await app.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
     el.setAttribute('data-e2e-target', '');`,
    [css, text],
  );
  await clickAt(app, '[data-e2e-target]');
}

describe('the window in the real desktop', { skip: !hasDisplay() && 'no display' }, () => {
  test('the keyboard returns to the terminal after each menu, dialog, rename and tab close; Escape closes them', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    await focusBackIn(app, 'tab-0', 'start-up');
    const key = (name) => xdotool(app, 'key', name);
    const gone = (css) => app.waitFor(async () => (await app.execute(`return !document.querySelector(arguments[0])`, [css])), { what: `${css} to close` });

    // A menu closed with Escape.
    await clickAt(app, '[data-menu="file"]');
    await findSoon(app, '[data-dropdown="file"]');
    key('Escape');
    await gone('[data-dropdown="file"]');
    await focusBackIn(app, 'tab-0', 'Escape on a menu');

    // A font change from the View menu.
    await clickAt(app, '[data-menu="view"]');
    await findSoon(app, '[data-dropdown="view"]');
    await clickText(app, '[data-dropdown="view"] .menu-item', 'Increase Terminal Font Size');
    await gone('[data-dropdown="view"]');
    await focusBackIn(app, 'tab-0', 'a font change from the View menu');

    // About: closed with OK, then with Escape.
    for (const close of ['ok', 'Escape']) {
      await clickAt(app, '[data-menu="help"]');
      await findSoon(app, '[data-dropdown="help"] .menu-item');
      await clickAt(app, '[data-dropdown="help"] .menu-item');
      await findSoon(app, '.about-ok');
      if (close === 'ok') await clickAt(app, '.about-ok');
      else key('Escape');
      await gone('.about-overlay');
      await focusBackIn(app, 'tab-0', `About closed by ${close}`);
    }

    // The new-tab chooser closed with Escape.
    await clickAt(app, '.new-tab-button');
    await findSoon(app, '.chooser');
    key('Escape');
    await gone('.chooser-overlay');
    await focusBackIn(app, 'tab-0', 'Escape on the new-tab chooser');

    // A rename committed with Enter.
    await rightClick(app, await app.find('.tab[data-tab-id="tab-0"]'));
    await clickAt(app, '.tab-context-menu .context-item');
    await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("rename-input")'), { what: 'the rename field' });
    xdotool(app, 'type', 'home');
    key('Return');
    await app.waitFor(async () => (await app.execute(`return document.querySelector('.tab-title').textContent.trim()`)) === 'home', { what: 'the new title' });
    await focusBackIn(app, 'tab-0', 'a rename');

    // A second tab closed with its ×: the keyboard goes to the tab now shown.
    await appCall(app, 'openLocalTab');
    await waitForText(app, 'tab-1', 'Starting local shell PTY...');
    await focusBackIn(app, 'tab-1', 'opening a tab');
    await clickAt(app, '.tab[data-tab-id="tab-1"] .close-button');
    await focusBackIn(app, 'tab-0', 'closing a tab');

    // And the keys typed now reach the shell.
    xdotool(app, 'type', 'echo back-$((40+2))');
    key('Return');
    await waitForText(app, 'tab-0', /^back-42$/m);
  });

  test('a tab dragged from last to first lands first, and the drag ends where it is released', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await appCall(app, 'openLocalTab');
    await appCall(app, 'openLocalTab');
    const order = () => app.execute(`return [...document.querySelectorAll('.tab')].map((t) => t.dataset.tabId)`);
    await app.waitFor(async () => (await order()).length === 3, { what: 'three tabs' });
    const from = await screenPoint(app, '.tab[data-tab-id="tab-2"]');
    const to = await screenPoint(app, '.tab[data-tab-id="tab-0"]');
    xdotool(app, 'mousemove', from.x, from.y);
    xdotool(app, 'mousedown', 1);
    // Leftwards in small steps, as a hand moves, to the left half of the first tab.
    for (let x = from.x - 10; x > to.x - to.w / 4; x -= 15) {
      xdotool(app, 'mousemove', x, from.y);
      await sleep(15);
    }
    await afterFrames(app, 2);
    // Released below the strip, over the terminal.
    xdotool(app, 'mousemove', to.x - to.w / 4, from.y + 200);
    xdotool(app, 'mouseup', 1);
    await app.waitFor(async () => (await order())[0] === 'tab-2', { what: 'tab-2 first' });
    assert.deepEqual(await order(), ['tab-2', 'tab-0', 'tab-1']);
    assert.equal(await app.execute(`return document.querySelector('.tab-strip').classList.contains('dragging')`), false);
    // With the button up, moving over the strip moves nothing.
    const over = await screenPoint(app, '.tab[data-tab-id="tab-1"]');
    xdotool(app, 'mousemove', over.x, over.y);
    await afterFrames(app, 2);
    assert.deepEqual(await order(), ['tab-2', 'tab-0', 'tab-1']);
  });

  test('with many tabs the active tab and "+" stay in sight, and the plain wheel scrolls the strip', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    for (let i = 0; i < 11; i++) await appCall(app, 'openLocalTab');
    const visible = (css) =>
      app.execute(
        `const strip = document.querySelector('.tab-scroll').getBoundingClientRect();
         const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return r.left >= strip.left - 0.5 && r.right <= strip.right + 0.5;`,
        [css],
      );
    await app.waitFor(async () => (await visible('.tab[data-tab-id="tab-11"]')) && (await visible('.new-tab-button')), {
      what: 'the newest tab and "+" in sight',
    });
    const scrollLeft = () => app.execute(`return document.querySelector('.tab-scroll').scrollLeft`);
    assert.ok((await scrollLeft()) > 0);
    assert.equal(await app.execute(`return document.querySelector('.tab-scroll').offsetHeight - document.querySelector('.tab-scroll').clientHeight`), 10);

    await appCall(app, 'activate', 'tab-0');
    await app.waitFor(() => visible('.tab[data-tab-id="tab-0"]'), { what: 'the first tab in sight again' });
    // The wheel over the strip, no modifier: it moves sideways.
    const before = await scrollLeft();
    const p = await screenPoint(app, '.tab[data-tab-id="tab-1"]');
    xdotool(app, 'mousemove', p.x, p.y);
    xdotool(app, 'click', '--repeat', 3, 5);
    await app.waitFor(async () => (await scrollLeft()) > before, { what: 'the strip to scroll with the wheel' });
  });

  test('the frameless window resizes from a corner and an edge, and a double-click on the title bar asks to maximise it', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    await waitForText(app, 'tab-0', 'Starting local shell PTY...');
    const before = await app.rect();
    // Counts the resize requests the page has had answered, and keeps the pointer events it saw.
    await app.execute(`window.__resizes = 0;
      const h = window.webkit.messageHandlers.veltronaPlugin;
      const post = h.postMessage.bind(h);
      window.__ops = [];
      h.postMessage = (body) => post(body).then((r) => {
        const op = JSON.parse(body).command;
        window.__ops.push(op);
        if (op === 'start_resize_dragging') window.__resizes++;
        return r;
      });
      window.__ev = [];
      for (const type of ['mousedown', 'mouseup', 'click', 'dblclick'])
        window.addEventListener(type, (e) => window.__ev.push([type, e.detail, e.buttons, e.clientX, e.clientY, Math.round(e.timeStamp), e.target.dataset?.edge ?? e.target.className]), true);`);
    const seen = async () => `operations: ${await app.execute('return window.__ops')}; events: ${JSON.stringify(await app.execute('return window.__ev'))}`;
    const drag = async (css, dx, dy) => {
      const p = await screenPoint(app, css);
      const asked = await app.execute('return window.__resizes');
      xdotool(app, 'mousemove', p.x, p.y);
      xdotool(app, 'mousedown', 1);
      // The press reaches the page, which asks the window system for the resize; let it take hold.
      await app.waitFor(async () => (await app.execute('return window.__resizes')) > asked, { what: 'the resize request' }).catch(async (e) => {
        throw new Error(`${e.message}; pressed at ${JSON.stringify(p)} in ${JSON.stringify(await app.rect())}; ${await seen()}`);
      });
      await sleep(100);
      for (let i = 1; i <= 5; i++) {
        xdotool(app, 'mousemove', p.x + (dx * i) / 5, p.y + (dy * i) / 5);
        await sleep(30);
      }
      xdotool(app, 'mouseup', 1);
    };
    await drag('[data-edge="SouthEast"]', 120, 90);
    const grown = await app.waitFor(async () => {
      const r = await app.rect();
      return r.width >= before.width + 100 && r.height >= before.height + 70 && r;
    }, { what: 'the window to grow from its corner' });
    let last;
    await drag('[data-edge="West"]', 60, 0);
    await app.waitFor(async () => {
      const r = await app.rect();
      last = r;
      return r.width <= grown.width - 40 && r.x >= grown.x + 40 && r;
    }, { what: 'the window to narrow from its left edge' }).catch((e) => { throw new Error(`${e.message} ${JSON.stringify(grown)} -> ${JSON.stringify(last)}`); });

    // The title's empty middle: a double-click asks for maximising. (The test display has no window
    // manager to carry that out, so what is checked is the request, and that no move was started.)
    await app.execute('window.__ops = []; window.__ev = []');
    const title = await screenPoint(app, '.title-bar', 150, 0);
    xdotool(app, 'mousemove', title.x, title.y);
    await untilDoubleClicked(app, () => xdotool(app, 'click', '--repeat', 2, '--delay', 80, 1));
    const ops = await app.waitFor(async () => {
      const o = await app.execute('return window.__ops');
      return o.includes('maximize') && o;
    }, { what: 'a maximise request' }).catch(async (e) => {
      throw new Error(`${e.message}; at ${JSON.stringify(title)} in ${JSON.stringify(await app.rect())}; ${await seen()}`);
    });
    assert.ok(!ops.includes('start_dragging'), `operations: ${ops}`);
  });
});
