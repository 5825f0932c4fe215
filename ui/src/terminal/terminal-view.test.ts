import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ProfileObject } from '../frame/state';

// The emulator itself needs a real layout engine; what is checked here is the order of the view's calls.
const terminals: FakeTerminal[] = [];
class FakeTerminal {
  cols = 80;
  rows = 24;
  written: (string | Uint8Array)[] = [];
  callbacks: (() => void)[] = [];
  inputHandlers: ((text: string) => void)[] = [];
  disposed = false;
  focused = 0;
  constructor(readonly options: unknown) {
    terminals.push(this);
  }
  loadAddon() {}
  open() {}
  write(data: string | Uint8Array, parsed?: () => void) {
    this.written.push(data);
    if (parsed) this.callbacks.push(parsed);
  }
  writeln(text: string) {
    this.written.push(`${text}\r\n`);
  }
  onData(handler: (text: string) => void) {
    this.inputHandlers.push(handler);
    return { dispose: () => (this.inputHandlers = []) };
  }
  onBinary() {
    return { dispose: () => {} };
  }
  attachCustomKeyEventHandler() {}
  unicode = { activeVersion: '6' };
  modes = { mouseTrackingMode: 'none' };
  focus() {
    this.focused++;
  }
  dispose() {
    this.disposed = true;
  }
}
vi.mock('@xterm/xterm', () => ({ Terminal: FakeTerminal }));
vi.mock('@xterm/addon-fit', () => ({ FitAddon: class { fit() {} } }));
vi.mock('@xterm/addon-unicode11', () => ({ Unicode11Addon: class {} }));

const { kParseAhead, kWriteBytes, startTerminalView } = await import('./terminal-view');

type Handler = (payload: unknown) => void | Promise<void>;
let calls: [string, unknown][];
let handlers: Map<string, Handler>;
let startReply: { resolve: () => void; reject: (e: unknown) => void };

beforeEach(() => {
  terminals.length = 0;
  calls = [];
  handlers = new Map();
  vi.useFakeTimers();
  vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
  window.__velmora = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd !== 'start_ssh_session') return Promise.resolve(null);
      return new Promise((resolve, reject) => (startReply = { resolve: () => resolve(null), reject }));
    },
    shell: () => Promise.resolve(null),
    listen: (event, handler) => (handlers.set(event, handler), Promise.resolve(() => handlers.delete(event))),
  };
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__velmora;
});

const ssh = (extra: Partial<ProfileObject> = {}): ProfileObject => ({
  id: 'p1', name: 'Shell', protocol: 'ssh', host: 'h', x11Forwarding: false, x11Command: '', ...extra,
});
const names = () => calls.map(([cmd]) => cmd);

async function started(profile: ProfileObject) {
  const { cleanUp } = startTerminalView(document.createElement('div'), () => profile);
  await vi.waitFor(() => expect(names()).toContain('start_ssh_session'));
  startReply.resolve();
  await vi.advanceTimersByTimeAsync(0);
  return cleanUp;
}

