import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInputBatcher } from './inputBatcher';

describe('input batcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const sent: string[] = [];
    const batcher = createInputBatcher((d) => sent.push(d));
    return { sent, batcher };
  }

  it('sends keys typed within 10 ms as one piece', () => {
    const { sent, batcher } = setup();
    batcher.push('a');
    vi.advanceTimersByTime(4);
    batcher.push('b');
    vi.advanceTimersByTime(4);
    batcher.push('c');
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(2);
    expect(sent).toEqual(['abc']);
  });

  it('runs its timer from the first key: later keys do not push the send back', () => {
    const { sent, batcher } = setup();
    batcher.push('a');
    vi.advanceTimersByTime(9);
    batcher.push('b');
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(['ab']);
  });

  it('a key 12 ms after the first starts a second batch', () => {
    const { sent, batcher } = setup();
    batcher.push('a');
    vi.advanceTimersByTime(12);
    batcher.push('b');
    vi.advanceTimersByTime(10);
    expect(sent).toEqual(['a', 'b']);
  });

  it('flush sends at once and keeps order with what follows', () => {
    const { sent, batcher } = setup();
    batcher.push('ls');
    batcher.flush();
    expect(sent).toEqual(['ls']);
    batcher.push('\r');
    vi.advanceTimersByTime(10);
    expect(sent).toEqual(['ls', '\r']);
    vi.advanceTimersByTime(100);
    expect(sent).toHaveLength(2);
  });

  it('sends nothing for an empty batch, and clear drops what is pending', () => {
    const { sent, batcher } = setup();
    batcher.push('');
    vi.advanceTimersByTime(10);
    batcher.flush();
    batcher.push('secret');
    expect(batcher.pending).toBe('secret');
    batcher.clear();
    vi.advanceTimersByTime(10);
    expect(sent).toEqual([]);
    expect(batcher.pending).toBe('');
  });
});
