import { describe, expect, it } from 'vitest';
import { BoundedText } from './boundedText';

describe('BoundedText', () => {
  it.each([
    { name: 'under the limit keeps everything', limit: 10, chunks: ['abc', 'def'], text: 'abcdef' },
    { name: 'drops whole old chunks first', limit: 6, chunks: ['abc', 'def', 'ghi'], text: 'defghi' },
    { name: 'cuts into the oldest chunk', limit: 4, chunks: ['abc', 'def'], text: 'cdef' },
    { name: 'one chunk larger than the limit keeps its end', limit: 3, chunks: ['abcdefgh'], text: 'fgh' },
    { name: 'never starts with half a surrogate pair', limit: 3, chunks: ['a\u{1F600}bc'], text: 'bc' },
  ])('$name', ({ limit, chunks, text }) => {
    const t = new BoundedText(limit);
    for (const c of chunks) t.append(c);
    expect(t.toString()).toBe(text);
    expect(t.size).toBe(text.length);
  });

  it('keeps the newest part over a long session and starts empty after clear', () => {
    const t = new BoundedText(1000);
    for (let i = 0; i < 10000; i++) t.append(`line ${i}\n`);
    expect(t.size).toBeLessThanOrEqual(1000);
    expect(t.toString().endsWith('line 9999\n')).toBe(true);
    t.clear();
    expect(t.toString()).toBe('');
  });
});
