// Every event the back end sends to the page, with the payload each carries. Session events carry the
// tab's id as `id`; each listener keeps only its own. The back end's copy of this list is
// src/protocol/events.hpp.

export const PTY_OUTPUT = 'pty-output';
export const PTY_EXIT = 'pty-exit';
export const SERIAL_CONNECTED = 'serial-connected';
export const SSH_CONNECTED = 'ssh-connected';
export const SSH_MFA_PROMPT = 'ssh-mfa-prompt';
export const SSH_RECONNECT_SESSION_PROMPT = 'ssh-reconnect-session-prompt';
export const SSH_HOSTKEY_PROMPT = 'ssh-hostkey-prompt';
export const SSH_TRANSFER_PROGRESS = 'ssh-transfer-progress';
export const SHOW_ABOUT = 'show-about';

/** The menu choices the back end relays under their own name, with a null payload. */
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

/** The window's own notifications. */
export const WINDOW_RESIZED = 'window:resized';
export const WINDOW_FOCUS = 'window:focus';
export const WINDOW_BLUR = 'window:blur';

export interface PtyOutputPayload {
  id: string;
  data: string;
}
export interface PtyExitPayload {
  id: string;
  message: string;
}
export interface SerialConnectedPayload {
  id: string;
}
/** `ssh-connected` carries an output record whose `data` is empty. */
export type SshConnectedPayload = PtyOutputPayload;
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
export interface WindowResizedPayload {
  width: number;
  height: number;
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
  [SSH_TRANSFER_PROGRESS]: unknown;
  [SHOW_ABOUT]: unknown;
}
