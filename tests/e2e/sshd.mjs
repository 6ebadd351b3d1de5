// The test sshd for the window tests and benchmarks: the back-end tests' OpenSSH fixture run as a
// program (build/veltrona_test_sshd), on a free port with its own host key and a throwaway test user.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SSHD_FIXTURE = path.resolve(process.env.VELTRONA_TEST_SSHD ?? path.join(here, '../../build/tests/veltrona_test_sshd'));

/** Why the test sshd cannot run here, or false when it can. */
export function sshdUnavailable() {
  if (process.getuid?.() !== 0) return 'the test sshd needs root (to make its test user)';
  if (!fs.existsSync('/usr/sbin/sshd')) return '/usr/sbin/sshd is not installed';
  return false;
}

/**
 * Starts the test sshd; answers {port, user, password, fingerprint, stop}. `stop()` ends the server
 * and waits for it; the server also ends when this process does.
 */
export async function startSshd() {
  const child = spawn(SSHD_FIXTURE, [], { stdio: ['pipe', 'pipe', 'pipe'] });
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
  try {
    const line = await waitFor(() => {
      if (exited !== null || child.exitCode !== null) throw new Error(`the test sshd did not start: ${err}`);
      return out.includes('\n') && out.split('\n')[0];
    }, { what: 'the test sshd' });
    return { ...JSON.parse(line), stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
