import { expect, test } from 'vitest';
import { readWindowKind, shellClasses } from './window-kind';

test.each([
  ['main window', '', undefined, undefined, ['app-shell']],
  ['VNC window', '?vnc=abc', 'abc', undefined, ['app-shell', 'vnc-window']],
  ['terminal window', '?terminal=abc', undefined, 'abc', ['app-shell', 'ssh-window']],
  ['ssh alias', '?ssh=abc', undefined, 'abc', ['app-shell', 'ssh-window']],
  ['terminal wins over the alias', '?ssh=old&terminal=new', undefined, 'new', ['app-shell', 'ssh-window']],
  ['both kinds carry both classes', '?terminal=t&vnc=v', 'v', 't', ['app-shell', 'vnc-window', 'ssh-window']],
  ['the id is decoded', '?vnc=a%2Fb%20c%26d', 'a/b c&d', undefined, ['app-shell', 'vnc-window']],
  ['an empty value still makes the kind', '?vnc=', '', undefined, ['app-shell', 'vnc-window']],
  ['other keys change nothing', '?view=vnc&id=1', undefined, undefined, ['app-shell']],
])('%s', (_name, search, vnc, terminal, classes) => {
  const kind = readWindowKind(search);
  expect([kind.vncQueryId, kind.terminalQueryId]).toEqual([vnc, terminal]);
  expect([kind.isVncWindow, kind.isTerminalWindow]).toEqual([vnc !== undefined, terminal !== undefined]);
  const on = Object.entries(shellClasses(kind)).filter(([, set]) => set).map(([c]) => c);
  expect(on).toEqual(classes);
});
