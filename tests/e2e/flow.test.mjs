// A flood of output in the real window: the program reads no further ahead of the terminal than the
// page has written, so a Ctrl+C is answered and memory comes back.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { hasDisplay, launch, sleep } from './harness.mjs';
import { CONTROL, ENTER, RELEASE, pssKiB, readyShell, typeInto, waitForText } from './terminal_page.mjs';

describe('output flood', { skip: !hasDisplay() && 'no display' }, () => {
  test('`yes` for 10 s, then Ctrl+C answers and memory is back near where it started', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const id = await readyShell(app);
    const idle = pssKiB(app.programPids());

    await typeInto(app, id, `yes${ENTER}`);
    let most = idle;
    for (let i = 0; i < 20; i++) {
      await sleep(500);
      most = Math.max(most, pssKiB(app.programPids()));
    }
    await typeInto(app, id, `${CONTROL}c${RELEASE}`);
    await typeInto(app, id, `echo AFTER_"CTRL_C"${ENTER}`);
    await waitForText(app, id, /^AFTER_CTRL_C$/m, 60000);

    // What the flood left behind is the scroll-back and what the collectors have not taken back yet.
    await sleep(2000);
    const after = pssKiB(app.programPids());
    const mib = (k) => Math.round(k / 1024);
    t.diagnostic(`PSS idle ${mib(idle)} MiB, during the flood at most ${mib(most)} MiB, after ${mib(after)} MiB`);
    assert.ok(most - idle < 400 * 1024, `the flood grew memory by ${mib(most - idle)} MiB`);
    // The bound the program promises for a flood: within 300 MiB of idle, whatever the collectors keep.
    assert.ok(after - idle < 300 * 1024, `memory stayed ${mib(after - idle)} MiB above where it started`);
  });
});
