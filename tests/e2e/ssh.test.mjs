// SSH tabs in the real window against a real OpenSSH server: one opened from the New Session dialog
// (the unknown host key is shown and trusted, the password logs in, a typed command runs remotely),
// and one saved with its password, reopened from the sidebar after a restart, whose Remote Files
// panel moves a file both ways.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { openPageBox, shownWindows, x11 } from './desktop.mjs';
import { launch, waitFor } from './harness.mjs';
import { privateKeyring } from './keyring.mjs';
import { decodePng } from './png.mjs';
import { sshSkipReason, startSshd } from './sshd.mjs';
import {
  ENTER,
  afterFrames,
  clearAndType,
  doubleClick,
  fillSshDialog,
  findSoon,
  newTabInFront,
  typeInto,
  waitForText,
} from './terminal_page.mjs';

/**
 * Clicks the panel's tool `name` and answers the prompt or confirm box it opens, the program's own
 * window titled with its name, with real keys; answers the box's message.
 */
async function answerBox(app, name, keys) {
  const css = `${PANEL} .tool.${name}`;
  await waitFor(() => app.execute('return document.querySelector(arguments[0])?.disabled === false', [css]), { what: `${name} to be usable` });
  // The click comes from a page timer: the box holds the page until it is answered.
  const box = await openPageBox(app, () =>
    app.execute(
      `for (const kind of ['prompt', 'confirm']) {
         const own = window['__e2eOwn' + kind] ??= window[kind];
         window[kind] = (...args) => { window.__e2eBoxMessage = args[0]; return own.apply(window, args); };
       }
       const tool = document.querySelector(arguments[0]);
       setTimeout(() => tool.click(), 0);`,
      [css],
    ),
  );
  assert.equal(box.title, 'Veltrona');
  assert.equal(box.transientFor, box.main);
  for (const k of keys) x11(app, 'xdotool', ...k);
  await waitFor(() => shownWindows(app).every((w) => w !== box.id), { what: 'the box to close' });
  return app.execute('return window.__e2eBoxMessage');
}

const ACCEPT = [['key', 'Return']];

const PANEL = '.remote-file-manager';
const panelText = (app, css) => app.execute(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, [`${PANEL} ${css}`]);

