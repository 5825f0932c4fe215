import RFB from '@novnc/novnc';
import { loadPasswords } from '../main/flows';
import { takeQueriedProfile } from '../frame/start';
import type { AppState } from '../frame/state';
import { decodeJpegRects } from './jpeg-rects';
import { startVncView } from './vnc-flows';
import type { VncClientFactory, VncState } from './vnc-state';

export const makeRfbClient: VncClientFactory = (display, url, credentials) => {
  const client = new RFB(display, url, credentials ? { credentials } : {});
  decodeJpegRects(client);
  return client;
};

// The start of a window opened with "?vnc=<id>", after the common start has loaded the list.
export async function startVncWindow(state: AppState, vnc: VncState, id: string): Promise<void> {
  const profile = takeQueriedProfile(state, id);
  if (!profile) return;
  // The stored password must be known before the client exists: it goes into the client's first credentials.
  await loadPasswords(state, profile.id);
  state.setStatus({ key: 'state.connecting' });
  try {
    await startVncView(vnc, profile);
    state.setStatus({ key: 'state.vncConnected', name: profile.name });
  } catch (error) {
    state.setStatus({ key: 'state.connectFailed', error });
  }
}
