// The start-up folder the back end was given on its command line, as the page learnt it at load.
// The page asks once, without waiting; `getStartupDir` answers null until the answer is in.

interface StartupDirGlobals {
  getStartupDir?: () => string | null;
  /** Settles once the answer to the load-time question has arrived (or the question failed). */
  startupDirReady?: Promise<unknown>;
}

function globals(): StartupDirGlobals {
  return globalThis as unknown as StartupDirGlobals;
}

/** The folder as known right now; null before the answer arrives or when there is none. */
export function startupDirNow(): string | null {
  const get = globals().getStartupDir;
  if (typeof get !== 'function') return null;
  try {
    return get() ?? null;
  } catch {
    return null;
  }
}

/** The folder once the already-sent question has been answered, so a shell started early still gets it. */
export async function startupDirAnswered(): Promise<string | null> {
  const ready = globals().startupDirReady;
  if (ready && typeof ready.then === 'function') {
    try {
      await ready;
    } catch {
      // A failed question leaves no folder; the failure was reported where it was asked.
    }
  }
  return startupDirNow();
}