async function waitPanelText(app, css, expected) {
  let last;
  await waitFor(async () => (last = await panelText(app, css)) === expected, { what: `"${expected}" in ${css}` }).catch(async (e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(last)}; error line: ${JSON.stringify(await panelText(app, '.rfm-error'))}`);
  });
}

/** Clicks one of the panel's tool buttons once it is usable (it is disabled while the panel is busy). */
async function clickTool(app, name) {
  const css = `${PANEL} .tool.${name}`;
  await waitFor(() => app.execute('return document.querySelector(arguments[0])?.disabled === false', [css]), { what: `${name} to be usable` });
  await app.click(await app.find(css));
}

/** The panel's row of the entry named `name`, once it is listed. */
async function rowOf(app, name) {
  const ref = await waitFor(
    () =>
      app.execute(
        `return [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector('.rfm-entry-name').textContent === arguments[1]) ?? null`,
        [`${PANEL} .rfm-row`, name],
      ),
    { what: `${name} in the panel` },
  );
  return Object.values(ref)[0];
}

const listedNames = (app) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((n) => n.textContent)`, [`${PANEL} .rfm-entry-name`]);

/** What the transfer card shows (title, subtitle, figure, byte line, bar and path lines) once its title is `title`. */
async function transferCard(app, title) {
  let last = null;
  await waitFor(async () => (last = await cardNow(app))?.title === title, { what: `the card to say ${title}` }).catch((e) => {
    throw new Error(`${e.message}; card: ${JSON.stringify(last)}`);
  });
  return last;
}

const cardNow = (app) =>
  app.execute(
    `const card = document.querySelector(arguments[0]);
     if (!card) return null;
     const text = (css) => card.querySelector(css)?.textContent.trim() ?? null;
     return {
       title: text('.transfer-title'), subtitle: text('.transfer-subtitle'), figure: text('.transfer-figure'), bytes: text('.transfer-bytes'),
       bar: card.querySelector('.transfer-fill').style.width,
       paths: [...card.querySelectorAll('.transfer-path')].map((p) => [p.querySelector('.transfer-path-label').textContent, p.querySelector('.transfer-path-value').textContent]),
     };`,
    [`${PANEL} .transfer-card`],
  );

// Texts of the panel that must stay on one line: a label or control broken in two reads as two.
const ONE_LINE = [
  '.rfm-title', '.rfm-target', '.rfm-modes button', '.crumb', '.rfm-heads span', '.rfm-perms', '.rfm-size',
  '.transfer-title', '.transfer-subtitle', '.transfer-figure', '.transfer-bytes', '.transfer-path-label',
].map((css) => `${PANEL} ${css}`).join(', ');

/**
 * The panel as drawn after a finished transfer: inside the window, nothing of it past its edges, no
 * one-line text broken, no row's parts drawn over each other, and the card's bar drawn full width in
 * green on the screenshot.
 */
async function checkDrawing(app) {
  const drawn = await app.execute(
    `const [panelCss, oneLine] = arguments;
     const panel = document.querySelector(panelCss).getBoundingClientRect();
     const outside = [...document.querySelectorAll(panelCss + ' *')]
       .filter((el) => {
         const r = el.getBoundingClientRect();
         return r.width > 0 && (r.left < panel.left - 0.5 || r.right > panel.right + 0.5);
       })
       .map((el) => el.className);
     const lines = (el) => {
       const range = document.createRange();
       range.selectNodeContents(el);
       return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
     };
     const broken = [...document.querySelectorAll(oneLine)].filter((el) => lines(el) > 1).map((el) => el.className + ': ' + el.textContent);
     // In each listed row the parts come left to right, none drawn over the next.
     const overlapping = [...document.querySelectorAll(panelCss + ' .rfm-row')]
       .filter((row) => {
         const parts = [...row.querySelectorAll('.rfm-icon, .rfm-entry-name, .rfm-perms, .rfm-size, .rfm-modified')].map((el) => el.getBoundingClientRect());
         return parts.some((r, i) => i > 0 && r.left < parts[i - 1].right - 0.5);
       })
       .map((row) => row.textContent);
     return {
       inWindow: panel.left >= 0 && panel.top >= 0 && panel.right <= innerWidth && panel.bottom <= innerHeight,
       outside, broken, overlapping,
     };`,
    [PANEL, ONE_LINE],
  );
  assert.deepEqual(drawn, { inWindow: true, outside: [], broken: [], overlapping: [] });
  // A screenshot may show a frame from before the last change of layout; a few more are taken until
  // one shows the bar (a bar never drawn green still fails).
  let notGreen;
  await waitFor(
    async () => {
      await afterFrames(app, 2);
      const bar = await app.execute(
        `const r = document.querySelector(arguments[0]).getBoundingClientRect();
         return { x: r.left, y: r.top + r.height / 2, width: r.width, scale: devicePixelRatio };`,
        [`${PANEL} .transfer-bar`],
      );
      const shot = decodePng(Buffer.from(await app.wd('GET', `/session/${app.sessionId}/screenshot`), 'base64'));
      const y = Math.round(bar.y * bar.scale);
      notGreen = [];
      for (let x = Math.ceil((bar.x + 3) * bar.scale); x < (bar.x + bar.width - 3) * bar.scale; x++) {
        const i = (y * shot.width + x) * 4;
        const [r, g, b] = shot.data.subarray(i, i + 3);
        if (!(g > 150 && r < 110 && b < 130)) notGreen.push([x, r, g, b]);
      }
      return notGreen.length === 0;
    },
    { what: 'the drawn bar', timeout: 10000, interval: 200 },
  ).catch(() => {});
  assert.deepEqual(notGreen.slice(0, 5), [], 'the finished bar is green across its width');
}

/** The test user's home folder on this machine (the server is local). */
function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).trim().split(':')[5];
}

