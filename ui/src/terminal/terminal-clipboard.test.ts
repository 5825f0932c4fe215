import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { clipboardKey, handleTerminalClipboard, primaryUnavailable, type TerminalClipboard } from './terminal-clipboard';

// The part of xterm.js the clipboard handling uses, around a real hidden textarea inside the container.
class FakeTerminal {
  pasted: string[] = [];
  selection = '';
  modes = { mouseTrackingMode: 'none' };
  textarea: HTMLTextAreaElement;
  ownPastes = 0;
  constructor(container: HTMLElement) {
    this.textarea = document.createElement('textarea');
    container.append(this.textarea);
    // xterm.js's own paste handler, which must never see the event.
    this.textarea.addEventListener('paste', () => this.ownPastes++);
  }
  paste(text: string) {
    this.pasted.push(text);
  }
  getSelection() {
    return this.selection;
  }
}

let container: HTMLElement;
let terminal: FakeTerminal;
let readPrimary: ReturnType<typeof vi.fn<() => Promise<string | null>>>;
let clipboard: TerminalClipboard;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.append(container);
  terminal = new FakeTerminal(container);
  readPrimary = vi.fn(() => Promise.resolve<string | null>('PRIMARY-text'));
  clipboard = handleTerminalClipboard(terminal as unknown as Terminal, container, { readPrimary });
});
afterEach(() => {
  clipboard.undo();
  container.remove();
  vi.useRealTimers();
});

// A paste event as the web view fires it at the focused hidden input, with the text it offers.
function browserPaste(text: string) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, 'clipboardData', { value: { getData: (type: string) => (type === 'text/plain' ? text : '') } });
  terminal.textarea.dispatchEvent(event);
  return event;
}

function middleClick(init: MouseEventInit = {}) {
  terminal.textarea.dispatchEvent(new MouseEvent('mouseup', { button: 1, bubbles: true, ...init }));
}

describe('pastes in the terminal', () => {
  test('the clipboard goes to the terminal once; the default action and xterm.js\'s own handler do not run', () => {
    terminal.textarea.value = 'left behind';
    const event = browserPaste('CLIPBOARD-text');
    expect(event.defaultPrevented).toBe(true);
    expect(terminal.pasted).toEqual(['CLIPBOARD-text']);
    expect(terminal.ownPastes).toBe(0);
    expect(terminal.textarea.value).toBe('');
  });

  test.each([
    // [what, the gesture, what the shell answers, what is pasted]
    ['a middle click pastes the primary selection, never the clipboard', () => middleClick(), 'PRIMARY-text', ['PRIMARY-text']],
    ['Shift+Insert pastes the primary selection', () => clipboard.keyEvent(new KeyboardEvent('keydown', { key: 'Insert', shiftKey: true })), 'PRIMARY-text', ['PRIMARY-text']],
    ['an empty primary selection pastes nothing', () => middleClick(), null, []],
    ['a shell without a primary selection takes the browser\'s own', () => middleClick(), new Error(primaryUnavailable), ['CLIPBOARD-text']],
    ['any other failure pastes nothing', () => middleClick(), new Error('not allowed'), []],
  ])('%s', async (_, gesture, answer, expected) => {
    readPrimary.mockImplementation(() => (answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer)));
    gesture();
    // The web view's paste for the same gesture, in the same turn, with the clipboard's text (WebKitGTK).
    const event = browserPaste('CLIPBOARD-text');
    expect(event.defaultPrevented).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(terminal.pasted).toEqual(expected);
    expect(terminal.ownPastes).toBe(0);
    // A later paste of the clipboard is an ordinary one again.
    browserPaste('later');
    expect(terminal.pasted.at(-1)).toBe('later');
  });

  test('a middle click goes to a program that reports the mouse; with Shift it pastes', async () => {
    terminal.modes.mouseTrackingMode = 'vt200';
    middleClick();
    browserPaste('CLIPBOARD-text');
    await vi.advanceTimersByTimeAsync(1);
    expect(readPrimary).not.toHaveBeenCalled();
    expect(terminal.pasted).toEqual([]);
    middleClick({ shiftKey: true });
    await vi.advanceTimersByTimeAsync(1);
    expect(terminal.pasted).toEqual(['PRIMARY-text']);
  });

  test('other buttons paste nothing', async () => {
    terminal.textarea.dispatchEvent(new MouseEvent('mouseup', { button: 0, bubbles: true }));
    terminal.textarea.dispatchEvent(new MouseEvent('mouseup', { button: 2, bubbles: true }));
    await vi.advanceTimersByTimeAsync(1);
    expect(readPrimary).not.toHaveBeenCalled();
  });
});

describe('Ctrl+Shift+C', () => {
  test('copies the selection with the copy command and sends nothing; with no selection it does nothing', () => {
    const execCommand = vi.fn(() => true);
    document.execCommand = execCommand;
    const key = () => new KeyboardEvent('keydown', { key: 'C', ctrlKey: true, shiftKey: true, cancelable: true });
    const empty = key();
    expect(clipboard.keyEvent(empty)).toBe(false);
    expect(empty.defaultPrevented).toBe(true);
    expect(execCommand).not.toHaveBeenCalled();
    terminal.selection = 'selected';
    expect(clipboard.keyEvent(key())).toBe(false);
    expect(execCommand).toHaveBeenCalledWith('copy');
  });

  test.each([
    ['Ctrl+Shift+C', { key: 'C', ctrlKey: true, shiftKey: true }, 'copy'],
    ['Ctrl+Shift+c with Caps Lock', { key: 'c', ctrlKey: true, shiftKey: true }, 'copy'],
    ['Ctrl+C is the interrupt', { key: 'c', ctrlKey: true }, undefined],
    ['Ctrl+Alt+Shift+C', { key: 'C', ctrlKey: true, shiftKey: true, altKey: true }, undefined],
    ['Shift+Insert', { key: 'Insert', code: 'Insert', shiftKey: true }, 'pastePrimary'],
    ['Shift with the keypad\'s 0, an Insert key sent as one', { key: 'Insert', code: 'Numpad0', shiftKey: true }, undefined],
    ['Insert', { key: 'Insert' }, undefined],
    ['Ctrl+Shift+V stays the web view\'s paste', { key: 'V', ctrlKey: true, shiftKey: true }, undefined],
  ])('%s', (_, init, expected) => {
    expect(clipboardKey(new KeyboardEvent('keydown', init))).toBe(expected);
    expect(clipboardKey(new KeyboardEvent('keyup', init))).toBeUndefined();
  });
});
