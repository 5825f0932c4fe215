// Filled in by the build from the lock file and the installed system packages.
declare const __VELMORA_VERSIONS__: {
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
};

export const versions = __VELMORA_VERSIONS__;
