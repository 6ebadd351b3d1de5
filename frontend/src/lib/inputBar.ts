// The input bar's rules: what a send carries, how a quick button is shown, the text area's height
// while its handle is dragged, and which editor rows are kept.

import type { QuickButton } from './settings';

export const INPUT_BAR_DEFAULT_HEIGHT = 90;
export const INPUT_BAR_COLLAPSE_THRESHOLD = 28;

/** The text a send carries, ending in one line feed; null when it is blank. */
export function textToSend(text: string): string | null {
  if (text.trim() === '') return null;
  return text.endsWith('\n') ? text : `${text}\n`;
}

export function quickButtonCaption(b: QuickButton): string {
  const label = (b.label ?? '').trim();
  return label || (b.command ?? '').slice(0, 20);
}

/** The height while dragging: up makes it taller; below the threshold the text area collapses. */
export function draggedHeight(startHeight: number, startY: number, y: number): number {
  const h = Math.max(0, startHeight + (startY - y));
  return h < INPUT_BAR_COLLAPSE_THRESHOLD ? 0 : h;
}

export function toggledHeight(height: number): number {
  return height === 0 ? INPUT_BAR_DEFAULT_HEIGHT : 0;
}

/** The rows "Save" keeps: those with a label or a command, in order, texts as typed. */
export function keptQuickButtons(rows: readonly QuickButton[]): QuickButton[] {
  return rows.filter((r) => r.label.trim() !== '' || r.command.trim() !== '').map((r) => ({ ...r }));
}

export function swapRows<T>(rows: readonly T[], i: number, j: number): T[] {
  if (i < 0 || j < 0 || i >= rows.length || j >= rows.length) return [...rows];
  const out = [...rows];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}
