// A terminal view's back-end session: starting it for each kind (the drivers table says how), the
// events that belong to it, its end, a manual SSH reconnect, and the commands that carry its input,
// size changes and closing. A new session starts whenever the config's key or the attempt changes.
import { ref, watch, type Ref } from 'vue';
import type { Terminal } from '@xterm/xterm';
import { invoke, listen, type EventMessage, type UnlistenFn } from '../platform';
import {
  PTY_EXIT,
  PTY_OUTPUT,
  SERIAL_CONNECTED,
  SSH_CONNECTED,
  type PtyExitPayload,
  type PtyOutputPayload,
  type SerialConnectedPayload,
  type SshConnectedPayload,
} from '../platform/events';
import { isAuthFailureMessage, sessionKey, type SerialConnectionState, type SessionConfig } from '../lib/session';
import { resolveReconnectType } from '../lib/settings';
import { driverFor } from '../lib/sessionDrivers';
import { startupDirAnswered, startupDirNow } from '../lib/startupDir';
import type { WriteFlow } from '../lib/writeFlow';

export type SessionListener = [string, (e: EventMessage<any>) => void];

export interface SessionLifecycleOptions {
  /** The tab's id, which is also its back-end session's id. */
  sessionId: () => string;
  config: Ref<SessionConfig>;
  terminal: () => Terminal | null;
  /** Every write to the widget goes through here, so status lines keep their place after output. */
  flow: () => WriteFlow | null;
  /** Called as a session starts, and with each chunk of its output the terminal shows. */
  log: { begin(): void; record(data: string): void };
  /** The session's other events (its prompts), heard only while a session runs. */
  listeners: SessionListener[];
  /** The login was refused: the user is asked for the password again. */
  onAuthFailure: () => void;
  onSerialState: (state: SerialConnectionState) => void;
}

