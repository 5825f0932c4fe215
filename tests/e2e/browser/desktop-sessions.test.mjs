// One VNC and one ssh session in the desktop application itself (WebKitGTK under Xvfb), against the same
// real servers as the browser tests; the session windows are kept as screenshots under artifacts/.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { DesktopApp, sleep } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Sshd, Xvnc, patternSize } from './peers.mjs';

const vncId = '71111111-1111-4111-8111-111111111111';
const sshId = '72222222-2222-4222-8222-222222222222';
const vncPassword = 'desk-Pa55';

// Page-side helpers, sent along with each script: a bounded wait and typing into the terminal.
const helpers = `
const wait = async (what, f) => {
  for (let i = 0; i < 300; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
  throw new Error('timed out waiting for ' + what + ': ' + (document.querySelector('.xterm-rows')?.innerText ?? ''));
};
const screen = () => document.querySelector('.ssh-terminal .xterm-rows')?.innerText ?? '';
const type = (text) => document.querySelector('.ssh-terminal textarea')
  .dispatchEvent(new InputEvent('input', { data: text, inputType: 'insertText' }));
`;

let sshd;
let xvnc;
let desktop;
const skip = !DesktopApp.available() ? 'the desktop application is not built' : !Sshd.available() && 'needs root';

before(async () => {
  if (skip) return;
  sshd = await Sshd.start();
  xvnc = await Xvnc.start(vncPassword);
  desktop = await DesktopApp.start({
    profiles: [
      { ...profile(vncId, 'Screen', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port },
      { ...profile(sshId, 'Shell', 'ssh', '127.0.0.1', '2026-01-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user },
    ],
    // ssh keeps its known hosts in its user's own home: the test user's, never root's.
    user: { uid: sshd.uid, gid: sshd.gid },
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
});

async function connect(name) {
  await inWindow('main', `
    const item = await wait('the list', () => [...document.querySelectorAll('.profile')]
      .find((e) => e.querySelector('.profile-name')?.textContent === ${JSON.stringify(name)}));
    item.click();
    await wait('the selection', () => document.querySelector('.topbar-title')?.textContent === ${JSON.stringify(name)});
    document.querySelector('button.connect').click();
    return true;`);
}

// The session window's page answers once the window exists and has loaded.
async function inWindow(label, script) {
  const end = Date.now() + 30_000;
  for (;;) {
    try {
      return await desktop.run(`${helpers}${script}`, label);
    } catch (error) {
      // Before its page has loaded, a window has nothing to run the script in, or drops it on loading.
      if (Date.now() > end || !/window|not found|no such|unknown|no longer reachable/i.test(error.message)) throw error;
      await sleep(200);
    }
  }
}

test('a VNC session in the desktop application', { skip }, async () => {
  await connect('Screen');
  const size = await inWindow(`vnc-${vncId}`, `
    const input = await wait('the password form', () => document.querySelector('.vnc-auth .vnc-password'));
    input.value = ${JSON.stringify(vncPassword)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.vnc-auth').requestSubmit();
    const canvas = await wait('the remote screen', () => !document.querySelector('.vnc-auth') &&
      document.querySelector('.vnc-display canvas')?.width > 0 && document.querySelector('.vnc-display canvas'));
    return [canvas.width, canvas.height];`);
  assert.deepEqual(size, [patternSize.width, patternSize.height]);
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
