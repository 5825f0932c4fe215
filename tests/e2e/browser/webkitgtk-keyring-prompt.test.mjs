// The desktop application against a locked login keyring, as after an automatic log-in: selecting a
// profile loads its password, the keyring's own unlock prompt (gcr's prompter on the application's X
// display) appears, and the person answers it after taking their time. The editor then holds the stored
// password. Screenshots go to artifacts/screenshots/.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, screenshotFolder, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Keyring } from './keyring.mjs';

const labId = '44444444-4444-4444-8444-444444444444';
const deskId = '55555555-5555-4555-8555-555555555555';
// The keyring's password (keyring.mjs unlocks its login collection with it).
const keyringPassword = 'velmora-test';
// Longer than the bound of one keychain call.
const answerAfterMs = 8000;

let keyring, desktop;

const bus = (...args) =>
  execFileSync('dbus-send', [`--bus=${keyring.address}`, '--print-reply', '--reply-timeout=5000', ...args], { encoding: 'utf8' });
const x = (...args) =>
  spawnSync('xdotool', args, { env: { DISPLAY: desktop.display }, encoding: 'utf8', timeout: 10_000 }).stdout.trim();
const promptWindow = () => x('search', '--onlyvisible', '--class', 'gcr-prompter').split('\n')[0];
const passwordField = () => desktop.run("return document.querySelector('.password-field input').value");

before(async () => {
  if (!DesktopApp.available()) return;
  keyring = await Keyring.start();
  // The bus starts gcr's prompter when the keyring first asks for it, on the display the application uses.
  writeFileSync(
    path.join(keyring.home, 'services', 'org.gnome.keyring.SystemPrompter.service'),
    '[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/libexec/gcr-prompter\n',
  );
  bus('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ReloadConfig');
  desktop = await DesktopApp.start({
    profiles: [
      profile(labId, 'Lab', 'rdp', 'lab.example', '2026-04-01T08:00:00.000Z'),
      profile(deskId, 'Desk', 'rdp', 'desk.example', '2026-03-01T08:00:00.000Z'),
    ],
    env: keyring.environment(),
  });
  bus(
    '--dest=org.freedesktop.DBus',
    '/org/freedesktop/DBus',
    'org.freedesktop.DBus.UpdateActivationEnvironment',
    `dict:string:string:DISPLAY,${desktop.display},LANG,C.UTF-8`,
  );
});

after(async () => {
  await desktop?.stop();
  await keyring?.stop();
});

test('desktop application: the editor shows the stored password once the unlock prompt is answered', { skip: !DesktopApp.available() }, async () => {
  await until('the profile list', () => desktop.run('return document.querySelectorAll(".profile").length === 2'));
  assert.equal(await desktop.run(`return window.__velmora.invoke('save_password', {profileId: '${deskId}', password: 'desk-secret'})`), null);
  const main = await until('the main window', () => x('search', '--name', '^VelmoraRDP$').split('\n')[0]);

  // Locked as after an automatic log-in; no prompt until a program needs the keyring.
  bus('--dest=org.freedesktop.secrets', '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', 'array:objpath:/org/freedesktop/secrets/collection/login');
  assert.equal(promptWindow(), '');

  const n = await desktop.run("return [...document.querySelectorAll('.profile .profile-name')].findIndex((e) => e.textContent === 'Desk') + 1");
  const box = await desktop.run(
    `const r = document.querySelector('.profile:nth-child(${n})').getBoundingClientRect();
     return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );
  x('windowfocus', '--sync', main);
  x('mousemove', '--window', main, String(box[0]), String(box[1]));
  const clicked = Date.now();
  x('click', '1');

  const prompt = await until('the unlock prompt', promptWindow, 10_000);
  const shownAfterMs = Date.now() - clicked;
  const shot = spawnSync('import', ['-window', prompt, path.join(screenshotFolder, 'keyring-unlock-prompt.png')], {
    env: { DISPLAY: desktop.display },
  });
  assert.equal(shot.status, 0);
  await sleep(answerAfterMs - shownAfterMs);
  x('windowfocus', '--sync', prompt);
  x('type', '--delay', '20', keyringPassword);
  x('key', 'Return');
  const answered = Date.now();

  await until('the stored password in the editor', async () => (await passwordField()) === 'desk-secret', 10_000);
  const filledAfterMs = Date.now() - answered;
  console.log(`prompt shown ${shownAfterMs} ms after the click; answered after ${answered - clicked} ms; password shown ${filledAfterMs} ms later`);
  assert.ok(shownAfterMs < 3000, `the prompt took ${shownAfterMs} ms`);
  assert.equal(await desktop.run("return document.querySelector('.identity-card .field:nth-child(1) input').value"), 'Desk');
  assert.equal(promptWindow(), '');
  desktop.screenshot('VelmoraRDP', 'keyring-unlocked-editor.png');
});
