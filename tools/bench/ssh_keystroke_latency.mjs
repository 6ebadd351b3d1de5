#!/usr/bin/env node
// Keystroke-to-echo latency of an SSH tab on loopback in the real window, beside a local shell tab
// of the same window measured the same way in the same run: from the key-down event reaching the
// page to the echo of that character reaching the terminal view (the view's 10 ms input batch
// included). Both tabs run bash; the keys go in blocks taking turns between the two tabs, so a
// change in the machine's load meets both alike. Prints the median and p99 of each and their ratios.
//
//   node tools/bench/ssh_keystroke_latency.mjs [keys=200]
//
// Needs the automation build (build/veltrona_automation), the test sshd (build/veltrona_test_sshd,
// run as root: it makes its test user) and a display (xvfb-run -a works).
import { launch, waitFor } from '../../tests/e2e/harness.mjs';
import { startSshd, sshdUnavailable } from '../../tests/e2e/sshd.mjs';
import { appCall, findSoon, readyShell, waitForText } from '../../tests/e2e/terminal_page.mjs';
import { keystrokes, quantile } from './keystrokes.mjs';

const KEYS = Number(process.argv[2] ?? 200);
const BLOCK = 50;

const unavailable = sshdUnavailable();
if (unavailable) {
  console.error(unavailable);
  process.exit(1);
}

const sshd = await startSshd();
try {
  const app = await launch({ env: { SHELL: '/bin/bash' } });
  try {
    const local = await readyShell(app);

    await appCall(app, 'connectFromDialog', {
      protocol: 'ssh',
      sshConfig: { host: '127.0.0.1', port: sshd.port, user: sshd.user, password: sshd.password, autoReconnect: false, reconnectType: 'manual' },
    });
    await app.click(await findSoon(app, '[data-dialog="host-key"] button.primary'));
    const remote = await waitFor(async () => {
      const id = await app.execute("return document.querySelector('.terminal-view.active')?.dataset.sessionId ?? ''");
      return id !== local && id;
    }, { what: 'the SSH tab' });
    await waitForText(app, remote, new RegExp(`${sshd.user}@\\S+:~\\$`));

    const samples = { [local]: [], [remote]: [] };
    for (let done = 0; done < KEYS; done += BLOCK) {
      const n = Math.min(BLOCK, KEYS - done);
      for (const tab of [local, remote]) {
        await appCall(app, 'activate', tab);
        samples[tab].push(...(await keystrokes(app, tab, n, BLOCK)));
      }
    }

    const figures = (xs) => ({ median: quantile(xs, 0.5), p99: quantile(xs, 0.99), max: Math.max(...xs) });
    const l = figures(samples[local]);
    const r = figures(samples[remote]);
    const line = (name, f, n) =>
      console.log(`${name} median ${f.median.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, max ${f.max.toFixed(1)} ms (${n} keys)`);
    line('local shell tab:       ', l, samples[local].length);
    line('SSH tab (loopback):    ', r, samples[remote].length);
    console.log(`ratio SSH / local:      median ${(r.median / l.median).toFixed(2)}, p99 ${(r.p99 / l.p99).toFixed(2)}`);
  } finally {
    await app.close();
  }
} finally {
  await sshd.stop();
}
