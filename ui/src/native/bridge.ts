// The page's one way to the native side. Both shells install the same bridge object before the page's
// script runs; nothing else in the page may reach it, so a change of shell touches this file only.

import type { NativeArgs, NativeCommand, NativeReply } from './commands';

type Unlisten = () => void;

// A listener that returns a Promise has not taken the event in until it settles; meanwhile the shell holds
// back further events to this page once it has a few such on their way.
export type EventHandler = (payload: unknown) => void | Promise<void>;

interface VelmoraBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  shell(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<Unlisten>;
}

declare global {
  interface Window {
    __velmora?: VelmoraBridge;
  }
}

const missingBridge = 'VelmoraRDP bridge is not available';

function bridge(): VelmoraBridge {
  const b = window.__velmora;
  if (!b) throw missingBridge;
  return b;
}

// Runs fn and turns a synchronous throw (no bridge) into a rejected promise, so callers see one failure path.
function call<T>(fn: (b: VelmoraBridge) => Promise<T>): Promise<T> {
  try {
    return fn(bridge());
  } catch (e) {
    return Promise.reject(e);
  }
}

// A command without arguments may leave its argument object out.
type ArgsParameter<C extends NativeCommand> = Record<string, never> extends NativeArgs<C>
  ? [args?: NativeArgs<C>]
  : [args: NativeArgs<C>];

// Application commands take one argument object and resolve with the reply value; a native failure
// rejects with its error text.
export function invoke<C extends NativeCommand>(cmd: C, ...args: ArgsParameter<C>): Promise<NativeReply<C>> {
  return call((b) => b.invoke(cmd, args[0] ?? {}) as Promise<NativeReply<C>>);
}

export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  return call((b) => b.listen(event, handler));
}

export function listWindows(): Promise<string[]> {
  return call((b) => b.shell('window.list', {}) as Promise<string[]>);
}

export function focusWindow(label: string): Promise<void> {
  return call((b) => b.shell('window.focus', { label }).then(() => undefined));
}

export function closeCurrentWindow(): Promise<void> {
  return call((b) => b.shell('window.close', {}).then(() => undefined));
}

export interface WebviewWindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable: boolean;
  center: boolean;
}

// Asks the shell for a new window and returns at once; a failure to create it arrives later through onError.
export function createWebviewWindow(
  label: string,
  options: WebviewWindowOptions,
  onError: (error: unknown) => void,
): void {
  call((b) => b.shell('webview.create', { label, ...options })).catch(onError);
}

// The native folder picker: the chosen folder's path, or null when the user cancelled.
export function pickFolder(title: string): Promise<string | null> {
  return call((b) => b.shell('dialog.open', { directory: true, multiple: false, title })).then((v) =>
    typeof v === 'string' ? v : null,
  );
}

// The native yes/no question: true only for an explicit yes.
export function askYesNo(message: string, title: string): Promise<boolean> {
  return call((b) => b.shell('dialog.ask', { message, title, kind: 'warning' })).then((v) => v === true);
}

// The desktop's primary selection (the text last selected anywhere) as text, or null when it holds none.
// A shell without one (a browser) rejects.
export function readPrimarySelection(): Promise<string | null> {
  return call((b) => b.shell('clipboard.read_primary', {})).then((v) => (typeof v === 'string' ? v : null));
}
