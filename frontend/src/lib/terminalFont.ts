// The font list the terminal widget draws with. The user's setting comes first, as given; the
// monospace font shipped with the page goes in before the generic family, so a machine whose
// generic "monospace" resolves to something odd (or to nothing at all) still gets a real
// fixed-width font with every box-drawing glyph.

/** The family name under which the page's own monospace font is registered. */
export const BUNDLED_MONOSPACE = 'DejaVu Mono';

const GENERIC_FAMILIES = new Set([
  'monospace',
  'ui-monospace',
  'sans-serif',
  'serif',
  'system-ui',
  'ui-sans-serif',
  'ui-serif',
  'cursive',
  'fantasy',
]);

/** Splits a CSS font-family list at its top-level commas; quoted names keep their commas. */
export function splitFontFamilies(list: string): string[] {
  const out: string[] = [];
  let current = '';
  let quote: string | null = null;
  for (const ch of list) {
    if (quote) {
      current += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      current += ch;
      quote = ch;
    } else if (ch === ',') {
      out.push(current.trim());
      current = '';
    } else {
      current += ch;
    }
  }
  out.push(current.trim());
  return out.filter((f) => f !== '');
}

function unquoted(family: string): string {
  const m = /^(["'])(.*)\1$/.exec(family);
  return (m ? m[2] : family).trim().toLowerCase();
}

/** The setting's font list with the bundled monospace font placed before its generic family. */
export function terminalFontFamily(setting: string | null | undefined): string {
  const families = splitFontFamilies(setting ?? '');
  const bundled = `"${BUNDLED_MONOSPACE}"`;
  if (families.some((f) => unquoted(f) === BUNDLED_MONOSPACE.toLowerCase())) return families.join(', ');
  const generic = families.findIndex((f) => GENERIC_FAMILIES.has(unquoted(f)));
  if (generic < 0) return [...families, bundled, 'monospace'].join(', ');
  return [...families.slice(0, generic), bundled, ...families.slice(generic)].join(', ');
}

/**
 * Starts fetching the bundled font's regular and bold faces now. A face is fetched only when
 * something asks for it, and the first terminal asks only once it measures its cell, late in the
 * page's start; fetched while the page builds itself, the faces are in by then.
 */
export function preloadBundledFont(fonts: FontFaceSet | undefined = globalThis.document?.fonts): void {
  if (!fonts?.load) return;
  for (const weight of ['', 'bold ']) fonts.load(`${weight}16px "${BUNDLED_MONOSPACE}"`).catch(() => {});
}