describe('SSH in the real window', { skip: sshSkipReason() }, () => {
  test('an SSH tab from the New Session dialog asks to trust the host key, logs in with the password and runs a command', async (t) => {
    const sshd = await startSshd(t);
    const app = await launch();
    t.after(() => app.close());

    await fillSshDialog(app, sshd.port, sshd);
    await app.click(await findSoon(app, '.connect-button'));

    // First contact: the key's fingerprint is the server's own, and the connection waits for the answer.
    await findSoon(app, '[data-dialog="host-key"]');
    const shown = await app.execute("return document.querySelector('[data-dialog=\"host-key\"] .fingerprint').textContent.trim()");
    assert.equal(shown, sshd.fingerprint);
    await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));

    const tab = await newTabInFront(app, 'the SSH tab');
    await waitForText(app, tab, new RegExp(`${sshd.user}@\\S+:~\\$`));
    await typeInto(app, tab, `echo hello-$((6*7))${ENTER}`);
    const screen = await waitForText(app, tab, /^hello-42$/m);
    assert.match(screen, /hello-\$\(\(6\*7\)\)/, 'the typed line echoes as typed');
    assert.equal(await app.execute("return document.querySelector('[data-dialog=\"host-key\"]') === null"), true);
  });

  test('a saved SSH connection reopens from the sidebar after a restart with its password from the keyring, and its Remote Files panel makes a folder, uploads, downloads and deletes', async (t) => {
    const sshd = await startSshd(t);
    const keyring = await privateKeyring(t);
    const home = homeOf(sshd.user);
    const tag = crypto.randomBytes(4).toString('hex');
    const folder = `e2e-folder-${tag}`;
    const marker = `e2e-marker-${tag}`;
    // The test user is shared with the back-end tests: everything made here carries this run's tag.
    fs.writeFileSync(path.join(home, marker), 'listed\n');
    t.after(() => {
      fs.rmSync(path.join(home, marker), { force: true });
      fs.rmSync(path.join(home, folder), { recursive: true, force: true });
    });

    let app = await launch({ env: keyring.env });
    t.after(() => app.close());
    await fillSshDialog(app, sshd.port, sshd);
    await clearAndType(app, '.save-name', 'loopback sshd');
    await app.click(await findSoon(app, '.connect-button'));
    // The sidebar opens once the save is done and narrows the terminal, moving the host-key dialog:
    // a click aimed at "Trust" just before that lands on "Reject".
    await waitFor(async () => (await app.execute("return [...document.querySelectorAll('.connection-name')].map((n) => n.textContent)")).includes('loopback sshd'), {
      what: 'the saved entry in the sidebar',
    });
    await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));
    const first = await newTabInFront(app, 'the SSH tab');
    await waitForText(app, first, new RegExp(`${sshd.user}@\\S+:~\\$`));
    // The password went to the keyring, not into the connections file.
    const file = fs.readFileSync(path.join(app.dataDir, 'connections.json'), 'utf8');
    assert.equal(file.includes(sshd.password), false, 'no password in connections.json');
    const [saved] = JSON.parse(file);
    assert.deepEqual([saved.name, saved.host, saved.port, saved.user, saved.password], ['loopback sshd', '127.0.0.1', sshd.port, sshd.user, undefined]);
    assert.equal(keyring.lookup(saved.id, 'password'), sshd.password);

    // After a restart the entry opens with the stored password: no dialog asks for anything.
    app = await app.restart();
    await app.click(await findSoon(app, '.bookmarks-button'));
    await doubleClick(app, await findSoon(app, '.connection-row'));
    const tab = await newTabInFront(app, 'the reopened SSH tab');
    await waitForText(app, tab, new RegExp(`${sshd.user}@\\S+:~\\$`));
    assert.equal(await app.execute("return document.querySelector('[data-dialog]')?.dataset.dialog ?? null"), null);

    // The panel starts in the home folder.
    await app.click(await findSoon(app, '.action-button[title="Remote Files"]'));
    await findSoon(app, PANEL);
    await rowOf(app, marker);
    assert.equal(await panelText(app, '.rfm-target'), `${sshd.user}@127.0.0.1:${sshd.port}`);
    const crumbs = () => app.execute(`return [...document.querySelectorAll(arguments[0])].map((c) => c.textContent)`, [`${PANEL} .crumb`]);
    assert.deepEqual(await crumbs(), ['/', ...home.split('/').filter(Boolean)]);

    assert.equal(await answerBox(app, 'new-folder', [['key', 'ctrl+a'], ['type', folder], ...ACCEPT]), 'New Folder Name');
    await waitPanelText(app, '.rfm-success', `Created folder ${folder}`);
    assert.equal(fs.statSync(path.join(home, folder)).isDirectory(), true);
    await doubleClick(app, await rowOf(app, folder));
    await waitPanelText(app, '.rfm-note', 'No files in this directory.');
    assert.deepEqual(await crumbs(), ['/', ...home.split('/').filter(Boolean), folder]);

    // Upload by SFTP through the panel's own file chooser; 1.5 MiB, so the back end tells progress on the way.
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-e2e-upload-'));
    t.after(() => fs.rmSync(local, { recursive: true, force: true }));
    const name = `e2e-upload-${tag}.bin`;
    const bytes = crypto.randomBytes(1536 * 1024);
    fs.writeFileSync(path.join(local, name), bytes);
    await app.record(['ssh-transfer-progress']);
    await clickTool(app, 'upload');
    await app.type(await app.find(`${PANEL} .upload-chooser`), path.join(local, name));
    const remoteFolder = `${home}/${folder}`;
    await waitPanelText(app, '.rfm-success', `Uploaded 1 file(s) to ${remoteFolder}`);
    assert.equal(Buffer.compare(fs.readFileSync(path.join(remoteFolder, name)), bytes), 0, 'the uploaded file is byte for byte the local one');
    assert.deepEqual(await transferCard(app, 'Upload Completed'), {
      title: 'Upload Completed',
      subtitle: `SFTP · ${name}`,
      figure: '100%',
      bytes: '1.5 MB / 1.5 MB',
      bar: '100%',
      paths: [['Local File', name], ['Remote Destination', `${remoteFolder}/${name}`]],
    });
    const uploadEvents = (await app.recorded()).map(([, p]) => p).filter((p) => p.direction === 'upload' && p.id === tab);
    assert.equal(uploadEvents[0].status, 'started');
    assert.equal(uploadEvents.at(-1).status, 'completed');
    const moving = uploadEvents.filter((p) => p.status === 'progress').map((p) => p.transferredBytes);
    assert.ok(moving.length >= 2, `progress on the way: ${JSON.stringify(moving)}`);
    assert.deepEqual(moving, [...moving].sort((a, b) => a - b), 'progress only grows');

    // Download it back by SCP to the default folder, under the program's home.
    await app.click(await rowOf(app, name));
    await app.click(await app.find(`${PANEL} .mode-scp`));
    await clickTool(app, 'download');
    const downloadsDir = path.join(app.home, 'Veltrona', 'downloads');
    const downloaded = path.join(downloadsDir, name);
    await waitPanelText(app, '.rfm-success', `Downloaded to ${downloaded}`);
    assert.equal(Buffer.compare(fs.readFileSync(downloaded), bytes), 0, 'the downloaded file is byte for byte the uploaded one');
    assert.deepEqual(await transferCard(app, 'Download Completed'), {
      title: 'Download Completed',
      subtitle: `SCP · ${name}`,
      figure: '100%',
      bytes: '1.5 MB / 1.5 MB',
      bar: '100%',
      paths: [['Remote File', `${remoteFolder}/${name}`], ['Local Destination', downloaded]],
    });
    await checkDrawing(app);

    assert.equal(await answerBox(app, 'delete', ACCEPT), `Are you sure you want to delete the file "${name}"?`);
    await waitPanelText(app, '.rfm-success', `Deleted ${name}`);
    await waitPanelText(app, '.rfm-note', 'No files in this directory.');
    assert.equal(fs.existsSync(path.join(remoteFolder, name)), false);

    await clickTool(app, 'go-up');
    await app.click(await rowOf(app, folder));
    assert.equal(await answerBox(app, 'delete', ACCEPT), `Are you sure you want to delete the folder "${folder}"?`);
    await waitPanelText(app, '.rfm-success', `Deleted ${folder}`);
    // The listing is fetched again after the message shows.
    await waitFor(async () => !(await listedNames(app)).includes(folder), { what: 'the folder to leave the listing' });
    assert.ok((await listedNames(app)).includes(marker));
    assert.equal(fs.existsSync(remoteFolder), false);
  });
});
