// A text that keeps only its newest part once it grows past a limit, so a session that prints for
// days cannot exhaust the page's memory while we hold its output for saving.

/** About 8 MB of UTF-16 text per tab. */
export const SESSION_TEXT_LIMIT = 4 * 1024 * 1024;

export class BoundedText {
  private chunks: string[] = [];
  private length = 0;

  constructor(private readonly limit: number = SESSION_TEXT_LIMIT) {}

  append(text: string): void {
    if (!text) return;
    this.chunks.push(text);
    this.length += text.length;
    if (this.length > this.limit) this.trim();
  }

  clear(): void {
    this.chunks = [];
    this.length = 0;
  }

  get size(): number {
    return this.length;
  }

  toString(): string {
    if (this.chunks.length > 1) this.chunks = [this.chunks.join('')];
    return this.chunks[0] ?? '';
  }

  private trim(): void {
    let excess = this.length - this.limit;
    while (excess > 0 && this.chunks.length > 0) {
      const first = this.chunks[0];
      if (first.length <= excess) {
        this.chunks.shift();
        this.length -= first.length;
        excess -= first.length;
        continue;
      }
      let cut = excess;
      // Never leave half of a surrogate pair at the start.
      const code = first.charCodeAt(cut);
      if (code >= 0xdc00 && code <= 0xdfff) cut += 1;
      this.chunks[0] = first.slice(cut);
      this.length -= cut;
      excess = 0;
    }
  }
}
