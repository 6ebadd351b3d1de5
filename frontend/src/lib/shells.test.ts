import { describe, expect, it } from 'vitest';
import { choiceForShellPath, shellChoices, shellPathForChoice, type ShellChoiceValue } from './shells';

const machine = shellChoices([
  { name: 'bash', path: '/bin/bash' },
  { name: 'sh', path: '/bin/sh' },
  { name: 'fish', path: '/usr/bin/fish' },
]);

describe('shell choices', () => {
  it('offers automatic, the shells this machine has in a fixed order, and a custom path', () => {
    expect(machine.map((c) => [c.value, c.label])).toEqual([
      ['auto', 'Auto Detect ($SHELL → /bin/sh)'],
      ['bash', 'Bash (/bin/bash)'],
      ['fish', 'Fish (/usr/bin/fish)'],
      ['sh', 'sh (POSIX shell) (/bin/sh)'],
      ['custom', 'Custom Path'],
    ]);
    expect(shellChoices(null).map((c) => c.value)).toEqual(['auto', 'custom']);
  });

  it.each<[string | null | undefined, ShellChoiceValue]>([
    [null, 'auto'],
    [undefined, 'auto'],
    ['', 'auto'],
    ['/bin/bash', 'bash'],
    ['/usr/bin/bash', 'bash'],
    ['/usr/local/bin/fish', 'fish'],
    ['/bin/sh', 'sh'],
    ['/usr/bin/zsh', 'custom'], // not on this machine: shown as the path it is
    ['/opt/bash-5/bin/bash', 'custom'],
    ['bash', 'custom'],
    ['   ', 'custom'],
  ])('shellPath %j shows as %s', (path, choice) => {
    expect(choiceForShellPath(path, machine)).toBe(choice);
  });

  it.each<[ShellChoiceValue, string | null, string | null]>([
    ['auto', '/bin/bash', null],
    ['bash', null, '/bin/bash'],
    ['fish', '/bin/bash', '/usr/bin/fish'],
    ['custom', null, ''],
    ['custom', '', ''],
    ['custom', '/usr/bin/bash', ''],
    ['custom', '/opt/tools/xonsh', '/opt/tools/xonsh'],
  ])('choosing %s with shellPath %j stores %j', (choice, current, stored) => {
    expect(shellPathForChoice(choice, current, machine)).toBe(stored);
  });

  it('a named choice maps back to itself', () => {
    for (const c of machine.filter((x) => x.value !== 'custom')) {
      expect(choiceForShellPath(shellPathForChoice(c.value, null, machine), machine)).toBe(c.value);
    }
  });
});
