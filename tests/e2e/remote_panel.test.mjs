// The Remote Files panel of an SSH tab against a real OpenSSH server, as the pointer and keyboard use
// it: a name too long for its row shows whole when the pointer rests on it, and once the panel is
// closed the keys go to the remote shell again.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { launch, waitFor } from './harness.mjs';
import { sshSkipReason, startSshd } from './sshd.mjs';
import { clickAt, fillSshDialog, findSoon, focusBackIn, newTabInFront, screenPoint, waitForText, xdotool } from './terminal_page.mjs';

const PANEL = '.remote-file-manager';

function homeOf(user) {
  return execFileSync('getent', ['passwd', user], { encoding: 'utf8' }).trim().split(':')[5];
}

describe('the Remote Files panel in the real window', { skip: sshSkipReason() }, () => {
  test('a long name is cut in its row but shown whole under the pointer; closing the panel gives the keys back to the shell', async (t) => {
    const sshd = await startSshd(t);
    const tag = crypto.randomBytes(4).toString('hex');
    const long = `e2e-quarterly-report-with-a-name-far-too-long-for-the-panel-${tag}.txt`;
    // The test user is shared with other tests: the file carries this run's tag.
    const file = path.join(homeOf(sshd.user), long);
    fs.writeFileSync(file, 'x\n');
    t.after(() => fs.rmSync(file, { force: true }));

    const app = await launch();
    t.after(() => app.close());
    await fillSshDialog(app, sshd.port, sshd);
    await app.click(await findSoon(app, '.connect-button'));
    await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));
    const tab = await newTabInFront(app, 'the SSH tab');
    await waitForText(app, tab, new RegExp(`${sshd.user}@\\S+:~\\$`));

    for (const close of [`${PANEL} .rfm-close`, '.action-button[title="Remote Files"]']) {
      await clickAt(app, '.action-button[title="Remote Files"]');
      const row = await waitFor(
        () =>
          app.execute(
            `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector('.rfm-entry-name').textContent === arguments[1]);
             if (!row) return null;
             const name = row.querySelector('.rfm-entry-name');
             row.setAttribute('data-e2e-row', '');
             return { title: row.title, cut: name.scrollWidth > name.clientWidth };`,
            [`${PANEL} .rfm-row`, long],
          ),
        { what: 'the long name listed' },
      );
      assert.deepEqual(row, { title: long, cut: true });

      // A click on the row leaves the keyboard on it, as a user selecting a file would.
      await clickAt(app, '[data-e2e-row]');
      await waitFor(() => app.execute(`return document.activeElement?.hasAttribute('data-e2e-row')`), { what: 'the row focused' });
      await clickAt(app, close);
      await waitFor(async () => !(await app.execute('return !!document.querySelector(arguments[0])', [PANEL])), { what: 'the panel to close' });
      await focusBackIn(app, tab, `closing the panel with ${close}`);
    }

    // The pointer rests on the terminal; what is typed runs in the remote shell. No shifted
    // characters: on a busy machine xdotool's Shift can reach the window out of step with the key.
    const over = await screenPoint(app, `.terminal-view[data-session-id="${tab}"]`);
    xdotool(app, 'mousemove', over.x, over.y);
    xdotool(app, 'type', '--delay', '30', 'echo typed-back\n');
    await waitForText(app, tab, /^typed-back$/m);
  });
});
