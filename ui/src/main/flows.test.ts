// Orders of replies a real keychain seldom produces on demand: the bridge here answers when the test says.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { createRoot } from 'solid-js';
import { createAppState, type AppState } from '../frame/state';
import {
  connectCurrentProfile,
  loadPasswords,
  runDeepLinkRoutine,
  saveCurrentProfile,
  selectProfile,
  startNewProfile,
} from './flows';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let calls: Call[];

beforeEach(() => {
  calls = [];
  window.__velmora = {
    invoke: (cmd, args = {}) => new Promise((resolve, reject) => calls.push({ cmd, args, resolve, reject })),
    shell: () => Promise.reject('no shell here'),
    listen: () => Promise.resolve(() => {}),
  };
});

afterEach(() => {
  delete window.__velmora;
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const answer = (cmd: string, profileId: string, value: unknown) =>
  calls.find((c) => c.cmd === cmd && c.args.profileId === profileId)!.resolve(value);
const profile = (id: string) => ({ id, name: id, protocol: 'rdp', host: `${id}.example` });

function newState(): AppState {
  return createRoot(() => createAppState(''));
}

test('selecting A then B shows B passwords even when A answers last', async () => {
  const state = newState();
  selectProfile(state, profile('a'));
  selectProfile(state, profile('b'));
  answer('load_password', 'b', 'pw-b');
  answer('load_gateway_password', 'b', null);
  await settle();
  answer('load_password', 'a', 'pw-a');
  answer('load_gateway_password', 'a', 'gw-a');
  await settle();
  expect([state.sessionPassword(), state.gatewayPassword()]).toEqual(['pw-b', '']);
});

test('a load is applied only once both replies are in, and a failing one counts as no password', async () => {
  const state = newState();
  selectProfile(state, profile('a'));
  answer('load_password', 'a', 'pw-a');
  await settle();
  expect(state.sessionPassword()).toBe('');
  calls.find((c) => c.cmd === 'load_gateway_password')!.reject('err.keychain\u001fdenied');
  await settle();
  expect([state.sessionPassword(), state.gatewayPassword()]).toEqual(['pw-a', '']);
});

test('a new entry started during a load keeps both password fields empty', async () => {
  const state = newState();
  state.setSelectedId('a');
  const load = loadPasswords(state, 'a');
  startNewProfile(state);
  state.setSelectedId('a'); // even a selection of the same id again does not revive the dropped load
  answer('load_password', 'a', 'pw-a');
  answer('load_gateway_password', 'a', 'gw-a');
  await load;
  expect([state.sessionPassword(), state.gatewayPassword()]).toEqual(['', '']);
});

test('a failing password save leaves list, selection and the unsaved mark as they were', async () => {
  const state = newState();
  state.setCurrentProfile(profile('n'));
  state.setUnsaved(true);
  state.setSessionPassword('secret');
  const saving = saveCurrentProfile(state);
  calls[0].resolve(profile('n'));
  await settle();
  expect(calls[1]).toMatchObject({ cmd: 'save_password', args: { profileId: 'n', password: 'secret' } });
  calls[1].reject('err.keychain\u001flocked');
  await expect(saving).rejects.toBe('err.keychain\u001flocked');
  expect([state.profiles(), state.selectedId(), state.unsaved()]).toEqual([[], undefined, true]);
});

test('a deep link whose start fails is reported and does not minimise the window', async () => {
  const state = newState();
  state.setProfiles([profile('a')]);
  const routine = runDeepLinkRoutine(state);
  calls[0].resolve('a'); // take_pending_link
  await settle();
  answer('load_password', 'a', null);
  answer('load_gateway_password', 'a', null);
  await settle();
  expect(calls.map((c) => c.cmd)).toEqual(['take_pending_link', 'load_password', 'load_gateway_password', 'connect_profile']);
  calls[3].reject('err.freerdpStart\u001fno client');
  await routine;
  expect(state.status()).toEqual({ key: 'state.connectFailed', error: 'err.freerdpStart\u001fno client' });
  expect(calls.map((c) => c.cmd)).not.toContain('minimize_window');
});

// Keys typed after the click land in the fields while the profile is being written; neither password
// command nor the client's start may see them.
test.each([
  ['save', (state: AppState) => saveCurrentProfile(state), []],
  ['connect', (state: AppState) => connectCurrentProfile(state), [['connect_profile', { profile: profile('n') }]]],
])('%s stores the passwords and the profile as they were at the click', async (_, act, then) => {
  const state = newState();
  state.setCurrentProfile({ ...profile('n'), gatewayEnabled: true });
  state.setSessionPassword('typed-before');
  state.setGatewayPassword('gw-before');
  const done = act(state);
  state.setSessionPassword('typed-before-and-after');
  state.setGatewayPassword('gw-before-and-after');
  state.setCurrentProfile({ ...state.currentProfile(), host: 'changed.example' });
  for (let i = 0; i < 4; i++) {
    await settle();
    calls[i]?.resolve(i === 0 ? profile('n') : null);
  }
  await done;
  expect(calls.map((c) => [c.cmd, c.args])).toEqual([
    ['save_profile', { profile: { ...profile('n'), gatewayEnabled: true } }],
    ['save_password', { profileId: 'n', password: 'typed-before' }],
    ['save_gateway_password', { profileId: 'n', password: 'gw-before' }],
    ...then,
  ]);
});
