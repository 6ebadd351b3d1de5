import { describe, expect, it, vi } from 'vitest';
import { ACK_BATCH, ParsePool, createWriteFlow } from './writeFlow';

/** A widget that parses only when told to, like one that has fallen behind. */
function slowWidget() {
  const held: { data: string; parsed: () => void }[] = [];
  const shown: string[] = [];
  return {
    held,
    shown,
    write: (data: string, parsed: () => void) => held.push({ data, parsed }),
    parseOne() {
      const w = held.shift()!;
      shown.push(w.data);
      w.parsed();
    },
    parseAll() {
      while (held.length) this.parseOne();
    },
  };
}

/** A pool of one widget, without the page's shared bounds. */
const alone = () => new ParsePool(Infinity, Infinity);

describe('createWriteFlow', () => {
  it('never holds more than the high-water mark in the widget, and loses nothing, in order', () => {
    const w = slowWidget();
    const flow = createWriteFlow(w.write, 10, undefined, alone());
    const pieces = Array.from({ length: 50 }, (_, i) => `<${String(i).padStart(2, '0')}>`);
    for (const p of pieces) flow.write(p);
    // One piece may take it over the mark; after that everything waits.
    expect(w.held.map((h) => h.data)).toEqual(pieces.slice(0, 3));
    expect(flow.waiting).toBe(47 * 4);
    let most = 0;
    while (w.held.length) {
      most = Math.max(most, w.held.reduce((n, h) => n + h.data.length, 0));
      w.parseOne();
    }
    expect(most).toBeLessThanOrEqual(10 + 4);
    expect(w.shown.join('')).toBe(pieces.join(''));
    expect(flow.inFlight).toBe(0);
    expect(flow.waiting).toBe(0);
  });

  it('a late write waits behind earlier ones even when the widget has room again', () => {
    const w = slowWidget();
    const flow = createWriteFlow(w.write, 4, undefined, alone());
    flow.write('aaaa');
    flow.write('bb');
    w.parseOne();
    flow.write('c');
    w.parseAll();
    expect(w.shown).toEqual(['aaaa', 'bb', 'c']);
  });

  it('a widget that parses at once gets every piece straight away', () => {
    const shown: string[] = [];
    const flow = createWriteFlow((d, parsed) => {
      shown.push(d);
      parsed();
    }, 4, undefined, alone());
    for (const d of ['12345', '6', '789']) flow.write(d);
    expect(shown).toEqual(['12345', '6', '789']);
  });

  it('after dispose nothing more is handed over', () => {
    const w = slowWidget();
    const flow = createWriteFlow(w.write, 2, undefined, alone());
    flow.write('xx');
    flow.write('yy');
    flow.dispose();
    w.parseAll();
    flow.write('zz');
    expect(w.shown).toEqual(['xx']);
  });
});

describe('widgets sharing one bound', () => {
  it('bounds what all widgets hold together, takes turns, and lets a quiet widget write at once', () => {
    const pool = new ParsePool(8, Infinity);
    const a = slowWidget();
    const b = slowWidget();
    const quiet = slowWidget();
    const fa = createWriteFlow(a.write, 100, undefined, pool);
    const fb = createWriteFlow(b.write, 100, undefined, pool);
    const fq = createWriteFlow(quiet.write, 100, undefined, pool);
    const pa = Array.from({ length: 20 }, (_, i) => `a${String(i).padStart(2, '0')}`);
    const pb = Array.from({ length: 20 }, (_, i) => `b${String(i).padStart(2, '0')}`);
    for (let i = 0; i < 20; i++) {
      fa.write(pa[i]);
      fb.write(pb[i]);
    }
    // Pieces go over until the shared bound is reached (a00, b00, a01); then everything waits.
    expect([...a.held, ...b.held].map((h) => h.data)).toEqual(['a00', 'a01', 'b00']);
    fq.write('k');
    expect(quiet.held.map((h) => h.data)).toEqual(['k']);
    let most = 0;
    while (a.held.length || b.held.length) {
      most = Math.max(most, pool.total);
      const w = a.held.length >= b.held.length ? a : b;
      w.parseOne();
    }
    expect(most).toBeLessThanOrEqual(8 + 4 + 1);
    expect(a.shown).toEqual(pa);
    expect(b.shown).toEqual(pb);
    quiet.parseAll();
    expect(pool.total).toBe(0);
    // A widget that goes away gives back what it held.
    fa.write('held');
    fa.dispose();
    expect(pool.total).toBe(0);
    fb.dispose();
    fq.dispose();
  });

  /** Ten pieces through `pool` into a widget that parses each at once, until the first slice is used up. */
  function pastOneSlice(pool: ParsePool) {
    const w = slowWidget();
    const flow = createWriteFlow(w.write, 100, undefined, pool);
    const pieces = Array.from({ length: 10 }, (_, i) => `p${i}`);
    for (const p of pieces) flow.write(p);
    // The widget parses each piece at once (as it does within its own slice).
    const parseNow = () => {
      while (w.held.length) w.parseOne();
    };
    parseNow();
    expect(w.shown.length).toBeLessThan(pieces.length);
    return { w, flow, pieces, parseNow };
  }

  it('hands over at most a slice from the widgets\' callbacks before letting the page run, then goes on', () => {
    const later: (() => void)[] = [];
    const { w, flow, pieces, parseNow } = pastOneSlice(new ParsePool(4, 6, (fn) => later.push(fn)));
    expect(later).toHaveLength(1);
    while (later.length) {
      later.shift()!();
      parseNow();
    }
    expect(w.shown).toEqual(pieces);
    expect(flow.waiting).toBe(0);
  });

  it("gives the page its turn as a task of its own, unseen by the page's other message listeners", async () => {
    const seen: unknown[] = [];
    const listener = (e: MessageEvent) => seen.push(e.data);
    window.addEventListener('message', listener);
    const { w, flow, pieces, parseNow } = pastOneSlice(new ParsePool(4, 6));
    try {
      // A task queued now runs before the pool's next turn.
      const order: string[] = [];
      setTimeout(() => order.push('task'), 0);
      for (let i = 0; i < 50 && w.shown.length < pieces.length; i++) {
        await new Promise((r) => setTimeout(r, 0));
        if (w.held.length && !order.includes('pool')) order.push('pool');
        parseNow();
      }
      expect(w.shown).toEqual(pieces);
      expect(order[0]).toBe('task');
      expect(seen).toEqual([]);
    } finally {
      window.removeEventListener('message', listener);
      flow.dispose();
    }
  });
});

