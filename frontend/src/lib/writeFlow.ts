// Feeds text to the terminal widget without ever overrunning it. The widget refuses (and drops) a
// write once about 50 MB wait unparsed, which a fast producer such as `cat` of a large file reaches
// long before the widget catches up. Here at most `highWater` characters are handed over at a time;
// the rest waits, in order, until the widget reports that it has parsed what it holds.
//
// Session output is also acknowledged to the back end once parsed, so the back end reads no further
// ahead of the widget than its own high-water mark: the shell (or host, or device) waits instead of
// memory growing. Counts are in string length (UTF-16 code units), as the back end counts them; the
// page's own status lines are not session output and are not counted.

/** Characters in the widget's hands at once; well under its own discard limit. */
export const WIDGET_HIGH_WATER = 2 * 1024 * 1024;

/** Parsed output is reported in batches of about this many characters, and whenever the widget runs dry. */
export const ACK_BATCH = 32 * 1024;

export type WidgetWrite = (data: string, parsed: () => void) => void;

/** Tells the back end that `units` more of session `id`'s output have been written. */
export type Acknowledge = (id: string, units: number) => void;

export interface WriteFlow {
  /** Queues `data` behind everything written before it; `from` names the session it came from. */
  write(data: string, from?: string): void;
  /** Output of session `from` that is dropped without being written counts as written. */
  skip(data: string, from: string): void;
  /** Characters handed to the widget and not parsed yet. */
  readonly inFlight: number;
  /** Characters waiting to be handed over. */
  readonly waiting: number;
  /** Drops what waits; later callbacks of the widget are ignored. */
  dispose(): void;
}

interface Piece {
  data: string;
  from?: string;
}

export function createWriteFlow(
  widgetWrite: WidgetWrite,
  highWater: number = WIDGET_HIGH_WATER,
  acknowledge?: Acknowledge,
): WriteFlow {
  let inFlight = 0;
  let waiting = 0;
  let queue: Piece[] = [];
  let head = 0;
  let disposed = false;
  const unreported = new Map<string, number>();

  function report(from: string | undefined, units: number) {
    if (!acknowledge) return;
    if (from !== undefined && units > 0) unreported.set(from, (unreported.get(from) ?? 0) + units);
    // Whenever the widget has nothing left, everything so far is reported, so the back end is
    // never left waiting for a batch to fill.
    const idle = inFlight === 0 && head === queue.length;
    for (const [id, n] of [...unreported]) {
      if (!idle && n < ACK_BATCH) continue;
      unreported.delete(id);
      acknowledge(id, n);
    }
  }

  function hand(piece: Piece) {
    const { data, from } = piece;
    inFlight += data.length;
    widgetWrite(data, () => {
      if (disposed) return;
      inFlight -= data.length;
      drain();
      report(from, data.length);
    });
  }

  function drain() {
    while (head < queue.length && inFlight < highWater) {
      const piece = queue[head++];
      waiting -= piece.data.length;
      hand(piece);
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
    write(data: string, from?: string) {
      if (disposed || data === '') return;
      const piece = { data, from };
      if (inFlight < highWater && head === queue.length) {
        hand(piece);
        return;
      }
      queue.push(piece);
      waiting += data.length;
    },
    skip(data: string, from: string) {
      if (disposed || data === '') return;
      report(from, data.length);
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
      unreported.clear();
    },
  };
}
