// The window among other desktop programs, driven through the real X pointer and keyboard: text that
// another program put on the desktop's clipboard pastes into the terminal with Ctrl+V and with a
// middle click; the right button over the terminal opens no menu of the web view; the page's
// prompt, confirm and alert boxes are the program's own windows, titled with its name.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { describe, test } from 'node:test';

import { hasDisplay, launch, onPath } from './harness.mjs';
import { afterFrames, readyShell, waitForText } from './terminal_page.mjs';
import { openPageBox, screenPoint, shownWindows, x11 } from './desktop.mjs';

const skip = !hasDisplay() ? 'no display' : !onPath('xclip') ? 'xclip is not installed' : false;


/**
 * Another X client owns `selection` ("clipboard" or "primary") with `text`, as a program that copied
 * it would; it serves the text until the test ends it or another client takes the selection.
 */
async function ownSelection(t, app, selection, text) {
  const env = { ...process.env, DISPLAY: app.display };
  const owner = spawn('xclip', ['-quiet', '-selection', selection, '-i'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  t.after(() => owner.exitCode === null && owner.signalCode === null && owner.kill());
  owner.stdin.end(text);
  await app.waitFor(
    () => {
      try {
        return execFileSync('xclip', ['-o', '-selection', selection], { env, encoding: 'utf8', timeout: 10000, stdio: 'pipe' }) === text;
      } catch {
        return false;
      }
    },
    { what: `${selection} to hold ${text}` },
  );
}

describe('desktop clipboard, menu and boxes', { skip }, () => {
  test('text copied in another program pastes with Ctrl+V and with a middle click, and only that', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const id = await readyShell(app);
    const view = `.terminal-view[data-session-id="${id}"] .terminal-host`;

    // Copied inside the page first: the paste must still take what was copied elsewhere later.
    await app.execute('return navigator.clipboard.writeText(arguments[0])', ['echo COPIED_IN_PAGE']);
    await ownSelection(t, app, 'clipboard', 'echo CTRL_V_$((6*7))');
    const p = await screenPoint(app, view);
    x11(app, 'xdotool', 'mousemove', p.x, p.y, 'click', 1);
    x11(app, 'xdotool', 'key', 'ctrl+v');
    await waitForText(app, id, 'echo CTRL_V_$((6*7))');
    x11(app, 'xdotool', 'key', 'Return');
    await waitForText(app, id, /^CTRL_V_42$/m);

    // The primary selection is the desktop's own middle-click paste: with the program's middle-click
    // paste on, only the clipboard arrives, once.
    await ownSelection(t, app, 'clipboard', 'echo MIDDLE_$((5*5))');
    await ownSelection(t, app, 'primary', '_PRIMARY');
    x11(app, 'xdotool', 'mousemove', p.x, p.y, 'click', 2);
    await waitForText(app, id, 'echo MIDDLE_$((5*5))');
    x11(app, 'xdotool', 'key', 'Return');
    const screen = await waitForText(app, id, /^MIDDLE_25/m);
    assert.match(screen, /^MIDDLE_25$/m);
    assert.doesNotMatch(screen, /COPIED_IN_PAGE|_PRIMARY/);

    // And what the program copied itself (copy on select goes the same way) pastes too.
    await app.execute('return navigator.clipboard.writeText(arguments[0])', ['echo OWN_$((3*3))']);
    x11(app, 'xdotool', 'key', 'ctrl+v');
    await waitForText(app, id, 'echo OWN_$((3*3))');
    x11(app, 'xdotool', 'key', 'Return');
    await waitForText(app, id, /^OWN_9$/m);
  });

  test('the right button opens no menu over the terminal; a text field keeps its own', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const id = await readyShell(app);
    // A text field of the page's kind, over the top of the terminal area, as the control that the
    // menus are seen at all.
    await app.execute(`
      const field = document.createElement('input');
      field.id = 'e2e-field';
      field.value = 'some text';
      field.style.cssText = 'position: fixed; left: 40px; bottom: 40px; width: 200px; z-index: 1000';
      document.body.appendChild(field);
      window.__e2eMenus = 0;
      addEventListener('contextmenu', () => window.__e2eMenus++);`);
    const before = shownWindows(app);
    const menusSeen = (n) => app.waitFor(async () => (await app.execute('return window.__e2eMenus')) === n, { what: `${n} context-menu events` });

    const field = await screenPoint(app, '#e2e-field');
    x11(app, 'xdotool', 'mousemove', field.x, field.y, 'click', 3);
    await menusSeen(1);
    const popup = await app.waitFor(() => shownWindows(app).filter((w) => !before.includes(w)).length > 0, { what: "the field's menu" });
    assert.ok(popup);
    x11(app, 'xdotool', 'key', 'Escape');
    await app.waitFor(() => shownWindows(app).every((w) => before.includes(w)), { what: "the field's menu to close" });

    const term = await screenPoint(app, `.terminal-view[data-session-id="${id}"] .terminal-host`);
    x11(app, 'xdotool', 'mousemove', term.x, term.y, 'click', 3);
    await menusSeen(2);
    // A menu the view decided to show is asked for before the page's next frames and commands are
    // served; after a command's answer and a few frames it would be on the screen.
    await app.invoke('get_startup_dir');
    await afterFrames(app, 3);
    await app.invoke('get_startup_dir');
    assert.deepEqual(
      shownWindows(app).filter((w) => !before.includes(w)),
      [],
      'a window opened over the terminal',
    );
    // The terminal still takes the keyboard afterwards.
    x11(app, 'xdotool', 'mousemove', term.x, term.y, 'click', 1);
    x11(app, 'xdotool', 'type', 'echo AFTER_$((2+3))');
    x11(app, 'xdotool', 'key', 'Return');
    await waitForText(app, id, /^AFTER_5$/m);
  });

  test("the page's prompt, confirm and alert are the program's own boxes and answer the page", async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const cases = [
      { call: "prompt('New Folder Name', 'new-folder')", keys: [['key', 'ctrl+a'], ['type', 'from-keys'], ['key', 'Return']], answer: 'from-keys' },
      { call: "prompt('New Folder Name', 'new-folder')", keys: [['key', 'Return']], answer: 'new-folder' },
      { call: "prompt('New Folder Name', 'new-folder')", keys: [['key', 'Escape']], answer: null },
      { call: 'confirm(\'Are you sure you want to delete the file "a.txt"?\')', keys: [['key', 'Return']], answer: true },
      { call: 'confirm(\'Are you sure you want to delete the file "a.txt"?\')', keys: [['key', 'Escape']], answer: false },
      { call: "alert('Saved')", keys: [['key', 'Return']], answer: null },
    ];
    for (const c of cases) {
      const box = await openPageBox(app, () =>
        app.execute(`window.__e2eAnswer = undefined; setTimeout(() => { window.__e2eAnswer = ${c.call} ?? null; }, 0);`),
      );
      assert.equal(box.title, 'Veltrona', c.call);
      assert.equal(box.transientFor, box.main, `${c.call}: not transient for the main window`);
      assert.deepEqual(box.others, [], `${c.call}: windows that name the page`);
      for (const k of c.keys) x11(app, 'xdotool', ...k);
      await app.waitFor(() => shownWindows(app).every((w) => w !== box.id), { what: `the box of ${c.call} to close` });
      assert.equal(await app.execute('return window.__e2eAnswer'), c.answer, `${c.call} with ${JSON.stringify(c.keys)}`);
    }
  });
});
