// The main window as a user clicks it: the page in Chromium, served by the headless host, whose passwords go
// to a real Secret Service on a private bus.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Bench, dataFolder, hostPath, makeHome } from './harness.mjs';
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
    // The selection loads the stored passwords in the background; type once that load has landed, as a
    // person does, so the load's empty answer cannot wipe what was typed.
    for (let attempt = 0; attempt < 10; attempt++) {
      await password.fill('office-secret');
      await new Promise((r) => setTimeout(r, 200));
      if ((await password.inputValue()) === 'office-secret') break;
    }
    assert.equal(await password.inputValue(), 'office-secret');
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

describe('connecting', () => {
  let keyring;
  let bench;
  let page;
  let record;
  before(async () => {
    keyring = await Keyring.start();
    record = mkdtempSync(path.join(tmpdir(), 'velmora-fake-rdp-'));
    bench = await startBench(keyring, {
      VELMORA_RDP_EXECUTABLE: path.join(path.dirname(hostPath), '../sessions/rdp/velmora_fake_freerdp'),
      FAKE_FREERDP_RECORD: record,
      FAKE_FREERDP_SLEEP_MS: '400',
    });
    page = bench.main;
  });
  after(async () => {
    await bench?.stop();
    await keyring?.stop();
    if (record) rmSync(record, { recursive: true, force: true });
  });

  const created = (label) => bench.waitForLine((l) => l.windowCreated?.label === label);

  test('a VNC profile opens its own window, and a second connect focuses it', async () => {
    await select(page, 'Screen');
    const connect = page.getByRole('button', { name: 'Connect', exact: true });
    await connect.click();
    const opened = (await created(`vnc-${ids.vnc}`)).windowCreated;
    assert.deepEqual(opened, { label: `vnc-${ids.vnc}`, url: `/?vnc=${ids.vnc}`, title: 'Screen — VelmoraRDP' });
    await waitForStatus(page, 'The VNC session for Screen was opened in its own window.');
    await page.waitForFunction(async (label) => (await window.__velmora.shell('window.list', {})).includes(label), `vnc-${ids.vnc}`);

    await page.getByLabel('Name', { exact: true }).fill('Screen');
    await connect.click();
    await bench.waitForLine((l) => l.shell === 'focus' && l.window === `vnc-${ids.vnc}`);
    await waitForStatus(page, 'The VNC session for Screen was opened in its own window.');
    assert.equal(bench.lines.filter((l) => l.windowCreated?.label === `vnc-${ids.vnc}`).length, 1);
  });

  test('a terminal profile opens its terminal window', async () => {
    await select(page, 'Shell');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const opened = (await created(`ssh-${ids.shell}`)).windowCreated;
    assert.deepEqual(opened, { label: `ssh-${ids.shell}`, url: `/?terminal=${ids.shell}`, title: 'Shell — VelmoraRDP' });
    await waitForStatus(page, 'Shell was started in its own session window.');
  });

  test('an RDP profile starts the client and shows it as connected', async () => {
    await select(page, 'Lab');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await waitForStatus(page, 'Lab was started in its own session window.');
    assert.match(readFileSync(path.join(record, 'stdin'), 'utf8'), /^\/v:lab\.example:3389$/m);
  });

  test('connecting with a blank host fails before anything starts', async () => {
    await select(page, 'Office');
    await page.getByLabel('Host', { exact: true }).fill(' ');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await waitForStatus(page, 'Connection failed: Please enter a name and a host.');
  });

  test('a deep link for an unknown id is reported and leaves the window as it is', async () => {
    bench.send({ openUrls: ['velmora://connect?id=no-such-profile'] });
    await waitForStatus(page, 'The requested connection is not known here.');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(bench.lines.some((l) => l.shell === 'minimize'), false);
  });

  test('a deep link connects the listed profile unchanged and then minimises the main window', async () => {
    await select(page, 'Office');
    await page.getByLabel('Name', { exact: true }).fill('edited, not saved');
    const started = bench.lines.length;
    bench.send({ openUrls: [`velmora://connect?id=${ids.lab}`] });
    await bench.waitForLine((l) => l.shell === 'minimize' && l.window === 'main');
    assert.ok(bench.lines.findIndex((l) => l.shell === 'minimize') >= started);
    await waitForStatus(page, 'Lab was started in its own session window.');
    assert.equal(await title(page).textContent(), 'Lab');
    assert.equal(await page.title(), 'VelmoraRDP');
    assert.equal(await page.locator('.profile.selected .profile-name').textContent(), 'Lab');
    assert.equal(storedProfiles(bench).find((p) => p.id === ids.office).name, 'Office');
  });
});

describe('window layout', () => {
  let bench;
  let page;
  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: prepared() }), locale: 'en-US' });
    page = bench.main;
    await bench.openMain();
    await page.locator('.profile').nth(3).waitFor();
  });
  after(() => bench?.stop());

  test('every control has a name a screen reader announces', async () => {
    await page.getByText('Connect through an RD gateway').click();
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const roles = new Set(['button', 'textbox', 'spinbutton', 'combobox', 'checkbox', 'switch', 'menulistpopup']);
    const controls = nodes.filter((n) => !n.ignored && roles.has(n.role?.value));
    const unnamed = controls.filter((n) => !String(n.name?.value ?? '').trim()).map((n) => n.role.value);
    assert.ok(controls.length > 30, `only ${controls.length} controls found`);
    assert.deepEqual(unnamed, []);
  });

  test('help and licence: markup bodies, both open at once with the licence above, closed only by their buttons', async () => {
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    // The layer covers the sidebar; the keyboard still reaches its buttons.
    await page.getByRole('button', { name: 'License', exact: true }).press('Enter');
    const help = page.locator('.help-overlay');
    const licence = page.locator('.license-overlay');
    assert.equal(await help.locator('.help-section').count(), 19);
    assert.equal(await licence.locator('.help-section').count(), 5);
    assert.ok((await help.locator('.help-body b, .help-body ul, .help-body p').count()) > 0);
    const topmost = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('.help-sheet')?.className);
    assert.match(topmost, /license-overlay/);
    await page.keyboard.press('Escape');
    assert.equal(await help.count(), 1);
    await licence.locator('.help-close').click();
    assert.equal(await licence.count(), 0);
    await help.locator('.help-close').click();
    assert.equal(await help.count(), 0);
  });

  test('at 980 px and below the status chip goes, toggles take one column and port rows two', async () => {
    const columns = (selector) =>
      page.locator(selector).first().evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(' ').length);
    await select(page, 'Office');
    assert.deepEqual([await columns('.session-card .toggle-grid'), await columns('.port-row')], [3, 4]);
    await page.setViewportSize({ width: 980, height: 760 });
    assert.equal(await page.locator('.status-chip').isVisible(), false);
    assert.deepEqual([await columns('.session-card .toggle-grid'), await columns('.port-row')], [1, 2]);
    const padding = await page.locator('.editor-scroll').evaluate((e) => getComputedStyle(e).paddingLeft);
    assert.equal(padding, '24px');
    await page.setViewportSize({ width: 1120, height: 760 });
    assert.equal(await page.locator('.status-chip').isVisible(), true);
  });

  test('an empty list shows as empty, with delete disabled', async () => {
    for (const id of Object.values(ids)) await command(bench, 'delete_profile', { id });
    await page.reload();
    await page.locator('.side-empty').waitFor();
    assert.equal(await page.locator('.side-empty').textContent(), 'No connections saved yet.');
    assert.equal(await page.getByRole('button', { name: 'Delete profile' }).isDisabled(), true);
  });
});
