// The VNC window's operations. Each reports its outcome only through the status line, which a VNC window
// keeps hidden; what the user sees is the section coming and going.
import type { RfbCredentials } from '@novnc/novnc';
import { closeCurrentWindow, invoke } from '../native/bridge';
import type { AppState, ProfileObject } from '../frame/state';
import type { VncClient, VncSession, VncState } from './vnc-state';

export async function startVncView(vnc: VncState, profile: ProfileObject): Promise<void> {
  vnc.setPromptOpen(false);
  vnc.setTypedPassword('');
  const reply = await invoke('start_vnc_session', { profile });
  vnc.setSession({ profile, websocketUrl: reply.websocketUrl });
}

function credentialTypes(event: Event): string[] {
  const types = (event as CustomEvent<{ types?: unknown }>).detail?.types;
  return Array.isArray(types) ? types.map(String) : ['password'];
}

// One client for one session value, drawn into `display`. Its events change the state only while it is
// still the current client, so the end of a client that was closed or replaced is ignored.
export function connectVncClient(state: AppState, vnc: VncState, session: VncSession, display: HTMLElement): VncClient {
  const password = state.sessionPassword();
  const client = vnc.makeClient(display, session.websocketUrl, password !== '' ? { password } : undefined);
  client.scaleViewport = true;
  client.resizeSession = false;
  vnc.client = client;

  client.addEventListener('credentialsrequired', (event) => {
    if (vnc.client !== client) return;
    // A server that wants a user name as well (Plain, ARD, TightUnix) can only be answered through the form.
    const wantsUsername = credentialTypes(event).includes('username');
    const stored = state.sessionPassword();
    if (!wantsUsername && stored !== '') {
      client.sendCredentials({ password: stored });
      return;
    }
    vnc.setTypedPassword('');
    vnc.setSaveTicked(false);
    vnc.setUsernameAsked(wantsUsername);
    vnc.setTypedUsername(wantsUsername ? String(session.profile.username ?? '') : '');
    vnc.setPromptOpen(true);
  });

  client.addEventListener('disconnect', (event) => {
    if (vnc.client !== client) return;
    vnc.client = undefined;
    vnc.setPromptOpen(false);
    vnc.setSession(undefined);
    const clean = (event as CustomEvent<{ clean?: boolean }>).detail?.clean === true;
    if (!clean) state.setStatus({ key: 'state.connectFailed', error: 'err.vncDisconnected' });
  });
  return client;
}

// The section went away or shows another session: its client, if still the current one, goes with it.
export function releaseVncClient(vnc: VncState, client: VncClient): void {
  if (vnc.client !== client) return;
  vnc.client = undefined;
  client.disconnect();
}

export async function submitVncPassword(state: AppState, vnc: VncState): Promise<void> {
  if (!vnc.client) return;
  const typed = vnc.typedPassword();
  const id = state.selectedId();
  if (vnc.saveTicked() && id !== undefined) {
    try {
      await invoke('save_password', { profileId: id, password: typed });
    } catch (error) {
      state.setStatus({ key: 'state.connectFailed', error });
      return;
    }
    state.setSessionPassword(typed);
  }
  vnc.setPromptOpen(false);
  const credentials: RfbCredentials = vnc.usernameAsked()
    ? { username: vnc.typedUsername(), password: typed }
    : { password: typed };
  // The session may have ended while the password was being saved.
  vnc.client?.sendCredentials(credentials);
  vnc.setTypedPassword('');
}

export function cancelVncPassword(vnc: VncState): void {
  vnc.setPromptOpen(false);
  vnc.setTypedPassword('');
  vnc.client?.disconnect();
}

export function closeVncView(state: AppState, vnc: VncState): void {
  vnc.setPromptOpen(false);
  vnc.setTypedPassword('');
  const client = vnc.client;
  vnc.client = undefined;
  client?.disconnect();
  vnc.setSession(undefined);
  state.setStatus({ key: 'state.vncClosed' });
  if (state.windowKind.isVncWindow) void closeCurrentWindow().catch(() => {});
}
