import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// xterm.js asks for a canvas as its module loads; jsdom has none to give.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = () => null;
});
const { Terminal } = await import('@xterm/xterm');
import { sendTerminalKey, terminalKeyBytes, type TerminalKeyEvent } from './terminal-keys';

// A key as WebKitGTK reports it: the character or key name the layout gives, the physical key, the legacy
// key code, the modifiers held.
interface Key {
  key: string;
  code: string;
  keyCode: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

type Modifiers = Partial<Pick<Key, 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>>;
const key = (k: string, code: string, keyCode: number, more: Modifiers = {}): Key => ({ key: k, code, keyCode, ...more });
const ctrl = { ctrlKey: true };
const shift = { shiftKey: true };
const alt = { altKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };
const altShift = { altKey: true, shiftKey: true };
const ctrlAlt = { ctrlKey: true, altKey: true };

const event = (k: Key, isComposing = false): TerminalKeyEvent => ({
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  isComposing,
  ...k,
});
const normal = { applicationCursorKeys: false };

describe('the bytes a key sends', () => {
  test.each([
    // [keys, the event, what xterm sends]
    // Ctrl: X's control byte of the character the layout gives; other characters stay themselves.
    ['US Ctrl+Shift+6 (Ctrl+^)', key('^', 'Digit6', 54, ctrlShift), '\x1e'],
    ['US Ctrl+2', key('2', 'Digit2', 50, ctrl), '\x00'],
    ['US Ctrl+/', key('/', 'Slash', 191, ctrl), '\x1f'],
    ['US Ctrl+Shift+/ (Ctrl+?)', key('?', 'Slash', 191, ctrlShift), '\x7f'],
    ['US Ctrl+`', key('`', 'Backquote', 192, ctrl), '\x00'],
    ['US Ctrl+Shift+` (Ctrl+~)', key('~', 'Backquote', 192, ctrlShift), '\x1e'],
    ['US Ctrl+Shift+[ (Ctrl+{)', key('{', 'BracketLeft', 219, ctrlShift), '\x1b'],
    ['US Ctrl+Shift+\\ (Ctrl+|)', key('|', 'Backslash', 220, ctrlShift), '\x1c'],
    ['US Ctrl+[', key('[', 'BracketLeft', 219, ctrl), '\x1b'],
    ['Ctrl+3', key('3', 'Digit3', 51, ctrl), '\x1b'],
    ['Ctrl+7', key('7', 'Digit7', 55, ctrl), '\x1f'],
    ['Ctrl+8', key('8', 'Digit8', 56, ctrl), '\x7f'],
    ['Ctrl+A', key('a', 'KeyA', 65, ctrl), '\x01'],
    ['Ctrl+Shift+A', key('A', 'KeyA', 65, ctrlShift), '\x01'],
    ['Ctrl+Space', key(' ', 'Space', 32, ctrl), '\x00'],
    ['US Ctrl+. (the web view\'s emoji chooser)', key('.', 'Period', 190, ctrl), '.'],
    ['US Ctrl+;', key(';', 'Semicolon', 186, ctrl), ';'],
    ['Ctrl+1', key('1', 'Digit1', 49, ctrl), '1'],
    ['Ctrl+-', key('-', 'Minus', 189, ctrl), '-'],
    ['US Ctrl+Shift+1 (Ctrl+!)', key('!', 'Digit1', 49, ctrlShift), '!'],
    ['de Ctrl+Shift+7 (Ctrl+/)', key('/', 'Digit7', 55, ctrlShift), '\x1f'],
    ['de Ctrl+Shift+ß (Ctrl+?)', key('?', 'Minus', 219, ctrlShift), '\x7f'],
    ['de Ctrl+AltGr++ (Ctrl+~)', key('~', 'BracketRight', 187, ctrl), '\x1e'],
    ['de Ctrl+AltGr+Q (Ctrl+@)', key('@', 'KeyQ', 81, ctrl), '\x00'],
    ['de Ctrl+AltGr+8 (Ctrl+[)', key('[', 'Digit8', 56, ctrl), '\x1b'],
    ['de Ctrl+# (vim\'s insert mode stays)', key('#', 'Backslash', 191, ctrl), '#'],
    ['de Ctrl+Shift+, (Ctrl+;)', key(';', 'Comma', 188, ctrlShift), ';'],
    ['de Ctrl+ü', key('ü', 'BracketLeft', 186, ctrl), 'ü'],
    ['de Ctrl+Shift+3 (Ctrl+§)', key('§', 'Digit3', 51, ctrlShift), '§'],
    ['de Ctrl+AltGr+E (Ctrl+€)', key('€', 'KeyE', 69, ctrl), '€'],
    // Alt: ESC and the character the layout gives.
    ['Alt+A', key('a', 'KeyA', 65, alt), '\x1ba'],
    ['Alt+Shift+A', key('A', 'KeyA', 65, altShift), '\x1bA'],
    ['US Alt+Shift+/ (Alt+?)', key('?', 'Slash', 191, altShift), '\x1b?'],
    ['de Alt+< (Emacs\'s M-<)', key('<', 'IntlBackslash', 226, alt), '\x1b<'],
    ['de Alt+#', key('#', 'Backslash', 191, alt), '\x1b#'],
    ['de Alt+Shift+7 (Alt+/)', key('/', 'Digit7', 55, altShift), '\x1b/'],
    ['de Alt+AltGr+Q (M-@)', key('@', 'KeyQ', 81, alt), '\x1b@'],
    ['de Alt+AltGr+7 (M-{)', key('{', 'Digit7', 55, alt), '\x1b{'],
    ['de Alt+AltGr++ (M-~)', key('~', 'BracketRight', 187, alt), '\x1b~'],
    ['de Alt+ä', key('ä', 'Quote', 222, alt), '\x1bä'],
    ['de Alt+ß', key('ß', 'Minus', 219, alt), '\x1bß'],
    ['Alt+Space', key(' ', 'Space', 32, alt), '\x1b '],
    // Ctrl+Alt: ESC and the control byte.
    ['US Ctrl+Alt+[', key('[', 'BracketLeft', 219, ctrlAlt), '\x1b\x1b'],
    ['Ctrl+Alt+2', key('2', 'Digit2', 50, ctrlAlt), '\x1b\x00'],
    ['Ctrl+Alt+/', key('/', 'Slash', 191, ctrlAlt), '\x1b\x1f'],
    ['Ctrl+Alt+A', key('a', 'KeyA', 65, ctrlAlt), '\x1b\x01'],
    ['Ctrl+Alt+1', key('1', 'Digit1', 49, ctrlAlt), '\x1b1'],
    ['de Ctrl+Alt+Shift+7 (Ctrl+Alt+/)', key('/', 'Digit7', 55, { ...ctrlAlt, ...shift }), '\x1b\x1f'],
    ['de Ctrl+Alt+AltGr+8 (Ctrl+Alt+[)', key('[', 'Digit8', 56, ctrlAlt), '\x1b\x1b'],
    // The cursor and editing keys: the modifier parameter, 3 for Alt.
    ['Left', key('ArrowLeft', 'ArrowLeft', 37), '\x1b[D'],
    ['Alt+Left', key('ArrowLeft', 'ArrowLeft', 37, alt), '\x1b[1;3D'],
    ['Alt+Up', key('ArrowUp', 'ArrowUp', 38, alt), '\x1b[1;3A'],
    ['Ctrl+Right', key('ArrowRight', 'ArrowRight', 39, ctrl), '\x1b[1;5C'],
    ['Ctrl+Alt+Down', key('ArrowDown', 'ArrowDown', 40, ctrlAlt), '\x1b[1;7B'],
    ['Shift+Home', key('Home', 'Home', 36, shift), '\x1b[1;2H'],
    ['End', key('End', 'End', 35), '\x1b[F'],
    ['Alt+PageUp', key('PageUp', 'PageUp', 33, alt), '\x1b[5;3~'],
    ['Alt+PageDown', key('PageDown', 'PageDown', 34, alt), '\x1b[6;3~'],
    ['Ctrl+PageUp', key('PageUp', 'PageUp', 33, ctrl), '\x1b[5;5~'],
    ['Alt+Insert', key('Insert', 'Insert', 45, alt), '\x1b[2;3~'],
    ['Ctrl+Insert', key('Insert', 'Insert', 45, ctrl), '\x1b[2;5~'],
    ['Alt+Shift+Delete', key('Delete', 'Delete', 46, altShift), '\x1b[3;4~'],
    ['F1', key('F1', 'F1', 112), '\x1bOP'],
    ['Shift+F1', key('F1', 'F1', 112, shift), '\x1b[1;2P'],
    ['F5', key('F5', 'F5', 116), '\x1b[15~'],
    ['Ctrl+F12', key('F12', 'F12', 123, ctrl), '\x1b[24;5~'],
    ['Alt+Tab', key('Tab', 'Tab', 9, alt), '\x1b\t'],
    ['Shift+Tab', key('Tab', 'Tab', 9, shift), '\x1b[Z'],
    ['Ctrl+Tab', key('Tab', 'Tab', 9, ctrl), '\t'],
    ['Alt+Escape', key('Escape', 'Escape', 27, alt), '\x1b\x1b'],
    ['Ctrl+Backspace', key('Backspace', 'Backspace', 8, ctrl), '\b'],
    ['Alt+Backspace', key('Backspace', 'Backspace', 8, alt), '\x1b\x7f'],
    ['Enter', key('Enter', 'Enter', 13), '\r'],
    ['Alt+Enter', key('Enter', 'Enter', 13, alt), '\x1b\r'],
    // The keypad: its digit or operator with Ctrl or Alt, the cursor keys' sequences with NumLock off.
    ['Ctrl+keypad 1', key('1', 'Numpad1', 97, ctrl), '1'],
    ['Alt+keypad 5', key('5', 'Numpad5', 101, alt), '5'],
    ['Ctrl+keypad /', key('/', 'NumpadDivide', 111, ctrl), '/'],
    ['Ctrl+keypad +', key('+', 'NumpadAdd', 107, ctrl), '+'],
    ['Alt+keypad Enter', key('Enter', 'NumpadEnter', 13, alt), '\r'],
    ['keypad 5 with NumLock off, as WebKitGTK names it', key('Unidentified', 'Numpad5', 0), '\x1b[E'],
    ['keypad 5 with NumLock off, as Chromium names it', key('Clear', 'Numpad5', 12), '\x1b[E'],
    ['Ctrl+keypad 5 with NumLock off', key('Unidentified', 'Numpad5', 0, ctrl), '\x1b[1;5E'],
    ['an unnamed key elsewhere sends nothing', key('Unidentified', 'KeyA', 0), undefined],
    ['keypad 7 with NumLock off', key('Home', 'Numpad7', 36), '\x1b[H'],
    ['Shift+keypad 9 with NumLock on (its PageUp)', key('PageUp', 'Numpad9', 33, shift), '\x1b[5;2~'],
    // xterm.js's own: characters typed plainly, scrolling, the window's keys, dead keys, what sends nothing.
    ['a', key('a', 'KeyA', 65), undefined],
    ['Shift+A', key('A', 'KeyA', 65, shift), undefined],
    ['de AltGr+Q (@)', key('@', 'KeyQ', 81), undefined],
    ['keypad 1', key('1', 'Numpad1', 97), undefined],
    ['Shift+PageUp scrolls', key('PageUp', 'PageUp', 33, shift), undefined],
    ['Ctrl+Shift+PageDown scrolls', key('PageDown', 'PageDown', 34, ctrlShift), undefined],
    ['Ctrl+Shift+C copies', key('C', 'KeyC', 67, ctrlShift), undefined],
    ['Ctrl+Shift+V pastes', key('V', 'KeyV', 86, ctrlShift), undefined],
    ['de ^, a dead key', key('Dead', 'Backquote', 220), undefined],
    ['Ctrl with a dead key', key('Dead', 'Backquote', 220, ctrl), undefined],
    ['Shift alone', key('Shift', 'ShiftLeft', 16, shift), undefined],
    ['AltGr alone', key('AltGraph', 'AltRight', 225), undefined],
    ['Super+A', key('a', 'KeyA', 65, { metaKey: true }), undefined],
  ])('%s', (_, k, expected) => {
    expect(terminalKeyBytes(event(k), normal)).toBe(expected);
  });

  test.each([
    ['Up', key('ArrowUp', 'ArrowUp', 38), '\x1bOA'],
    ['Home', key('Home', 'Home', 36), '\x1bOH'],
    ['Shift+Up keeps its parameter', key('ArrowUp', 'ArrowUp', 38, shift), '\x1b[1;2A'],
    ['Insert', key('Insert', 'Insert', 45), '\x1b[2~'],
  ])('%s with the application cursor keys', (_, k, expected) => {
    expect(terminalKeyBytes(event(k), { applicationCursorKeys: true })).toBe(expected);
  });

  test('a key that is part of a composition is the input method\'s', () => {
    expect(terminalKeyBytes(event(key('/', 'Slash', 191, ctrl), true), normal)).toBeUndefined();
    expect(terminalKeyBytes(event(key('Enter', 'Enter', 13), true), normal)).toBeUndefined();
  });
});

// The real xterm.js with the key handler in front of it, fed the events WebKitGTK fires for a key: its
// keydown, then the keypress unless the keydown was cancelled.
describe('through xterm.js', () => {
  let terminal: InstanceType<typeof Terminal>;
  let sent: string[];
  beforeEach(() => {
    // The display's pixel ratio, which xterm.js watches, is not jsdom's.
    window.matchMedia = vi.fn(() => ({ matches: false, addListener() {}, removeListener() {} })) as unknown as typeof window.matchMedia;
    const box = document.createElement('div');
    document.body.append(box);
    terminal = new Terminal();
    terminal.open(box);
    terminal.attachCustomKeyEventHandler((e) => sendTerminalKey(terminal, e));
    sent = [];
    terminal.onData((data) => sent.push(data));
  });
  afterEach(() => {
    terminal.dispose();
    document.body.replaceChildren();
    vi.restoreAllMocks();
  });

  // Presses `k` and says whether the web view's default action (typing the key's character, or a binding of
  // its own such as the emoji chooser) still runs.
  function press(k: Key): boolean {
    const init = { bubbles: true, cancelable: true, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...k };
    const target = terminal.textarea!;
    const down = new KeyboardEvent('keydown', init);
    target.dispatchEvent(down);
    let typed = !down.defaultPrevented;
    if (typed && k.key.length === 1) {
      const keypress = new KeyboardEvent('keypress', { ...init, keyCode: k.key.charCodeAt(0), charCode: k.key.charCodeAt(0) });
      target.dispatchEvent(keypress);
      typed = !keypress.defaultPrevented;
    }
    target.dispatchEvent(new KeyboardEvent('keyup', init));
    return typed;
  }

  test.each([
    ['Ctrl+Shift+6', key('^', 'Digit6', 54, ctrlShift), ['\x1e']],
    ['Ctrl+.', key('.', 'Period', 190, ctrl), ['.']],
    ['Ctrl+;', key(';', 'Semicolon', 186, ctrl), [';']],
    ['de Ctrl+#', key('#', 'Backslash', 191, ctrl), ['#']],
    ['de Alt+<', key('<', 'IntlBackslash', 226, alt), ['\x1b<']],
    ['de Alt+ö', key('ö', 'Semicolon', 192, alt), ['\x1bö']],
    ['Ctrl+Alt+[', key('[', 'BracketLeft', 219, ctrlAlt), ['\x1b\x1b']],
    ['Alt+Left', key('ArrowLeft', 'ArrowLeft', 37, alt), ['\x1b[1;3D']],
    ['Alt+Tab', key('Tab', 'Tab', 9, alt), ['\x1b\t']],
    ['Ctrl+keypad 1', key('1', 'Numpad1', 97, ctrl), ['1']],
    ['keypad 5 with NumLock off', key('Unidentified', 'Numpad5', 0), ['\x1b[E']],
    // Keys xterm.js sends right itself are sent once, not by both.
    ['Ctrl+A', key('a', 'KeyA', 65, ctrl), ['\x01']],
    ['Enter', key('Enter', 'Enter', 13), ['\r']],
    ['Left', key('ArrowLeft', 'ArrowLeft', 37), ['\x1b[D']],
  ])('%s is sent once and nothing else acts on it', (_, k, expected) => {
    expect(press(k)).toBe(false);
    expect(sent).toEqual(expected);
  });

  test('a plain character stays xterm.js\'s: typed once, by its keypress', () => {
    expect(press(key('a', 'KeyA', 65))).toBe(false);
    expect(sent).toEqual(['a']);
  });

  test('the cursor keys follow the application cursor mode the remote program sets', () => {
    terminal.write('\x1b[?1h');
    return new Promise<void>((resolve) =>
      terminal.write('', () => {
        press(key('ArrowUp', 'ArrowUp', 38));
        terminal.write('\x1b[?1l', () => {
          press(key('ArrowUp', 'ArrowUp', 38));
          expect(sent).toEqual(['\x1bOA', '\x1b[A']);
          resolve();
        });
      }),
    );
  });

  test('a keypress that comes all the same after the keydown sends nothing more', () => {
    const init = { key: '^', code: 'Digit6', keyCode: 54, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true };
    terminal.textarea!.dispatchEvent(new KeyboardEvent('keydown', init));
    const keypress = new KeyboardEvent('keypress', { ...init, keyCode: 94, charCode: 94 });
    terminal.textarea!.dispatchEvent(keypress);
    expect(keypress.defaultPrevented).toBe(true);
    expect(sent).toEqual(['\x1e']);
  });

  test('a key after a composition that a dead key left unfinished goes after its accent', async () => {
    // As WebKitGTK fires them when the accent is committed in place of the composition, just before the key.
    const textarea = terminal.textarea!;
    textarea.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
    textarea.value = '^';
    textarea.dispatchEvent(new CompositionEvent('compositionupdate', { data: '^' }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    textarea.dispatchEvent(new CompositionEvent('compositionend', { data: '^' }));
    press(key('Enter', 'Enter', 13));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent).toEqual(['^', '\r']);
  });

  test('after AltGr, alone or in a chord, the next key is not taken for part of a composed character', () => {
    const altGr: Key = { key: 'AltGraph', code: 'AltRight', keyCode: 225 };
    for (const [chord, bytes] of [
      [undefined, []],
      [key('[', 'Digit8', 56, ctrl), ['\x1b']],
      [key('~', 'BracketRight', 187, ctrl), ['\x1e']],
      [key('@', 'KeyQ', 81, alt), ['\x1b@']],
    ] as const) {
      sent = [];
      press(altGr);
      if (chord) press(chord);
      press(key('Enter', 'Enter', 13));
      press(key('c', 'KeyC', 67, ctrl));
      press(key('ArrowLeft', 'ArrowLeft', 37));
      expect(sent, chord?.key ?? 'AltGr alone').toEqual([...bytes, '\r', '\x03', '\x1b[D']);
    }
  });
});
