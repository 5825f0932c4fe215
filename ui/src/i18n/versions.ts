// What this build ships, for the licence texts; filled in by the build from the lock file and the
// installed system packages.
export interface ShippedVersions {
  solid: string;
  novnc: string;
  xterm: string;
  xtermFit: string;
  gtk: string;
  webkitgtk: string;
  libsecret: string;
  brotli: string;
  boost: string;
  nlohmannJson: string;
  expected: string;
  freerdp: string;
}

declare const __VELMORA_VERSIONS__: ShippedVersions;

export const versions = __VELMORA_VERSIONS__;
