// SSH tabs that keep their shell in tmux, in the real window, against a real OpenSSH server behind a
// relay that the test cuts: the tab tells of the lost connection, connects again by itself and finds
// its shell as it was; a session left on the server from before is offered in the remote-session
// dialog, and "Attach" attaches the tab to it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';
import { decodePng } from './png.mjs';
import { sshSkipReason, startSshd } from './sshd.mjs';
import { ENTER, WIDGET_OF, appCall, fillSshDialog, findSoon, newTabInFront, typeInto, waitForText } from './terminal_page.mjs';

/** Opens a tmux-type SSH tab to the relay from the New Session dialog, trusting the host key; answers its id. */
async function openTmuxTab(app, sshd) {
  await fillSshDialog(app, sshd.relayPort, sshd);
  await app.click(await findSoon(app, '#connect-reconnect option[value="tmux"]'));
  assert.equal(await app.execute("return document.querySelector('#connect-reconnect').value"), 'tmux');
  await app.click(await findSoon(app, '.connect-button'));
  await findSoon(app, '[data-dialog="host-key"]');
  await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));
  return newTabInFront(app, 'the SSH tab');
}

/** Types a command until the screen shows `expected`: a freshly attached tmux may not read its first keys yet. */
async function typeUntil(app, tab, command, expected) {
  let last = '';
  for (let i = 0; i < 10; i++) {
    await typeInto(app, tab, command);
    try {
      return await waitForText(app, tab, expected, 3000);
    } catch (e) {
      last = e.message;
    }
  }
  throw new Error(`no ${expected} after typing ${JSON.stringify(command)}: ${last}`);
}

const ownSessions = async (sshd) =>
  (await sshd.remote("tmux list-sessions -F '#{session_name}' 2>/dev/null; true"))
    .split('\n')
    .filter((s) => s.startsWith('zq-'))
    .sort();

// Sessions of the program's own that an earlier run left would be offered to every new tab.
const killOwnSessions = (sshd) =>
  sshd.remote("for s in $(tmux list-sessions -F '#{session_name}' 2>/dev/null | grep '^zq-'); do tmux kill-session -t \"=$s\"; done; true");

const connectsOf = async (app, tab) => (await app.recorded()).filter(([n, p]) => n === 'ssh-connected' && p.id === tab).length;

/** What the back end told the tab, for the message of a failed wait. */
const toldTab = async (app, tab) =>
  JSON.stringify((await app.recorded()).filter(([, p]) => p.id === tab).map(([n, p]) => (n === 'pty-output' ? p.data.slice(-300) : n)).slice(-20));

/** Waits for a step of the session, saying what the tab was told when it does not come. */
async function waitForStep(app, tab, fn, what, timeout = 30000) {
  try {
    return await waitFor(fn, { what, timeout });
  } catch (e) {
    throw new Error(`${e.message}\ntold the tab: ${await toldTab(app, tab)}`);
  }
}

