import { describe, expect, it } from 'vitest';
import { splitFontFamilies, terminalFontFamily } from './terminalFont';

describe('terminalFontFamily', () => {
  it.each([
    ['the default setting', 'Consolas, "Courier New", monospace', 'Consolas, "Courier New", "DejaVu Mono", monospace'],
    ['no generic family', 'Fira Code', 'Fira Code, "DejaVu Mono", monospace'],
    ['a generic family only', 'monospace', '"DejaVu Mono", monospace'],
    ['the first generic family counts', "'My Font', sans-serif, monospace", "'My Font', \"DejaVu Mono\", sans-serif, monospace"],
    ['already listed, in any quoting or case', "Hack, 'dejavu mono', monospace", "Hack, 'dejavu mono', monospace"],
    ['an empty setting', '', '"DejaVu Mono", monospace'],
  ])('%s', (_what, setting, expected) => {
    expect(terminalFontFamily(setting)).toBe(expected);
  });

  it('keeps commas inside quoted names', () => {
    expect(splitFontFamilies(`"A, B", 'C,D' ,E`)).toEqual(['"A, B"', "'C,D'", 'E']);
  });
});
