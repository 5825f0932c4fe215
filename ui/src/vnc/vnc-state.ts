import { createSignal, type Accessor, type Setter } from 'solid-js';
import type { RfbCredentials } from '@novnc/novnc';
import type { ProfileObject } from '../frame/state';

export interface VncSession {
  profile: ProfileObject;
  websocketUrl: string;
}

// What the view needs of a VNC client; the real one is noVNC's RFB, tests may hand in their own.
export interface VncClient extends EventTarget {
  scaleViewport: boolean;
  resizeSession: boolean;
  sendCredentials(credentials: RfbCredentials): void;
  disconnect(): void;
}

export type VncClientFactory = (display: HTMLElement, url: string, credentials: RfbCredentials | undefined) => VncClient;

// The VNC part of a window's state. `client` is not reactive: only event handlers compare against it.
export interface VncState {
  session: Accessor<VncSession | undefined>;
  setSession: Setter<VncSession | undefined>;
  client: VncClient | undefined;
  promptOpen: Accessor<boolean>;
  setPromptOpen: Setter<boolean>;
  typedPassword: Accessor<string>;
  setTypedPassword: Setter<string>;
  saveTicked: Accessor<boolean>;
  setSaveTicked: Setter<boolean>;
  // Set while the server's request names a user name as well as the password.
  usernameAsked: Accessor<boolean>;
  setUsernameAsked: Setter<boolean>;
  typedUsername: Accessor<string>;
  setTypedUsername: Setter<string>;
  makeClient: VncClientFactory;
}

export function createVncState(makeClient: VncClientFactory): VncState {
  const [session, setSession] = createSignal<VncSession | undefined>(undefined);
  const [promptOpen, setPromptOpen] = createSignal(false);
  const [typedPassword, setTypedPassword] = createSignal('');
  const [saveTicked, setSaveTicked] = createSignal(false);
  const [usernameAsked, setUsernameAsked] = createSignal(false);
  const [typedUsername, setTypedUsername] = createSignal('');
  return {
    session,
    setSession,
    client: undefined,
    promptOpen,
    setPromptOpen,
    typedPassword,
    setTypedPassword,
    saveTicked,
    setSaveTicked,
    usernameAsked,
    setUsernameAsked,
    typedUsername,
    setTypedUsername,
    makeClient,
  };
}
