// A Secret Service of the test's own for the window tests that save passwords: a private D-Bus
// session bus (no service activation, so nothing else starts on it) with a gnome-keyring daemon,
// unlocked with a throw-away password. The program is pointed at it through `env`, and stores under
// a test schema, so a run never touches a user's keyring, and the test can look from outside at what
// the program stored.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { waitFor } from './harness.mjs';

const SCHEMA = 'com.veltrona.desktop.test.SavedConnection';

/** Starts the bus and the keyring; both end with the test `t`. Answers {env, lookup(id, key)}. */
export async function privateKeyring(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrona-e2e-keyring-'));
  for (const sub of ['home', 'data', 'run']) fs.mkdirSync(path.join(dir, sub), { mode: 0o700 });
  const address = `unix:path=${path.join(dir, 'bus')}`;
  fs.writeFileSync(
    path.join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>${address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const children = [];
  const stopAll = () => {
    for (const c of children.reverse()) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
    children.length = 0;
  };
  // Neither daemon may outlive the test process, even when it is killed mid-run.
  process.once('exit', stopAll);
  t.after(async () => {
    const waiting = children.map((c) => new Promise((r) => (c.exitCode !== null || c.signalCode !== null ? r() : c.once('exit', r))));
    stopAll();
    await Promise.all(waiting);
    process.removeListener('exit', stopAll);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const bus = spawn('dbus-daemon', [`--config-file=${path.join(dir, 'bus.conf')}`, '--nofork', '--nopidfile'], { stdio: 'ignore' });
  children.push(bus);
  await waitFor(() => fs.existsSync(path.join(dir, 'bus')), { what: 'the private D-Bus daemon' });

  const busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: {
      ...busEnv,
      HOME: path.join(dir, 'home'),
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_RUNTIME_DIR: path.join(dir, 'run'),
      XDG_CONFIG_HOME: path.join(dir, 'home', '.config'),
    },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  children.push(keyring);
  keyring.stdin.end('test-keyring\n');
  // Ready once an entry can be stored in its default collection.
  await waitFor(
    () => spawnSync('secret-tool', ['store', '--label=probe', 'xdg:schema', 'probe', 'probe', '1'], { env: busEnv, input: 'x' }).status === 0,
    { what: 'the private keyring' },
  );

  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address, VELTRONA_SECRET_SCHEMA: SCHEMA },
    /** The secret the program stored for a saved connection's id and key, or null. */
    lookup(id, key) {
      const r = spawnSync('secret-tool', ['lookup', 'xdg:schema', SCHEMA, 'id', id, 'key', key], { env: busEnv, encoding: 'utf8' });
      return r.status === 0 ? r.stdout : null;
    },
  };
}
