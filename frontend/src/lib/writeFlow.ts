// Feeds text to the terminal widget without ever overrunning it. The widget refuses (and drops) a
// write once about 50 MB wait unparsed, which a fast producer such as `cat` of a large file reaches
// long before the widget catches up. Here at most `highWater` characters are handed over at a time;
// the rest waits, in order, until the widget reports that it has parsed what it holds.

/** Characters in the widget's hands at once; well under its own discard limit. */
export const WIDGET_HIGH_WATER = 2 * 1024 * 1024;

export type WidgetWrite = (data: string, parsed: () => void) => void;

export interface WriteFlow {
  /** Queues `data` behind everything written before it. */
  write(data: string): void;
  /** Characters handed to the widget and not parsed yet. */
  readonly inFlight: number;
  /** Characters waiting to be handed over. */
  readonly waiting: number;
  /** Drops what waits; later callbacks of the widget are ignored. */
  dispose(): void;
}

export function createWriteFlow(widgetWrite: WidgetWrite, highWater: number = WIDGET_HIGH_WATER): WriteFlow {
  let inFlight = 0;
  let waiting = 0;
  let queue: string[] = [];
  let head = 0;
  let disposed = false;

  function hand(data: string) {
    inFlight += data.length;
    widgetWrite(data, () => {
      if (disposed) return;
      inFlight -= data.length;
      drain();
    });
  }

  function drain() {
    while (head < queue.length && inFlight < highWater) {
      const data = queue[head++];
      waiting -= data.length;
      hand(data);
    }
    if (head === queue.length) {
      queue = [];
      head = 0;
    } else if (head > 1024 && head * 2 > queue.length) {
      queue = queue.slice(head);
      head = 0;
    }
  }

  return {
    write(data: string) {
      if (disposed || data === '') return;
      if (inFlight < highWater && head === queue.length) {
        hand(data);
        return;
      }
      queue.push(data);
      waiting += data.length;
    },
    get inFlight() {
      return inFlight;
    },
    get waiting() {
      return waiting;
    },
    dispose() {
      disposed = true;
      queue = [];
      head = 0;
      waiting = 0;
    },
  };
}
