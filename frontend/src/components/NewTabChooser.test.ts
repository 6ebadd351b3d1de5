import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import NewTabChooser from './NewTabChooser.vue';

describe('NewTabChooser', () => {
  it('focuses its first choice, picks a choice, and closes from Escape or a click outside only', async () => {
    const w = mount(NewTabChooser, { attachTo: document.body });
    expect(document.activeElement).toBe(w.find('[data-choice="local"]').element);
    await w.find('[data-choice="telnet"]').trigger('click');
    expect(w.emitted('choose')).toEqual([['telnet']]);
    await w.find('.chooser').trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await w.find('.chooser-overlay').trigger('click');
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const closes = w.emitted('close')!;
    expect(closes).toHaveLength(2);
    w.unmount();
    // Unmounted, it no longer listens.
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(closes).toHaveLength(2);
  });
});
