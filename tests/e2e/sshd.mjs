// The test sshd for the window tests and benchmarks: `build/veltrona_test_sshd` (the back-end tests'
// fixture as a program) on a free port with its own host key and a throwaway test user, optionally with
// a relay in front of it that the test cuts, freezes or closes to new connections.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { hasDisplay, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SSHD_FIXTURE = path.resolve(process.env.VELTRONA_TEST_SSHD ?? path.join(here, '../../build/tests/veltrona_test_sshd'));

/** Why the test sshd cannot run here, or false when it can. */
export function sshdUnavailable() {
  if (process.getuid?.() !== 0) return 'the test sshd needs root (to make its test user)';
  if (!fs.existsSync('/usr/sbin/sshd')) return '/usr/sbin/sshd is not installed';
  return false;
}

/** Why SSH window tests cannot run here, or false. */
export function sshSkipReason() {
  if (!hasDisplay()) return 'no display';
  return sshdUnavailable();
}

/**
 * Starts the test sshd. With a test `t` it ends with the test; `stop()` ends it at any time and waits
 * for it, and it also ends when this process does. Option: relay (a relay in front of the server:
 * `relayPort` and `steer`). Its logins have a tmux and screen world of their own, so `remote` and the
 * program see only the remote sessions made through this server, and they end with it.
 * Answers {port, user, password, fingerprint, keyFile, relayPort?, steer(line), remote(command), stop()}.
 */
export async function startSshd(t = null, { relay = false } = {}) {
  const args = relay ? ['--relay'] : [];
  const child = spawn(SSHD_FIXTURE, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  let exited = null;
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  child.on('exit', (code) => (exited = code));
  child.on('error', (e) => (err += String(e)));
  // Closing its input stops the server; the fixture removes its folder on the way out.
  const stop = async () => {
    child.stdin.end();
    await waitFor(() => exited !== null || child.exitCode !== null, { what: 'the test sshd to stop', timeout: 10000 }).catch(() => child.kill('SIGTERM'));
  };
  t?.after(stop);
  let line;
  try {
    // Making its keys and starting sshd can take a while on a busy machine.
    line = await waitFor(() => {
      if (exited !== null || child.exitCode !== null) throw new Error(`the test sshd did not start: ${err}`);
      return out.includes('\n') && out.split('\n')[0];
    }, { what: 'the test sshd', timeout: 120000 });
  } catch (e) {
    if (!t) await stop();
    throw e;
  }
  const info = { ...JSON.parse(line), stop };
  let answered = 1;
  /** Sends one steering line to the relay (cut, freeze, thaw, refuse, accept) and waits until it has taken effect. */
  info.steer = async (what) => {
    child.stdin.write(`${what}\n`);
    const lines = await waitFor(() => {
      const all = out.split('\n');
      return all.length - 1 > answered && all;
    }, { what: `the relay to ${what}`, timeout: 10000 });
    const answer = lines[answered++];
    if (answer !== `ok ${what}`) throw new Error(`the relay answered ${answer}`);
  };
  /** Runs a shell command as the test user on a connection of its own; answers its standard output. */
  info.remote = (command) =>
    new Promise((resolve, reject) => {
      execFile(
        'ssh',
        ['-i', info.keyFile, '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
          '-o', 'LogLevel=ERROR', '-p', String(info.port), `${info.user}@127.0.0.1`, command],
        { timeout: 30000 },
        (e, stdout, stderr) => (e ? reject(new Error(`${command}: ${e.message} ${stderr}`)) : resolve(stdout)),
      );
    });
  return info;
}
