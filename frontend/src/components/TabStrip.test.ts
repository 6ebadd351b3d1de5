import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, ref } from 'vue';
import { closeTab, moveTab, renameTab, type TabInfo } from '../lib/tabs';
import TabStrip from './TabStrip.vue';

const tab = (n: number, title = `T${n}`): TabInfo => ({ id: `tab-${n}`, title, session: { protocol: 'local' } });

// A host that applies what the bar reports, the way the window does, so reordering and closing can be
// seen in the rendered bar.
function mountHost(initial: TabInfo[], active = initial[0]?.id ?? '') {
  const tabs = ref<TabInfo[]>(initial);
  const activeId = ref(active);
  const events: unknown[][] = [];
  const Host = defineComponent({
    setup() {
      return () =>
        h(TabStrip, {
          tabs: tabs.value,
          activeTabId: activeId.value,
          onActivate: (id: string) => {
            events.push(['activate', id]);
            activeId.value = id;
          },
          onMove: (id: string, index: number) => {
            events.push(['move', id, index]);
            tabs.value = moveTab(tabs.value, id, index);
          },
          onRename: (id: string, title: string) => {
            events.push(['rename', id, title]);
            tabs.value = renameTab(tabs.value, id, title);
          },
          onClose: (id: string) => {
            events.push(['close', id]);
            const next = closeTab(tabs.value, id, activeId.value);
            tabs.value = next.tabs;
            activeId.value = next.activeId;
          },
          onDragging: (on: boolean) => events.push(['drag', on]),
        });
    },
  });
  const wrapper = mount(Host, { attachTo: document.body });
  return { wrapper, tabs, activeId, events };
}

const titles = (w: VueWrapper) => w.findAll('.tab').map((t) => t.find('.tab-title').text());

// jsdom lays nothing out; give each tab a 120 px wide box in list order.
function layOut(w: VueWrapper) {
  w.findAll('.tab').forEach((t, i) => {
    const left = i * 121;
    (t.element as HTMLElement).getBoundingClientRect = () =>
      ({ left, right: left + 120, top: 35, bottom: 71, width: 120, height: 36, x: left, y: 35 }) as DOMRect;
  });
}

function pointer(el: Element, type: string, x: number, y = 50, button = 0) {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button });
  Object.defineProperty(e, 'pointerId', { value: 1 });
  el.dispatchEvent(e);
  return e;
}

let mounted: VueWrapper | null = null;
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
});

