import { afterEach, describe, expect, it } from 'vitest';
import { guardCommitInput } from './commitInput';

function setUp() {
  const host = document.createElement('div');
  const area = document.createElement('textarea');
  host.appendChild(area);
  document.body.appendChild(host);
  const sent: string[] = [];
  const widgetSaw: string[] = [];
  // Stands for the widget's own listener on its text area.
  area.addEventListener('compositionend', (e) => widgetSaw.push((e as CompositionEvent).data));
  const guard = guardCommitInput(host, (t) => sent.push(t));
  const fire = (type: string, data?: string) =>
    area.dispatchEvent(new CompositionEvent(type, { bubbles: true, data }));
  const key = (keyCode: number) => new KeyboardEvent('keydown', { keyCode, key: keyCode === 229 ? 'Unidentified' : 'a' });
  return { host, sent, widgetSaw, guard, fire, key };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('guardCommitInput', () => {
  it('sends text committed without a composition once, whole, and keeps it from the widget', () => {
    const { sent, widgetSaw, guard, fire, key } = setUp();
    for (const text of ['😀', '中', '👍🏽']) {
      expect(guard.keyAllowed(key(229))).toBe(false);
      fire('compositionend', text);
    }
    expect(sent).toEqual(['😀', '中', '👍🏽']);
    expect(widgetSaw).toEqual([]);
  });

  it('leaves a real composition, and the keys during it, to the widget', () => {
    const { sent, widgetSaw, guard, fire, key } = setUp();
    fire('compositionstart');
    fire('compositionupdate', 'に');
    expect(guard.keyAllowed(key(229))).toBe(true);
    fire('compositionend', '日本');
    expect(sent).toEqual([]);
    expect(widgetSaw).toEqual(['日本']);
    // After it, a bare commit is the guard's again.
    fire('compositionend', '😀');
    expect(sent).toEqual(['😀']);
  });

  it('lets ordinary keys through and stops watching once disposed', () => {
    const { sent, widgetSaw, guard, fire, key } = setUp();
    expect(guard.keyAllowed(key(65))).toBe(true);
    guard.dispose();
    fire('compositionend', 'x');
    expect(sent).toEqual([]);
    expect(widgetSaw).toEqual(['x']);
  });
});