describe('Reconnecting SSH tabs in the real window', { skip: sshSkipReason() }, () => {
  test('a tmux tab survives a cut connection with its shell state, and its close ends the remote session', async (t) => {
    const sshd = await startSshd(t, { relay: true });
    await killOwnSessions(sshd);
    const app = await launch();
    t.after(() => app.close());
    await app.record(['ssh-connected', 'pty-output', 'pty-exit']);

    const tab = await openTmuxTab(app, sshd);
    await waitForStep(app, tab, async () => (await connectsOf(app, tab)) === 1, 'the first connection');
    await typeUntil(app, tab, `X=42; echo set-$((40+2))${ENTER}`, /^set-42$/m);

    await sshd.steer('cut');
    const told = await waitForStep(app, tab, () => waitForText(app, tab, 'Reconnecting in 5 s...', 1000).catch(() => false), 'the notice of the cut');
    assert.match(told, /Disconnected: .+/);
    await waitForStep(app, tab, async () => (await connectsOf(app, tab)) === 2, 'the reconnect', 60000);
    await typeUntil(app, tab, `echo X=$X.${ENTER}`, /^X=42\.$/m);
    assert.deepEqual(await ownSessions(sshd), [`zq-${tab}`], 'the same remote session, no second one');

    await appCall(app, 'closeTab', tab);
    await waitFor(async () => (await ownSessions(sshd)).length === 0, { what: 'the remote session to end' });
  });

  test('a font size changed while the connection is cut is the remote size after the reconnect', async (t) => {
    const sshd = await startSshd(t, { relay: true });
    await killOwnSessions(sshd);
    const app = await launch();
    t.after(() => app.close());
    await app.record(['ssh-connected', 'pty-output', 'pty-exit']);
    const widgetSize = () => app.execute(`${WIDGET_OF} const w = widgetOf(arguments[0]); return w.cols + 'x' + w.rows;`, [tab]);
    const remoteSize = (tag, size) =>
      typeUntil(app, tab, `tmux display -p '${tag}=#{client_width}x#{client_height}.'${ENTER}`, new RegExp(`^${tag}=${size}\\.$`, 'm'));

    const tab = await openTmuxTab(app, sshd);
    await waitForStep(app, tab, async () => (await connectsOf(app, tab)) === 1, 'the first connection');
    await remoteSize('first', await widgetSize());

    // Kept from reconnecting until the widget has its new size.
    await sshd.steer('refuse');
    await sshd.steer('cut');
    await waitForStep(app, tab, () => waitForText(app, tab, 'Reconnecting in 5 s...', 1000).catch(() => false), 'the notice of the cut');
    const before = await widgetSize();
    await appCall(app, 'changeFontSize', 3);
    await waitFor(async () => (await widgetSize()) !== before, { what: `the widget to refit from ${before} to the larger font` });
    await sshd.steer('accept');
    await waitForStep(app, tab, async () => (await connectsOf(app, tab)) === 2, 'the reconnect', 60000);
    await remoteSize('after', await widgetSize());

    await appCall(app, 'closeTab', tab);
    await waitFor(async () => (await ownSessions(sshd)).length === 0, { what: 'the remote session to end' });
  });

  test('the remote-session dialog offers a session left from before, drawn over the terminal, and Attach attaches to it', async (t) => {
    const sshd = await startSshd(t, { relay: true });
    await killOwnSessions(sshd);
    await sshd.remote("tmux new-session -d -s zq-left-over 'Y=7 exec sh'");
    const app = await launch();
    t.after(() => app.close());
    await app.record(['ssh-connected']);

    const tab = await openTmuxTab(app, sshd);
    const dialog = '[data-dialog="remote-session"]';
    await findSoon(app, dialog);
    const shown = await app.execute(
      `const d = document.querySelector(arguments[0]);
       return { title: d.querySelector('.dialog-title').textContent.trim(),
                options: [...d.querySelectorAll('option')].map((o) => o.textContent.trim()),
                chosen: d.querySelector('select').value,
                buttons: [...d.querySelectorAll('button')].map((b) => [b.textContent.trim(), b.disabled]) };`,
      [dialog],
    );
    assert.deepEqual(shown, {
      title: 'Attach Existing tmux',
      options: ['zq-left-over'],
      chosen: 'zq-left-over',
      buttons: [['Create New', false], ['Attach', false]],
    });
    assert.equal(await connectsOf(app, tab), 0, 'the tab waits for the answer before it attaches');
    await checkDialogDrawing(app, tab, dialog);

    await app.click(await findSoon(app, `${dialog} button.primary`));
    await waitFor(async () => app.execute('return document.querySelector(arguments[0]) === null', [dialog]), { what: 'the dialog to close' });
    await waitFor(async () => (await connectsOf(app, tab)) === 1, { what: 'the connection' });
    await typeUntil(app, tab, `echo Y=$Y.${ENTER}`, /^Y=7\.$/m);
    assert.deepEqual(await ownSessions(sshd), ['zq-left-over'], 'attached to the listed session, no new one made');

    await appCall(app, 'closeTab', tab);
    await waitFor(async () => (await ownSessions(sshd)).length === 0, { what: 'the attached session to end with the tab' });
  });
});

