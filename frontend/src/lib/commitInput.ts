// Text that an input method commits without composing first.
//
// On this web view a character that has no key of its own (an emoji or CJK sent by a desktop tool, a
// character from a compose table) arrives as a key-down of the "composition" key 229 and then a
// composition end carrying the text, with no composition start before it. The widget's own input
// method handling reads such text back out of its hidden text area from where the last composition
// started, so it sends earlier characters a second time or cuts a surrogate pair in half. Here that
// one case is taken over: the committed text goes to the session once, exactly as the event gives it,
// and a real composition (one that started) is left to the widget.

export interface CommitInputGuard {
  /** For the widget's key handler: false for a key-down that the guard takes care of. */
  keyAllowed(e: KeyboardEvent): boolean;
  dispose(): void;
}

export function guardCommitInput(host: HTMLElement, send: (text: string) => void): CommitInputGuard {
  let composing = false;
  const onStart = () => {
    composing = true;
  };
  const onEnd = (e: CompositionEvent) => {
    if (composing) {
      composing = false;
      return;
    }
    // Caught on the way down, before the widget's own handler on its text area sees it.
    e.stopPropagation();
    if (e.data) send(e.data);
  };
  host.addEventListener('compositionstart', onStart, true);
  host.addEventListener('compositionend', onEnd, true);
  return {
    keyAllowed(e: KeyboardEvent) {
      // Without a composition under way, the widget would diff its text area after this key and
      // send what it finds; the composition end that follows carries the text instead.
      return !(e.type === 'keydown' && e.keyCode === 229 && !composing);
    },
    dispose() {
      host.removeEventListener('compositionstart', onStart, true);
      host.removeEventListener('compositionend', onEnd, true);
    },
  };
}
