import { createRenderEffect, type Accessor } from 'solid-js';

export const displayName = 'VelmoraRDP';

export function makeDocumentTitle(unsaved: boolean): string {
  return unsaved ? `• ${displayName}` : displayName;
}

export function createDocumentTitle(unsaved: Accessor<boolean>): void {
  createRenderEffect(() => {
    document.title = makeDocumentTitle(unsaved());
  });
}
