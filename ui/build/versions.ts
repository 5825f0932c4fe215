import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// What this build really ships, for the licence texts: the page libraries as locked in package-lock.json,
// the system libraries and the FreeRDP client as installed on the build machine.
import type { ShippedVersions } from '../src/i18n/versions';

const debianPackages = {
  gtk: 'libgtk-3-0',
  webkitgtk: 'libwebkit2gtk-4.1-0',
  libsecret: 'libsecret-1-0',
  brotli: 'libbrotli1',
  boost: 'libboost1.81-dev',
  nlohmannJson: 'nlohmann-json3-dev',
  expected: 'libexpected-dev',
  freerdp: 'freerdp3-sdl',
} as const;

// "3.24.38-2~deb12u3" → "3.24.38": the upstream version, without epoch and Debian revision.
export function upstreamVersion(debianVersion: string): string {
  return debianVersion.replace(/^\d+:/, '').replace(/[-+~].*$/, '');
}

function installedVersion(pkg: string): string {
  try {
    const out = execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return out.trim() ? upstreamVersion(out.trim()) : '?';
  } catch {
    return '?';
  }
}

export function readShippedVersions(lockPath: string | URL): ShippedVersions {
  const lock = JSON.parse(readFileSync(lockPath, 'utf8')) as { packages: Record<string, { version?: string }> };
  const locked = (name: string) => lock.packages[`node_modules/${name}`]?.version ?? '?';
  const system = Object.fromEntries(
    Object.entries(debianPackages).map(([k, pkg]) => [k, installedVersion(pkg)]),
  ) as Record<keyof typeof debianPackages, string>;
  return {
    solid: locked('solid-js'),
    novnc: locked('@novnc/novnc'),
    xterm: locked('@xterm/xterm'),
    xtermFit: locked('@xterm/addon-fit'),
    ...system,
  };
}
