import { createRoot, createSignal } from 'solid-js';
import { expect, test, vi } from 'vitest';
import { createDocumentTitle, createSteadyHeading, noteTypedName } from './title';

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

test.each([
  // [ms between changes], which changes are typed into the name field, the names shown right after each
  // change, then once the burst is over
  ['a selection, then one edit', [0, 40], [false, true], ['a1', 'a12'], 'a12'],
  ['keys 12 ms apart', [0, 12, 12, 12, 12], [true, true, true, true, true], ['a1', 'a12', 'a12', 'a12', 'a12'], 'a12345'],
  ['keys 200 ms apart', [0, 200, 200], [true, true, true], ['a1', 'a12', 'a123'], 'a123'],
  ['a selection inside a burst of keys', [0, 12, 12, 12], [true, true, false, true], ['a1', 'a12', 'a123', 'a1234'], 'a1234'],
  ['selections and saves 12 ms apart', [0, 12, 12], [false, false, false], ['a1', 'a12', 'a123'], 'a123'],
])('the heading follows the name: %s', (_, gaps, typed, shownAfterEach, shownAtEnd) => {
  vi.useFakeTimers();
  const [name, setName] = createSignal('a');
  const shown: string[] = [];
  const { heading, dispose } = createRoot((dispose) => ({ heading: createSteadyHeading(name), dispose }));
  gaps.forEach((gap, i) => {
    vi.advanceTimersByTime(gap);
    if (typed[i]) noteTypedName();
    setName(`a${'12345'.slice(0, i + 1)}`);
    shown.push(heading());
  });
  vi.advanceTimersByTime(1000);
  expect([shown, heading()]).toEqual([shownAfterEach, shownAtEnd]);
  dispose();
  vi.useRealTimers();
});
