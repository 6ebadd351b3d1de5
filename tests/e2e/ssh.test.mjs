// An SSH tab opened from the New Session dialog against a real OpenSSH server: the unknown host key
// is shown and trusted, the password logs in, and a command typed in the terminal runs remotely.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';
import { sshSkipReason, startSshd } from './sshd.mjs';
import { ENTER, findSoon, typeInto, waitForText } from './terminal_page.mjs';

async function clearAndType(app, css, text) {
  const el = await findSoon(app, css);
  await app.wd('POST', `/session/${app.sessionId}/element/${el}/clear`, {});
  await app.type(el, text);
}

const activeTab = (app) => app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");

describe('SSH in the real window', { skip: sshSkipReason() }, () => {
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
