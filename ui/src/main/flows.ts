// The operations behind the main window's controls and behind deep links. Each reports its outcome only
// through the status line.
import { translate } from '../i18n/current';
import {
  askYesNo,
  createWebviewWindow,
  focusWindow,
  invoke,
  listen,
  listWindows,
  pickFolder,
} from '../native/bridge';
import {
  cleanLabelId,
  createDefaultProfile,
  makeNewShare,
  nowIso,
  sharedFoldersOf,
  terminalProtocols,
  type SharedFolder,
} from '../editor/profile';
import type { AppState, ProfileObject } from '../frame/state';
import { displayName } from '../frame/title';

export function updateField(state: AppState, key: string, value: unknown): void {
  const next = { ...state.currentProfile(), [key]: value, updatedAt: nowIso() };
  state.setCurrentProfile(next);
  state.setUnsaved(true);
}

function passwordOrEmpty(reply: Promise<unknown>): Promise<string> {
  return reply.then(
    (value) => (typeof value === 'string' ? value : ''),
    () => '',
  );
}

export async function loadPasswords(state: AppState, id: string): Promise<void> {
  const load = ++state.passwordLoadCounter;
  const [session, gateway] = await Promise.all([
    passwordOrEmpty(invoke('load_password', { profileId: id })),
    passwordOrEmpty(invoke('load_gateway_password', { profileId: id })),
  ]);
  // A later load, a new entry or another selection has overtaken this one: its replies belong to no one.
  if (state.passwordLoadCounter !== load || state.selectedId() !== id) return;
  state.setSessionPassword(session);
  state.setGatewayPassword(gateway);
}

export function selectProfile(state: AppState, profile: ProfileObject): void {
  state.setCurrentProfile(profile);
  state.setSelectedId(profile.id);
  state.setUnsaved(false);
  state.setStatus({ key: 'state.profileLoaded' });
  void loadPasswords(state, profile.id);
}

export function startNewProfile(state: AppState): void {
  state.passwordLoadCounter += 1;
  state.setCurrentProfile(createDefaultProfile());
  state.setSelectedId(undefined);
  state.setSessionPassword('');
  state.setGatewayPassword('');
  state.setUnsaved(true);
  state.setStatus({ key: 'state.newProfile' });
}

function isBlank(value: unknown): boolean {
  return String(value ?? '').trim() === '';
}

export async function saveCurrentProfile(state: AppState): Promise<ProfileObject> {
  // Everything is taken at the click: a key that arrives while the profile is being written belongs to the
  // next save, never half to this one.
  const profile = state.currentProfile();
  const session = state.sessionPassword();
  const gateway = state.gatewayPassword();
  if (isBlank(profile.name) || isBlank(profile.host)) throw new Error('err.nameAndHostRequired');
  const saved = await invoke('save_profile', { profile });
  // An empty field means "leave the stored password alone", never "remove it".
  if (session !== '') await invoke('save_password', { profileId: saved.id, password: session });
  if (gateway !== '') await invoke('save_gateway_password', { profileId: saved.id, password: gateway });
  state.setProfiles((list) => [saved, ...list.filter((entry) => entry.id !== saved.id)]);
  state.setCurrentProfile(saved);
  state.setSelectedId(saved.id);
  state.setUnsaved(false);
  return saved;
}

export async function saveAndReport(state: AppState): Promise<void> {
  try {
    await saveCurrentProfile(state);
    state.setStatus({ key: 'state.saved' });
  } catch (error) {
    state.setStatus({ key: 'state.saveFailed', error });
  }
}

export async function deleteCurrentProfile(state: AppState): Promise<void> {
  const id = state.selectedId();
  if (id === undefined) return;
  const yes = await askYesNo(translate('confirm.delete'), displayName).catch(() => false);
  if (!yes) return;
  try {
    await invoke('delete_profile', { id });
  } catch (error) {
    state.setStatus({ key: 'state.deleteFailed', error });
    return;
  }
  state.setProfiles((list) => list.filter((entry) => entry.id !== id));
  startNewProfile(state);
  state.setStatus({ key: 'state.deleted' });
}

async function removePassword(
  state: AppState,
  command: 'forget_password' | 'forget_gateway_password',
  clear: () => void,
  keys: { cleared: string; failed: string },
): Promise<void> {
  const id = state.selectedId();
  if (id === undefined) {
    clear();
    return;
  }
  try {
    await invoke(command, { profileId: id });
  } catch (error) {
    state.setStatus({ key: keys.failed, error });
    return;
  }
  clear();
  state.setStatus({ key: keys.cleared });
}

