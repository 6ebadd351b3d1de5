import { describe, expect, it } from 'vitest';
import { rowHeightFor, type GlyphMetrics } from './terminalWidget';

describe('rowHeightFor', () => {
  const m = (fontAscent: number, fontDescent: number, inkAscent: number, inkDescent: number) => () =>
    ({ fontAscent, fontDescent, inkAscent, inkDescent }) as GlyphMetrics;
  it.each([
    ['glyphs inside the line box keep the font line', m(14, 4, 14, 4), 1],
    ['one pixel above the line box at 18 px: 2 + 1 more', m(14, 4, 15, 4), 1.17],
    ['a Courier clone whose accents reach 4 px above', m(9, 6, 13, 0), 1.6],
    ['a descent past the box counts like an ascent', m(14, 4, 14, 6), 1.28],
    ['never more than 1.6', m(5, 3, 20, 9), 1.6],
    ['no measurement at all', () => null, 1],
  ])('%s', (_what, measure, expected) => {
    expect(rowHeightFor('x', 15, measure)).toBe(expected);
  });
});
