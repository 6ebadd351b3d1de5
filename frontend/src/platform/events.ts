// The back end's events as the page hears them: each name once, with the payload it carries.
// Components and modules take names and payload types from here, never from string literals.

/** Output of a session: text decoded from the session's bytes. */
export const PTY_OUTPUT = 'pty-output';
/** A session ended; `message` says why. */
export const PTY_EXIT = 'pty-exit';
export const SSH_CONNECTED = 'ssh-connected';
export const SERIAL_CONNECTED = 'serial-connected';
/** Keyboard-interactive login: the server's questions. */
export const SSH_MFA_PROMPT = 'ssh-mfa-prompt';
/** Detached remote multiplexer sessions the user may attach to. */
export const SSH_RECONNECT_SESSION_PROMPT = 'ssh-reconnect-session-prompt';
/** A server seen for the first time: trust its host key or not. */
export const SSH_HOSTKEY_PROMPT = 'ssh-hostkey-prompt';
export const SHOW_ABOUT = 'show-about';
/** Progress of a remote file transfer (payload: `TransferProgress` of lib/remoteFiles). */
export const SSH_TRANSFER_PROGRESS = 'ssh-transfer-progress';

export const MENU_OPEN_SETTINGS = 'menu-open-settings';
export const MENU_NEW_LOCAL = 'menu-new-local';
export const MENU_NEW_SSH = 'menu-new-ssh';
export const MENU_NEW_TELNET = 'menu-new-telnet';
export const MENU_NEW_SERIAL = 'menu-new-serial';
export const MENU_CLOSE_TAB = 'menu-close-tab';
export const MENU_TOGGLE_BOOKMARKS = 'menu-toggle-bookmarks';
export const MENU_TOGGLE_REMOTE_FILES = 'menu-toggle-remote-files';
export const MENU_INCREASE_FONT_SIZE = 'menu-increase-font-size';
export const MENU_DECREASE_FONT_SIZE = 'menu-decrease-font-size';
export const MENU_RESET_FONT_SIZE = 'menu-reset-font-size';

export interface PtyOutputPayload {
  id: string;
  data: string;
}

export interface PtyExitPayload {
  id: string;
  message: string;
}

export interface SshConnectedPayload {
  id: string;
  data: string;
}

export interface SerialConnectedPayload {
  id: string;
}

export interface MfaPromptItem {
  text: string;
  echo: boolean;
}

export interface MfaPromptPayload {
  id: string;
  name: string;
  instruction: string;
  prompts: MfaPromptItem[];
}

export interface ReconnectSessionPromptPayload {
  id: string;
  tool: string;
  sessions: string[];
}

export interface HostKeyPromptPayload {
  id: string;
  host: string;
  port: number;
  keyType: string;
  fingerprint: string;
}

/** Each event name with its payload, for typed listening. */
export interface EventPayloads {
  [PTY_OUTPUT]: PtyOutputPayload;
  [PTY_EXIT]: PtyExitPayload;
  [SSH_CONNECTED]: SshConnectedPayload;
  [SERIAL_CONNECTED]: SerialConnectedPayload;
  [SSH_MFA_PROMPT]: MfaPromptPayload;
  [SSH_RECONNECT_SESSION_PROMPT]: ReconnectSessionPromptPayload;
  [SSH_HOSTKEY_PROMPT]: HostKeyPromptPayload;
  [SHOW_ABOUT]: unknown;
}
