// The set-up that every component test over the fake back end shares: a fresh back end behind the
// platform module for each test, console.error kept quiet (components report failed commands there),
// and whatever the test mounted unmounted once it is over.
import { afterEach, beforeEach, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import type { Component } from 'vue';
import { setTransport } from '../platform';
import { FakeBackend } from './fakeBackend';

export interface ComponentHarness {
  /** Mounts the component into the document and lets its start-up commands answer. */
  open(component: Component, options?: Record<string, unknown>): Promise<VueWrapper<any>>;
  /** Unmounts now, for a test of what unmounting does. */
  unmount(): void;
}

/**
 * Call once at the top of a test file. `prepare` gets each test's back end before it goes behind the
 * platform module: answer commands there, and keep it for the test's own checks.
 */
export function componentHarness(prepare: (backend: FakeBackend) => void = () => {}): ComponentHarness {
  let mounted: VueWrapper<any> | null = null;
  const harness: ComponentHarness = {
    async open(component, options = {}) {
      mounted = mount(component, { attachTo: document.body, ...options });
      await flushPromises();
      return mounted;
    },
    unmount() {
      mounted?.unmount();
      mounted = null;
    },
  };
  beforeEach(() => {
    const backend = new FakeBackend();
    prepare(backend);
    setTransport(backend);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    harness.unmount();
    vi.restoreAllMocks();
  });
  return harness;
}
