// The page's start: base style, the start-up folder asked for without waiting (and known at once
// where the back end placed it in the page), the page-global getStartupDir, and the root component
// mounted.
import { createApp, type Component } from 'vue';
import { invoke, placedStartupDir } from './platform';

declare global {
  interface Window {
    getStartupDir?: () => string | null;
    /** Settles when the load-time question for the start-up folder has been answered (or failed). */
    startupDirReady?: Promise<void>;
  }
}

const BASE_STYLE = `html, body, #root {
  margin: 0;
  padding: 0;
  width: 100%;
  height: 100%;
  overflow: hidden;
  background-color: #1e1e1e;
  color: #ffffff;
  font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif;
}`;

export function uiBootstrap(root: Component): void {
  const style = document.createElement('style');
  style.textContent = BASE_STYLE;
  document.head.appendChild(style);

  const placed = placedStartupDir();
  let startupDir: string | null = placed ?? null;
  const answered = invoke<string | null>('get_startup_dir')
    .then((dir) => {
      startupDir = typeof dir === 'string' ? dir : null;
    })
    .catch((e) => console.error('Failed to get startup dir:', e));

  window.getStartupDir = () => startupDir;
  // The first tab's shell starts while the question may still be open; it waits on this, unless the
  // folder was placed in the page as it loaded.
  window.startupDirReady = placed === undefined ? answered : Promise.resolve();

  createApp(root).mount('#root');
}
