// A flood of output in the real window: the program reads no further ahead of the terminal than the
// page has written, so a Ctrl+C is answered and memory comes back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { hasDisplay, launch, processName, sleep } from './harness.mjs';
import { CONTROL, ENTER, RELEASE, pssKiB, readyShell, typeInto, waitForText } from './terminal_page.mjs';

describe('output flood', { skip: !hasDisplay() && 'no display' }, () => {
  test('`yes` for 10 s, then Ctrl+C answers and memory is back near where it started', async (t) => {
    const app = await launch();
    t.after(() => app.close());
    const id = await readyShell(app);
    const idle = pssKiB(app.programPids());

    // The page's script engine collects for a modest machine, not for all of this one's memory:
    // otherwise its heap doubles between collections and a long flood grows by hundreds of MiB.
    // And the web process paints the page's layers without GPU painting threads, each of which
    // would hold a GL context with its caches for good, and (this machine has no graphics device)
    // rasterizes its frames with two software threads instead of one for every processor.
    const web = app.programPids().filter((pid) => processName(pid) === 'WebKitWebProces');
    assert.ok(web.length > 0, 'no web process found');
    for (const pid of web) {
      const environment = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      for (const [setting, without] of [
        ['JSC_forceRAMSize=536870912', 'plans its heap for all memory'],
        ['WEBKIT_SKIA_GPU_PAINTING_THREADS=0', 'paints with GPU threads of its own'],
        ['LP_NUM_THREADS=2', 'rasterizes with a thread for every processor'],
      ])
        assert.ok(environment.includes(setting), `web process ${pid} ${without}`);
      const threads = fs.readdirSync(`/proc/${pid}/task`).map((t) => {
        try {
          return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
        } catch {
          return '';
        }
      });
      assert.deepEqual(threads.filter((name) => /GPUWorker/.test(name)), [], `web process ${pid} runs GPU painting threads`);
      const rasterizers = threads.filter((name) => /^llvmpipe/.test(name));
      assert.ok(rasterizers.length <= 2, `web process ${pid} rasterizes with ${rasterizers.join(', ')}`);
    }
    // None of that tuning is the user's: the tab's shell runs in the environment the program was given.
    await typeInto(app, id, `echo "[$JSC_forceRAMSize|$WEBKIT_SKIA_GPU_PAINTING_THREADS|$LP_NUM_THREADS]"${ENTER}`);
    await waitForText(app, id, /^\[\|\|\]$/m);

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
