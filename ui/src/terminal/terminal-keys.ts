// The bytes a key sends, as xterm sends them on an X desktop with Alt sending ESC first (its metaSendsEscape),
// by the character or key name the layout gives (the KeyboardEvent's `key`), as X does. xterm.js picks most
// of these from the key's legacy key code, which is the US layout's key: on a German layout Alt+< sent ESC ,
// and Ctrl+# an ESC; it sends nothing for Alt with ä or an AltGr character, nor for many Ctrl chords (Ctrl+/,
// Ctrl+^, Ctrl+. and Ctrl+; among them, where the web view then opened its emoji chooser), drops the Ctrl of
// Ctrl+Alt chords, sends Alt+Left as Ctrl+Left and nothing for Ctrl with a keypad key. So every key that
// sends a sequence or carries Ctrl or Alt is sent from here; a character typed plainly (with or without
// Shift or AltGr) stays xterm.js's, whose input path also carries what an input method composes.
import type { Terminal } from '@xterm/xterm';

export type TerminalKeyEvent = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey' | 'isComposing'>;

export interface KeyModes {
  // DECCKM, set by full-screen programs: the cursor keys without modifiers send ESC O instead of ESC [.
  applicationCursorKeys: boolean;
}

const ESC = '\x1b';

// The cursor keys and the keypad's middle key with NumLock off (KP_Begin, "Clear"): ESC [ <final>.
const cursorFinals: Readonly<Record<string, string>> = {
  ArrowUp: 'A',
  ArrowDown: 'B',
  ArrowRight: 'C',
  ArrowLeft: 'D',
  Home: 'H',
  End: 'F',
  Clear: 'E',
};

// F1 to F4 are the VT100's PF keys: ESC O <final>, ESC [ 1 ; <modifiers> <final> with modifiers.
const pfFinals: Readonly<Record<string, string>> = { F1: 'P', F2: 'Q', F3: 'R', F4: 'S' };

// The editing keys and F5 to F12: ESC [ <number> ~.
const tildeNumbers: Readonly<Record<string, number>> = {
  Insert: 2,
  Delete: 3,
  PageUp: 5,
  PageDown: 6,
  F5: 15,
  F6: 17,
  F7: 18,
  F8: 19,
  F9: 20,
  F10: 21,
  F11: 23,
  F12: 24,
};

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
const modifierParameter = (event: TerminalKeyEvent) =>
  1 + (event.shiftKey ? 1 : 0) + (event.altKey ? 2 : 0) + (event.ctrlKey ? 4 : 0);

// The character Ctrl makes of `character`, by X's rule: @ to ~ and the space bar become their control
// byte, the digits 2 to 8 and / the bytes of the chords they stand in for; xterm adds ? as DEL. Every other
// character (# . ; ä and what AltGr gives) stays itself.
export function controlCharacter(character: string): string {
  if (character === '?') return '\x7f';
  if (character.length !== 1) return character;
  const unit = character.charCodeAt(0);
  if ((unit >= 0x40 && unit <= 0x7e) || character === ' ') return String.fromCharCode(unit & 0x1f);
  if (character === '2') return '\x00';
  if (character >= '3' && character <= '7') return String.fromCharCode(unit - 0x33 + 0x1b);
  if (character === '8') return '\x7f';
  if (character === '/') return '\x1f';
  return character;
}

const isCharacter = (key: string) => /^.$/su.test(key) && key >= ' ';

// The window's own keys, which never reach the remote side: Ctrl+Shift+C copies, Ctrl+Shift+V pastes.
const isWindowKey = (event: TerminalKeyEvent) =>
  event.ctrlKey && event.shiftKey && !event.altKey && (event.key === 'C' || event.key === 'c' || event.key === 'V' || event.key === 'v');

// WebKitGTK names KP_Begin nothing ("Unidentified"); only its place tells it.
const keyName = (event: TerminalKeyEvent) => (event.key === 'Unidentified' && event.code === 'Numpad5' ? 'Clear' : event.key);

