import { translate } from '../i18n/current';
import type { ProfileObject } from '../frame/state';

export interface SharedFolder {
  name: string;
  path: string;
}

// The time form every profile carries: UTC with milliseconds and a closing "Z".
export function nowIso(): string {
  return new Date().toISOString();
}

// A version-4 UUID from the web view's cryptographic generator.
export function makeProfileId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The fields a new entry starts with, in the order the profile file keeps them; the native reader fills the
// object-storage fields when the profile is first saved.
export function createDefaultProfile(): ProfileObject {
  return {
    id: makeProfileId(),
    name: translate('top.untitled'),
    protocol: 'rdp',
    host: '',
    username: '',
    domain: '',
    rdpTcpPort: 3389,
    rdpUdpPort: 3389,
    vncPort: 5900,
    sshPort: 22,
    sshTerminal: 'xterm-256color',
    x11Forwarding: false,
    x11Command: '',
    x11CloseXquartz: false,
    udpPreferred: true,
    clipboard: true,
    audio: false,
    displayMode: 'window',
    width: 1600,
    height: 1000,
    resizeBehavior: 'dynamic',
    colorDepth: 'auto',
    sharedFolders: [],
    printer: false,
    smartcard: false,
    video: false,
    autoReconnect: true,
    gatewayEnabled: false,
    gatewayHost: '',
    gatewayPort: 443,
    gatewayUsername: '',
    gatewayDomain: '',
    certificateMode: 'tofu',
    updatedAt: nowIso(),
  };
}

export function parsePort(text: string, previous: number): number {
  const n = Number(text);
  return Number.isInteger(n) && n > 0 && n < 65536 ? n : previous;
}

// Math.round rounds halves upwards, so an odd entry becomes the next even number. The entry itself must lie
// in the field's range as well: 639 is refused rather than rounded up into it.
export function parseEvenSize(text: string, previous: number): number {
  const entry = Number(text);
  const n = Math.round(entry / 2) * 2;
  const inRange = (v: number) => v >= 640 && v <= 7680;
  return Number.isFinite(n) && inRange(entry) && inRange(n) ? n : previous;
}

// The gateway port takes every keystroke as it is; only an empty or zero entry falls back to the standard
// port at once. The range is the native validation's to refuse at saving.
export function parseGatewayPort(text: string): number {
  const n = Number(text);
  return n === 0 || Number.isNaN(n) ? 443 : n;
}

export interface SizePreset {
  label: string;
  width: number;
  height: number;
}

export const sizePresets: readonly SizePreset[] = [
  [1280, 800],
  [1440, 900],
  [1600, 1000],
  [1920, 1080],
  [2560, 1440],
].map(([width, height]) => ({ label: `${width} × ${height}`, width, height }));

export const helpSections = [
  'targets',
  'ports',
  'vnc',
  'ssh',
  'sftp',
  'mosh',
  'gateway',
  'udp',
  'reconnect',
  'display',
  'files',
  'folders',
  'limits',
  'printer',
  'smartcard',
  'video',
  'security',
  'appearance',
  'sorvane',
] as const;

export const licenseSections = ['mit', 'modules', 'novnc', 'source', 'freerdp'] as const;

export const terminalProtocols: readonly string[] = ['ssh', 'sftp', 'mosh'];

// A profile id made fit for a window label.
export function cleanLabelId(id: string): string {
  return id.replace(/[^A-Za-z0-9_-]/g, '-');
}

export function sharedFoldersOf(profile: ProfileObject): SharedFolder[] {
  return Array.isArray(profile.sharedFolders) ? (profile.sharedFolders as SharedFolder[]) : [];
}

// The share a picked folder becomes: refused when the same path is shared already, else named after its
// last part, without commas (the client's list separator) and distinct from every other share name.
export function makeNewShare(
  folders: readonly SharedFolder[],
  path: string,
  fallback: string,
): { twice: true } | { twice: false; share: SharedFolder } {
  const parts = path.split('/').filter((part) => part !== '');
  const base = parts.length > 0 ? parts[parts.length - 1] : fallback;
  if (folders.some((f) => f.path === path)) return { twice: true };
  let name = base.replaceAll(',', ' ').trim() || fallback;
  while (folders.some((f) => f.name === name)) name += '_';
  return { twice: false, share: { name, path } };
}