describe('TabStrip', () => {
  it('shows the tabs with their tooltips, marks the active one and activates on click', async () => {
    const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-1');
    mounted = wrapper;
    const tabs = wrapper.findAll('.tab');
    expect(titles(wrapper)).toEqual(['T1', 'T2']);
    expect(tabs[0].classes()).toContain('active');
    expect(tabs[1].attributes('title')).toBe('T2\nRight-click to rename');
    await tabs[1].trigger('click');
    expect(events).toEqual([['activate', 'tab-2']]);
    expect(wrapper.findAll('.tab')[1].classes()).toContain('active');
  });

  it('the close button closes its own tab without activating it', async () => {
    const { wrapper, events } = mountHost([tab(1), tab(2), tab(3)], 'tab-3');
    mounted = wrapper;
    await wrapper.findAll('.tab')[0].find('.close-button').trigger('click');
    expect(events).toEqual([['close', 'tab-1']]);
    expect(titles(wrapper)).toEqual(['T2', 'T3']);
  });

  describe('renaming', () => {
    async function openRename(w: VueWrapper, index: number) {
      await w.findAll('.tab')[index].trigger('contextmenu');
      const item = w.find('.tab-context-menu .context-item');
      expect(item.text()).toBe('Rename Tab');
      await item.trigger('click');
      await vi.runAllTimersAsync();
      return w.find('input.rename-input');
    }

    it('right-click activates the tab and offers Rename Tab; the input holds the selected title', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2, 'old name')], 'tab-1');
      mounted = wrapper;
      const input = await openRename(wrapper, 1);
      expect(events[0]).toEqual(['activate', 'tab-2']);
      expect(wrapper.find('.tab-context-menu').exists()).toBe(false);
      const el = input.element as HTMLInputElement;
      expect(el.value).toBe('old name');
      expect(document.activeElement).toBe(el);
      expect([el.selectionStart, el.selectionEnd]).toEqual([0, 8]);
      expect(el.maxLength).toBe(120);
      expect(wrapper.findAll('.tab')[1].attributes('title')).toBeUndefined();
    });

    it.each<[string, string, (input: ReturnType<VueWrapper['find']>) => Promise<void>, string]>([
      ['Enter commits the trimmed text', '  new  ', (i) => i.trigger('keydown', { key: 'Enter' }), 'new'],
      ['losing focus commits', 'blurred', (i) => i.trigger('blur'), 'blurred'],
      ['Escape keeps the old title', 'ignored', (i) => i.trigger('keydown', { key: 'Escape' }), 'T2'],
      ['blanks keep the old title', '   ', (i) => i.trigger('keydown', { key: 'Enter' }), 'T2'],
    ])('%s', async (_, text, finish, title) => {
      const { wrapper } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      const input = await openRename(wrapper, 1);
      await input.setValue(text);
      await finish(input);
      expect(wrapper.find('input.rename-input').exists()).toBe(false);
      expect(titles(wrapper)).toEqual(['T1', title]);
    });

    it('a press on another tab commits the rename, as losing focus would', async () => {
      const { wrapper } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      const input = await openRename(wrapper, 1);
      await input.setValue('renamed');
      pointer(wrapper.findAll('.tab')[0].element, 'pointerdown', 10);
      await wrapper.vm.$nextTick();
      expect(titles(wrapper)).toEqual(['T1', 'renamed']);
    });

    it('clicks and presses inside the input neither activate nor drag the tab', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-2');
      mounted = wrapper;
      const input = await openRename(wrapper, 0);
      events.length = 0;
      layOut(wrapper);
      pointer(input.element, 'pointerdown', 10);
      pointer(wrapper.findAll('.tab')[0].element, 'pointermove', 200);
      await input.trigger('click');
      expect(events).toEqual([]);
    });

    it('right-clicking the close button opens no menu', async () => {
      const { wrapper } = mountHost([tab(1)]);
      mounted = wrapper;
      await wrapper.find('.close-button').trigger('contextmenu');
      expect(wrapper.find('.tab-context-menu').exists()).toBe(false);
    });

    it.each<[string, () => void]>([
      ['a press outside', () => document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }))],
      ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ])('%s closes the context menu without renaming', async (_, act) => {
      const { wrapper, events } = mountHost([tab(1)]);
      mounted = wrapper;
      await wrapper.find('.tab').trigger('contextmenu');
      await vi.runAllTimersAsync();
      act();
      await vi.runAllTimersAsync();
      expect(wrapper.find('.tab-context-menu').exists()).toBe(false);
      expect(wrapper.find('input.rename-input').exists()).toBe(false);
      expect(events.filter((e) => e[0] === 'rename')).toEqual([]);
    });

    it('closing the tab being renamed drops the rename', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      const input = await openRename(wrapper, 1);
      await input.setValue('never');
      await wrapper.findAll('.tab')[1].find('.close-button').trigger('click');
      await vi.runAllTimersAsync();
      expect(titles(wrapper)).toEqual(['T1']);
      expect(events.filter((e) => e[0] === 'rename')).toEqual([]);
    });
  });

  describe('dragging', () => {
    it('a press and release that moves less than 6 px is a plain click', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      layOut(wrapper);
      const el = wrapper.findAll('.tab')[1].element;
      pointer(el, 'pointerdown', 130);
      pointer(el, 'pointermove', 135);
      pointer(el, 'pointerup', 135);
      await wrapper.findAll('.tab')[1].trigger('click');
      expect(events).toEqual([['activate', 'tab-2']]);
      expect(titles(wrapper)).toEqual(['T1', 'T2']);
    });

    it('dragging A over the right half of B puts it after B, and back over the left half before it', async () => {
      const { wrapper, events, activeId } = mountHost([tab(1, 'A'), tab(2, 'B'), tab(3, 'C')], 'tab-3');
      mounted = wrapper;
      layOut(wrapper);
      const a = wrapper.findAll('.tab')[0].element;
      pointer(a, 'pointerdown', 60);
      pointer(a, 'pointermove', 200); // right half of B (121..241)
      await wrapper.vm.$nextTick();
      expect(titles(wrapper)).toEqual(['B', 'A', 'C']);
      expect(activeId.value).toBe('tab-1');
      expect(wrapper.find('.tab-strip').classes()).toContain('dragging');
      expect(document.documentElement.classList.contains('vt-tab-dragging')).toBe(true);

      layOut(wrapper); // A now sits at 121..241, B at 0..120
      pointer(a, 'pointermove', 30); // left half of B
      await wrapper.vm.$nextTick();
      expect(titles(wrapper)).toEqual(['A', 'B', 'C']);

      pointer(a, 'pointerup', 30);
      // The click the release produces is swallowed; it neither activates nor toggles anything.
      await wrapper.findAll('.tab')[1].trigger('click');
      expect(activeId.value).toBe('tab-1');
      vi.advanceTimersByTime(0);
      await wrapper.findAll('.tab')[1].trigger('click');
      expect(activeId.value).toBe('tab-2');

      expect(events.filter((e) => e[0] === 'drag')).toEqual([['drag', true], ['drag', false]]);
      expect(document.documentElement.classList.contains('vt-tab-dragging')).toBe(false);
    });

    it('a drag follows the pointer off the pressed tab to the first place, and a release anywhere ends it', async () => {
      const { wrapper, events } = mountHost([tab(1, 'A'), tab(2, 'B'), tab(3, 'C')], 'tab-1');
      mounted = wrapper;
      layOut(wrapper);
      const c = wrapper.findAll('.tab')[2].element;
      pointer(c, 'pointerdown', 300);
      // Reordering moves elements in the document; the moves then reach the window, not the tab.
      pointer(document.body, 'pointermove', 150); // left half of B
      await wrapper.vm.$nextTick();
      expect(titles(wrapper)).toEqual(['A', 'C', 'B']);
      layOut(wrapper);
      pointer(document.body, 'pointermove', 20); // left half of A
      await wrapper.vm.$nextTick();
      expect(titles(wrapper)).toEqual(['C', 'A', 'B']);
      pointer(document.body, 'pointerup', 20, 500); // released far below the strip
      await wrapper.vm.$nextTick();
      expect(wrapper.find('.tab-strip').classes()).not.toContain('dragging');
      expect(events.filter((e) => e[0] === 'drag')).toEqual([['drag', true], ['drag', false]]);
      // Once released, moving the pointer over the strip moves nothing.
      const moves = events.filter((e) => e[0] === 'move').length;
      pointer(document.body, 'pointermove', 300);
      expect(events.filter((e) => e[0] === 'move').length).toBe(moves);
    });

    it('moving over no tab moves nothing; a cancelled drag lets the next click through', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      layOut(wrapper);
      const el = wrapper.findAll('.tab')[0].element;
      pointer(el, 'pointerdown', 10);
      pointer(el, 'pointermove', 600);
      expect(events.filter((e) => e[0] === 'move')).toEqual([]);
      pointer(el, 'pointercancel', 600);
      await wrapper.findAll('.tab')[1].trigger('click');
      expect(events.at(-1)).toEqual(['activate', 'tab-2']);
    });

    it('only the primary button starts a drag, and the close button never does', async () => {
      const { wrapper, events } = mountHost([tab(1), tab(2)], 'tab-1');
      mounted = wrapper;
      layOut(wrapper);
      const el = wrapper.findAll('.tab')[0].element;
      pointer(el, 'pointerdown', 10, 50, 2);
      pointer(el, 'pointermove', 200);
      pointer(wrapper.findAll('.close-button')[0].element, 'pointerdown', 110);
      pointer(el, 'pointermove', 200);
      expect(events).toEqual([]);
    });
  });

  it('forgetTab drops the context menu and rename of a tab about to close', async () => {
    const w = mount(TabStrip, { props: { tabs: [tab(1), tab(2)], activeTabId: 'tab-1' }, attachTo: document.body });
    mounted = w;
    await w.findAll('.tab')[1].trigger('contextmenu');
    (w.vm as unknown as { forgetTab(id: string): void }).forgetTab('tab-2');
    await w.vm.$nextTick();
    expect(w.find('.tab-context-menu').exists()).toBe(false);
    await (w.vm as unknown as { startRename(id: string): Promise<void> }).startRename('tab-1');
    expect(w.find('input.rename-input').exists()).toBe(true);
    (w.vm as unknown as { forgetTab(id: string): void }).forgetTab('tab-1');
    await w.vm.$nextTick();
    expect(w.find('input.rename-input').exists()).toBe(false);
    expect(w.emitted('rename')).toBeUndefined();
  });
});
