// An SSH tab opened from the New Session dialog against a real OpenSSH server: the unknown host key
// is shown and trusted, the password logs in, and a command typed in the terminal runs remotely.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { hasDisplay, launch, waitFor } from './harness.mjs';
import { ENTER, findSoon, typeInto, waitForText } from './terminal_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SSHD_FIXTURE = path.resolve(process.env.VELTRONA_TEST_SSHD ?? path.join(here, '../../build/veltrona_test_sshd'));

function skipReason() {
  if (!hasDisplay()) return 'no display';
  if (process.getuid?.() !== 0) return 'the test sshd needs root (to make its test user)';
  if (!fs.existsSync('/usr/sbin/sshd')) return '/usr/sbin/sshd is not installed';
  return false;
}

/** Starts the test sshd (the back-end tests' fixture, as a program); it ends with the test. */
async function startSshd(t) {
  const child = spawn(SSHD_FIXTURE, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  let exited = null;
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  child.on('exit', (code) => (exited = code));
  child.on('error', (e) => (err += String(e)));
  // Closing its input stops the server; the fixture removes its folder on the way out.
  t.after(async () => {
    child.stdin.end();
    await waitFor(() => exited !== null || child.exitCode !== null, { what: 'the test sshd to stop', timeout: 10000 }).catch(() => child.kill('SIGTERM'));
  });
  const line = await waitFor(() => {
    if (exited !== null || child.exitCode !== null) throw new Error(`the test sshd did not start: ${err}`);
    return out.includes('\n') && out.split('\n')[0];
  }, { what: 'the test sshd' });
  return JSON.parse(line);
}

async function clearAndType(app, css, text) {
  const el = await findSoon(app, css);
  await app.wd('POST', `/session/${app.sessionId}/element/${el}/clear`, {});
  await app.type(el, text);
}

const activeTab = (app) => app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");

describe('SSH in the real window', { skip: skipReason() }, () => {
  test('an SSH tab from the New Session dialog asks to trust the host key, logs in with the password and runs a command', async (t) => {
    const sshd = await startSshd(t);
    const app = await launch();
    t.after(() => app.close());

    await app.click(await findSoon(app, '.new-tab-button'));
    await app.click(await findSoon(app, '[data-choice="ssh"]'));
    await clearAndType(app, '.host-input', '127.0.0.1');
    await clearAndType(app, '.ssh-port-input', String(sshd.port));
    await clearAndType(app, '.user-input', sshd.user);
    await clearAndType(app, '.password-input', sshd.password);
    await app.click(await findSoon(app, '.connect-button'));

    // First contact: the key's fingerprint is the server's own, and the connection waits for the answer.
    await findSoon(app, '[data-dialog="host-key"]');
    const shown = await app.execute("return document.querySelector('[data-dialog=\"host-key\"] .fingerprint').textContent.trim()");
    assert.equal(shown, sshd.fingerprint);
    await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));

    const tab = await waitFor(async () => {
      const id = await activeTab(app);
      return id !== 'tab-0' && id;
    }, { what: 'the SSH tab' });
    await waitForText(app, tab, new RegExp(`${sshd.user}@\\S+:~\\$`));
    await typeInto(app, tab, `echo hello-$((6*7))${ENTER}`);
    const screen = await waitForText(app, tab, /^hello-42$/m);
    assert.match(screen, /hello-\$\(\(6\*7\)\)/, 'the typed line echoes as typed');
    assert.equal(await app.execute("return document.querySelector('[data-dialog=\"host-key\"]') === null"), true);
  });
});
