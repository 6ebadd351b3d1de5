import { afterEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';

import { setTransport, type Transport } from './platform';
import { uiBootstrap } from './bootstrap';

function transportAnswering(answer: () => Promise<unknown>): Transport {
  return {
    invoke: vi.fn(() => answer()) as Transport['invoke'],
    listen: vi.fn(() => Promise.resolve(() => {})) as Transport['listen'],
    osType: () => 'linux',
    window: () => {
      throw new Error('unused');
    },
  };
}

const Root = defineComponent({ render: () => h('p', { id: 'mounted' }, 'root') });

describe('uiBootstrap', () => {
  afterEach(() => {
    document.head.innerHTML = '';
    document.body.innerHTML = '';
  });

  it('asks for the start-up folder without waiting and publishes it once answered', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    let resolve!: (v: unknown) => void;
    const t = transportAnswering(() => new Promise((r) => (resolve = r)));
    setTransport(t);
    uiBootstrap(Root);
    expect(t.invoke).toHaveBeenCalledWith('get_startup_dir', {});
    // Mounted before the answer came; null until then.
    expect(document.querySelector('#mounted')).not.toBeNull();
    expect(window.getStartupDir!()).toBeNull();
    expect(document.head.querySelector('style')!.textContent).toContain('background-color: #1e1e1e');
    resolve('/home/u/work');
    await window.startupDirReady;
    expect(window.getStartupDir!()).toBe('/home/u/work');
  });

  it('knows a folder placed in the page at once, and still asks', async () => {
    for (const placed of ['/home/u/placed', null]) {
      document.body.innerHTML = '<div id="root"></div>';
      const t = { ...transportAnswering(() => new Promise(() => {})), placedStartupDir: () => placed };
      setTransport(t);
      uiBootstrap(Root);
      expect(t.invoke).toHaveBeenCalledWith('get_startup_dir', {});
      // Ready without the answer, which never comes here.
      await window.startupDirReady;
      expect(window.getStartupDir!()).toBe(placed);
    }
  });

  it('keeps null and logs when asking fails', async () => {
    document.body.innerHTML = '<div id="root"></div>';
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    setTransport(transportAnswering(() => Promise.reject('boom')));
    uiBootstrap(Root);
    await window.startupDirReady;
    expect(window.getStartupDir!()).toBeNull();
    expect(log).toHaveBeenCalledWith('Failed to get startup dir:', 'boom');
  });
});
