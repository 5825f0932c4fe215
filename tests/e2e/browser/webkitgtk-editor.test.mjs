// The editor's selects and its layout once more in the desktop application itself (WebKitGTK under a
// private Xvfb), clicked through the X server and resized there as a window manager would.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { DesktopApp, until } from './desktop.mjs';
import { assertKeepsLayout, expectedSelects, layoutProbe, shownSelects } from './editor-probes.mjs';
import { profile } from './fixtures.mjs';
import { repoRoot } from './harness.mjs';

const buildDir = path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build');
const fakeClient = path.join(buildDir, 'sessions/rdp/velmora_fake_freerdp');
const ready = DesktopApp.available() && existsSync(fakeClient);

const name = `${'Konferenzraum'.repeat(23)}X`; // 300 characters
const host = `${'rechenzentrum-'.repeat(17)}standort1.de`; // 250 characters
const long = profile('55555555-5555-4555-8555-555555555555', name, 'rdp', host, '2026-05-02T09:30:00.000Z');
// Certificates trusted on first use, and no other select at its first option.
const office = {
  ...profile('11111111-1111-4111-8111-111111111111', 'Office', 'rdp', 'office.example', '2026-04-01T08:00:00.000Z'),
  displayMode: 'fullscreen',
  resizeBehavior: 'fixed',
  colorDepth: '15',
  certificateMode: 'tofu',
};

let desktop, scratch, mainWindow;

function x(...args) {
  const done = spawnSync('xdotool', args, { env: { DISPLAY: desktop.display }, encoding: 'utf8', timeout: 10_000 });
  return done.stdout.trim();
}

// A mouse click on the middle of the element, through the X server.
async function click(selector) {
  const [left, top] = await desktop.run(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
     return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );
  x('mousemove', '--window', mainWindow, String(left), String(top), 'click', '1');
}

async function selectProfile(profileName) {
  const n = await desktop.run(
    `return [...document.querySelectorAll('.profile .profile-name')].findIndex((e) => e.textContent === ${JSON.stringify(profileName)}) + 1`,
  );
  assert.ok(n > 0, `no profile ${profileName}`);
  await click(`.profile:nth-child(${n})`);
  await until(`${profileName} in the editor`, async () =>
    (await desktop.run("return document.querySelector('.topbar-title').textContent")) === profileName,
  );
}

before(async () => {
  if (!ready) return;
  scratch = mkdtempSync(path.join(tmpdir(), 'velmora-webkit-editor-'));
  desktop = await DesktopApp.start({
    profiles: [long, office],
    env: { VELMORA_RDP_EXECUTABLE: fakeClient, FAKE_FREERDP_RECORD: scratch, FAKE_FREERDP_SLEEP_MS: '400' },
  });
  await until('the profile list', () => desktop.run('return document.querySelectorAll(".profile").length === 2').catch(() => false));
  mainWindow = await until('the main window', async () => x('search', '--name', '^VelmoraRDP$').split('\n')[0]);
});

after(async () => {
  await desktop?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('desktop application: the selects keep the profile values through language and appearance switches', { skip: !ready }, async () => {
  await selectProfile('Office');
  const expected = expectedSelects(office);
  const first = await desktop.run(shownSelects);
  assert.deepEqual(first.shown, expected, 'selected');
  // From "auto": German, English, automatic again; then the light palette.
  const steps = [
    ['1st language switch', '.lang-switch', 'velmora:lang:v1', 'de', 'de'],
    ['2nd language switch', '.lang-switch', 'velmora:lang:v1', 'en', 'en'],
    ['3rd language switch', '.lang-switch', 'velmora:lang:v1', 'auto', first.lang],
    ['appearance switch', '.theme-switch', 'velmora:theme:v1', 'light', first.lang],
  ];
  for (const [step, button, key, setting, lang] of steps) {
    await click(button);
    await until(`the ${step}`, async () => (await desktop.run(`return localStorage.getItem(${JSON.stringify(key)})`)) === setting);
    const now = await desktop.run(shownSelects);
    assert.equal(now.lang, lang, `${step}: language`);
    assert.deepEqual(now.shown, expected, step);
  }
  desktop.screenshot('VelmoraRDP', 'webkitgtk-editor-selects.png');
});

test('desktop application: a 300-character name and a 250-character host keep the layout', { skip: !ready }, async () => {
  await selectProfile(name);
  for (const width of [980, 1200]) {
    x('windowsize', '--sync', mainWindow, String(width), '760');
    await until(`a page ${width} px wide`, async () => (await desktop.run('return document.documentElement.clientWidth')) === width);
    assertKeepsLayout(await desktop.run(layoutProbe), { width, name, host, what: 'shown' });
    desktop.screenshot('VelmoraRDP', `webkitgtk-editor-long-name-${width}.png`);

    // Tab from the last field of the editor to the buttons; nothing scrolls sideways on the way.
    await desktop.run("document.querySelector('.session-card select').focus(); return true");
    x('windowfocus', '--sync', mainWindow);
    for (let n = 0; n < 3; n++) x('key', 'Tab');
    assert.equal(await desktop.run("return document.activeElement.classList.contains('connect')"), true, 'Tab reaches Connect');
    assertKeepsLayout(await desktop.run(layoutProbe), { width, name, host, what: 'buttons reached with Tab' });
  }
  await click('.connect');
  await until('the status naming the profile', async () =>
    /was started in its own session window\.$/.test(await desktop.run("return document.querySelector('.status-text').textContent")),
  );
  assertKeepsLayout(await desktop.run(layoutProbe), { width: 1200, name, host, what: 'status naming it' });
  desktop.screenshot('VelmoraRDP', 'webkitgtk-editor-long-status.png');
});
