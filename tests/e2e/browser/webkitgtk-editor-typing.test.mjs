// Keys typed into the main window's editor at the pace of a password manager's auto-type and faster, with
// the click that follows them coming at once, as a person's does: the desktop application under Xvfb with
// openbox, its passwords in a real gnome-keyring, keys and clicks through xdotool in one run of it each.
//
// - Every key lands in the field it was typed into, whichever field is clicked next.
// - Save and Connect keep the password as it was typed up to the click: the keychain holds all of it and the
//   RDP client (the launch tests' stand-in) gets all of it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, appPath, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Keyring } from './keyring.mjs';
import { WindowManager } from './window-manager.mjs';

const rdpId = '78888888-8888-4888-8888-888888888888';
const fakeClient = path.join(path.dirname(appPath), '..', 'sessions', 'rdp', 'velmora_fake_freerdp');
const ready = DesktopApp.available() && existsSync(fakeClient);
// Auto-type's common pace, and faster ones up to 200 keys a second.
const paces = [25, 12, 5];

let keyring, desktop, wm, record, mainWindow;

const x = (...args) =>
  spawnSync('xdotool', args, { env: { DISPLAY: desktop.display, LC_ALL: 'C.UTF-8' }, encoding: 'utf8', timeout: 60_000 }).stdout.trim();
const run = (script) => desktop.run(script);
const valueOf = (selector) => run(`return document.querySelector(${JSON.stringify(selector)}).value`);
const statusText = () => run("return document.querySelector('.status-chip .status-text').textContent");
const invoke = (cmd, args) => run(`return await window.__velmora.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);

// The middle of the element in the window's coordinates, found before any key is typed.
const centreOf = (selector) =>
  run(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
     return [String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2))];`,
  );

// Each step clicks a point, selects what the field holds and types its text over it at `pace` ms a key; a
// step without text is a click alone. Nothing waits between the last key of a step and the next click (one
// xdotool run a step: `type` takes the rest of its command line as the text).
function clickAndType(steps, pace) {
  for (const { at, text } of steps) {
    const args = ['mousemove', '--window', mainWindow, ...at, 'click', '1'];
    if (text) args.push('key', 'ctrl+a', 'type', '--delay', String(pace), text);
    x(...args);
  }
}

async function waitForStatus(text) {
  await until(`the status ${JSON.stringify(text)}`, async () => (await statusText()) === text).catch(async (error) => {
    throw new Error(`${error.message}; shown: ${JSON.stringify(await statusText())}`);
  });
}

async function clickOn(selector) {
  x('mousemove', '--window', mainWindow, ...(await centreOf(selector)), 'click', '1');
}

// Lab in the editor, its stored password (if any) loaded into the field.
async function openLab() {
  await clickOn('.profile:nth-child(1)');
  await waitForStatus('Profile loaded');
  const stored = (await invoke('load_password', { profileId: rdpId })) ?? '';
  await until('the stored password in its field', async () => (await valueOf(passwordField)) === stored);
}

// Waits until the last text typed has arrived in its field (wherever the earlier keys went), then gives
// every field's value.
async function settledFields(selectors, lastSelector, lastText) {
  await until(`${lastSelector} to end with what was typed last`, async () => (await valueOf(lastSelector)).endsWith(lastText)).catch(() => {});
  const values = {};
  for (const [name, selector] of Object.entries(selectors)) values[name] = await valueOf(selector);
  return values;
}

const nameField = '.identity-card .field:nth-child(1) input';
const hostField = '.identity-card .field:nth-child(3) input';
const passwordField = '.identity-card .password-field input';

before(async () => {
  if (!ready) return;
  keyring = await Keyring.start();
  record = mkdtempSync(path.join(tmpdir(), 'velmora-typing-record-'));
  desktop = await DesktopApp.start({
    profiles: [profile(rdpId, 'Lab', 'rdp', 'lab.example', '2026-04-01T08:00:00.000Z')],
    env: { ...keyring.environment(), VELMORA_RDP_EXECUTABLE: fakeClient, FAKE_FREERDP_RECORD: record, FAKE_FREERDP_SLEEP_MS: '0' },
  });
  wm = await WindowManager.start(desktop.display);
  await until('the profile list', () => run('return document.querySelectorAll(".profile").length === 1').catch(() => false));
  // The old page is marked, so that the new one is known by the mark's absence.
  await run("window.__old = true; localStorage.setItem('velmora:lang:v1', 'en'); setTimeout(() => location.reload(), 50); return true;");
  await until('the English page', () =>
    run("return !window.__old && document.documentElement.lang === 'en' && document.querySelectorAll('.profile').length === 1").catch(() => false),
  );
  mainWindow = await until('the main window', async () => x('search', '--name', 'VelmoraRDP$').split('\n')[0]);
  x('windowactivate', '--sync', mainWindow);
});

after(async () => {
  await wm?.stop();
  await desktop?.stop();
  await keyring?.stop();
  if (record) rmSync(record, { recursive: true, force: true });
});

const name = 'srv-42.prod.example.com-rack-07-east-backup-node-3a';
const host = 'db-7.internal.example.net';

test('keys typed fast stay in their field when the next field is clicked at once', { skip: !ready }, async () => {
  const cases = [];
  for (const pace of paces) {
    for (const [first, second] of [
      ['name', 'host'],
      ['host', 'name'],
    ]) {
      const fields = { name: nameField, host: hostField };
      const texts = { name, host };
      await clickOn('.new-profile');
      await waitForStatus('Creating a new connection');
      const at = { name: await centreOf(nameField), host: await centreOf(hostField) };
      clickAndType(
        [
          { at: at[first], text: texts[first] },
          { at: at[second], text: texts[second] },
        ],
        pace,
      );
      const values = await settledFields(fields, fields[second], texts[second]);
      cases.push({ pace, typed: `${first} then ${second}`, ...values });
    }
  }
  assert.deepEqual(
    cases,
    cases.map(({ pace, typed }) => ({ pace, typed, name, host })),
  );
});

test('Save and Connect right after the last key of the password keep all of it', { skip: !ready }, async () => {
  const cases = [];
  for (const pace of paces) {
    for (const action of ['save', 'connect']) {
      const password = `Pw-${pace}-${action}-a1b2c3d4e5!`;
      await openLab();
      rmSync(path.join(record, 'argv'), { force: true });
      const at = { password: await centreOf(passwordField), button: await centreOf(action === 'save' ? '.save-profile' : '.connect') };
      clickAndType([{ at: at.password, text: password }, { at: at.button }], pace);
      await waitForStatus(action === 'save' ? 'Profile saved securely' : 'Lab was started in its own session window.');
      const field = (await settledFields({ field: passwordField }, passwordField, password.slice(-4))).field;
      const outcome = { pace, action, field, keychain: await invoke('load_password', { profileId: rdpId }) };
      if (action === 'connect') {
        await until('the client to record its input', () => existsSync(path.join(record, 'argv')) && readFileSync(path.join(record, 'argv'), 'utf8') !== '');
        outcome.client = readFileSync(path.join(record, 'stdin'), 'utf8')
          .split('\n')
          .find((line) => line.startsWith('/p:'));
      }
      cases.push(outcome);
    }
  }
  assert.deepEqual(
    cases,
    cases.map(({ pace, action }) => {
      const password = `Pw-${pace}-${action}-a1b2c3d4e5!`;
      return { pace, action, field: password, keychain: password, ...(action === 'connect' ? { client: `/p:${password}` } : {}) };
    }),
  );
});