describe('acknowledging session output', () => {
  it('reports parsed output per session in batches, everything once the widget runs dry, and not the page lines', () => {
    const w = slowWidget();
    const acks: [string, number][] = [];
    const flow = createWriteFlow(w.write, 1000, (id, n) => acks.push([id, n]), alone());
    const chunk = 'x'.repeat(ACK_BATCH / 4);
    for (let i = 0; i < 6; i++) flow.write(chunk, 'tab-1');
    flow.write('\r\n[Session exited] PTY closed\r\n');
    flow.write('é😀', 'tab-2'); // counted in string length: 1 + 2
    // Nothing is reported before the widget has parsed it.
    expect(acks).toEqual([]);
    for (let i = 0; i < 3; i++) w.parseOne();
    expect(acks).toEqual([]);
    w.parseOne();
    expect(acks).toEqual([['tab-1', ACK_BATCH]]);
    w.parseAll();
    expect(acks).toEqual([
      ['tab-1', ACK_BATCH],
      ['tab-1', ACK_BATCH / 2],
      ['tab-2', 3],
    ]);
  });

  it('counts output it drops as written, and stops reporting once disposed', () => {
    const w = slowWidget();
    const acks: [string, number][] = [];
    const flow = createWriteFlow(w.write, 1000, (id, n) => acks.push([id, n]), alone());
    flow.skip('ignored output', 'tab-1');
    expect(acks).toEqual([['tab-1', 14]]);
    flow.write('abc', 'tab-1');
    flow.dispose();
    w.parseAll();
    expect(acks).toEqual([['tab-1', 14]]);
  });
});

describe('a write that throws', () => {
  /** A widget like the real one: it calls back for each piece it parsed, and parses on demand. */
  function throwingWidget(fault: (data: string) => 'refuse' | 'after-callback' | null) {
    const w = slowWidget();
    return {
      ...w,
      write(data: string, parsed: () => void) {
        const kind = fault(data);
        if (kind === 'refuse') throw new Error(`cannot parse ${data}`);
        w.write(data, parsed);
        if (kind === 'after-callback') {
          w.parseAll();
          throw new Error(`failed after ${data}`);
        }
      },
    };
  }

  it.each([
    ['the widget refuses a piece', 'refuse' as const],
    ['the widget throws after calling back', 'after-callback' as const],
  ])('%s: later writes still reach it, and the piece is acknowledged once', (_what, kind) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const w = throwingWidget((d) => (d === 'BAD' ? kind : null));
      const acks: [string, number][] = [];
      const flow = createWriteFlow(w.write, 4, (id, n) => acks.push([id, n]), alone());
      flow.write('ok1', 'tab-1');
      flow.write('BAD', 'tab-1');
      flow.write('ok2', 'tab-1');
      flow.write('ok3', 'tab-1');
      w.parseAll();
      w.parseAll();
      expect(w.shown.filter((d) => d !== 'BAD')).toEqual(['ok1', 'ok2', 'ok3']);
      expect(flow.inFlight).toBe(0);
      expect(flow.waiting).toBe(0);
      expect(acks.reduce((n, [, k]) => n + k, 0)).toBe(12);
      expect(errors).toHaveBeenCalled();
    } finally {
      errors.mockRestore();
    }
  });

  it('an acknowledgement that throws neither reaches the widget nor stops later writes or other sessions', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const w = slowWidget();
      const acks: [string, number][] = [];
      const flow = createWriteFlow(
        w.write,
        4,
        (id, n) => {
          if (id === 'tab-1') throw new Error('bridge gone');
          acks.push([id, n]);
        },
        alone(),
      );
      flow.write('aaaa', 'tab-1');
      flow.write('bbbb', 'tab-2');
      flow.write('cccc', 'tab-1');
      // The widget's own loop calls these; a throw there would stop it for good.
      expect(() => w.parseOne()).not.toThrow();
      expect(() => w.parseOne()).not.toThrow();
      expect(() => w.parseOne()).not.toThrow();
      flow.write('dddd', 'tab-2');
      w.parseAll();
      expect(w.shown).toEqual(['aaaa', 'bbbb', 'cccc', 'dddd']);
      expect(acks).toEqual([
        ['tab-2', 4],
        ['tab-2', 4],
      ]);
    } finally {
      errors.mockRestore();
    }
  });
});
