import { createRoot, createSignal } from 'solid-js';
import { expect, test } from 'vitest';
import { createDocumentTitle } from './title';

test('the document title carries the bullet exactly while unsaved', () => {
  const [unsaved, setUnsaved] = createSignal(false);
  const dispose = createRoot((dispose) => {
    createDocumentTitle(unsaved);
    return dispose;
  });
  const titles = [document.title];
  setUnsaved(true);
  titles.push(document.title);
  setUnsaved(false);
  titles.push(document.title);
  dispose();
  expect(titles).toEqual(['VelmoraRDP', '• VelmoraRDP', 'VelmoraRDP']);
});
