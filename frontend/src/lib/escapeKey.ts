// Escape closes the pop-up that is showing: a watcher on the whole document for as long as the
// calling component is mounted, ahead of the focused element, so the key closes the pop-up instead
// of reaching a terminal behind it.
import { onBeforeUnmount, onMounted } from 'vue';

export function closeOnEscape(close: () => void): void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
  onMounted(() => document.addEventListener('keydown', onKey, true));
  onBeforeUnmount(() => document.removeEventListener('keydown', onKey, true));
}