/**
 * The dialog as drawn, from a screenshot: a dark box centred over the tab's terminal only, its two
 * buttons in their colours, its title and the chosen session's name in light text on dark, and the
 * terminal around it dimmed.
 */
async function checkDialogDrawing(app, tab, dialog) {
  const geometry = await app.execute(
    `const [dialog, tab] = arguments;
     const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
     const box = document.querySelector(dialog);
     return { dpr: window.devicePixelRatio,
              view: rect(document.querySelector('.terminal-view[data-session-id="' + tab + '"]')),
              overlay: rect(box.parentElement),
              box: rect(box),
              title: rect(box.querySelector('.dialog-title')),
              select: rect(box.querySelector('select')),
              decline: rect(box.querySelector('button:not(.primary)')),
              attach: rect(box.querySelector('button.primary')) };`,
    [dialog, tab],
  );
  const { dpr, view, overlay, box, title, select, decline, attach } = geometry;
  // The overlay covers the tab's view, and the box sits in its middle.
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(overlay[k] - view[k]) <= 1, `overlay ${k} ${overlay[k]} vs view ${view[k]}`);
  assert.ok(Math.abs(box.x + box.w / 2 - (view.x + view.w / 2)) <= 2 && Math.abs(box.y + box.h / 2 - (view.y + view.h / 2)) <= 2, 'centred');
  assert.equal(Math.round(box.w), 340);

  let img;
  let png;
  const pixel = (x, y) => {
    const i = (Math.round(y * dpr) * img.width + Math.round(x * dpr)) * 4;
    return [img.data[i], img.data[i + 1], img.data[i + 2]];
  };
  const close = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 6);
  const boxColour = [0x25, 0x25, 0x26];
  // The first frames after the dialog appears may not hold it yet.
  await waitFor(async () => {
    png = Buffer.from(await app.wd('GET', `/session/${app.sessionId}/screenshot`), 'base64');
    img = decodePng(png);
    return close(pixel(box.x + 8, box.y + box.h / 2), boxColour);
  }, { what: 'the dialog to be drawn', timeout: 10000 }).catch(() => {});
  if (process.env.VELTRONA_E2E_SHOTS) fs.writeFileSync(path.join(process.env.VELTRONA_E2E_SHOTS, 'remote-session-dialog.png'), png);
  const near = (got, want, what) => assert.ok(close(got, want), `${what}: rgb(${got}) where rgb(${want}) is drawn`);
  const lightIn = (r) => {
    let n = 0;
    for (let y = r.y + 2; y < r.y + r.h - 2; y++) for (let x = r.x + 2; x < r.x + r.w - 2; x++) if (pixel(x, y).every((v) => v > 180)) n++;
    return n;
  };

  near(pixel(box.x + 8, box.y + box.h / 2), boxColour, 'the box');
  near(pixel(attach.x + 4, attach.y + attach.h / 2), [0x0e, 0x63, 0x9c], 'Attach');
  near(pixel(decline.x + 4, decline.y + decline.h / 2), [0x33, 0x33, 0x33], 'Create New');
  // The drop-down is dark like the other fields, and the chosen name stands out on it.
  near(pixel(select.x + 4, select.y + select.h / 2), [0x1b, 0x1b, 0x1b], 'the drop-down');
  assert.ok(lightIn(select) > 30, `the chosen name is readable (${lightIn(select)} light pixels)`);
  assert.ok(lightIn(title) > 30, `the title is drawn (${lightIn(title)} light pixels)`);
  // Outside the box the terminal shows through, dimmed.
  const outside = pixel(view.x + 10, view.y + view.h - 10);
  assert.ok(outside.every((v) => v < 40), `the dimmed terminal: rgb(${outside})`);
}
