import { describe, expect, it } from 'vitest';
import { isAuthFailureMessage, sessionKey, type SessionConfig } from './session';

const ssh = { host: 'h', port: 22, user: 'u', autoReconnect: false, reconnectType: 'manual' as const };

describe('sessionKey', () => {
  it.each<[SessionConfig | null, string]>([
    [{ protocol: 'local' }, 'local:'],
    [{ protocol: 'local', cwd: '/srv' }, 'local:/srv'],
    [{ protocol: 'ssh', sshConfig: ssh }, 'ssh:u@h:22::'],
    [{ protocol: 'ssh', sshConfig: { ...ssh, password: 'pw', privateKey: 'K' } }, 'ssh:u@h:22:pw:K'],
    [{ protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }, 'telnet:h:23'],
    [{ protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } },
      'serial:COM3:9600:8:1:none:none'],
    [{ protocol: 'ssh' }, 'unknown'],
    [{ protocol: 'rlogin' }, 'unknown'],
    [null, 'unknown'],
  ])('%j → %j', (session, key) => {
    expect(sessionKey(session)).toBe(key);
  });

  it('does not change with the reconnect choice, so switching it restarts nothing', () => {
    const a = sessionKey({ protocol: 'ssh', sshConfig: ssh });
    const b = sessionKey({ protocol: 'ssh', sshConfig: { ...ssh, autoReconnect: true, reconnectType: 'tmux' } });
    expect(a).toBe(b);
  });

  it('changes with the password, so a retry with a new one restarts the session', () => {
    expect(sessionKey({ protocol: 'ssh', sshConfig: { ...ssh, password: 'a' } })).not.toBe(
      sessionKey({ protocol: 'ssh', sshConfig: { ...ssh, password: 'b' } }),
    );
  });

  it('can leave the secrets out for diagnostics', () => {
    const key = sessionKey({ protocol: 'ssh', sshConfig: { ...ssh, password: 'pw', privateKey: 'K' } }, { redactSecrets: true });
    expect(key).toBe('ssh:u@h:22::');
  });
});

describe('isAuthFailureMessage', () => {
  it.each<[string | null | undefined, boolean]>([
    ['Authentication failed', true],
    ['SSH auth failed for root', true],
    ['Incorrect password', true],
    ['Permission denied (publickey,password).', true],
    ['PERMISSION DENIED', true],
    ['Connection refused', false],
    ['Host key changed', false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('%j → %s', (message, result) => {
    expect(isAuthFailureMessage(message)).toBe(result);
  });
});