interface Run {
  cancelled: boolean;
  protocol: string;
  unlisteners: UnlistenFn[];
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function useSessionLifecycle(o: SessionLifecycleOptions) {
  let liveSessionId: string | null = null;
  // Raised by "Retry" so that a retry with the very same password still starts a new attempt.
  const attempt = ref(0);
  const awaitingManualReconnect = ref(false);
  let stopSessionWatch: (() => void) | null = null;
  let shownKey: string | null = null;

  function emitSerialState(state: SerialConnectionState) {
    if (o.config.value.protocol === 'serial') o.onSerialState(state);
  }

  function writeLine(text: string) {
    o.flow()?.write(`${text}\r\n`);
  }

  /** A notice of the page inside the terminal, set apart from the session's own output. */
  function statusLine(text: string) {
    writeLine(`\r\n${text}`);
  }

  function widgetSize() {
    const term = o.terminal();
    return { cols: term?.cols || 80, rows: term?.rows || 24 };
  }

  // ---- commands by protocol: the drivers table ------------------------------------------------

  function sendInput(data: string): Promise<unknown> {
    const driver = driverFor(o.config.value.protocol);
    if (!driver || !liveSessionId) return Promise.resolve();
    return invoke(driver.inputCommand, { id: liveSessionId, data });
  }

  function resize(cols: number, rows: number): Promise<unknown> {
    const cmd = driverFor(o.config.value.protocol)?.resizeCommand;
    if (!cmd || !liveSessionId) return Promise.resolve();
    return invoke(cmd, { id: liveSessionId, cols, rows });
  }

  /** Tells the session the widget's size now, if one runs. */
  function resizeToWidget(what: string) {
    if (!liveSessionId) return;
    const { cols, rows } = widgetSize();
    resize(cols, rows).catch((e) => console.error(`${what} failed`, e));
  }

  function closeSession(protocol: string, id: string) {
    const driver = driverFor(protocol);
    if (!driver) return;
    invoke(driver.closeCommand, { id }).catch((e) => console.error(`[Terminal] Failed to close session ${id}:`, e));
  }

  // ---- the session's events ---------------------------------------------------------------------

  function onOutput(e: EventMessage<PtyOutputPayload>) {
    const p = e.payload;
    if (!p) return;
    const flow = o.flow();
    if (p.id !== liveSessionId || !o.terminal()) {
      // Output of this tab's session that is not shown still counts as taken, so it never holds the
      // session back.
      if (p.id === o.sessionId() && typeof p.data === 'string') flow?.skip(p.data, p.id);
      return;
    }
    flow?.write(p.data, p.id);
    o.log.record(p.data);
  }

  function onExit(e: EventMessage<PtyExitPayload>) {
    const p = e.payload;
    if (!p || p.id !== liveSessionId || !o.terminal()) return;
    statusLine(`[Session exited] ${p.message}`);
    const config = o.config.value;
    if (config.protocol === 'serial') emitSerialState('closed');
    if (config.protocol !== 'ssh' || !config.sshConfig) return;
    if (isAuthFailureMessage(p.message)) {
      liveSessionId = null;
      o.onAuthFailure();
      return;
    }
    if (resolveReconnectType(config.sshConfig) === 'manual') {
      liveSessionId = null;
      awaitingManualReconnect.value = true;
      statusLine('[Press r or R to reconnect]');
    }
  }

  function onSshConnected(e: EventMessage<SshConnectedPayload>) {
    if (e.payload?.id !== liveSessionId) return;
    statusLine('[Connected]');
    // Each connection's shell starts at the size the back end last heard of; the widget may have
    // changed since (while connecting or cut), when there was no shell to tell.
    resizeToWidget('resize after connect');
  }

  function onSerialConnected(e: EventMessage<SerialConnectedPayload>) {
    if (e.payload?.id !== liveSessionId) return;
    emitSerialState('connected');
    statusLine('[Connected]');
  }

  const ownListeners: SessionListener[] = [
    [PTY_OUTPUT, onOutput],
    [PTY_EXIT, onExit],
    [SSH_CONNECTED, onSshConnected],
    [SERIAL_CONNECTED, onSerialConnected],
  ];

  // ---- starting and ending ----------------------------------------------------------------------

  function removeHandlers(run: Run) {
    while (run.unlisteners.length) {
      const un = run.unlisteners.pop()!;
      try {
        un();
      } catch (e) {
        console.error('[Terminal] Failed to remove a session listener:', e);
      }
    }
  }

  function cleanupRun(run: Run, key: string) {
    console.log(`[Terminal] Cleaning up session: ${key}`);
    run.cancelled = true;
    removeHandlers(run);
    closeLive(run.protocol);
  }

  function closeLive(protocol: string) {
    if (!liveSessionId) return;
    const id = liveSessionId;
    liveSessionId = null;
    closeSession(protocol, id);
  }

  async function startSshSession(): Promise<void> {
    const driver = driverFor('ssh')!;
    const { cols, rows } = widgetSize();
    const id = o.sessionId();
    liveSessionId = id;
    await invoke(driver.startCommand, driver.startArgs(o.config.value, { id, cols, rows, cwd: null }));
  }

  async function startSession(run: Run, key: string) {
    if (!o.terminal()) {
      console.error('[Terminal] Cannot connect: terminal not initialized');
      return;
    }
    console.log(`[Terminal] Starting new session: ${key}`);
    o.log.begin();

    for (const [name, handler] of [...ownListeners, ...o.listeners]) {
      try {
        run.unlisteners.push(await listen(name, handler));
      } catch (e) {
        console.error(`[Terminal] Failed to listen to ${name}:`, e);
      }
      if (run.cancelled || !o.terminal()) {
        removeHandlers(run);
        return;
      }
    }

    const config = o.config.value;
    let cwd: string | null = null;
    if (config.protocol === 'local') {
      // A shell opened as the page starts must not race the start-up folder's answer.
      cwd = config.cwd ?? (await startupDirAnswered()) ?? startupDirNow();
      if (run.cancelled || !o.terminal()) {
        removeHandlers(run);
        return;
      }
    }

    const { cols, rows } = widgetSize();
    const id = o.sessionId();
    liveSessionId = id;
    try {
      const driver = driverFor(config.protocol);
      if (!driver) throw `unknown protocol ${config.protocol}`;
      if (config.protocol === 'serial') emitSerialState('connecting');
      for (const line of driver.intro(config)) writeLine(line);
      if (config.protocol === 'ssh') {
        await startSshSession();
      } else {
        await invoke(driver.startCommand, driver.startArgs(config, { id, cols, rows, cwd }));
        if (driver.connectedWhenStarted && !run.cancelled) statusLine('[Connected]');
      }
    } catch (e) {
      if (run.cancelled || !o.terminal()) return;
      liveSessionId = null;
      emitSerialState('error');
      statusLine(`[Failed to start session] ${errorText(e)}`);
      console.error('connect failed', e);
    }
  }

  async function manualReconnect() {
    const config = o.config.value;
    if (config.protocol !== 'ssh' || !config.sshConfig || !o.terminal()) return;
    awaitingManualReconnect.value = false;
    statusLine('[Reconnecting...]');
    try {
      await startSshSession();
    } catch (e) {
      liveSessionId = null;
      const text = errorText(e);
      statusLine(`[Reconnect failed] ${text}`);
      if (isAuthFailureMessage(text)) {
        o.onAuthFailure();
      } else {
        awaitingManualReconnect.value = true;
        statusLine('[Press r or R to reconnect]');
      }
    }
  }

  /** Runs a session from now on, and a new one whenever the config's key or the attempt changes. */
  function begin() {
    stopSessionWatch = watch(
      () => `${sessionKey(o.config.value)}\u0000${attempt.value}`,
      (_now, _before, onCleanup) => {
        // Diagnostics show the key without its password and private-key parts.
        const key = sessionKey(o.config.value, { redactSecrets: true });
        if (shownKey !== null) console.log(`[Terminal] Session key changed: ${shownKey} -> ${key}`);
        shownKey = key;
        const run: Run = { cancelled: false, protocol: o.config.value.protocol, unlisteners: [] };
        onCleanup(() => cleanupRun(run, key));
        void startSession(run, key);
      },
      { immediate: true },
    );
  }

  /** Ends the session for good: the view goes. */
  function end() {
    stopSessionWatch?.();
    stopSessionWatch = null;
    closeLive(o.config.value.protocol);
  }

  /** The tab's config was replaced: a pending manual reconnect no longer applies. */
  function configReplaced() {
    awaitingManualReconnect.value = false;
    if (o.config.value.protocol === 'serial') emitSerialState('connecting');
  }

  return {
    liveId: () => liveSessionId,
    attempt,
    awaitingManualReconnect,
    sendInput,
    resize,
    resizeToWidget,
    manualReconnect,
    /** Starts the login again with the config as it is now. */
    retry() {
      attempt.value += 1;
    },
    begin,
    end,
    configReplaced,
  };
}
