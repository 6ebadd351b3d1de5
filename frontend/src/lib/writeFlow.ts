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

/**
 * Characters in the hands of all widgets of the page together. The widget parses what it holds in
 * slices of its own, one after another per widget, so with several tabs flooding, each holding a
 * lot, a keystroke's echo in a quiet tab waited behind all of their slices. A widget with nothing in
 * hand may always take its next piece, so every tab keeps moving and a quiet tab's few characters
 * never wait behind the others'.
 */
export const SHARED_HIGH_WATER = 32 * 1024;

/**
 * Characters handed over from the widgets' own parse callbacks before the page gets its turn. The
 * widget keeps parsing for as long as it is fed within its slice, so feeding it from there without
 * a pause kept the page from reading new output (a keystroke's echo among it) for that long. Twice
 * as much made a keystroke's echo in a quiet tab wait about 10 ms longer while other tabs flood.
 */
export const SLICE = 8 * 1024;

// The page's turn comes through a message the window posts to itself: it is a task of its own,
// after what is already waiting. Timers are clamped to 4 ms once nested, and the engine delivers a
// message channel's messages far more slowly: with them, one tab printing as fast as it can moved
// a third less.
const TASK_MARK = '__veltronaNextTask';
const deferred: (() => void)[] = [];
const canPost = typeof window !== 'undefined' && typeof window.postMessage === 'function';
if (canPost) {
  // Registered first and for the capture phase, so the page's other listeners never see these.
  window.addEventListener(
    'message',
    (e) => {
      // Only the page posts this; one from elsewhere could at most run a turn early.
      if (e.data !== TASK_MARK) return;
      e.stopImmediatePropagation();
      deferred.shift()?.();
    },
    true,
  );
}

/** Runs `fn` as a task of its own, after what is already waiting. */
function nextTask(fn: () => void): void {
  if (!canPost) {
    setTimeout(fn, 0);
    return;
  }
  deferred.push(fn);
  window.postMessage(TASK_MARK, '*');
}

/**
 * Parsed output is reported in batches of about this many characters, and whenever the widget runs
 * dry. Each report is a command with its answer, which the page's thread handles between parse
 * slices; reporting every 32 KiB made a large `cat` slower. With reports this size the back end's
 * reader, which waits once 2 MiB are unreported and reads on below 1.5 MiB, still reads on while
 * the widget holds over a megabyte to parse.
 */
export const ACK_BATCH = 256 * 1024;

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

interface Member {
  readonly inFlight: number;
  /** Whether the next waiting piece may go to the widget now. */
  ready(): boolean;
  /** Hands the next waiting piece over. */
  handNext(): void;
}

/** The widgets of one page, sharing one bound on what they hold; the turn goes round. */
export class ParsePool {
  total = 0;
  private members: Member[] = [];
  private turn = 0;
  private handedInSlice = 0;
  private yielding = false;

  constructor(
    readonly highWater: number = SHARED_HIGH_WATER,
    readonly slice: number = SLICE,
    private readonly defer: (fn: () => void) => void = nextTask,
  ) {}

  /** Counts characters handed over in this slice. */
  handed(n: number): void {
    this.handedInSlice += n;
  }

  join(m: Member): void {
    this.members.push(m);
  }

  leave(m: Member): void {
    const i = this.members.indexOf(m);
    if (i < 0) return;
    this.members.splice(i, 1);
    this.total -= m.inFlight;
    if (this.turn > i) this.turn--;
    this.drain();
  }

  /** Whether a widget now holding `inFlight` may take more. */
  allows(inFlight: number, ownHighWater: number): boolean {
    return inFlight === 0 || (inFlight < ownHighWater && this.total < this.highWater);
  }

  drain(): void {
    if (this.yielding) return;
    let idle = 0;
    while (this.members.length > 0 && idle < this.members.length) {
      if (this.handedInSlice >= this.slice) {
        this.yielding = true;
        this.defer(() => {
          this.yielding = false;
          this.handedInSlice = 0;
          this.drain();
        });
        return;
      }
      if (this.turn >= this.members.length) this.turn = 0;
      const m = this.members[this.turn++];
      if (m.ready()) {
        m.handNext();
        idle = 0;
      } else {
        idle++;
      }
    }
  }
}

/** The pool of this page's widgets. */
export const pagePool = new ParsePool();

export function createWriteFlow(
  widgetWrite: WidgetWrite,
  highWater: number = WIDGET_HIGH_WATER,
  acknowledge?: Acknowledge,
  pool: ParsePool = pagePool,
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
      try {
        acknowledge(id, n);
      } catch (e) {
        console.error('acknowledging terminal output failed', e);
      }
    }
  }

  function hand(piece: Piece) {
    const { data, from } = piece;
    inFlight += data.length;
    pool.total += data.length;
    pool.handed(data.length);
    let settled = false;
    // Runs inside the widget's own write loop, which stops for good (and with it every later write)
    // if a callback throws there; so nothing thrown here reaches the widget.
    const parsed = () => {
      if (settled || disposed) return;
      settled = true;
      inFlight -= data.length;
      pool.total -= data.length;
      try {
        pool.drain();
      } catch (e) {
        console.error('terminal write failed', e);
      }
      try {
        report(from, data.length);
      } catch (e) {
        console.error('acknowledging terminal output failed', e);
      }
    };
    try {
      widgetWrite(data, parsed);
    } catch (e) {
      // A widget that refused the piece never calls back for it; it counts as written, or
      // everything behind it would wait for good.
      console.error('terminal write failed', e);
      parsed();
    }
  }

  const member: Member = {
    get inFlight() {
      return inFlight;
    },
    ready: () => head < queue.length && pool.allows(inFlight, highWater),
    handNext() {
      const piece = queue[head++];
      waiting -= piece.data.length;
      if (head === queue.length) {
        queue = [];
        head = 0;
      } else if (head > 1024 && head * 2 > queue.length) {
        queue = queue.slice(head);
        head = 0;
      }
      hand(piece);
    },
  };
  pool.join(member);

  return {
    write(data: string, from?: string) {
      if (disposed || data === '') return;
      const piece = { data, from };
      if (head === queue.length && pool.allows(inFlight, highWater)) {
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
      if (disposed) return;
      disposed = true;
      pool.leave(member);
      queue = [];
      head = 0;
      waiting = 0;
      unreported.clear();
    },
  };
}
