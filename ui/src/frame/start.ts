import { invoke } from '../native/bridge';
import { loadPasswords, startMainWindow } from '../main/flows';
import type { AppState, ProfileObject } from './state';

// The start every window shares: the profile list, with its first profile shown. A failure is shown in the
// status line and the start goes on, so a window's own start still runs with an empty list.
export async function loadProfileList(state: AppState): Promise<void> {
  try {
    const reply = await invoke('list_profiles');
    const list = Array.isArray(reply) ? reply : [];
    state.setProfiles(list);
    const first = list[0];
    if (first) {
      state.setCurrentProfile(first);
      state.setSelectedId(first.id);
      void loadPasswords(state, first.id);
    }
  } catch (error) {
    state.setStatus({ key: 'state.loadFailed', error });
  }
}

// The first step of both session-window starts: the profile the address names becomes the window's current
// one; an id that is not in the list is reported and gives none.
export function takeQueriedProfile(state: AppState, id: string): ProfileObject | undefined {
  const profile = state.profiles().find((entry) => entry.id === id);
  if (!profile) {
    state.setStatus({ key: 'state.linkUnknown' });
    return undefined;
  }
  state.setCurrentProfile(profile);
  state.setSelectedId(profile.id);
  state.setUnsaved(false);
  return profile;
}

// The session windows' own starts, handed in by AppShell, which holds their views.
export interface SessionWindowStarts {
  terminal(id: string): void | Promise<void>;
  vnc(id: string): void | Promise<void>;
}

export async function runCommonStart(state: AppState, sessionStarts?: SessionWindowStarts): Promise<void> {
  await loadProfileList(state);
  const kind = state.windowKind;
  if (kind.terminalQueryId) await sessionStarts?.terminal(kind.terminalQueryId);
  else if (kind.vncQueryId) await sessionStarts?.vnc(kind.vncQueryId);
  else await startMainWindow(state);
}
