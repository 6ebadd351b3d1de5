// A terminal view's clipboard: Ctrl+C copies a selection (and copying happens as text is selected),
// Ctrl+V and the middle button paste, and the right button shows no menu of the web view's.
import type { Terminal } from '@xterm/xterm';
import { readClipboardText } from '../platform';
import type { Settings } from '../lib/settings';

export interface ClipboardSwitches {
  ctrlCCopy: boolean;
  ctrlVPaste: boolean;
  middleClickPaste: boolean;
}

export function pickClipboardSwitches(s: Settings): ClipboardSwitches {
  return { ctrlCCopy: s.ctrlCCopy, ctrlVPaste: s.ctrlVPaste, middleClickPaste: s.middleClickPaste };
}

export function useTerminalClipboard(terminal: () => Terminal | null, initial: ClipboardSwitches) {
  let switches = initial;

  // Whoever put the text on the desktop's clipboard, this program or another one. The text goes
  // through the widget's paste and so through the input batch, keeping its place among keystrokes.
  function pasteFromClipboard(what: string) {
    readClipboardText()
      .then((text) => {
        if (text) terminal()?.paste(text);
      })
      .catch((err) => console.error(`clipboard read${what} failed`, err));
  }

  /** The clipboard's part of the widget's key handler: false takes the key from the widget. */
  function keyAllowed(e: KeyboardEvent): boolean {
    if (e.type !== 'keydown') return true;
    if (e.ctrlKey && e.key === 'c' && switches.ctrlCCopy && terminal()?.hasSelection()) return false;
    if (e.ctrlKey && e.key === 'v' && switches.ctrlVPaste) {
      e.preventDefault();
      pasteFromClipboard('');
      return false;
    }
    return true;
  }

  function onSelectionChange() {
    const term = terminal();
    if (!switches.ctrlCCopy || !term) return;
    const text = term.getSelection();
    if (!text) return;
    if (!navigator.clipboard?.writeText) return;
    navigator.clipboard.writeText(text).catch((e) => console.error('clipboard write (selection) failed', e));
  }

  function isMiddle(e: MouseEvent) {
    return e.button === 1 && switches.middleClickPaste;
  }

  // Middle presses and releases are swallowed before the widget sees them, so the desktop's own
  // middle-click paste of the primary selection does not add a second copy.
  function onMiddleDown(e: MouseEvent) {
    if (!isMiddle(e)) return;
    e.preventDefault();
    e.stopPropagation();
  }

  function onMiddleClick(e: MouseEvent) {
    if (!isMiddle(e)) return;
    e.preventDefault();
    e.stopPropagation();
    pasteFromClipboard(' (middle click)');
  }

  // The web view's own menu (emoji, Unicode control characters, ...) would act on the widget's hidden
  // input field, not on the terminal; the right button shows none over it.
  function onContextMenu(e: MouseEvent) {
    e.preventDefault();
  }

  /** Listens on the view's root ahead of the widget. */
  function attach(root: HTMLElement) {
    root.addEventListener('mousedown', onMiddleDown, true);
    root.addEventListener('mouseup', onMiddleDown, true);
    root.addEventListener('auxclick', onMiddleClick, true);
  }

  function detach(root: HTMLElement) {
    root.removeEventListener('mousedown', onMiddleDown, true);
    root.removeEventListener('mouseup', onMiddleDown, true);
    root.removeEventListener('auxclick', onMiddleClick, true);
  }

  return {
    keyAllowed,
    onSelectionChange,
    onContextMenu,
    attach,
    detach,
    setSwitches(next: ClipboardSwitches) {
      switches = next;
    },
  };
}
