// The main window as a user clicks it: the page in Chromium, served by the headless host, whose passwords go
// to a real Secret Service on a private bus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Bench, dataFolder, makeHome } from './harness.mjs';
import { profile } from './fixtures.mjs';
import { Keyring } from './keyring.mjs';

const ids = {
  office: '11111111-1111-4111-8111-111111111111',
  lab: '22222222-2222-4222-8222-222222222222',
  vnc: '33333333-3333-4333-8333-333333333333',
  shell: '44444444-4444-4444-8444-444444444444',
};
const prepared = () => [
  profile(ids.office, 'Office', 'rdp', 'office.example', '2026-05-02T09:30:00.000Z'),
  profile(ids.lab, 'Lab', 'rdp', 'lab.example', '2026-04-01T08:00:00.000Z'),
  profile(ids.vnc, 'Screen', 'vnc', '127.0.0.1', '2026-03-01T08:00:00.000Z'),
  profile(ids.shell, 'Shell', 'ssh', '127.0.0.1', '2026-02-01T08:00:00.000Z'),
];

const status = (page) => page.locator('.status-chip .status-text');
const title = (page) => page.locator('.topbar-title');
const names = (page) => page.locator('.profile .profile-name').allTextContents();

async function waitForStatus(page, text) {
  const shown = (t) => document.querySelector('.status-chip .status-text')?.textContent === t;
  await page.waitForFunction(shown, text).catch(async (error) => {
    throw new Error(`status ${JSON.stringify(await status(page).textContent())} instead of ${JSON.stringify(text)}`, {
      cause: error,
    });
  });
}

