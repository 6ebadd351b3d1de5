import { describe, expect, it } from 'vitest';
import type { VueWrapper } from '@vue/test-utils';
import type { FakeBackend } from '../test/fakeBackend';
import { componentHarness } from '../test/componentHarness';
import { DEFAULT_SETTINGS, type Settings } from '../lib/settings';
import SettingsDialog from './SettingsDialog.vue';

let backend: FakeBackend;

const SHELLS = [
  { name: 'bash', path: '/bin/bash' },
  { name: 'zsh', path: '/usr/bin/zsh' },
  { name: 'sh', path: '/bin/sh' },
];

const harness = componentHarness((b) => {
  backend = b;
  backend.on('list_local_shells', () => SHELLS);
});

const open = (initial: Partial<Settings> = {}) =>
  harness.open(SettingsDialog, { props: { initial: { ...DEFAULT_SETTINGS, ...initial } } });

function saved(w: VueWrapper<any>): Settings {
  const e = w.emitted('save');
  if (!e) throw new Error('not saved');
  return e[e.length - 1][0] as Settings;
}

function shellValue(w: VueWrapper<any>) {
  return (w.find('.shell-choice').element as HTMLSelectElement).value;
}

describe('sections and closing', () => {
  it('opens on Terminal; edits survive switching sections; Save emits the whole edited copy', async () => {
    const w = await open({ fontFamily: 'Hack', futureKey: 1 } as Partial<Settings>);
    expect(w.find('.settings-tab.active').text()).toBe('Terminal');
    await w.find('.font-family').setValue('Fira Code');
    await w.findAll('.settings-tab')[1].trigger('click');
    await w.find('.ctrl-c-copy').setValue(false);
    await w.findAll('.settings-tab')[2].trigger('click');
    await w.find('.foreground-text').setValue('#00ff00');
    await w.find('.settings-save').trigger('click');
    expect(saved(w)).toMatchObject({
      fontFamily: 'Fira Code',
      ctrlCCopy: false,
      theme: { background: '#000000', foreground: '#00ff00', cursor: '#ffffff' },
      futureKey: 1,
    });
  });

  it.each(['.settings-cancel', '.settings-close', '.settings-overlay'])('%s cancels', async (sel) => {
    const w = await open();
    await w.find('.settings-dialog').trigger('click');
    expect(w.emitted('cancel')).toBeUndefined();
    await w.find(sel).trigger('click');
    expect(w.emitted('cancel')).toHaveLength(1);
    expect(w.emitted('save')).toBeUndefined();
  });

  it('numbers left in a field show as the whole number within range that will be saved', async () => {
    const w = await open();
    await w.find('.font-size').setValue('12.5');
    expect((w.find('.font-size').element as HTMLInputElement).value).toBe('13');
    await w.find('.font-size').setValue('');
    expect((w.find('.font-size').element as HTMLInputElement).value).toBe('8');
    await w.find('.scrollback').setValue('-200');
    await w.find('.settings-save').trigger('click');
    expect(saved(w)).toMatchObject({ fontSize: 8, scrollback: 0 });
  });
});

describe('shell', () => {
  it('offers automatic, the shells the back end found, and a custom path', async () => {
    const w = await open();
    expect(backend.callsOf('list_local_shells')).toHaveLength(1);
    expect(w.findAll('.shell-choice option').map((o) => o.attributes('value'))).toEqual(['auto', 'bash', 'zsh', 'sh', 'custom']);
    expect(shellValue(w)).toBe('auto');
    expect(w.find('.custom-shell').exists()).toBe(false);
  });

  it.each<[string | null, string, boolean]>([
    ['/usr/bin/bash', 'bash', false],
    ['/usr/bin/zsh', 'zsh', false],
    ['/usr/bin/fish', 'custom', true],
    ['', 'auto', false],
  ])('a stored shellPath %j shows as %s', async (shellPath, choice, customField) => {
    const w = await open({ shellPath });
    expect(shellValue(w)).toBe(choice);
    expect(w.find('.custom-shell').exists()).toBe(customField);
  });

  it('choosing zsh stores its path; Custom Path then starts empty, stays chosen, and saves the path as typed', async () => {
    const w = await open();
    await w.find('.shell-choice').setValue('zsh');
    await w.find('.settings-save').trigger('click');
    expect(saved(w).shellPath).toBe('/usr/bin/zsh');
    await w.find('.shell-choice').setValue('custom');
    expect(shellValue(w)).toBe('custom');
    expect((w.find('.custom-shell').element as HTMLInputElement).value).toBe('');
    await w.find('.settings-save').trigger('click');
    expect(saved(w).shellPath).toBe('');
    await w.find('.custom-shell').setValue(' /opt/xonsh ');
    await w.find('.settings-save').trigger('click');
    expect(saved(w).shellPath).toBe(' /opt/xonsh ');
    await w.find('.custom-shell').setValue('');
    expect(shellValue(w)).toBe('custom');
    await w.find('.settings-save').trigger('click');
    expect(saved(w).shellPath).toBeNull();
    await w.find('.shell-choice').setValue('auto');
    expect(w.find('.custom-shell').exists()).toBe(false);
  });

  it('without the list of shells, a named shell\'s path shows as a custom path', async () => {
    backend.on('list_local_shells', () => {
      throw 'Command list_local_shells not found';
    });
    const w = await open({ shellPath: '/bin/bash' });
    expect(w.findAll('.shell-choice option').map((o) => o.attributes('value'))).toEqual(['auto', 'custom']);
    expect((w.find('.custom-shell').element as HTMLInputElement).value).toBe('/bin/bash');
  });
});
