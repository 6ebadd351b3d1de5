// The SSH session's questions to the user, each a dialog over the terminal: the password again after
// a refused login, the server's keyboard-interactive prompts, whether to trust a new host key, and
// which remote tmux or screen session to reattach to.
import { computed, ref, type Ref } from 'vue';
import { invoke, type EventMessage } from '../platform';
import {
  SSH_HOSTKEY_PROMPT,
  SSH_MFA_PROMPT,
  SSH_RECONNECT_SESSION_PROMPT,
  type HostKeyPromptPayload,
  type MfaPromptPayload,
  type ReconnectSessionPromptPayload,
} from '../platform/events';
import type { SessionConfig } from '../lib/session';
import type { SessionListener } from './useSessionLifecycle';

export interface SshPromptsOptions {
  config: Ref<SessionConfig>;
  /** The id of the session the view runs now, or null; prompts of any other are not this view's. */
  liveId: () => string | null;
  /** Starts the login again; the config then holds the new password. */
  retry: () => void;
}

export function useSshPrompts({ config, liveId, retry }: SshPromptsOptions) {
  const passwordRetryShown = ref(false);
  const mfaPrompt = ref<MfaPromptPayload | null>(null);
  const hostKeyPrompt = ref<HostKeyPromptPayload | null>(null);
  const sessionPrompt = ref<ReconnectSessionPromptPayload | null>(null);

  const anyShown = computed(
    () => passwordRetryShown.value || !!mfaPrompt.value || !!hostKeyPrompt.value || !!sessionPrompt.value,
  );

  function onMfaPrompt(e: EventMessage<MfaPromptPayload>) {
    const p = e.payload;
    if (!p || p.id !== liveId()) return;
    const prompts = Array.isArray(p.prompts) ? p.prompts : [];
    mfaPrompt.value = { ...p, prompts };
  }

  function onSessionPrompt(e: EventMessage<ReconnectSessionPromptPayload>) {
    const p = e.payload;
    if (!p || p.id !== liveId()) return;
    const sessions = Array.isArray(p.sessions) ? p.sessions : [];
    sessionPrompt.value = { ...p, sessions };
  }

  // A server seen for the first time: the connection waits until the user trusts or rejects its key.
  function onHostKeyPrompt(e: EventMessage<HostKeyPromptPayload>) {
    const p = e.payload;
    if (!p || p.id !== liveId()) return;
    hostKeyPrompt.value = { ...p };
  }

  const listeners: SessionListener[] = [
    [SSH_MFA_PROMPT, onMfaPrompt],
    [SSH_RECONNECT_SESSION_PROMPT, onSessionPrompt],
    [SSH_HOSTKEY_PROMPT, onHostKeyPrompt],
  ];

  function showPasswordRetry() {
    passwordRetryShown.value = true;
  }

  function cancelPasswordRetry() {
    passwordRetryShown.value = false;
  }

  function submitPasswordRetry(password: string) {
    const c = config.value;
    if (c.protocol !== 'ssh' || !c.sshConfig) return;
    config.value = { ...c, sshConfig: { ...c.sshConfig, password } };
    retry();
    passwordRetryShown.value = false;
  }

  function submitMfa(responses: string[]) {
    const id = liveId();
    if (!mfaPrompt.value || !id) return;
    invoke('answer_ssh_mfa', { id, responses }).catch((e) => console.error('answer_ssh_mfa failed', e));
    mfaPrompt.value = null;
  }

  function cancelMfa() {
    const prompt = mfaPrompt.value;
    mfaPrompt.value = null;
    if (!prompt) return;
    invoke('answer_ssh_mfa', { id: prompt.id, responses: prompt.prompts.map(() => '') }).catch((e) =>
      console.error('answer_ssh_mfa failed', e),
    );
  }

  function answerSessionPrompt(sessionName: string | null) {
    const prompt = sessionPrompt.value;
    if (!prompt) return;
    sessionPrompt.value = null;
    invoke('answer_ssh_reconnect_choice', { id: prompt.id, sessionName }).catch((e) =>
      console.error('Failed to answer reconnect session prompt', e),
    );
  }

  function answerHostKey(accept: boolean) {
    const prompt = hostKeyPrompt.value;
    if (!prompt) return;
    hostKeyPrompt.value = null;
    invoke('answer_ssh_hostkey', { id: prompt.id, accept }).catch((e) => console.error('Failed to answer host key prompt', e));
  }

  function closeAll() {
    hostKeyPrompt.value = null;
    passwordRetryShown.value = false;
    mfaPrompt.value = null;
    sessionPrompt.value = null;
  }

  return {
    passwordRetryShown,
    mfaPrompt,
    hostKeyPrompt,
    sessionPrompt,
    anyShown,
    listeners,
    showPasswordRetry,
    cancelPasswordRetry,
    submitPasswordRetry,
    submitMfa,
    cancelMfa,
    answerSessionPrompt,
    answerHostKey,
    closeAll,
  };
}