describe('terminal view', () => {
  test.each([
    ['an X11 launch command', ssh({ x11Forwarding: true, x11Command: ' xclock ' }), true],
    ['X11 without a command', ssh({ x11Forwarding: true, x11Command: '   ' }), false],
    ['a command without X11', ssh({ x11Command: 'xclock' }), false],
    ['sftp with the X11 fields set', ssh({ protocol: 'sftp', x11Forwarding: true, x11Command: 'xclock' }), false],
  ])('%s: minimised after 600 ms and closed at the end only for an X11 program', async (_, profile, x11) => {
    await started(profile);
    await vi.advanceTimersByTimeAsync(599);
    expect(names()).not.toContain('minimize_terminal_window');
    await vi.advanceTimersByTimeAsync(1);
    expect(names().includes('minimize_terminal_window')).toBe(x11);
    handlers.get('ssh-ended')!({ profileId: 'other' });
    expect(names()).not.toContain('close_terminal_session');
    handlers.get('ssh-ended')!({ profileId: 'p1' });
    expect(calls.filter(([cmd]) => cmd === 'close_terminal_session')).toEqual(x11 ? [['close_terminal_session', { profileId: 'p1' }]] : []);
  });

  test('the terminal takes the keyboard at start and each time the window gets the focus back, until the clean-up', async () => {
    const cleanUp = await started(ssh());
    const [terminal] = terminals;
    expect(terminal.focused).toBe(1);
    window.dispatchEvent(new FocusEvent('focus'));
    window.dispatchEvent(new FocusEvent('focus'));
    expect(terminal.focused).toBe(3);
    // A focus event of an element inside the page is not the window's.
    document.body.dispatchEvent(new FocusEvent('focus'));
    expect(terminal.focused).toBe(3);
    cleanUp();
    window.dispatchEvent(new FocusEvent('focus'));
    expect(terminal.focused).toBe(3);
  });

  test('the minimise is cancelled by a clean-up within the 600 ms', async () => {
    const cleanUp = await started(ssh({ x11Forwarding: true, x11Command: 'xclock' }));
    cleanUp();
    await vi.advanceTimersByTimeAsync(1000);
    expect(names()).not.toContain('minimize_terminal_window');
  });

  test('a session that starts after the clean-up is stopped, and no input is taken', async () => {
    const { cleanUp } = startTerminalView(document.createElement('div'), () => ssh());
    await vi.waitFor(() => expect(names()).toContain('start_ssh_session'));
    cleanUp();
    expect(terminals[0].disposed).toBe(true);
    startReply.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).toEqual(['start_ssh_session', 'stop_ssh_session', 'stop_ssh_session']);
    expect(terminals[0].inputHandlers).toEqual([]);
    expect(handlers.size).toBe(0);
  });

  test('a refused start writes the error line and sets up no input', async () => {
    startTerminalView(document.createElement('div'), () => ssh());
    await vi.waitFor(() => expect(names()).toContain('start_ssh_session'));
    startReply.reject('err.sshAlreadyRunning');
    await vi.advanceTimersByTimeAsync(0);
    const [terminal] = terminals;
    expect(terminal.written.slice(-2)).toEqual(['\r\n', expect.stringMatching(/^.+: .+\r\n$/)]);
    expect(terminal.inputHandlers).toEqual([]);
    expect(terminal.options).toEqual({
      cursorBlink: true, fontFamily: 'Menlo, monospace', fontSize: 14, theme: { background: '#1b1b1b' }, allowProposedApi: true,
    });
    expect(terminal.unicode.activeVersion).toBe('11');
  });

  test('output of other profiles is not written', async () => {
    await started(ssh());
    handlers.get('ssh-data')!({ profileId: 'other', data: [65] });
    handlers.get('ssh-data')!({ profileId: 'p1', data: [0xc3] });
    await vi.advanceTimersByTimeAsync(0);
    expect(terminals[0].written).toEqual([Uint8Array.from([0xc3])]);
  });

  // Events handed over in one turn (one message of the native side's) are written together once the turn
  // ends; a part of one event never goes to a later write than a part of the event after it.
  test.each([
    ['one small event', [3], [3]],
    ['events that fill writes of the most bytes exactly', [8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192], [kWriteBytes, 8192]],
    ['an event that would overfill a write starts the next', [60000, 8192, 10], [60000, 8202]],
    ['an event above the most bytes goes alone', [5, kWriteBytes + 1, 5], [5, kWriteBytes + 1, 5]],
    ['empty events between others', [0, 7, 0, 9], [16]],
  ])('%s: written in order in writes of these sizes', async (_, sizes, writes) => {
    await started(ssh());
    let next = 0;
    const sent: number[] = [];
    for (const size of sizes) {
      const data = Array.from({ length: size }, () => next++ % 251);
      sent.push(...data);
      handlers.get('ssh-data')!({ profileId: 'p1', data });
    }
    expect(terminals[0].written).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    const written = terminals[0].written as Uint8Array[];
    expect(written.map((w) => w.length)).toEqual(writes);
    expect(written.flatMap((w) => Array.from(w))).toEqual(sent);
    handlers.get('ssh-data')!({ profileId: 'p1', data: [1, 2] });
    await vi.advanceTimersByTimeAsync(0);
    expect(terminals[0].written.at(-1)).toEqual(Uint8Array.from([1, 2]));
  });

  test('output beyond what the terminal may have unparsed is taken in once it has caught up, or once the view is gone', async () => {
    const cleanUp = await started(ssh());
    const settled: string[] = [];
    const chunk = (digit: number) => ({ profileId: 'p1', data: new Array(kParseAhead / 2).fill(48 + digit) });
    expect(handlers.get('ssh-data')!(chunk(1))).toBeUndefined();
    expect(handlers.get('ssh-data')!(chunk(2))).toBeUndefined();
    const third = handlers.get('ssh-data')!(chunk(3));
    const fourth = handlers.get('ssh-data')!(chunk(4));
    expect(third).toBeInstanceOf(Promise);
    void third?.then(() => settled.push('third'));
    void fourth?.then(() => settled.push('fourth'));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual([]);
    terminals[0].callbacks[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual([]);
    terminals[0].callbacks[1]();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(['third', 'fourth']);
    const fifth = handlers.get('ssh-data')!(chunk(5));
    void fifth?.then(() => settled.push('fifth'));
    cleanUp();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual(['third', 'fourth', 'fifth']);
    // The fifth came after the view was gone: there is no terminal left to write it to.
    expect(terminals[0].written.length).toBe(4);
  });
});