export function removeSessionPassword(state: AppState): Promise<void> {
  return removePassword(state, 'forget_password', () => state.setSessionPassword(''), {
    cleared: 'state.passwordCleared',
    failed: 'state.passwordClearFailed',
  });
}

export function removeGatewayPassword(state: AppState): Promise<void> {
  return removePassword(state, 'forget_gateway_password', () => state.setGatewayPassword(''), {
    cleared: 'state.gatewayPasswordCleared',
    failed: 'state.gatewayPasswordClearFailed',
  });
}

export async function addSharedFolder(state: AppState): Promise<void> {
  // A picker that cannot open is treated like one the user cancelled: there is no folder to add.
  const path = await pickFolder(translate('session.pickFolder')).catch(() => null);
  if (path === null) return;
  const folders = sharedFoldersOf(state.currentProfile());
  const added = makeNewShare(folders, path, translate('session.shareFallbackName'));
  if (added.twice) {
    state.setStatus({ key: 'state.folderTwice' });
    return;
  }
  updateField(state, 'sharedFolders', [...folders, added.share]);
}

export function renameSharedFolder(state: AppState, index: number, name: string): void {
  const folders: SharedFolder[] = sharedFoldersOf(state.currentProfile()).map((f, i) =>
    i === index ? { ...f, name } : f,
  );
  updateField(state, 'sharedFolders', folders);
}

export function removeSharedFolder(state: AppState, index: number): void {
  updateField(
    state,
    'sharedFolders',
    sharedFoldersOf(state.currentProfile()).filter((_, i) => i !== index),
  );
}

async function openSessionWindow(
  label: string,
  query: string,
  profile: ProfileObject,
  onError: (error: unknown) => void,
): Promise<void> {
  const open = await listWindows();
  if (open.includes(label)) {
    await focusWindow(label);
    return;
  }
  createWebviewWindow(
    label,
    {
      url: `/?${query}=${encodeURIComponent(profile.id)}`,
      title: `${profile.name} — ${displayName}`,
      width: 1280,
      height: 820,
      minWidth: 700,
      minHeight: 500,
      resizable: true,
      center: true,
    },
    onError,
  );
}

export function openVncWindow(state: AppState, profile: ProfileObject): Promise<void> {
  return openSessionWindow(`vnc-${cleanLabelId(profile.id)}`, 'vnc', profile, (error) =>
    state.setStatus({ key: 'state.connectFailed', error }),
  );
}

export function openTerminalWindow(profile: ProfileObject): Promise<void> {
  return openSessionWindow(`${profile.protocol}-${cleanLabelId(profile.id)}`, 'terminal', profile, () => {});
}

async function connectByKind(state: AppState, profile: ProfileObject): Promise<void> {
  const name = profile.name;
  if (profile.protocol === 'vnc') {
    await openVncWindow(state, profile);
    state.setStatus({ key: 'state.vncWindowOpened', name });
  } else if (terminalProtocols.includes(profile.protocol)) {
    await openTerminalWindow(profile);
    state.setStatus({ key: 'state.connected', name });
  } else {
    await invoke('connect_profile', { profile });
    state.setStatus({ key: 'state.connected', name });
  }
}

export async function connectCurrentProfile(state: AppState): Promise<void> {
  state.setStatus({ key: 'state.connecting' });
  try {
    const saved = await saveCurrentProfile(state);
    await connectByKind(state, saved);
  } catch (error) {
    state.setStatus({ key: 'state.connectFailed', error });
  }
}

export async function connectById(state: AppState, id: string): Promise<ProfileObject | undefined> {
  const profile = state.profiles().find((entry) => entry.id === id);
  if (!profile) {
    state.setStatus({ key: 'state.linkUnknown' });
    return undefined;
  }
  state.setCurrentProfile(profile);
  state.setSelectedId(id);
  state.setUnsaved(false);
  await loadPasswords(state, id);
  state.setStatus({ key: 'state.connecting' });
  try {
    await connectByKind(state, profile);
    return profile;
  } catch (error) {
    state.setStatus({ key: 'state.connectFailed', error });
    return undefined;
  }
}

export async function runDeepLinkRoutine(state: AppState): Promise<void> {
  let id: unknown;
  try {
    id = await invoke('take_pending_link');
  } catch {
    return;
  }
  if (typeof id !== 'string') return;
  if (await connectById(state, id)) await invoke('minimize_window').catch(() => {});
}

// The main window's own start: deep links that arrive while it runs, then the one that started it.
export async function startMainWindow(state: AppState): Promise<void> {
  try {
    await listen('deep-link-connect', () => void runDeepLinkRoutine(state));
  } catch {
    // Without the listener a link still arrives through the pending link taken below.
  }
  await runDeepLinkRoutine(state);
}