let nextId = 1;
// One command through the host's own input, as a second client of the same native side.
async function command(bench, cmd, args = {}) {
  const id = `test-${nextId++}`;
  bench.send({ id, cmd, args });
  const reply = await bench.waitForLine((l) => l.id === id);
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

const storedProfiles = (bench) =>
  JSON.parse(readFileSync(path.join(dataFolder(bench.home), 'profiles.json'), 'utf8'));

async function startBench(keyring, extraEnv = {}) {
  const bench = await Bench.start({
    home: makeHome({ profiles: prepared() }),
    locale: 'en-US',
    env: { ...keyring.environment(), ...extraEnv },
  });
  await bench.openMain();
  await bench.main.locator('.profile').nth(3).waitFor();
  return bench;
}

async function select(page, name) {
  await page.locator('.profile', { hasText: name }).click();
  await waitForStatus(page, 'Profile loaded');
}

describe('editing profiles', () => {
  let keyring;
  let bench;
  let page;
  before(async () => {
    keyring = await Keyring.start();
    bench = await startBench(keyring);
    page = bench.main;
  });
  after(async () => {
    await bench?.stop();
    await keyring?.stop();
  });

  test('a new profile is named in the current language and unsaved at once', async () => {
    await page.getByRole('button', { name: 'New connection' }).click();
    assert.equal(await title(page).textContent(), 'New connection');
    assert.equal(await page.title(), '• VelmoraRDP');
    assert.equal(await status(page).textContent(), 'Creating a new connection');
    assert.equal(await page.locator('.profile.selected').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Delete profile' }).isDisabled(), true);
    await page.locator('.lang-switch').click(); // auto → de
    await page.getByRole('button', { name: 'Neue Verbindung' }).click();
    assert.equal(await page.getByLabel('Name', { exact: true }).inputValue(), 'Neue Verbindung');
    await page.locator('.lang-switch').click(); // de → en
    await page.locator('.lang-switch').click(); // en → auto (English here)
  });

  test('a refused port entry shows the previous port again and still marks the profile unsaved', async () => {
    for (const typed of ['0', '65536', '8.5', '']) {
      await select(page, 'Office');
      assert.equal(await page.title(), 'VelmoraRDP');
      const tcp = page.getByLabel('RDP TCP');
      await tcp.fill(typed);
      await tcp.press('Tab');
      assert.equal(await tcp.inputValue(), '3389', `typed ${JSON.stringify(typed)}`);
      assert.equal(await page.title(), '• VelmoraRDP');
    }
    const udp = page.getByLabel('RDP UDP');
    await udp.fill('3390');
    await udp.press('Enter');
    assert.equal(await udp.inputValue(), '3390');
  });

  test('the gateway port takes any number but falls back to 443 when emptied or zero', async () => {
    await select(page, 'Office');
    await page.getByText('Connect through an RD gateway').click();
    const port = page.getByLabel('Gateway port');
    for (const [typed, shown] of [['', '443'], ['0', '443'], ['8443', '8443'], ['70000', '70000']]) {
      await port.fill(typed);
      assert.equal(await port.inputValue(), shown, `typed ${JSON.stringify(typed)}`);
    }
    await page.getByLabel('Gateway host').fill('gw.example');
    await page.getByRole('button', { name: 'Save profile' }).click();
    // The native reader refuses what the page let through.
    await page.waitForFunction(() =>
      document.querySelector('.status-chip .status-text')?.textContent?.startsWith('Saving failed: invalid args `profile`'),
    );
    assert.match(await status(page).textContent(), /70000/);
    assert.equal(await page.title(), '• VelmoraRDP');
  });

  test('sizes are made even and kept in range; a preset is marked only while both sizes match', async () => {
    await select(page, 'Office');
    const width = page.getByLabel('Width');
    const height = page.getByLabel('Height');
    const active = () => page.locator('.preset.active').allTextContents();
    assert.deepEqual(await active(), ['1600 × 1000']);
    for (const [typed, shown] of [['1001', '1002'], ['639', '1002'], ['7681', '1002'], ['640', '640'], ['7680', '7680']]) {
      await width.fill(typed);
      await width.press('Tab');
      assert.equal(await width.inputValue(), shown, `typed ${typed}`);
    }
    assert.deepEqual(await active(), []);
    await page.getByRole('button', { name: '1920 × 1080' }).click();
    assert.deepEqual([await width.inputValue(), await height.inputValue()], ['1920', '1080']);
    assert.deepEqual(await active(), ['1920 × 1080']);
    await width.fill('1922');
    await width.press('Tab');
    assert.deepEqual(await active(), []);
    await width.fill('1920');
    await width.press('Tab');
    assert.deepEqual(await active(), ['1920 × 1080']);
  });

  test('switching the kind keeps the remote desktop settings for switching back', async () => {
    await select(page, 'Office');
    await page.getByLabel('RDP TCP').fill('3391');
    await page.getByLabel('RDP TCP').press('Tab');
    await page.getByText('Connect through an RD gateway').click();
    await page.getByLabel('Gateway host').fill('gw.example');
    await page.getByLabel('Connection type').selectOption('ssh');
    assert.equal(await page.locator('.gateway-card').count(), 0);
    assert.equal(await page.getByLabel('SSH port', { exact: false }).inputValue(), '22');
    await page.getByLabel('Connection type').selectOption('rdp');
    assert.equal(await page.getByLabel('RDP TCP').inputValue(), '3391');
    assert.equal(await page.getByLabel('Gateway host').inputValue(), 'gw.example');
  });

  test('saving moves the profile to the top, keeps it selected and clears the mark', async () => {
    await select(page, 'Lab');
    await page.getByLabel('Name', { exact: true }).fill('Lab 2');
    assert.equal(await title(page).textContent(), 'Lab 2');
    await page.getByRole('button', { name: 'Save profile' }).click();
    await waitForStatus(page, 'Profile saved securely');
    assert.deepEqual((await names(page)).slice(0, 2), ['Lab 2', 'Office']);
    assert.equal(await page.locator('.profile.selected .profile-name').textContent(), 'Lab 2');
    assert.equal(await page.title(), 'VelmoraRDP');
    assert.equal(storedProfiles(bench).find((p) => p.id === ids.lab).name, 'Lab 2');
  });

  test('a blank name or host is refused before anything is sent', async () => {
    const before = readFileSync(path.join(dataFolder(bench.home), 'profiles.json'), 'utf8');
    for (const [field, text] of [['Name', '   '], ['Host', '']]) {
      await select(page, 'Office');
      await page.getByLabel(field, { exact: true }).fill(text);
      await page.getByRole('button', { name: 'Save profile' }).click();
      await waitForStatus(page, 'Saving failed: Please enter a name and a host.');
    }
    await select(page, 'Office');
    await page.getByLabel('Name', { exact: true }).fill('');
    assert.equal(await title(page).textContent(), 'New connection');
    assert.equal(readFileSync(path.join(dataFolder(bench.home), 'profiles.json'), 'utf8'), before);
  });

  test('passwords: saved to the keychain, loaded on selection, left alone when empty, removed on request', async () => {
    const password = page.getByLabel('Session password');
    await select(page, 'Office');
    await password.fill('office-secret');
    await page.getByRole('button', { name: 'Save profile' }).click();
    await waitForStatus(page, 'Profile saved securely');
    assert.equal(await command(bench, 'load_password', { profileId: ids.office }), 'office-secret');
    assert.equal(await password.getAttribute('type'), 'password');
    await page.getByRole('button', { name: 'Show' }).first().click();
    assert.equal(await password.getAttribute('type'), 'text');
    await page.getByRole('button', { name: 'Hide' }).click();

    await command(bench, 'save_password', { profileId: ids.lab, password: 'lab-secret' });
    await select(page, 'Lab 2');
    await page.waitForFunction(() => document.querySelector('.password-field input')?.value === 'lab-secret');

    // Both fields empty: the stored password stays.
    await password.fill('');
    await page.getByRole('button', { name: 'Save profile' }).click();
    await waitForStatus(page, 'Profile saved securely');
    assert.equal(await command(bench, 'load_password', { profileId: ids.lab }), 'lab-secret');

    // A quick A-then-B selection ends with B's password.
    await page.locator('.profile', { hasText: 'Office' }).click();
    await page.locator('.profile', { hasText: 'Lab 2' }).click();
    await page.waitForFunction(() => document.querySelector('.password-field input')?.value === 'lab-secret');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await password.inputValue(), 'lab-secret');

    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await waitForStatus(page, 'Session password removed from the keychain.');
    assert.equal(await password.inputValue(), '');
    assert.equal(await command(bench, 'load_password', { profileId: ids.lab }), null);
  });

  test('removing the password of an unsaved profile only empties the field', async () => {
    await page.getByRole('button', { name: 'New connection' }).click();
    await page.getByLabel('Session password').fill('typed');
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    assert.equal(await page.getByLabel('Session password').inputValue(), '');
    assert.equal(await status(page).textContent(), 'Creating a new connection');
  });

  test('delete asks first; no changes nothing, yes removes the profile and its passwords', async () => {
    await select(page, 'Office');
    bench.send({ dialogAnswers: { question: false } });
    await page.getByRole('button', { name: 'Delete profile' }).click();
    const asked = await bench.waitForLine((l) => l.dialog === 'dialog.ask');
    assert.deepEqual(asked.args, { message: 'Really delete this connection profile?', title: 'VelmoraRDP', kind: 'warning' });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await status(page).textContent(), 'Profile loaded');
    assert.ok((await names(page)).includes('Office'));

    bench.send({ dialogAnswers: { question: true } });
    await page.getByRole('button', { name: 'Delete profile' }).click();
    await waitForStatus(page, 'Profile deleted');
    assert.ok(!(await names(page)).includes('Office'));
    assert.equal(await title(page).textContent(), 'New connection');
    assert.ok(!storedProfiles(bench).some((p) => p.id === ids.office));
    assert.equal(await command(bench, 'load_password', { profileId: ids.office }), null);
  });

  test('shared folders from the folder picker: names, the same folder twice, renaming in place', async () => {
    await select(page, 'Lab 2');
    const shareNames = () => page.locator('.share-name').evaluateAll((els) => els.map((e) => e.value));
    const pick = async (folder) => {
      bench.send({ dialogAnswers: { folder } });
      const seen = bench.lines.length;
      await page.getByRole('button', { name: 'Add folder', exact: false }).click();
      await bench.waitForLine((l) => l.dialog === 'dialog.open' && bench.lines.indexOf(l) >= seen);
    };
    assert.equal(await page.locator('.no-shares').count(), 1);
    await pick(null);
    await pick('/home/user/Docs');
    await page.locator('.share-row').first().waitFor();
    await pick('/srv/Docs');
    await pick('/');
    await pick('/home/user/a,b');
    await page.locator('.share-row').nth(3).waitFor();
    assert.deepEqual(await shareNames(), ['Docs', 'Docs_', 'Share', 'a b']);
    assert.deepEqual(
      bench.lines.find((l) => l.dialog === 'dialog.open').args,
      { directory: true, multiple: false, title: 'Choose a folder to share' },
    );
    await pick('/srv/Docs');
    await waitForStatus(page, 'That folder is already shared');
    assert.equal(await page.locator('.share-row').count(), 4);

    const first = page.getByLabel('Share name').first();
    await first.click();
    await first.press('End');
    await first.pressSequentially('XY');
    assert.equal(await first.inputValue(), 'DocsXY');
    assert.equal(await first.evaluate((e) => e === document.activeElement), true);
    await page.getByRole('button', { name: 'Remove share' }).nth(1).click();
    assert.deepEqual(await shareNames(), ['DocsXY', 'Share', 'a b']);
    // A comma in the path itself is the native validation's to refuse.
    await page.getByRole('button', { name: 'Save profile' }).click();
    await page.waitForFunction(() => /comma/.test(document.querySelector('.status-chip .status-text')?.textContent ?? ''));
    await page.getByRole('button', { name: 'Remove share' }).nth(2).click();
    await page.getByRole('button', { name: 'Save profile' }).click();
    await waitForStatus(page, 'Profile saved securely');
    assert.deepEqual(
      storedProfiles(bench).find((p) => p.id === ids.lab).sharedFolders,
      [
        { name: 'DocsXY', path: '/home/user/Docs' },
        { name: 'Share', path: '/' },
      ],
    );
  });
});
