// Generation counter for asynchronous display updates: only the newest
// request may write its answer.
export class RequestCounter {
  private current = 0;

  begin(): number {
    this.current += 1;
    return this.current;
  }

  isLatest(request: number): boolean {
    return request === this.current;
  }

  // Makes every outstanding request stale (an unmount, a reset).
  invalidate(): void {
    this.current += 1;
  }
}
