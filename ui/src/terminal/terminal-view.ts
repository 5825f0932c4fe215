// The terminal bound to one profile's session: output events in, keystrokes and sizes out.
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Terminal, type IDisposable } from '@xterm/xterm';
import { describeError, translate } from '../i18n/current';
import { invoke, listen, readPrimarySelection } from '../native/bridge';
import type { ProfileObject } from '../frame/state';
import { handleTerminalClipboard } from './terminal-clipboard';
import { makeInputQueue } from './terminal-input';
import { sendTerminalKey } from './terminal-keys';

export const terminalSettings = {
  cursorBlink: true,
  fontFamily: 'Menlo, monospace',
  fontSize: 14,
  theme: { background: '#1b1b1b' },
} as const;

export const x11MinimiseDelayMs = 600;

// Output handed to the terminal and not yet parsed, beyond which the page holds the native side back: far
// below xterm.js's own limit, where it would discard.
export const kParseAhead = 1 << 20;

// The most bytes of output in one write to the terminal: it parses a write in one go, keystrokes and the
// screen wait meanwhile.
export const kWriteBytes = 1 << 16;

// An ssh session that runs one X11 program: its own window is what the user wants to see, and the
// terminal window has no use once that program has ended.
export function runsX11Program(profile: ProfileObject): boolean {
  return profile.protocol === 'ssh' && profile.x11Forwarding === true && String(profile.x11Command ?? '').trim() !== '';
}

interface SessionEvent {
  profileId?: unknown;
  data?: unknown;
}

function ignore(): void {}

// WebKitGTK ends a composition it never started when the input method commits the character of a key by
// itself (a key that types an emoji): xterm.js has sent that character already, from the change the key
// made to its hidden input, and its own end of a composition, counted from where no composition began,
// would send a part of it again (the second half of a surrogate pair, which arrives as U+FFFD). Such an
// end is kept from xterm.js; a composition that started ends as xterm.js ends it.
function guardUnstartedComposition(container: HTMLElement): () => void {
  let composing = false;
  const started = () => (composing = true);
  const ended = (event: Event) => {
    if (!composing) event.stopImmediatePropagation();
    composing = false;
  };
  container.addEventListener('compositionstart', started, true);
  container.addEventListener('compositionend', ended, true);
  return () => {
    container.removeEventListener('compositionstart', started, true);
    container.removeEventListener('compositionend', ended, true);
  };
}

export interface TerminalViewHandle {
  cleanUp(): void;
  // Gives up the input not yet sent (the rest of a large paste), so that a Disconnect does not wait for it.
  dropInput(): void;
}

