import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../platform', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

import AboutDialog from './AboutDialog.vue';

afterEach(() => {
  invoke.mockReset();
  vi.restoreAllMocks();
});

describe('AboutDialog', () => {
  it.each<[string, () => Promise<unknown>, string, string | null]>([
    ['shows what the back end reports', async () => ({ version: '0.1.9', build_time: '2026-03-11 22:48:10' }), 'Version 0.1.9', 'Built: 2026-03-11 22:48:10'],
    ['leaves the build line out when the build time is empty', async () => ({ version: '0.1.9', build_time: '' }), 'Version 0.1.9', null],
    ['shows unknown when asking fails', async () => Promise.reject('bridge down'), 'Version unknown', null],
  ])('%s', async (_, answer, versionLine, buildLine) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockImplementation(answer);
    const w = mount(AboutDialog);
    await flushPromises();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('get_version_info');
    expect(w.find('.about-version').text()).toBe(versionLine);
    const build = w.find('.about-build');
    if (buildLine === null) expect(build.exists()).toBe(false);
    else expect(build.text()).toBe(buildLine);
    if (versionLine === 'Version unknown') expect(error).toHaveBeenCalledWith('Failed to get version info', 'bridge down');
  });

  it('closes from ×, OK and the overlay, but not from a click inside the dialog', async () => {
    invoke.mockResolvedValue({ version: '1', build_time: '' });
    const w = mount(AboutDialog);
    await w.find('.about-body').trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await w.find('.about-close').trigger('click');
    await w.find('.about-ok').trigger('click');
    await w.find('.about-overlay').trigger('click');
    expect(w.emitted('close')).toHaveLength(3);
  });

  it('takes the keyboard when it opens, and Escape closes it without reaching the page behind', async () => {
    invoke.mockResolvedValue({ version: '1', build_time: '' });
    const behind = vi.fn();
    document.body.addEventListener('keydown', behind);
    const w = mount(AboutDialog, { attachTo: document.body });
    expect(document.activeElement).toBe(w.find('.about-ok').element);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(w.emitted('close')).toHaveLength(1);
    expect(behind).not.toHaveBeenCalled();
    w.unmount();
    document.body.removeEventListener('keydown', behind);
  });

  it('opens its links in a new window', async () => {
    invoke.mockResolvedValue({ version: '1', build_time: '' });
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const w = mount(AboutDialog);
    const links = w.findAll('.about-link');
    expect(links[1].text()).toBe('Report Issues');
    await links[0].trigger('click');
    await links[1].trigger('click');
    expect(open).toHaveBeenCalledTimes(2);
    for (const call of open.mock.calls) expect(call[1]).toBe('_blank');
    expect(String(open.mock.calls[1][0])).toMatch(/issues/);
  });
});
