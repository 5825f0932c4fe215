// The keyboard of a terminal window in the desktop application (WebKitGTK under Xvfb, with openbox as the
// window manager): keys typed through the X server, never a click, reach the remote shell as soon as the
// window opens and again after the window has had the focus taken away and given back.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Sshd } from './peers.mjs';

const sshId = '74444444-4444-4444-8444-444444444444';
const label = `ssh-${sshId}`;
const title = 'Keys — VelmoraRDP';

let sshd;
let desktop;
let wm;
let wmHome;
const skip = !DesktopApp.available() ? 'the desktop application is not built' : !Sshd.available() && 'needs root';

const x = (...args) => {
  const run = spawnSync('xdotool', args, { env: { DISPLAY: desktop.display }, encoding: 'utf8', timeout: 10_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
};
const windowOf = (name) => x('search', '--name', `^${name}$`).split('\n')[0];
// The X window that has the keyboard: xdotool names the GTK window's own client window.
const focusedName = () => {
  try {
    return x('getwindowfocus', 'getwindowname');
  } catch {
    return '';
  }
};
// Typed through the X server into whatever window has its focus, as a person at the keyboard would.
const typeKeys = (text) => {
  x('type', '--delay', '40', '--', text);
  x('key', 'Return');
};

const screen = () =>
  desktop.run("return document.querySelector('.ssh-terminal .xterm-rows')?.innerText ?? '';", label).catch(() => '');
async function screenShows(what, pattern) {
  const limit = Date.now() + 20_000;
  for (;;) {
    const text = await screen();
    if (pattern.test(text)) return text;
    if (Date.now() > limit) throw new Error(`timed out waiting for ${what}; the terminal shows:\n${text}`);
    await sleep(100);
  }
}

before(async () => {
  if (skip) return;
  sshd = await Sshd.start();
  desktop = await DesktopApp.start({
    profiles: [{ ...profile(sshId, 'Keys', 'ssh', '127.0.0.1', '2026-01-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user }],
    user: { uid: sshd.uid, gid: sshd.gid },
  });
  wmHome = mkdtempSync(path.join(tmpdir(), 'velmora-openbox-'));
  wm = spawn('openbox', ['--sm-disable'], {
    env: { PATH: process.env.PATH, DISPLAY: desktop.display, HOME: wmHome, XDG_CONFIG_HOME: path.join(wmHome, 'config') },
    stdio: 'ignore',
  });
  // The window manager runs once it has named its check window on the root window.
  await until('the window manager', () => {
    const run = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { DISPLAY: desktop.display }, encoding: 'utf8' });
    return /window id #/.test(run.stdout);
  });
});

after(async () => {
  await desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", label).catch(() => {});
  if (wm && wm.exitCode === null) {
    const ended = new Promise((r) => wm.once('exit', r));
    wm.kill('SIGTERM');
    await Promise.race([ended, sleep(5000)]);
  }
  await desktop?.stop();
  await sshd?.stop();
  if (wmHome) rmSync(wmHome, { recursive: true, force: true });
});

test('a terminal window takes the keyboard when it opens and when it gets the focus back', { skip }, async () => {
  await until('the profile list', () =>
    desktop.run("return document.querySelectorAll('.profile').length === 1;").catch(() => false),
  );
  await desktop.run(`
    document.querySelector('.profile').click();
    await new Promise((r) => setTimeout(r, 200));
    document.querySelector('button.connect').click();
    return true;`);

  // The window opens with the desktop's focus and ssh asks; nothing has clicked into the page.
  await screenShows('the login', /yes\/no|assword:/);
  await until('the terminal window to have the focus', () => focusedName() === title);
  if (/yes\/no/.test(await screen())) {
    typeKeys('yes');
    await screenShows('the password prompt', /assword:\s*$/);
  }
  typeKeys(sshd.password);
  await screenShows('the shell prompt', /\$\s*$/);

  const record = path.join(sshd.userHome, `keys-${process.pid}.txt`);
  rmSync(record, { force: true });
  try {
    typeKeys(`echo opened-typed > ${record}`);
    await until('the first line in the file', () => existsSync(record) && readFileSync(record, 'utf8') === 'opened-typed\n');
    desktop.screenshot(title, 'webkitgtk-terminal-keyboard.png');

    // The keyboard moves inside the page to its button and then to the main window; given back to the
    // terminal window, the focus goes to the terminal again.
    await desktop.run("document.querySelector('.ssh-disconnect').focus(); return true;", label);
    x('windowactivate', '--sync', windowOf('VelmoraRDP'));
    await until('the main window to have the focus', () => focusedName() === 'VelmoraRDP');
    x('windowactivate', '--sync', windowOf(title));
    await until('the terminal window to have the focus again', () => focusedName() === title);
    typeKeys(`echo refocused-typed >> ${record}`);
    await until('the second line in the file', () =>
      existsSync(record) && readFileSync(record, 'utf8') === 'opened-typed\nrefocused-typed\n',
    );
    assert.equal(await desktop.run('return document.activeElement?.classList.contains(\'xterm-helper-textarea\') ?? false;', label), true);
  } finally {
    rmSync(record, { force: true });
  }
});
