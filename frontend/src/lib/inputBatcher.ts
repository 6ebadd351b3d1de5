// Collects typed text for a short while and sends it as one piece, so fast typing and pastes cost
// one command per batch instead of one per key.

export const INPUT_BATCH_MS = 10;

export interface InputBatcher {
  /** Adds text; the first text of a batch starts the timer, later text does not restart it. */
  push(text: string): void;
  /** Sends what is pending now, without waiting for the timer. */
  flush(): void;
  /** Drops what is pending and stops the timer. */
  clear(): void;
  /** The text waiting to be sent. */
  readonly pending: string;
}

/** `send` receives each non-empty batch whole, in the order the text was pushed. */
export function createInputBatcher(send: (data: string) => void, delayMs: number = INPUT_BATCH_MS): InputBatcher {
  let buffer = '';
  let timer: ReturnType<typeof setTimeout> | null = null;

  function stopTimer(): void {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  }

  function flush(): void {
    stopTimer();
    const data = buffer;
    buffer = '';
    if (data) send(data);
  }

  return {
    push(text: string): void {
      buffer += text;
      if (timer === null) timer = setTimeout(flush, delayMs);
    },
    flush,
    clear(): void {
      stopTimer();
      buffer = '';
    },
    get pending(): string {
      return buffer;
    },
  };
}
