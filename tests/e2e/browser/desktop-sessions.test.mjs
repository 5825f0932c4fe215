// One VNC and one ssh session in the desktop application itself (WebKitGTK under Xvfb), against the same
// real servers as the browser tests, and an RDP client (the stand-in) started while the VNC session runs;
// the session windows are kept as screenshots under artifacts/.
import assert from 'node:assert/strict';
import { chownSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, appPath, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Sshd, Xvnc, patternSize } from './peers.mjs';
import { connectProfile, inWindow as inWindowOf, showVncScreen } from './vnc-desktop.mjs';

const vncId = '71111111-1111-4111-8111-111111111111';
const sshId = '72222222-2222-4222-8222-222222222222';
const rdpId = '73333333-3333-4333-8333-333333333333';
// The stand-in client records its process id and then sleeps, as a connected client would run.
const fakeClient = path.join(path.dirname(appPath), '..', 'sessions', 'rdp', 'velmora_fake_freerdp');
const vncPassword = 'desk-Pa55';

// Page-side helpers for the terminal, sent along with its scripts (the bounded `wait` comes with every script).
const terminalHelpers = `
const screen = () => document.querySelector('.ssh-terminal .xterm-rows')?.innerText ?? '';
const type = (text) => document.querySelector('.ssh-terminal textarea')
  .dispatchEvent(new InputEvent('input', { data: text, inputType: 'insertText' }));
`;

let sshd;
let xvnc;
let desktop;
let clientRecord;
const skip = !DesktopApp.available() ? 'the desktop application is not built' : !Sshd.available() && 'needs root';

before(async () => {
  if (skip) return;
  sshd = await Sshd.start();
  xvnc = await Xvnc.start(vncPassword);
  clientRecord = mkdtempSync(path.join(tmpdir(), 'velmora-client-'));
  chownSync(clientRecord, sshd.uid, sshd.gid);
  desktop = await DesktopApp.start({
    profiles: [
      { ...profile(vncId, 'Screen', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port },
      { ...profile(sshId, 'Shell', 'ssh', '127.0.0.1', '2026-01-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user },
      profile(rdpId, 'Office', 'rdp', '127.0.0.1', '2025-12-01T08:00:00.000Z'),
    ],
    // ssh keeps its known hosts in its user's own home: the test user's, never root's.
    user: { uid: sshd.uid, gid: sshd.gid },
    env: { VELMORA_RDP_EXECUTABLE: fakeClient, FAKE_FREERDP_RECORD: clientRecord, FAKE_FREERDP_SLEEP_MS: '60000' },
  });
});
after(async () => {
  // The application ends with its last window; the session windows go first.
  for (const label of [`vnc-${vncId}`, `ssh-${sshId}`]) {
    await desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", label).catch(() => {});
  }
  await desktop?.stop();
  await xvnc?.stop();
  await sshd?.stop();
  if (clientRecord) rmSync(clientRecord, { recursive: true, force: true });
});

const connect = (name) => connectProfile(desktop, name);
const inWindow = (label, script) => inWindowOf(desktop, label, `${terminalHelpers}${script}`);

// Established connections of this machine to 127.0.0.1:`port` (IPv4), from the connecting side.
function connectionsTo(port) {
  const remote = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[2] === remote && fields[3] === '01').length;
}

test('a VNC session in the desktop application', { skip }, async () => {
  await connect('Screen');
  const shown = await inWindow(`vnc-${vncId}`, showVncScreen(vncPassword));
  assert.deepEqual([shown.width, shown.height], [patternSize.width, patternSize.height]);
  await sleep(500);
  assert.ok(statSync(desktop.screenshot('Screen — VelmoraRDP', 'webkitgtk-vnc-session.png')).size > 0);
});

test('an ssh session in the desktop application', { skip }, async () => {
  await connect('Shell');
  const shown = await inWindow(`ssh-${sshId}`, `
    await wait('the login', () => /yes\\/no|assword:/.test(screen()));
    if (/yes\\/no/.test(screen())) { type('yes\\r'); await wait('the password prompt', () => /assword:/.test(screen())); }
    type(${JSON.stringify(`${sshd?.password}\r`)});
    await wait('the prompt', () => /\\$\\s*$/.test(screen()));
    type("printf 'Gr\\\\303\\\\274\\\\303\\\\237e aus %s\\\\n' \\"$(uname -s)\\"\\r");
    await wait('the greeting', () => /Grüße aus Linux/.test(screen()));
    return screen();`);
  assert.match(shown, /Grüße aus Linux/);
  await sleep(300);
  assert.ok(statSync(desktop.screenshot('Shell — VelmoraRDP', 'webkitgtk-ssh-session.png')).size > 0);
});

test('an RDP client started during a VNC session holds none of its sockets', { skip: skip || (!existsSync(fakeClient) && 'the stand-in client is not built') }, async () => {
  await connect('Screen');
  await inWindow(`vnc-${vncId}`, showVncScreen(vncPassword));
  assert.ok(connectionsTo(xvnc.port) > 0, 'the VNC session is connected');

  await connect('Office');
  const pidFile = path.join(clientRecord, 'pid');
  const pid = Number(await until('the RDP client', () => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim()));
  try {
    assert.deepEqual(readdirSync(`/proc/${pid}/fd`).map(Number).sort((a, b) => a - b), [0, 1, 2]);
    // Closing the VNC window ends the connection to the VNC server while the client goes on running.
    await desktop.runAndLeave("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", `vnc-${vncId}`);
    await until('the end of the VNC connection', () => connectionsTo(xvnc.port) === 0, 5000);
    assert.ok(existsSync(`/proc/${pid}`), 'the RDP client still runs');
  } finally {
    process.kill(pid, 'SIGTERM');
  }
});
