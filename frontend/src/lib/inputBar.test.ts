import { describe, expect, it } from 'vitest';
import { draggedHeight, keptQuickButtons, quickButtonCaption, swapRows, textToSend, toggledHeight } from './inputBar';

describe('send rule', () => {
  it.each<[string, string | null]>([
    ['ls', 'ls\n'],
    ['ls\n', 'ls\n'],
    ['echo a\necho b', 'echo a\necho b\n'],
    ['  padded  ', '  padded  \n'],
    ['   ', null],
    ['\n\t', null],
    ['', null],
    ['a\r', 'a\r\n'],
  ])('%j sends %j', (text, sent) => {
    expect(textToSend(text)).toBe(sent);
  });
});

describe('quick buttons', () => {
  it.each([
    [{ id: '1', label: ' Build ', command: 'make' }, 'Build'],
    [{ id: '2', label: '  ', command: 'journalctl -f -u veltrona.service' }, 'journalctl -f -u vel'],
  ])('%j is shown as %j', (b, caption) => {
    expect(quickButtonCaption(b)).toBe(caption);
  });

  it('Save keeps rows with a label or a command, as typed and in order', () => {
    const rows = [
      { id: 'a', label: ' ', command: '  ' },
      { id: 'b', label: 'only label', command: '' },
      { id: 'c', label: '', command: ' ls ' },
    ];
    expect(keptQuickButtons(rows)).toEqual([rows[1], rows[2]]);
  });

  it('rows swap with a neighbour, and not past either end', () => {
    expect(swapRows(['a', 'b', 'c'], 0, 1)).toEqual(['b', 'a', 'c']);
    expect(swapRows(['a', 'b', 'c'], 0, -1)).toEqual(['a', 'b', 'c']);
    expect(swapRows(['a', 'b', 'c'], 2, 3)).toEqual(['a', 'b', 'c']);
  });
});

describe('height', () => {
  it.each<[number, number, number, number]>([
    [90, 500, 400, 190],
    [90, 500, 562, 28],
    [90, 500, 563, 0],
    [90, 500, 700, 0],
    [0, 500, 470, 30],
  ])('from %d, pressed at %d, pointer at %d: %d', (start, startY, y, h) => {
    expect(draggedHeight(start, startY, y)).toBe(h);
  });

  it.each([[0, 90], [90, 0], [190, 0]])('double-click from %d gives %d', (h, next) => {
    expect(toggledHeight(h)).toBe(next);
  });
});
