// Every piece of a back-end message whose presence changes what the page does, in one place. The
// page matches them without regard to case, anywhere in the message. Rewording one of these messages
// on the back end means changing it here too; a back-end test reads this block and fails when one of
// the texts is no longer among the back end's own.

/** Texts the back end writes itself. */
export const BACKEND_TEXTS = {
  /**
   * An SSH login the server refused ("Authentication failed", "Private key authentication failed"):
   * the tab offers to retry with another password instead of reconnecting with the same one.
   */
  authenticationFailed: 'authentication failed',
  /** The password step refused ("Password auth failed, ..."): a refused login as well. */
  authFailed: 'auth failed',
  /**
   * The SSH session is still logging in ("SSH session is not ready yet"): the file panel shows that
   * it should be refreshed later instead of an error.
   */
  notReady: 'not ready',
} as const;

/**
 * Texts that come from the SSH library or the server, which the back end passes on in its failure
 * texts: a refused login, too, whatever words the other side chose.
 */
export const PEER_TEXTS = {
  incorrectPassword: 'incorrect password',
  permissionDenied: 'permission denied',
} as const;

/** The texts that mark an SSH session's end or start failure as a refused login. */
export const AUTH_FAILURE_TEXTS: readonly string[] = [
  BACKEND_TEXTS.authenticationFailed,
  BACKEND_TEXTS.authFailed,
  PEER_TEXTS.incorrectPassword,
  PEER_TEXTS.permissionDenied,
];

/** Whether `message` holds `text`, in any case. */
export function mentions(message: string | null | undefined, text: string): boolean {
  return !!message && String(message).toLowerCase().includes(text);
}
