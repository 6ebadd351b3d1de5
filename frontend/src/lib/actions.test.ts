import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import TitleBar from '../components/TitleBar.vue';
import {
  ACTION_BINDINGS,
  actionForKey,
  actionForMenuEvent,
  createActionRegistry,
  menuEventNames,
  type ActionId,
  type KeyLike,
} from './actions';

const press = (init: Partial<KeyLike>): KeyLike => ({ key: '', code: '', ctrlKey: false, metaKey: false, altKey: false, ...init });

describe('the action registry', () => {
  it.each<[string, Partial<KeyLike>, ActionId | null]>([
    ['Ctrl+=', { key: '=', ctrlKey: true }, 'font-increase'],
    ['Ctrl++', { key: '+', ctrlKey: true }, 'font-increase'],
    ['Cmd+NumpadAdd', { key: '+', code: 'NumpadAdd', metaKey: true }, 'font-increase'],
    ['Ctrl+_', { key: '_', ctrlKey: true }, 'font-decrease'],
    ['Ctrl+NumpadSubtract', { key: '-', code: 'NumpadSubtract', ctrlKey: true }, 'font-decrease'],
    ['Ctrl+Numpad0 without Num Lock', { key: 'Insert', code: 'Numpad0', ctrlKey: true }, 'font-reset'],
    ['F11', { key: 'F11' }, 'toggle-fullscreen'],
    ['Ctrl+Alt+F11', { key: 'F11', ctrlKey: true, altKey: true }, 'toggle-fullscreen'],
    ['Ctrl+Alt+= (AltGr on some layouts)', { key: '=', ctrlKey: true, altKey: true }, null],
    ['= alone', { key: '=' }, null],
    ['Ctrl+W (the back end accelerates it)', { key: 'w', ctrlKey: true }, null],
  ])('the key %s runs %s', (_name, init, id) => {
    expect(actionForKey(press(init))).toBe(id);
  });

  it.each<[string, ActionId]>([
    ['show-about', 'about'],
    ['menu-open-settings', 'settings'],
    ['menu-new-local', 'new-local'],
    ['menu-new-ssh', 'new-ssh'],
    ['menu-new-telnet', 'new-telnet'],
    ['menu-new-serial', 'new-serial'],
    ['menu-close-tab', 'close-tab'],
    ['menu-toggle-bookmarks', 'toggle-bookmarks'],
    ['menu-toggle-remote-files', 'toggle-remote-files'],
    ['menu-increase-font-size', 'font-increase'],
    ['menu-decrease-font-size', 'font-decrease'],
    ['menu-reset-font-size', 'font-reset'],
  ])('the menu event %s runs %s', (name, id) => {
    expect(actionForMenuEvent(name)).toBe(id);
  });

  it('knows no other menu event, and names each one once', () => {
    expect(actionForMenuEvent('menu-toggle-fullscreen')).toBeNull();
    const names = menuEventNames();
    expect(new Set(names).size).toBe(names.length);
    expect(new Set(ACTION_BINDINGS.map((a) => a.id)).size).toBe(ACTION_BINDINGS.length);
  });

  it('runs the handler of the action, and takes a bound key from the page', () => {
    const calls: string[] = [];
    const handlers = Object.fromEntries(ACTION_BINDINGS.map((a) => [a.id, () => void calls.push(a.id)])) as unknown as Record<ActionId, () => void>;
    const registry = createActionRegistry(handlers);
    expect(registry.runMenuEvent('menu-new-ssh')).toBe(true);
    expect(registry.runMenuEvent('menu-unknown')).toBe(false);
    const bound = new KeyboardEvent('keydown', { key: '0', ctrlKey: true, cancelable: true });
    const unbound = new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, cancelable: true });
    expect(registry.runKey(bound)).toBe(true);
    expect(registry.runKey(unbound)).toBe(false);
    expect([bound.defaultPrevented, unbound.defaultPrevented]).toEqual([true, false]);
    registry.run('about');
    expect(calls).toEqual(['new-ssh', 'font-reset', 'about']);
  });
});

describe('the title bar names the registry actions', () => {
  it.each<[string, string | null, string, ActionId]>([
    ['file', 'new-session', 'Local Shell', 'new-local'],
    ['file', 'new-session', 'SSH', 'new-ssh'],
    ['file', 'new-session', 'Telnet', 'new-telnet'],
    ['file', 'new-session', 'Serial', 'new-serial'],
    ['file', null, 'Close Tab', 'close-tab'],
    ['file', 'preferences', 'Settings', 'settings'],
    ['view', null, 'Show Bookmarks', 'toggle-bookmarks'],
    ['view', null, 'Show Remote Files', 'toggle-remote-files'],
    ['view', null, 'Increase Terminal Font Size', 'font-increase'],
    ['view', null, 'Decrease Terminal Font Size', 'font-decrease'],
    ['view', null, 'Reset Terminal Font Size', 'font-reset'],
    ['view', null, 'Full Screen', 'toggle-fullscreen'],
    ['help', null, 'About Veltrona', 'about'],
  ])('%s › %s › %s emits %s', async (menu, submenu, label, id) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const w = mount(TitleBar, {
      props: {
        osType: 'linux',
        focused: true,
        fullscreen: false,
        hasActiveTab: true,
        remoteFilesAvailable: true,
        showBookmarks: false,
        showRemoteFiles: false,
      },
    });
    await w.find(`[data-menu="${menu}"]`).trigger('click');
    if (submenu) {
      const opener = w.findAll('.menu-item.has-submenu').find((i) => i.find('.label').text() === (submenu === 'new-session' ? 'New Session' : 'Preferences'));
      await opener!.trigger('click');
    }
    await nextTick();
    const item = w.findAll('.menu-item').find((i) => i.find('.label').text() === label && !i.classes('has-submenu'));
    await item!.trigger('click');
    expect(w.emitted('action')).toEqual([[id]]);
    w.unmount();
    vi.restoreAllMocks();
  });
});
