import { describe, expect, it, vi } from 'vitest';

import { createWebViewTransport, type BridgeHost } from './bridge';

// A stand-in for the web view's script-message handlers: answers each posted body with `answer`.
function fakeHost(answer: (handler: string, body: any) => unknown): { host: BridgeHost; posted: [string, any][] } {
  const posted: [string, any][] = [];
  const handler = (name: string) => ({
    postMessage: (body: string) => {
      posted.push([name, JSON.parse(body)]);
      return Promise.resolve(JSON.stringify(answer(name, JSON.parse(body))));
    },
  });
  return {
    host: { webkit: { messageHandlers: { veltronaInvoke: handler('veltronaInvoke'), veltronaPlugin: handler('veltronaPlugin') } } },
    posted,
  };
}

describe('web-view transport', () => {
  it('resolves with the value and rejects with the bare error text', async () => {
    const { host, posted } = fakeHost((_, body) =>
      body.cmd === 'good' ? { ok: true, value: { a: 1 } } : { ok: false, error: 'Command bad not found' },
    );
    const t = createWebViewTransport(host);
    await expect(t.invoke('good', { x: 1 })).resolves.toEqual({ a: 1 });
    await expect(t.invoke('bad', {})).rejects.toBe('Command bad not found');
    expect(posted[0]).toEqual(['veltronaInvoke', { cmd: 'good', args: { x: 1 } }]);
  });

  it('sends window operations as built-in operations of the window plug-in', async () => {
    const { host, posted } = fakeHost((_, body) =>
      body.command === 'is_maximized' ? { ok: true, value: true } : { ok: false, error: 'refused' },
    );
    const w = createWebViewTransport(host).window();
    await expect(w.isMaximized()).resolves.toBe(true);
    await expect(w.setFullscreen(true)).rejects.toBe('refused');
    expect(posted).toEqual([
      ['veltronaPlugin', { plugin: 'window', command: 'is_maximized', args: {} }],
      ['veltronaPlugin', { plugin: 'window', command: 'set_fullscreen', args: { value: true } }],
    ]);
  });

  it('delivers a batch of events in order to the listeners of each name, until unlistened', async () => {
    const { host } = fakeHost(() => ({ ok: true, value: null }));
    const t = createWebViewTransport(host);
    const seen: string[] = [];
    const off = await t.listen<{ data: string }>('pty-output', (e) => seen.push(`out:${e.payload.data}`));
    await t.listen('pty-exit', () => {
      throw new Error('a failing listener does not stop the others');
    });
    await t.listen('pty-exit', (e) => seen.push(`exit:${e.event}`));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.__veltronaDeliver!([
      ['pty-output', { data: 'a' }],
      ['pty-exit', null],
      ['other', null],
      ['pty-output', { data: 'b' }],
    ]);
    off();
    host.__veltronaDeliver!([['pty-output', { data: 'c' }]]);
    expect(seen).toEqual(['out:a', 'exit:pty-exit', 'out:b']);
  });

  it('turns focus, blur and resize notifications into window callbacks', async () => {
    const { host } = fakeHost(() => ({ ok: true, value: null }));
    const w = createWebViewTransport(host).window();
    const focus: boolean[] = [];
    const sizes: unknown[] = [];
    const off = await w.onFocusChanged((f) => focus.push(f));
    await w.onResized((s) => sizes.push(s));
    host.__veltronaDeliver!([
      ['window:blur', null],
      ['window:focus', null],
      ['window:resized', { width: 800, height: 600 }],
    ]);
    off();
    host.__veltronaDeliver!([['window:blur', null]]);
    expect(focus).toEqual([false, true]);
    expect(sizes).toEqual([{ width: 800, height: 600 }]);
  });

  it('reads the OS type placed in the page before its script', () => {
    const { host } = fakeHost(() => null);
    host.__VELTRONA_OS__ = { type: 'linux', platform: 'linux', family: 'unix', arch: 'x86_64', version: '', eol: '\n', exeExtension: '' };
    expect(createWebViewTransport(host).osType()).toBe('linux');
  });
});
