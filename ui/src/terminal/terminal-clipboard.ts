// Copy and paste in a terminal as on a Linux desktop: Ctrl+Shift+C copies the selection, Ctrl+Shift+V and
// the context menu paste the clipboard, a middle click and Shift+Insert paste the primary selection.
import type { Terminal } from '@xterm/xterm';

export interface ClipboardHooks {
  // The desktop's primary selection as text, null when it holds none; rejects where the shell has none.
  readPrimary(): Promise<string | null>;
}

// How a shell without a primary selection of its own refuses to read it.
export const primaryUnavailable = 'the primary selection is not available in this shell';

// What a key does to the clipboard: copy the selection, paste the primary selection, or nothing.
export type ClipboardKey = 'copy' | 'pastePrimary' | undefined;

// The keypad's 0 with Shift is an Insert key too, which xterm sends as one (ESC [ 2 ; 2 ~) rather than paste.
export function clipboardKey(event: Pick<KeyboardEvent, 'type' | 'key' | 'code' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>): ClipboardKey {
  if (event.type !== 'keydown' || !event.shiftKey || event.altKey || event.metaKey) return undefined;
  if (event.ctrlKey && event.key.toLowerCase() === 'c') return 'copy';
  if (!event.ctrlKey && event.key === 'Insert' && event.code !== 'Numpad0') return 'pastePrimary';
  return undefined;
}

const middleButton = 1;

export interface TerminalClipboard {
  // For xterm.js's custom key handler: false for a key it took.
  keyEvent(event: KeyboardEvent): boolean;
  undo(): void;
}

// Takes the terminal's copy and paste over from xterm.js and the web view.
export function handleTerminalClipboard(terminal: Terminal, container: HTMLElement, hooks: ClipboardHooks): TerminalClipboard {
  // Set from a middle click or Shift+Insert to the end of that event's turn: the paste event the web view
  // fires for it in the same turn is the web view's idea of the primary selection. WebKitGTK hands it the
  // clipboard's text there, so it is never pasted as it comes; only a shell without a primary selection
  // of its own falls back to it (a browser, whose middle click carries the primary selection).
  let forPrimary: { text: string } | undefined;

  const paste = (text: string) => {
    if (text !== '') terminal.paste(text);
    // The web view's own paste into the hidden input is cancelled; what else put text there goes too.
    if (terminal.textarea) terminal.textarea.value = '';
  };

  // One paste of the event's text through the terminal, so that bracketed paste and line ends are the
  // terminal's; the default action, which would also put the whole text into the hidden input and have the
  // web view lay it out there, is cancelled.
  const onPaste = (event: ClipboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (forPrimary) {
      forPrimary.text = text;
      return;
    }
    paste(text);
  };

  // `wanted`: whether the primary selection goes to the remote side, or the gesture belongs to the
  // remote program (a middle click while it reports the mouse) and only the web view's paste is stopped.
  const takePrimary = (wanted: boolean) => {
    const browsers = { text: '' };
    forPrimary = browsers;
    const turnEnded = new Promise<string>((resolve) =>
      setTimeout(() => {
        if (forPrimary === browsers) forPrimary = undefined;
        resolve(browsers.text);
      }, 0),
    );
    if (!wanted) return;
    hooks.readPrimary().then(
      (text) => paste(text ?? ''),
      // Any other failure pastes nothing: never other text than the person chose.
      (error) => {
        if (String(error).includes(primaryUnavailable)) void turnEnded.then(paste);
      },
    );
  };

  const onMouseUp = (event: MouseEvent) => {
    if (event.button !== middleButton) return;
    // A program that reports the mouse gets the click as xterm.js sends it; Shift keeps it a paste, as
    // Shift keeps a drag a selection there.
    takePrimary(terminal.modes.mouseTrackingMode === 'none' || event.shiftKey);
  };

  const copySelection = () => {
    const text = terminal.getSelection();
    if (text === '') return;
    // The copy command within the key's own event is what the web view allows a page without asking;
    // xterm.js's copy handler puts the selection on the clipboard.
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    }
    if (!copied) void navigator.clipboard?.writeText(text).catch(() => {});
  };

  const keyEvent = (event: KeyboardEvent) => {
    const key = clipboardKey(event);
    if (key === 'copy') {
      // Never a byte to the remote side: with nothing selected the key does nothing at all.
      event.preventDefault();
      copySelection();
      return false;
    }
    if (key === 'pastePrimary') {
      // The web view's default action stays: its paste event is the fallback of a shell without one.
      takePrimary(true);
      return false;
    }
    return true;
  };

  container.addEventListener('paste', onPaste, true);
  container.addEventListener('mouseup', onMouseUp, true);
  return {
    keyEvent,
    undo() {
      container.removeEventListener('paste', onPaste, true);
      container.removeEventListener('mouseup', onMouseUp, true);
    },
  };
}
