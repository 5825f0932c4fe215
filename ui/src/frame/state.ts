import { createSignal, type Accessor, type Setter } from 'solid-js';
import { createDefaultProfile } from '../editor/profile';
import { makeStatusText, type StatusRecord } from './status';
import { readWindowKind, type WindowKind } from './window-kind';

// A profile as the native side sends it: the JSON object of the record with all its fields. The page passes
// fields it does not show back unchanged, so the type stays open.
export interface ProfileObject {
  id: string;
  name: string;
  protocol: string;
  host: string;
  [field: string]: unknown;
}

// The state of one AppShell, one per window. Every piece is replaced whole (a status record, the list, the
// profile object), so plain signals serve and no store merges a new record into an old one.
export interface AppState {
  windowKind: WindowKind;
  profiles: Accessor<ProfileObject[]>;
  setProfiles: Setter<ProfileObject[]>;
  currentProfile: Accessor<ProfileObject>;
  setCurrentProfile: Setter<ProfileObject>;
  selectedId: Accessor<string | undefined>;
  setSelectedId: Setter<string | undefined>;
  status: Accessor<StatusRecord>;
  setStatus: (record: StatusRecord) => void;
  statusText: Accessor<string>;
  unsaved: Accessor<boolean>;
  setUnsaved: Setter<boolean>;
  helpOpen: Accessor<boolean>;
  setHelpOpen: Setter<boolean>;
  licenseOpen: Accessor<boolean>;
  setLicenseOpen: Setter<boolean>;
  // The editor's two passwords: page values only, never fields of the profile.
  sessionPassword: Accessor<string>;
  setSessionPassword: Setter<string>;
  gatewayPassword: Accessor<string>;
  setGatewayPassword: Setter<string>;
  sessionPasswordShown: Accessor<boolean>;
  setSessionPasswordShown: Setter<boolean>;
  gatewayPasswordShown: Accessor<boolean>;
  setGatewayPasswordShown: Setter<boolean>;
  // Not reactive: only password loads compare it, to drop replies a later load or a new entry overtook.
  passwordLoadCounter: number;
}

export function createAppState(search: string): AppState {
  const [profiles, setProfiles] = createSignal<ProfileObject[]>([]);
  const [currentProfile, setCurrentProfile] = createSignal<ProfileObject>(createDefaultProfile());
  const [selectedId, setSelectedId] = createSignal<string | undefined>(undefined);
  const [status, setStatusSignal] = createSignal<StatusRecord>({ key: 'state.ready' });
  const [unsaved, setUnsaved] = createSignal(false);
  const [helpOpen, setHelpOpen] = createSignal(false);
  const [licenseOpen, setLicenseOpen] = createSignal(false);
  const [sessionPassword, setSessionPassword] = createSignal('');
  const [gatewayPassword, setGatewayPassword] = createSignal('');
  const [sessionPasswordShown, setSessionPasswordShown] = createSignal(false);
  const [gatewayPasswordShown, setGatewayPasswordShown] = createSignal(false);
  return {
    windowKind: readWindowKind(search),
    profiles,
    setProfiles,
    currentProfile,
    setCurrentProfile,
    selectedId,
    setSelectedId,
    status,
    // A function value must not be taken for Solid's updater form.
    setStatus: (record) => setStatusSignal(() => record),
    statusText: () => makeStatusText(status()),
    unsaved,
    setUnsaved,
    helpOpen,
    setHelpOpen,
    licenseOpen,
    setLicenseOpen,
    sessionPassword,
    setSessionPassword,
    gatewayPassword,
    setGatewayPassword,
    sessionPasswordShown,
    setSessionPasswordShown,
    gatewayPasswordShown,
    setGatewayPasswordShown,
    passwordLoadCounter: 0,
  };
}
