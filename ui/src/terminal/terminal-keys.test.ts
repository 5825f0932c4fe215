import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// xterm.js asks for a canvas as its module loads; jsdom has none to give.
vi.hoisted(() => {
  HTMLCanvasElement.prototype.getContext = () => null;
});
const { Terminal } = await import('@xterm/xterm');
import { controlChordBytes, sendControlChord, type ChordEvent } from './terminal-keys';

// A key as WebKitGTK reports it: the character the layout gives, the physical key, the legacy key code.
interface Key {
  key: string;
  code: string;
  keyCode: number;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

const ctrl = (key: string, code: string, keyCode: number, more: Partial<Key> = {}): Key => ({ key, code, keyCode, ctrlKey: true, ...more });
const shifted = { shiftKey: true };

const chord = (k: Key, isComposing = false): ChordEvent => ({ altKey: false, metaKey: false, ctrlKey: false, isComposing, ...k });

describe('the control chords', () => {
  test.each([
    // [keys, the event, what xterm sends]
    ['US Ctrl+Shift+6 (Ctrl+^)', ctrl('^', 'Digit6', 54, shifted), '\x1e'],
    ['US Ctrl+2', ctrl('2', 'Digit2', 50), '\x00'],
    ['US Ctrl+/', ctrl('/', 'Slash', 191), '\x1f'],
    ['US Ctrl+Shift+/ (Ctrl+?)', ctrl('?', 'Slash', 191, shifted), '\x7f'],
    ['US Ctrl+`', ctrl('`', 'Backquote', 192), '\x00'],
    ['US Ctrl+Shift+` (Ctrl+~)', ctrl('~', 'Backquote', 192, shifted), '\x1e'],
    ['US Ctrl+Shift+[ (Ctrl+{)', ctrl('{', 'BracketLeft', 219, shifted), '\x1b'],
    ['US Ctrl+Shift+\\ (Ctrl+|)', ctrl('|', 'Backslash', 220, shifted), '\x1c'],
    ['US Ctrl+Shift+] (Ctrl+})', ctrl('}', 'BracketRight', 221, shifted), '\x1d'],
    // The chords xterm.js sent right already, the same by the table.
    ['US Ctrl+6', ctrl('6', 'Digit6', 54), '\x1e'],
    ['US Ctrl+Shift+2 (Ctrl+@)', ctrl('@', 'Digit2', 50, shifted), '\x00'],
    ['US Ctrl+Shift+- (Ctrl+_)', ctrl('_', 'Minus', 189, shifted), '\x1f'],
    ['US Ctrl+[', ctrl('[', 'BracketLeft', 219), '\x1b'],
    ['US Ctrl+\\', ctrl('\\', 'Backslash', 220), '\x1c'],
    ['US Ctrl+]', ctrl(']', 'BracketRight', 221), '\x1d'],
    ['Ctrl+3', ctrl('3', 'Digit3', 51), '\x1b'],
    ['Ctrl+4', ctrl('4', 'Digit4', 52), '\x1c'],
    ['Ctrl+5', ctrl('5', 'Digit5', 53), '\x1d'],
    ['Ctrl+7', ctrl('7', 'Digit7', 55), '\x1f'],
    ['Ctrl+8', ctrl('8', 'Digit8', 56), '\x7f'],
    // A German layout: what its keys give decides, wherever the key is and whatever its key code.
    ['de Ctrl+Shift+7 (Ctrl+/)', ctrl('/', 'Digit7', 191, shifted), '\x1f'],
    ['de Ctrl+Shift+ß (Ctrl+?)', ctrl('?', 'Minus', 191, shifted), '\x7f'],
    ['de Ctrl+AltGr++ (Ctrl+~)', ctrl('~', 'BracketRight', 192), '\x1e'],
    ['de Ctrl+AltGr+Q (Ctrl+@)', ctrl('@', 'KeyQ', 50), '\x00'],
    ['de Ctrl+AltGr+8 (Ctrl+[)', ctrl('[', 'Digit8', 219), '\x1b'],
    ['de Ctrl+AltGr+ß (Ctrl+\\)', ctrl('\\', 'Minus', 220), '\x1c'],
    ['de Ctrl+AltGr+9 (Ctrl+])', ctrl(']', 'Digit9', 221), '\x1d'],
    ['de Ctrl+Shift+- (Ctrl+_)', ctrl('_', 'Slash', 189, shifted), '\x1f'],
    // xterm.js's own: letters (and with them copy and paste), the space bar, what xterm sends as it is.
    ['Ctrl+A', ctrl('a', 'KeyA', 65), undefined],
    ['Ctrl+Shift+C', ctrl('C', 'KeyC', 67, shifted), undefined],
    ['Ctrl+Shift+V', ctrl('V', 'KeyV', 86, shifted), undefined],
    ['Ctrl+Space', ctrl(' ', 'Space', 32), undefined],
    ['Ctrl+-', ctrl('-', 'Minus', 189), undefined],
    ['Ctrl+1', ctrl('1', 'Digit1', 49), undefined],
    ['de Ctrl+Shift+6 (Ctrl+&)', ctrl('&', 'Digit6', 55, shifted), undefined],
    ['de Ctrl+ü', ctrl('ü', 'BracketLeft', 0), undefined],
    ['de Ctrl+^, a dead key', ctrl('Dead', 'Backquote', 0), undefined],
    ['Ctrl+keypad /', ctrl('/', 'NumpadDivide', 111), undefined],
    ['Ctrl+keypad 2', ctrl('2', 'Numpad2', 98), undefined],
    ['Ctrl+Alt+/', ctrl('/', 'Slash', 191, { altKey: true }), undefined],
    ['Ctrl+Meta+/', ctrl('/', 'Slash', 191, { metaKey: true }), undefined],
    ['/ without Ctrl', { key: '/', code: 'Slash', keyCode: 191 }, undefined],
    ['Shift+6 without Ctrl', { key: '^', code: 'Digit6', keyCode: 54, shiftKey: true }, undefined],
  ])('%s', (_, key, expected) => {
    expect(controlChordBytes(chord(key))).toBe(expected);
  });

  test('a key that is part of a composition is the input method\'s', () => {
    expect(controlChordBytes(chord(ctrl('/', 'Slash', 191), true))).toBeUndefined();
  });
});

// The real xterm.js with the chord handler in front of it, fed the events WebKitGTK fires for a key: its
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
    terminal.attachCustomKeyEventHandler((event) => sendControlChord(terminal, event));
    sent = [];
    terminal.onData((data) => sent.push(data));
  });
  afterEach(() => {
    terminal.dispose();
    document.body.replaceChildren();
    vi.restoreAllMocks();
  });

  // Presses `k` and says whether the web view's default action (typing the key's character) still runs.
  function press(k: Key): boolean {
    const init = { bubbles: true, cancelable: true, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...k };
    const target = terminal.textarea!;
    const down = new KeyboardEvent('keydown', init);
    target.dispatchEvent(down);
    let typed = !down.defaultPrevented;
    if (typed && k.key.length === 1) {
      const press = new KeyboardEvent('keypress', { ...init, keyCode: k.key.charCodeAt(0), charCode: k.key.charCodeAt(0) });
      target.dispatchEvent(press);
      typed = !press.defaultPrevented;
    }
    target.dispatchEvent(new KeyboardEvent('keyup', init));
    return typed;
  }

  test.each([
    ['Ctrl+Shift+6', ctrl('^', 'Digit6', 54, shifted), ['\x1e']],
    ['Ctrl+/', ctrl('/', 'Slash', 191), ['\x1f']],
    ['Ctrl+Shift+/', ctrl('?', 'Slash', 191, shifted), ['\x7f']],
    ['Ctrl+2', ctrl('2', 'Digit2', 50), ['\x00']],
    // A chord xterm.js knows itself is sent once, not by both.
    ['Ctrl+6', ctrl('6', 'Digit6', 54), ['\x1e']],
    ['Ctrl+[', ctrl('[', 'BracketLeft', 219), ['\x1b']],
    ['Ctrl+A', ctrl('a', 'KeyA', 65), ['\x01']],
  ])('%s is sent once and types nothing', (_, key, expected) => {
    expect(press(key)).toBe(false);
    expect(sent).toEqual(expected);
  });

  test('a keypress that comes all the same after the keydown sends nothing more', () => {
    const init = { key: '^', code: 'Digit6', keyCode: 54, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true };
    terminal.textarea!.dispatchEvent(new KeyboardEvent('keydown', init));
    const keypress = new KeyboardEvent('keypress', { ...init, keyCode: 94, charCode: 94 });
    terminal.textarea!.dispatchEvent(keypress);
    expect(keypress.defaultPrevented).toBe(true);
    expect(sent).toEqual(['\x1e']);
  });

  test('after a chord typed with AltGr, the next key is not taken for part of a composed character', () => {
    const altGr: Key = { key: 'AltGraph', code: 'AltRight', keyCode: 225, ctrlKey: true };
    for (const [chordKey, bytes] of [
      [ctrl('[', 'Digit8', 219), '\x1b'],
      [ctrl('~', 'BracketRight', 192), '\x1e'],
      [ctrl('@', 'KeyQ', 50), '\x00'],
    ] as const) {
      sent = [];
      press(altGr);
      press(chordKey);
      press({ key: 'Enter', code: 'Enter', keyCode: 13 });
      press(ctrl('c', 'KeyC', 67));
      expect(sent, chordKey.key).toEqual([bytes, '\r', '\x03']);
    }
  });
});
