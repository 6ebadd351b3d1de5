import { describe, expect, it } from 'vitest';
import { rowHeightFor, type GlyphMetrics } from './terminalWidget';

describe('rowHeightFor', () => {
  const m = (fontAscent: number, fontDescent: number, inkAscent: number, inkDescent: number) => () =>
    ({ fontAscent, fontDescent, inkAscent, inkDescent }) as GlyphMetrics;
  it.each([
    ['glyphs inside an 18 px line box: a pixel of air above and below', m(14, 4, 14, 4), 1.12],
    ['one pixel above the line box: 2 more', m(14, 4, 15, 4), 1.23],
    ['a Courier clone whose accents reach 4 px above', m(9, 6, 13, 0), 1.67],
    ['a descent past the box counts like an ascent', m(14, 4, 14, 6), 1.34],
    ['never more than twice the line', m(5, 3, 20, 9), 2],
    ['no measurement at all', () => null, 1],
  ])('%s', (_what, measure, expected) => {
    expect(rowHeightFor('x', 15, measure)).toBe(expected);
  });
});
