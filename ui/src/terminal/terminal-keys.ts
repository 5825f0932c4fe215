// Ctrl chords with the bytes xterm sends for them on an X desktop. xterm.js knows a chord by the key's legacy
// key code, only without Shift, and not right after AltGr: in WebKitGTK, Ctrl+^ (Shift+6, mosh's escape key),
// Ctrl+/, Ctrl+?, Ctrl+2, Ctrl+` and Ctrl+~ sent nothing, and on a German layout neither did the chords
// typed with Shift or AltGr there (Ctrl+/ is Ctrl+Shift+7, Ctrl+@ is Ctrl+AltGr+Q). X makes the control byte
// from the character the key gives with the layout in use, which is the KeyboardEvent's `key`; so does
// this table.
import type { Terminal } from '@xterm/xterm';

// Letters and the space bar are not here: xterm.js sends them right, and Ctrl+Shift+C / Ctrl+Shift+V are
// copy and paste.
const controlBytes: Readonly<Record<string, string>> = {
  '@': '\x00',
  '2': '\x00',
  '`': '\x00',
  '[': '\x1b',
  '{': '\x1b',
  '3': '\x1b',
  '\\': '\x1c',
  '|': '\x1c',
  '4': '\x1c',
  ']': '\x1d',
  '}': '\x1d',
  '5': '\x1d',
  '^': '\x1e',
  '~': '\x1e',
  '6': '\x1e',
  '_': '\x1f',
  '/': '\x1f',
  '7': '\x1f',
  '?': '\x7f',
  '8': '\x7f',
};

export type ChordEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'metaKey' | 'isComposing'>;

// The bytes for a Ctrl chord of the table, or undefined for every other key. The keypad's keys are not
// control characters in X (xterm sends Ctrl+keypad / as a /), and Alt and Meta chords stay xterm.js's.
export function controlChordBytes(event: ChordEvent): string | undefined {
  if (!event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return undefined;
  if (event.code.startsWith('Numpad')) return undefined;
  return Object.hasOwn(controlBytes, event.key) ? controlBytes[event.key] : undefined;
}

type ChordTerminal = Pick<Terminal, 'input'>;

// xterm.js takes the key after AltGr or a dead key for the end of a composed character and lets it through
// unsent, for its keypress or input event to carry. A chord typed with AltGr ends that wait, as a key that
// xterm.js sends itself does: else the next key that has neither (Enter, Ctrl+C, an arrow) would be lost.
// xterm.js offers no call for it; where its state is not found under this name, nothing is changed.
function endPendingDeadKey(terminal: ChordTerminal): void {
  const core = (terminal as unknown as { _core?: { _unprocessedDeadKey?: unknown } })._core;
  if (core && typeof core._unprocessedDeadKey === 'boolean') core._unprocessedDeadKey = false;
}

// For xterm.js's custom key handler: sends a chord of the table once, from its keydown, through the terminal's
// own input (so it goes wherever typed keys go), and keeps the web view from typing the key's character as
// well. False for an event it took, as that handler expects; its keyup stays xterm.js's.
export function sendControlChord(terminal: ChordTerminal, event: KeyboardEvent): boolean {
  if (event.type !== 'keydown' && event.type !== 'keypress') return true;
  const bytes = controlChordBytes(event);
  if (bytes === undefined) return true;
  event.preventDefault();
  if (event.type === 'keydown') {
    terminal.input(bytes, true);
    endPendingDeadKey(terminal);
  }
  return false;
}