// Starts the view in `container`; `profileOf` is read afresh at each use.
export function startTerminalView(container: HTMLElement, profileOf: () => ProfileObject): TerminalViewHandle {
  let mounted = true;
  let input: IDisposable[] = [];
  let observer: ResizeObserver | undefined;
  let minimiseTimer: ReturnType<typeof setTimeout> | undefined;

  // The width add-on's API is one xterm.js still calls proposed.
  const terminal = new Terminal({ ...terminalSettings, theme: { ...terminalSettings.theme }, allowProposedApi: true });
  const fit = new FitAddon();
  terminal.loadAddon(fit);
  // Emoji and other wide characters take two cells, as the remote side's C library counts them; with the
  // library's default widths the cursor there and here part ways after each one.
  terminal.loadAddon(new Unicode11Addon());
  terminal.unicode.activeVersion = '11';
  terminal.open(container);
  fit.fit();
  const clipboard = handleTerminalClipboard(terminal, container, { readPrimary: readPrimarySelection });
  // Copy and paste first, then every key that sends a sequence or carries Ctrl or Alt; typed characters are xterm.js's.
  terminal.attachCustomKeyEventHandler((event) => clipboard.keyEvent(event) && sendTerminalKey(terminal, event));
  const undoCompositionGuard = guardUnstartedComposition(container);
  const writes = makeInputQueue((data) => invoke('write_ssh_session', { profileId: profileOf().id, data }));
  // The keyboard belongs to the terminal: when its window opens and whenever the window gets the focus
  // back, wherever inside the page the focus was before.
  terminal.focus();
  const takeFocus = () => terminal.focus();
  window.addEventListener('focus', takeFocus);

  const own = (payload: unknown): payload is SessionEvent =>
    typeof payload === 'object' && payload !== null && (payload as SessionEvent).profileId === profileOf().id;

  // Raw bytes, never decoded here: the terminal's own decoder joins a character split between two events.
  // The events that arrive together (one message of the native side's) go to the terminal in their order in
  // writes of up to `kWriteBytes`, once they have all been handed over: the terminal's cost per write and one
  // small buffer per event would otherwise be a good part of the output path. Each event's bytes are copied
  // out as it comes, so its parsed payload is garbage at once rather than held for the whole message.
  // The terminal's write callback is the flow control: while more than `kParseAhead` bytes wait to be parsed,
  // an event counts as taken in only once the terminal has caught up, so the native side never sends faster
  // than the terminal parses and the terminal never has to throw output away. Below that the event is taken
  // at once, so that the terminal parses many events in one go instead of one per turn of the event loop.
  let unparsed = 0;
  let waiting: (() => void)[] = [];
  let ready: Uint8Array[] = []; // filled writes, in order
  let filling: Uint8Array | undefined; // the write being filled, `filled` bytes of it so far
  let filled = 0;
  let flushQueued = false;
  const release = () => {
    const done = waiting;
    waiting = [];
    for (const resolve of done) resolve();
  };
  const write = (bytes: Uint8Array) => {
    terminal.write(bytes, () => {
      unparsed -= bytes.length;
      if (unparsed <= kParseAhead) release();
    });
  };
  const closeFilling = () => {
    if (filling && filled > 0) ready.push(filling.subarray(0, filled));
    filling = undefined;
    filled = 0;
  };
  const writeGathered = () => {
    flushQueued = false;
    closeFilling();
    const writes = ready;
    ready = [];
    if (!mounted) return;
    for (const bytes of writes) write(bytes);
  };
  const gather = (data: number[]) => {
    if (filled + data.length > kWriteBytes) closeFilling();
    if (data.length > kWriteBytes) {
      ready.push(Uint8Array.from(data));
      return;
    }
    filling ??= new Uint8Array(kWriteBytes);
    filling.set(data, filled);
    filled += data.length;
  };
  const dataListener = listen('ssh-data', (payload) => {
    if (!own(payload) || !Array.isArray(payload.data) || !mounted) return;
    const data = payload.data as number[];
    if (!flushQueued) {
      flushQueued = true;
      queueMicrotask(writeGathered);
    }
    gather(data);
    unparsed += data.length;
    if (unparsed <= kParseAhead) return;
    return new Promise<void>((resolve) => waiting.push(resolve));
  }).catch(() => ignore);
  const endedListener = listen('ssh-ended', (payload) => {
    if (!own(payload)) return;
    const profile = profileOf();
    if (runsX11Program(profile)) void invoke('close_terminal_session', { profileId: profile.id }).catch(ignore);
  }).catch(() => ignore);
  const removeListeners = () => {
    void dataListener.then((unlisten) => unlisten());
    void endedListener.then((unlisten) => unlisten());
  };

  const start = async () => {
    await Promise.all([dataListener, endedListener]);
    if (!mounted) return;
    const profile = profileOf();
    let started = true;
    try {
      await invoke('start_ssh_session', { profile, columns: terminal.cols, rows: terminal.rows });
    } catch (error) {
      started = false;
      if (mounted) {
        terminal.write('\r\n');
        terminal.writeln(`${translate('terminal.error')}: ${describeError(error)}`);
      }
    }
    // Overtaken by the clean-up: a session that started after it must not keep running unseen.
    if (!mounted) {
      void invoke('stop_ssh_session', { profileId: profile.id }).catch(ignore);
      return;
    }
    if (!started) return;
    if (runsX11Program(profile)) {
      minimiseTimer = setTimeout(() => {
        if (mounted) void invoke('minimize_terminal_window').catch(ignore);
      }, x11MinimiseDelayMs);
    }
    input = [
      terminal.onData((text) => writes.text(text)),
      // Mouse reports with coordinates beyond what one UTF-8 character holds: one byte per character.
      terminal.onBinary((text) => writes.bytes(Array.from(text, (c) => c.charCodeAt(0) & 0xff))),
    ];
    observer = new ResizeObserver(() => {
      fit.fit();
      void invoke('resize_ssh_session', {
        profileId: profileOf().id,
        columns: terminal.cols,
        rows: terminal.rows,
      }).catch(ignore);
    });
    observer.observe(container);
  };
  void start();

  const cleanUp = () => {
    mounted = false;
    writes.drop();
    window.removeEventListener('focus', takeFocus);
    for (const subscription of input) subscription.dispose();
    input = [];
    clipboard.undo();
    undoCompositionGuard();
    removeListeners();
    observer?.disconnect();
    clearTimeout(minimiseTimer);
    terminal.dispose();
    // A disposed terminal calls back no more: what it held counts as taken.
    release();
    void invoke('stop_ssh_session', { profileId: profileOf().id }).catch(ignore);
  };
  return { cleanUp, dropInput: () => writes.drop() };
}