function namedKeyBytes(event: TerminalKeyEvent, modes: KeyModes): string | undefined {
  const key = keyName(event);
  const modifiers = modifierParameter(event);
  const final = cursorFinals[key];
  if (final !== undefined) {
    if (modifiers > 1) return `${ESC}[1;${modifiers}${final}`;
    return `${ESC}${modes.applicationCursorKeys ? 'O' : '['}${final}`;
  }
  const pf = pfFinals[key];
  if (pf !== undefined) return modifiers > 1 ? `${ESC}[1;${modifiers}${pf}` : `${ESC}O${pf}`;
  const number = tildeNumbers[key];
  if (number !== undefined) {
    // Shift with the page keys scrolls the terminal's own history, in xterm as in xterm.js; the keypad's
    // 9 and 3 with Shift are the page keys of a keypad with NumLock on, which xterm sends.
    if ((event.code === 'PageUp' || event.code === 'PageDown') && event.shiftKey) return undefined;
    return modifiers > 1 ? `${ESC}[${number};${modifiers}~` : `${ESC}[${number}~`;
  }
  const alt = event.altKey ? ESC : '';
  switch (key) {
    case 'Tab':
      return alt + (event.shiftKey ? `${ESC}[Z` : '\t');
    case 'Enter':
      // xterm sends the keypad's Enter as a plain CR, Alt or not.
      return event.code === 'NumpadEnter' ? '\r' : `${alt}\r`;
    case 'Escape':
      return `${alt}${ESC}`;
    case 'Backspace':
      return alt + (event.ctrlKey ? '\b' : '\x7f');
  }
  return undefined;
}

// What `event` (a keydown) sends to the remote side, or undefined for a key left to xterm.js: a character
// typed without Ctrl or Alt, a dead key, a key of an input method's composition, and keys that send nothing.
export function terminalKeyBytes(event: TerminalKeyEvent, modes: KeyModes): string | undefined {
  if (event.isComposing || event.metaKey || isWindowKey(event)) return undefined;
  const named = namedKeyBytes(event, modes);
  if (named !== undefined || !isCharacter(event.key)) return named;
  if (!event.ctrlKey && !event.altKey) return undefined;
  // A keypad key gives its digit or operator whatever the modifiers, as in xterm.
  if (event.code.startsWith('Numpad')) return event.key;
  const character = event.ctrlKey ? controlCharacter(event.key) : event.key;
  return event.altKey ? ESC + character : character;
}

type KeyTerminal = Pick<Terminal, 'input' | 'modes'>;

// xterm.js takes the key after AltGr or a dead key for the end of a composed character and lets it through
// unsent, for its keypress or input event to carry. A key sent from here ends that wait, as a key that
// xterm.js sends itself does: else the next key that has neither (Enter, Ctrl+C, an arrow) would be lost.
// xterm.js offers no call for it; where its state is not found under this name, nothing is changed.
function endPendingDeadKey(terminal: KeyTerminal): void {
  const core = (terminal as unknown as { _core?: { _unprocessedDeadKey?: unknown } })._core;
  if (core && typeof core._unprocessedDeadKey === 'boolean') core._unprocessedDeadKey = false;
}

// xterm.js sends what an input method composed a turn of the event loop after the composition ends, unless a
// key comes first, which sends it at once; that key is xterm.js's own keydown, which this handler runs before.
// So a key sent from here first has xterm.js send what it holds of a composition (the accent of a dead key
// that the next key did not complete), as its own keydown would, else the key would overtake it. Where the
// helper is not found under this name, nothing is done.
function sendPendingComposition(terminal: KeyTerminal, event: KeyboardEvent): void {
  const core = (terminal as unknown as { _core?: { _compositionHelper?: { keydown?: unknown } } })._core;
  const helper = core?._compositionHelper;
  if (helper && typeof helper.keydown === 'function') (helper.keydown as (event: KeyboardEvent) => boolean).call(helper, event);
}

// For xterm.js's custom key handler: sends a key of the table once, from its keydown, through the terminal's
// own input (so it goes wherever typed keys go), and keeps the web view from acting on the key as well (typing
// its character, or opening a chooser of its own). False for an event it took, as that handler expects; its
// keyup stays xterm.js's.
export function sendTerminalKey(terminal: KeyTerminal, event: KeyboardEvent): boolean {
  if (event.type !== 'keydown' && event.type !== 'keypress') return true;
  const bytes = terminalKeyBytes(event, { applicationCursorKeys: terminal.modes.applicationCursorKeysMode });
  if (bytes === undefined) return true;
  event.preventDefault();
  if (event.type === 'keydown') {
    sendPendingComposition(terminal, event);
    terminal.input(bytes, true);
    endPendingDeadKey(terminal);
  }
  return false;
}
