import { afterEach, describe, expect, test } from 'vitest';
import { askYesNo, closeCurrentWindow, createWebviewWindow, focusWindow, invoke, listWindows, pickFolder, readPrimarySelection } from './bridge';
import type { ProfileObject } from '../frame/state';

type Call = [kind: 'invoke' | 'shell', cmd: string, args: unknown];

// A stand-in for the object both shells install: it records what the page sends and answers from a table.
function installBridge(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const answer = (cmd: string) =>
    answers[cmd] instanceof Error ? Promise.reject((answers[cmd] as Error).message) : Promise.resolve(answers[cmd] ?? null);
  window.__velmora = {
    invoke: (cmd, args) => (calls.push(['invoke', cmd, args]), answer(cmd)),
    shell: (cmd, args) => (calls.push(['shell', cmd, args]), answer(cmd)),
    listen: () => Promise.resolve(() => {}),
  };
  return calls;
}

afterEach(() => {
  delete window.__velmora;
});

describe('native calls', () => {
  test('send the command names and argument shapes the shells read', async () => {
    const calls = installBridge({ 'window.list': ['main'], 'dialog.open': '/home/u', 'dialog.ask': true });
    await invoke('list_profiles');
    await invoke('delete_profile', { id: 'a' });
    expect(await listWindows()).toEqual(['main']);
    await focusWindow('vnc-a');
    await closeCurrentWindow();
    expect(await pickFolder('Choose')).toBe('/home/u');
    expect(await askYesNo('Really?', 'VelmoraRDP')).toBe(true);
    createWebviewWindow(
      'vnc-a',
      { url: '/?vnc=a', title: 'A — VelmoraRDP', width: 1280, height: 820, minWidth: 700, minHeight: 500, resizable: true, center: true },
      () => {},
    );
    expect(calls).toEqual([
      ['invoke', 'list_profiles', {}],
      ['invoke', 'delete_profile', { id: 'a' }],
      ['shell', 'window.list', {}],
      ['shell', 'window.focus', { label: 'vnc-a' }],
      ['shell', 'window.close', {}],
      ['shell', 'dialog.open', { directory: true, multiple: false, title: 'Choose' }],
      ['shell', 'dialog.ask', { message: 'Really?', title: 'VelmoraRDP', kind: 'warning' }],
      ['shell', 'webview.create', { label: 'vnc-a', url: '/?vnc=a', title: 'A — VelmoraRDP', width: 1280, height: 820, minWidth: 700, minHeight: 500, resizable: true, center: true }],
    ]);
  });

  test.each([
    ['a cancelled picker', 'dialog.open', null, () => pickFolder('x'), null],
    ['a picker answer that is not a path', 'dialog.open', ['/a'], () => pickFolder('x'), null],
    ['a question answered no', 'dialog.ask', false, () => askYesNo('q', 't'), false],
    ['a question answered with anything but true', 'dialog.ask', 'yes', () => askYesNo('q', 't'), false],
    ['the primary selection\'s text', 'clipboard.read_primary', 'PRIMARY', () => readPrimarySelection(), 'PRIMARY'],
    ['a primary selection without text', 'clipboard.read_primary', null, () => readPrimarySelection(), null],
  ] as const)('%s', async (_name, cmd, reply, call, expected) => {
    installBridge({ [cmd]: reply });
    expect(await call()).toBe(expected);
  });

  test('a native failure rejects with its text, and a window that cannot be made reports through onError', async () => {
    installBridge({ save_profile: new Error('err.portRange'), 'webview.create': new Error('a window labelled vnc-a exists') });
    await expect(invoke('save_profile', { profile: {} as ProfileObject })).rejects.toBe('err.portRange');
    const failure = await new Promise((resolve) => createWebviewWindow('vnc-a', {} as never, resolve));
    expect(failure).toBe('a window labelled vnc-a exists');
  });

  test('without a bridge every call fails instead of throwing', async () => {
    await expect(invoke('list_profiles')).rejects.toBe('VelmoraRDP bridge is not available');
    const failure = await new Promise((resolve) => createWebviewWindow('x', {} as never, resolve));
    expect(failure).toBe('VelmoraRDP bridge is not available');
  });
});
