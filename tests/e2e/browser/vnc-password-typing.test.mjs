// The VNC window's password form, typed into as a password manager's auto-type does and faster, with Connect
// clicked at once: the desktop application under Xvfb with openbox on a real Xvnc, keys and clicks through
// xdotool. Every key of the password reaches the form before the click, so the server takes it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Keyring } from './keyring.mjs';
import { Xvnc } from './peers.mjs';
import { connectProfile, findWindow, inWindow, vncDesktopSkip } from './vnc-desktop.mjs';
import { WindowManager } from './window-manager.mjs';

const vncId = '7c111111-1111-4111-8111-111111111111';
const label = `vnc-${vncId}`;
const title = 'Remote — VelmoraRDP';
const password = 'Vnc-Pa55-a1b2c3d4e5!';
const skip = vncDesktopSkip(['Xvnc', 'vncpasswd', 'openbox', 'xdotool']);

let keyring, xvnc, desktop, wm;

const x = (...args) =>
  spawnSync('xdotool', args, { env: { DISPLAY: desktop.display, LC_ALL: 'C.UTF-8' }, encoding: 'utf8', timeout: 60_000 });

before(async () => {
  if (skip) return;
  keyring = await Keyring.start();
  xvnc = await Xvnc.start(password);
  desktop = await DesktopApp.start({
    profiles: [{ ...profile(vncId, 'Remote', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port }],
    env: keyring.environment(),
  });
  wm = await WindowManager.start(desktop.display);
});

after(async () => {
  await desktop?.stop();
  await wm?.stop();
  await xvnc?.stop();
  await keyring?.stop();
});

// Where the form's password field and its Connect button lie in the window, once the form is there.
const formPlaces = () =>
  inWindow(desktop, label, `
    const field = await wait('the password form', () => document.querySelector('.vnc-auth .vnc-password'));
    const centre = (e) => { const r = e.getBoundingClientRect(); return [String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2))]; };
    return { field: centre(field), connect: centre(document.querySelector('.vnc-auth .vnc-connect')) };`);

// What the window shows once the form has gone: the remote screen, or the status of the session's end.
const outcome = () =>
  inWindow(desktop, label, `
    return await wait('the session to connect or end', () => {
      if (document.querySelector('.vnc-auth')) return null;
      if (document.querySelector('.vnc-display canvas')?.width > 0) return 'the remote screen';
      return !document.querySelector('.vnc-session') && (document.querySelector('.status-chip .status-text')?.textContent || null);
    });`);

async function closeWindow() {
  await desktop.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", label).catch(() => {});
  await until('the VNC window to close', () => x('search', '--name', `^${title}$`).stdout.trim() === '');
}

test('a password typed fast into the VNC password form, Connect clicked at once, reaches the server whole', { skip }, async () => {
  const cases = [];
  for (const pace of [25, 12, 5]) {
    await connectProfile(desktop, 'Remote');
    const at = await formPlaces();
    const window = await findWindow(desktop.display, `^${title}$`);
    x('windowactivate', '--sync', window);
    await sleep(200);
    // Nothing waits between the last key and the click.
    x('mousemove', '--window', window, ...at.field, 'click', '1', 'type', '--delay', String(pace), password);
    x('mousemove', '--window', window, ...at.connect, 'click', '1');
    cases.push({ pace, shows: await outcome() });
    await closeWindow();
  }
  assert.deepEqual(
    cases,
    cases.map(({ pace }) => ({ pace, shows: 'the remote screen' })),
  );
});
