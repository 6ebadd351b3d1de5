// The settings dialog's shell choice: automatic, the named shells this machine has, or a path of
// the user's own; and how a stored `shellPath` maps to a choice and back.

export interface KnownShell {
  name: string;
  path: string;
}

export type ShellChoiceValue = 'auto' | 'bash' | 'zsh' | 'fish' | 'sh' | 'custom';

export interface ShellChoice {
  value: ShellChoiceValue;
  label: string;
  /** What `shellPath` becomes when the choice is made (custom: see `shellPathForChoice`). */
  path: string | null;
}

export const NAMED_SHELLS: readonly { value: ShellChoiceValue; label: string }[] = [
  { value: 'bash', label: 'Bash' },
  { value: 'zsh', label: 'Zsh' },
  { value: 'fish', label: 'Fish' },
  { value: 'sh', label: 'sh (POSIX shell)' },
];

export const AUTO_SHELL_LABEL = 'Auto Detect ($SHELL → /bin/sh)';
export const CUSTOM_SHELL_LABEL = 'Custom Path';
export const CUSTOM_SHELL_PLACEHOLDER = 'e.g., /usr/local/bin/bash';

/** The folders a named shell may live in; the same shell in another of them is the same choice. */
const SHELL_FOLDERS = ['/bin/', '/usr/bin/', '/usr/local/bin/'];

/** Automatic, then each named shell the machine has (in the dialog's order), then a custom path. */
export function shellChoices(known: readonly KnownShell[] | null | undefined): ShellChoice[] {
  const out: ShellChoice[] = [{ value: 'auto', label: AUTO_SHELL_LABEL, path: null }];
  for (const named of NAMED_SHELLS) {
    const found = (known ?? []).find((k) => k.name === named.value);
    if (found) out.push({ value: named.value, label: `${named.label} (${found.path})`, path: found.path });
  }
  out.push({ value: 'custom', label: CUSTOM_SHELL_LABEL, path: null });
  return out;
}

/** The choice a stored `shellPath` shows as. */
export function choiceForShellPath(shellPath: string | null | undefined, choices: readonly ShellChoice[]): ShellChoiceValue {
  if (shellPath === null || shellPath === undefined || shellPath === '') return 'auto';
  for (const c of choices) {
    if (c.value === 'auto' || c.value === 'custom' || c.path === null) continue;
    if (shellPath === c.path || SHELL_FOLDERS.some((f) => shellPath === f + c.value)) return c.value;
  }
  return 'custom';
}

/**
 * The `shellPath` after choosing `value`. Choosing "Custom Path" keeps a path of the user's own
 * and starts empty otherwise, so the path field never shows a named shell's path as custom.
 */
export function shellPathForChoice(
  value: ShellChoiceValue,
  current: string | null | undefined,
  choices: readonly ShellChoice[],
): string | null {
  if (value === 'custom') {
    return choiceForShellPath(current, choices) === 'custom' ? (current as string) : '';
  }
  return choices.find((c) => c.value === value)?.path ?? null;
}
