// A terminal view's record of its session: the text kept for "save log", and the tab's log file that
// each output chunk is appended to, without its escape sequences.
import { invoke } from '../platform';
import { BoundedText } from '../lib/boundedText';
import { resolveLogFilePath, stripAnsiForLog } from '../lib/logNaming';

export function useSessionLog(logPath: () => string | null | undefined) {
  const sessionText = new BoundedText();
  let logFilePath: string | null = null;

  return {
    /** A new session: its text starts empty and the log's name is worked out again. */
    begin() {
      sessionText.clear();
      logFilePath = resolveLogFilePath(logPath());
    },
    /** One chunk of the session's output as the terminal shows it. */
    record(data: string) {
      sessionText.append(data);
      if (!logFilePath) return;
      invoke('append_to_log', { path: logFilePath, content: stripAnsiForLog(data) }).catch((err) =>
        console.error('append_to_log failed', err),
      );
    },
    save(tabName: string): Promise<string> {
      return invoke<string>('save_terminal_log', { content: stripAnsiForLog(sessionText.toString()), tabName });
    },
    clear() {
      sessionText.clear();
    },
  };
}
