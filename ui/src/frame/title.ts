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

// Set by the name field for the change its input event is about to make; every other change of the name (a
// selection, a save, a new profile) shows at once and ends a burst.
let typedName = false;
export function noteTypedName(): void {
  typedName = true;
}

// The top bar's heading for a name that may change at every key. A change shows at once, unless it is the
// third or later typed one of a burst (each within `burstMs` of the one before): those show at most every
// `burstMs`, the last one always. Drawn without compositing, a change is painted as one rectangle around all that changed,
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
      const typed = typedName;
      typedName = false;
      if (!typed) previous = beforePrevious = -Infinity;
      const inBurst = typed && now - previous < burstMs && previous - beforePrevious < burstMs;
      beforePrevious = typed ? previous : -Infinity;
      previous = typed ? now : -Infinity;
      if (timer !== undefined) clearTimeout(timer);
      if (!inBurst) show(text);
      else timer = setTimeout(() => show(untrack(name)), Math.max(0, shownAt + burstMs - now));
    }, { defer: true }),
  );
  onCleanup(() => timer !== undefined && clearTimeout(timer));
  return shown;
}
