import { createRoot } from 'solid-js';
import { afterEach, describe, expect, test } from 'vitest';
import type { RfbCredentials } from '@novnc/novnc';
import { createAppState, type AppState } from '../frame/state';
import { cancelVncPassword, closeVncView, connectVncClient, releaseVncClient, submitVncPassword } from './vnc-flows';
import { createVncState, type VncClient, type VncState } from './vnc-state';

// A client that records what the view does with it; the test fires its events.
class FakeClient extends EventTarget implements VncClient {
  scaleViewport = false;
  resizeSession = true;
  sent: RfbCredentials[] = [];
  disconnects = 0;
  constructor(readonly initial: RfbCredentials | undefined) {
    super();
  }
  sendCredentials(credentials: RfbCredentials) {
    this.sent.push(credentials);
  }
  disconnect() {
    this.disconnects++;
  }
  fire(type: string, detail: unknown) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}

const profile = { id: 'p1', name: 'Screen', protocol: 'vnc', host: '127.0.0.1', username: 'anna' };

function setUp(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown][] = [];
  window.__velmora = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return answers[cmd] instanceof Error ? Promise.reject((answers[cmd] as Error).message) : Promise.resolve(null);
    },
    shell: (cmd, args) => (calls.push([cmd, args]), Promise.resolve(null)),
    listen: () => Promise.resolve(() => {}),
  };
  const clients: FakeClient[] = [];
  return createRoot(() => {
    const state: AppState = createAppState('?vnc=p1');
    state.setSelectedId('p1');
    const vnc: VncState = createVncState((_display, _url, credentials) => {
      const client = new FakeClient(credentials);
      clients.push(client);
      return client;
    });
    const session = { profile, websocketUrl: 'ws://127.0.0.1:1/t' };
    vnc.setSession(session);
    const connect = () => connectVncClient(state, vnc, session, document.createElement('div')) as FakeClient;
    return { state, vnc, calls, clients, connect };
  });
}

afterEach(() => {
  delete window.__velmora;
});

describe('VNC client', () => {
  test('is made scaled and not resizing, with the stored password as its first credentials', () => {
    const { state, connect } = setUp();
    state.setSessionPassword('kept');
    const client = connect();
    expect([client.scaleViewport, client.resizeSession, client.initial]).toEqual([true, false, { password: 'kept' }]);
  });

  test('a server that asks for a user name gets the form with the profile user filled in, and both back', async () => {
    const { state, vnc, connect } = setUp();
    state.setSessionPassword('kept');
    const client = connect();
    client.fire('credentialsrequired', { types: ['username', 'password'] });
    expect([vnc.promptOpen(), vnc.usernameAsked(), vnc.typedUsername(), client.sent]).toEqual([true, true, 'anna', []]);
    vnc.setTypedUsername('bert');
    vnc.setTypedPassword('pw');
    await submitVncPassword(state, vnc);
    expect(client.sent).toEqual([{ username: 'bert', password: 'pw' }]);
    expect(vnc.promptOpen()).toBe(false);
  });

  test('a failing save keeps the form with its contents and sends nothing', async () => {
    const { state, vnc, calls, connect } = setUp({ save_password: new Error('err.keychain\u001flocked') });
    const client = connect();
    client.fire('credentialsrequired', { types: ['password'] });
    vnc.setTypedPassword('pw');
    vnc.setSaveTicked(true);
    await submitVncPassword(state, vnc);
    expect(calls).toEqual([['save_password', { profileId: 'p1', password: 'pw' }]]);
    expect([vnc.promptOpen(), vnc.typedPassword(), client.sent, state.sessionPassword()]).toEqual([true, 'pw', [], '']);
    expect(state.status()).toEqual({ key: 'state.connectFailed', error: 'err.keychain\u001flocked' });
  });

  test('only the current client ends the session, and cancel is a clean end without status', () => {
    const { state, vnc, connect } = setUp();
    const old = connect();
    releaseVncClient(vnc, old);
    const current = connect();
    old.fire('disconnect', { clean: false });
    expect([vnc.client === current, vnc.session() !== undefined, state.status().key]).toEqual([true, true, 'state.ready']);

    current.fire('credentialsrequired', { types: ['password'] });
    cancelVncPassword(vnc);
    expect(current.disconnects).toBe(1);
    current.fire('disconnect', { clean: true });
    expect([vnc.client, vnc.session(), vnc.promptOpen(), state.status().key]).toEqual([
      undefined,
      undefined,
      false,
      'state.ready',
    ]);
  });

  test('closing disconnects, closes the window, and the late disconnect event changes nothing', () => {
    const { state, vnc, calls, connect } = setUp();
    const client = connect();
    closeVncView(state, vnc);
    expect([client.disconnects, vnc.session(), state.status().key]).toEqual([1, undefined, 'state.vncClosed']);
    expect(calls).toEqual([['window.close', {}]]);
    client.fire('disconnect', { clean: false });
    expect(state.status().key).toBe('state.vncClosed');
  });
});
