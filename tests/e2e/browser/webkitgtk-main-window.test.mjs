// The main paths once more in the desktop application itself (WebKitGTK under a private Xvfb), clicked and
// typed through its window with xdotool, its passwords in a private gnome-keyring. Screenshots of each step
// go to artifacts/screenshots/.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, screenshotFolder as shots, sleep } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { dataFolder, repoRoot } from './harness.mjs';
import { Keyring } from './keyring.mjs';

const buildDir = path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build');
const fakeClient = path.join(buildDir, 'sessions/rdp/velmora_fake_freerdp');
const limitMs = 20_000;

const labId = '22222222-2222-4222-8222-222222222222';
const screenId = '33333333-3333-4333-8333-333333333333';

async function until(what, check) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let scratch, desktop, keyring, display, home, folder;

// A script body run as an async function in the main window's page.
const run = (script) => desktop.run(script);

function x(...args) {
  const done = spawnSync('xdotool', args, { env: { DISPLAY: display }, encoding: 'utf8', timeout: 10_000 });
  return done.stdout.trim();
}

const windowsNamed = (pattern) => x('search', '--name', pattern).split('\n').filter(Boolean);
let mainWindow;

// Clicks the middle of the first element the selector finds, as the mouse would.
async function click(selector) {
  const box = await run(
    `const e = document.querySelector(${JSON.stringify(selector)}); e.scrollIntoView({ block: 'center' });
     await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     const r = e.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );
  // Session windows open above the main window; without a window manager nothing raises it again.
  x('windowraise', mainWindow);
  x('windowfocus', '--sync', mainWindow);
  x('mousemove', '--window', mainWindow, String(box[0]), String(box[1]));
  x('click', '1');
}

// Connecting saves first, so the list order moves: entries are found by name.
async function clickProfile(name) {
  const n = await run(
    `return [...document.querySelectorAll('.profile .profile-name')].findIndex((e) => e.textContent === ${JSON.stringify(name)}) + 1`,
  );
  assert.ok(n > 0, `no profile ${name}`);
  await click(`.profile:nth-child(${n})`);
}

// As a person types: the next click follows the last key at once.
async function typeInto(selector, text) {
  await click(selector);
  x('key', 'ctrl+a');
  x('type', '--delay', '5', text);
}

const statusText = () => run("return document.querySelector('.status-chip .status-text').textContent");
const waitForStatus = (text) =>
  until(`status ${JSON.stringify(text)}`, async () => (await statusText()) === text).catch(async (error) => {
    throw new Error(`${error.message}; shown: ${JSON.stringify(await statusText())}`);
  });

function screenshot(name, id = mainWindow) {
  const file = path.join(shots, `webkitgtk-flow-${name}.png`);
  const shot = spawnSync('import', ['-window', id, file], { env: { DISPLAY: display }, encoding: 'utf8' });
  assert.equal(shot.status, 0, shot.stderr);
  assert.ok(statSync(file).size > 0);
}

const ready = DesktopApp.available() && existsSync(fakeClient);

before(async () => {
  if (!ready) return;
  keyring = await Keyring.start();
  scratch = mkdtempSync(path.join(tmpdir(), 'velmora-webkit-flow-'));
  folder = path.join(scratch, 'Projects');
  mkdirSync(folder);
  desktop = await DesktopApp.start({
    profiles: [
      profile(labId, 'Lab', 'rdp', 'lab.example', '2026-04-01T08:00:00.000Z'),
      profile(screenId, 'Screen', 'vnc', '127.0.0.1', '2026-03-01T08:00:00.000Z'),
    ],
    env: {
      VELMORA_RDP_EXECUTABLE: fakeClient,
      FAKE_FREERDP_RECORD: scratch,
      FAKE_FREERDP_SLEEP_MS: '500',
      ...keyring.environment(),
    },
  });
  ({ display, home } = desktop);
});

after(async () => {
  await desktop?.stop();
  await keyring?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('desktop application: new profile, password, shared folder, connect, delete', { skip: !ready }, async () => {
  await until('the profile list', () => run('return document.querySelectorAll(".profile").length === 2'));
  await run("localStorage.setItem('velmora:lang:v1', 'en'); setTimeout(() => location.reload(), 50); return true;").catch(() => {});
  await sleep(300);
  await until('the English page', () => run("return document.documentElement.lang === 'en' && document.querySelectorAll('.profile').length === 2"));
  mainWindow = await until('the main window', async () => windowsNamed('^VelmoraRDP$')[0]);

  await click('.new-profile');
  await waitForStatus('Creating a new connection');
  await typeInto('.identity-card .field:nth-child(1) input', 'Desk');
  await typeInto('.identity-card .field:nth-child(3) input', 'desk.example');
  await typeInto('.password-field input', 'desk-secret');
  assert.equal(await run('return document.title'), '• VelmoraRDP');
  screenshot('1-new-profile');

  await click('.add-folder');
  const picker = await until('the folder picker', async () => windowsNamed('^Choose a folder to share$')[0]);
  x('windowfocus', '--sync', picker);
  x('key', 'ctrl+l');
  x('type', '--delay', '5', folder);
  // In a folder-choosing picker, Return on a typed folder chooses it.
  x('key', 'Return');
  await until('the share row', () => run("return document.querySelector('.share-name')?.value === 'Projects'"));

  await until('the picker to close', async () => windowsNamed('^Choose a folder to share$').length === 0);
  await click('.save-profile');
  await waitForStatus('Profile saved securely');
  assert.deepEqual(
    await run("return [...document.querySelectorAll('.profile .profile-name')].map((e) => e.textContent)"),
    ['Desk', 'Lab', 'Screen'],
  );
  const saved = JSON.parse(readFileSync(path.join(dataFolder(home), 'profiles.json'), 'utf8')).find((p) => p.name === 'Desk');
  assert.deepEqual(saved.sharedFolders, [{ name: 'Projects', path: folder }]);
  assert.equal(await run(`return window.__velmora.invoke('load_password', {profileId: ${JSON.stringify(saved.id)}})`), 'desk-secret');
  screenshot('2-saved');

  await clickProfile('Lab');
  await waitForStatus('Profile loaded');
  await click('.connect');
  await waitForStatus('Lab was started in its own session window.');
  assert.match(readFileSync(path.join(scratch, 'stdin'), 'utf8'), /^\/v:lab\.example:3389$/m);

  await clickProfile('Screen');
  await waitForStatus('Profile loaded');
  await click('.connect');
  const vnc = await until('the VNC window', async () => windowsNamed('^Screen — VelmoraRDP$')[0]);
  await waitForStatus('The VNC session for Screen was opened in its own window.');
  screenshot('3-vnc-window-opened');
  screenshot('3-vnc-window', vnc);

  await clickProfile('Desk');
  await waitForStatus('Profile loaded');
  await click('.delete-profile');
  const question = await until('the question', async () => windowsNamed('^VelmoraRDP$').find((id) => id !== mainWindow));
  screenshot('4-delete-question', question);
  x('windowfocus', '--sync', question);
  x('key', 'alt+y');
  await waitForStatus('Profile deleted');
  assert.deepEqual(
    await run("return [...document.querySelectorAll('.profile .profile-name')].map((e) => e.textContent)"),
    ['Screen', 'Lab'],
  );
  assert.equal(await run(`return window.__velmora.invoke('load_password', {profileId: ${JSON.stringify(saved.id)}})`), null);
  screenshot('5-deleted');
});
