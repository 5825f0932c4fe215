import { createEffect, createRenderEffect, createSignal, on, onCleanup, untrack, type Accessor } from 'solid-js';

export const displayName = 'VelmoraRDP';

export function makeDocumentTitle(unsaved: boolean): string {
  return unsaved ? `• ${displayName}` : displayName;
}

export function createDocumentTitle(unsaved: Accessor<boolean>): void {
  createRenderEffect(() => {
    document.title = makeDocumentTitle(unsaved());
  });
}

// The top bar's heading for a name that may change at every key. A change shows at once, unless it is the
// third or later of a burst (each within `burstMs` of the one before): those show at most every `burstMs`, the
// last one always. Drawn without compositing, a change is painted as one rectangle around all that changed,
// and the heading and the name field together are five times the field alone, more than a fast typist's or
// an auto-type's key interval.
export function createSteadyHeading(name: Accessor<string>, burstMs = 150): Accessor<string> {
  const [shown, setShown] = createSignal(untrack(name));
  let previous = -Infinity;
  let beforePrevious = -Infinity;
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const show = (text: string) => {
    timer = undefined;
    shownAt = Date.now();
    setShown(text);
  };
  createEffect(
    on(name, (text) => {
      const now = Date.now();
      const inBurst = now - previous < burstMs && previous - beforePrevious < burstMs;
      beforePrevious = previous;
      previous = now;
      if (timer !== undefined) clearTimeout(timer);
      if (!inBurst) show(text);
      else timer = setTimeout(() => show(untrack(name)), Math.max(0, shownAt + burstMs - now));
    }, { defer: true }),
  );
  onCleanup(() => timer !== undefined && clearTimeout(timer));
  return shown;
}
