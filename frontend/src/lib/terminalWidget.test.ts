import { describe, expect, it, vi } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { guardParser, rowHeightFor, type GlyphMetrics } from './terminalWidget';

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

describe('output that makes the parser throw', () => {
  const written = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));
  const line = (term: Terminal, y: number) => term.buffer.active.getLine(y)?.translateToString(true);

  // Without the guard the widget's write loop stops at the throw, and no later output ever shows.
  it('costs the rest of that piece only: its callback comes, and later output is parsed and shown', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const term = new Terminal({ allowProposedApi: true, cols: 20, rows: 4 });
    try {
      expect(guardParser(term)).toBe(true);
      term.parser.registerCsiHandler({ final: 'z' }, () => {
        throw new Error('handler fault');
      });
      await written(term, 'one\x1b[1zlost');
      // The parser starts afresh: a sequence split across pieces after the fault still works.
      await written(term, '\r\ntwo \x1b[1');
      await written(term, 'mbold\x1b[0m');
      expect([line(term, 0), line(term, 1)]).toEqual(['one', 'two bold']);
      expect(term.buffer.active.getLine(1)?.getCell(4)?.isBold()).toBeTruthy();
      expect(errors).toHaveBeenCalledWith('terminal output could not be parsed', expect.any(Error));
    } finally {
      term.dispose();
      errors.mockRestore();
    }
  });
});
