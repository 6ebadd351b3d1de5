import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import TerminalInputBar from './TerminalInputBar.vue';

let wrapper: VueWrapper<any> | null = null;

const BUTTONS = [
  { id: 'a', label: 'List', command: 'ls' },
  { id: 'b', label: '', command: 'tail -f /var/log/syslog\n' },
];

function open(quickButtons = BUTTONS) {
  wrapper = mount(TerminalInputBar, { props: { quickButtons }, attachTo: document.body });
  return wrapper;
}

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

function sent(w: VueWrapper<any>) {
  return (w.emitted('send') ?? []).map((e) => e[0]);
}

describe('sending', () => {
  it('Ctrl+Enter and Meta+Enter send the whole text with one line feed and empty the area; Enter alone does not send', async () => {
    const w = open();
    const area = w.find('.compose');
    await area.setValue('echo a\necho b');
    await area.trigger('keydown', { key: 'Enter' });
    expect(sent(w)).toEqual([]);
    await area.trigger('keydown', { key: 'Enter', ctrlKey: true });
    expect(sent(w)).toEqual(['echo a\necho b\n']);
    expect((area.element as HTMLTextAreaElement).value).toBe('');
    await area.setValue('uptime');
    await area.trigger('keydown', { key: 'Enter', metaKey: true });
    expect(sent(w)).toEqual(['echo a\necho b\n', 'uptime\n']);
  });

  it('blank text sends nothing but the area is emptied all the same; the ▶ button does what Ctrl+Enter does', async () => {
    const w = open();
    await w.find('.compose').setValue('   ');
    await w.find('.send-button').trigger('click');
    expect(sent(w)).toEqual([]);
    expect((w.find('.compose').element as HTMLTextAreaElement).value).toBe('');
    await w.find('.compose').setValue('pwd');
    await w.find('.send-button').trigger('click');
    expect(sent(w)).toEqual(['pwd\n']);
  });

  it('quick buttons send their command and show their label or the start of the command', async () => {
    const w = open();
    const buttons = w.findAll('.quick-button');
    expect(buttons.map((b) => b.text())).toEqual(['List', 'tail -f /var/log/sys']);
    expect(buttons[1].attributes('title')).toBe('tail -f /var/log/syslog\n');
    await buttons[0].trigger('click');
    await buttons[1].trigger('click');
    expect(sent(w)).toEqual(['ls\n', 'tail -f /var/log/syslog\n']);
  });
});

describe('height', () => {
  it('dragging the handle resizes the text area and collapses it; a double-click restores it', async () => {
    const w = open();
    await w.find('.resize-handle').trigger('mousedown', { clientY: 500 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientY: 400 }));
    await w.vm.$nextTick();
    expect((w.find('.compose').element as HTMLElement).style.height).toBe('190px');
    window.dispatchEvent(new MouseEvent('mousemove', { clientY: 664 }));
    window.dispatchEvent(new MouseEvent('mouseup'));
    await w.vm.$nextTick();
    expect(w.find('.compose').exists()).toBe(false);
    expect(w.emitted('resize')).toHaveLength(1);
    window.dispatchEvent(new MouseEvent('mousemove', { clientY: 0 }));
    await w.vm.$nextTick();
    expect(w.find('.compose').exists()).toBe(false);
    await w.find('.resize-handle').trigger('dblclick');
    expect((w.find('.compose').element as HTMLElement).style.height).toBe('90px');
    expect(w.emitted('resize')).toHaveLength(2);
  });
});

describe('quick-button editor', () => {
  it('edits, reorders, adds and deletes rows, and Save emits the kept rows', async () => {
    const w = open();
    await w.find('.edit-quick-buttons').trigger('click');
    expect(w.find('.move-up').attributes('disabled')).toBeDefined();
    expect(w.findAll('.move-down')[1].attributes('disabled')).toBeDefined();
    await w.findAll('.move-down')[0].trigger('click');
    expect(w.findAll('.row-label').map((r) => (r.element as HTMLInputElement).value)).toEqual(['', 'List']);
    await w.find('.add-row').trigger('click');
    await w.find('.add-row').trigger('click');
    const labels = w.findAll('.row-label');
    await labels[2].setValue('only a label');
    await w.findAll('.row-delete')[1].trigger('click');
    await w.find('.quick-editor-save').trigger('click');
    const [[saved]] = w.emitted('buttonsChange') as [[{ label: string; command: string; id: string }[]]];
    expect(saved.map((b) => [b.label, b.command])).toEqual([
      ['', 'tail -f /var/log/syslog\n'],
      ['only a label', ''],
    ]);
    expect(saved[1].id).toMatch(/^[0-9a-f-]{36}$/);
    expect(w.find('.quick-editor').exists()).toBe(false);
    // The list shown comes from the window, which has not answered yet.
    expect(w.findAll('.quick-button')).toHaveLength(2);
  });

  it('"+ Add" hands the keys to the new row\'s label field, each time to the newest row', async () => {
    const w = open();
    await w.find('.edit-quick-buttons').trigger('click');
    for (const count of [3, 4]) {
      (w.find('.add-row').element as HTMLButtonElement).focus();
      await w.find('.add-row').trigger('click');
      await flushPromises();
      const labels = w.findAll('.row-label');
      expect(labels).toHaveLength(count);
      expect(document.activeElement).toBe(labels[count - 1].element);
    }
  });

  it.each(['.quick-editor-cancel', '.quick-editor-close', '.quick-editor-overlay'])('%s closes without saving', async (sel) => {
    const w = open([]);
    await w.find('.edit-quick-buttons').trigger('click');
    expect(w.find('.no-rows').text()).toBe('No buttons yet — click + Add to create one.');
    await w.find('.add-row').trigger('click');
    await w.find(sel).trigger('click');
    expect(w.find('.quick-editor').exists()).toBe(false);
    expect(w.emitted('buttonsChange')).toBeUndefined();
  });
});
