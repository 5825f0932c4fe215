// VNC windows against a real Xvnc: the page's noVNC client through the native bridge, passwords in a real
// Secret Service on a private bus.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, makeHome } from './harness.mjs';
import { profile } from './fixtures.mjs';
import { Keyring } from './keyring.mjs';
import { patternSize, Xvnc } from './peers.mjs';
import { command, recordCommands, statusText, until, waitForStatus, windowPage } from './session-windows.mjs';

const password = 'vnc-Pa55';
const ids = {
  stored: '51111111-1111-4111-8111-111111111111',
  ticked: '52222222-2222-4222-8222-222222222222',
  unticked: '53333333-3333-4333-8333-333333333333',
  cancelled: '54444444-4444-4444-8444-444444444444',
  wrong: '55555555-5555-4555-8555-555555555555',
};
const names = { stored: 'Stored', ticked: 'Saved', unticked: 'Typed', cancelled: 'Cancelled', wrong: 'Wrong' };

function vncProfiles(port) {
  return Object.entries(ids).map(([key, id], i) => ({
    ...profile(id, names[key], 'vnc', '127.0.0.1', `2026-0${i + 1}-01T08:00:00.000Z`),
    vncPort: port,
  }));
}

// How many pixels of the canvas differ from the server's screenshot (RGB bytes, base64), and its size.
function canvasDifference(page, expectedBase64) {
  return page.evaluate((expected) => {
    const canvas = document.querySelector('.vnc-display canvas');
    if (!canvas || canvas.width === 0) return null;
    const bytes = Uint8Array.from(atob(expected), (c) => c.charCodeAt(0));
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0;
    for (let p = 0; p < canvas.width * canvas.height; p++) {
      for (let c = 0; c < 3; c++) {
        if (pixels[p * 4 + c] !== bytes[p * 3 + c]) {
          differing++;
          break;
        }
      }
    }
    return { width: canvas.width, height: canvas.height, differing };
  }, expectedBase64);
}

async function showsRemoteScreen(page, xvnc) {
  const expected = xvnc.screenshot().toString('base64');
  const last = await until('the canvas to show the remote screen', async () => {
    const d = await canvasDifference(page, expected);
    return d && d.differing === 0 ? d : null;
  });
  assert.deepEqual(last, { ...patternSize, differing: 0 });
}

const storedPassword = (bench, id) => command(bench, 'load_password', { profileId: id });

describe('VNC window', () => {
  let keyring;
  let xvnc;
  let bench;
  let main;

  before(async () => {
    keyring = await Keyring.start();
    xvnc = await Xvnc.start(password);
    bench = await Bench.start({
      home: makeHome({ profiles: vncProfiles(xvnc.port) }),
      locale: 'en-US',
      env: keyring.environment(),
      viewport: { width: 900, height: 640 },
    });
    await command(bench, 'save_password', { profileId: ids.stored, password });
    await command(bench, 'save_password', { profileId: ids.wrong, password: 'not-it' });
    main = await bench.openMain();
    await main.locator('.profile').nth(Object.keys(ids).length - 1).waitFor();
  });
  after(async () => {
    await bench?.stop();
    await xvnc?.stop();
    await keyring?.stop();
  });

  async function connect(key) {
    await main.locator('.profile', { hasText: names[key] }).click();
    await waitForStatus(main, 'Profile loaded');
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    return windowPage(bench, `vnc-${ids[key]}`);
  }

  test('a stored password connects without the form and the canvas shows the remote screen', async () => {
    const page = await connect('stored');
    await waitForStatus(page, 'Stored is connected in this VNC session.');
    await showsRemoteScreen(page, xvnc);
    assert.equal(await page.locator('.vnc-auth').count(), 0);
    assert.equal(await page.locator('.vnc-session .session-title').textContent(), 'Stored');
    assert.equal(await page.locator('.vnc-session .eyebrow').count(), 0);
    // The remote screen is scaled into the frame, never resized.
    const box = await page.locator('.vnc-frame').boundingBox();
    assert.ok(box.width > 800 && box.height > 500, JSON.stringify(box));
  });

  test('without a stored password the form opens empty and unticked, with the password focused', async () => {
    const page = await connect('ticked');
    const form = page.locator('.vnc-auth');
    await form.waitFor();
    assert.equal(await form.locator('h2').textContent(), 'Password required');
    assert.equal(await form.locator('.vnc-auth-help').textContent(), 'Enter the password for Saved.');
    assert.equal(await form.locator('.vnc-password').inputValue(), '');
    assert.equal(await form.locator('.vnc-save').isChecked(), false);
    assert.equal(await form.locator('.vnc-username').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'vnc-password');

    await page.keyboard.type(password);
    await form.locator('.vnc-save').check();
    await page.keyboard.press('Enter');
    await form.waitFor({ state: 'detached' });
    await showsRemoteScreen(page, xvnc);
    assert.equal(await storedPassword(bench, ids.ticked), password);
    assert.equal(page.url(), `${bench.origin}/?vnc=${ids.ticked}`, 'the browser submitted the form itself');
  });

  test('without the tick the typed password connects and nothing is stored', async () => {
    const page = await connect('unticked');
    const form = page.locator('.vnc-auth');
    await form.locator('.vnc-password').fill(password);
    await form.getByRole('button', { name: 'Connect' }).click();
    await form.waitFor({ state: 'detached' });
    await showsRemoteScreen(page, xvnc);
    assert.equal(await storedPassword(bench, ids.unticked), null);
  });

  test('cancel ends the session cleanly; Connect then focuses the empty window, and after its close opens anew', async () => {
    const label = `vnc-${ids.cancelled}`;
    const page = await connect('cancelled');
    await page.locator('.vnc-auth').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.locator('.vnc-session').waitFor({ state: 'detached' });
    assert.equal(await statusText(page), 'Cancelled is connected in this VNC session.');

    const focusesBefore = bench.lines.filter((l) => l.shell === 'focus' && l.window === label).length;
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    await until('the empty window to be focused', () =>
      bench.lines.filter((l) => l.shell === 'focus' && l.window === label).length > focusesBefore,
    );
    assert.equal(bench.lines.filter((l) => l.windowCreated?.label === label).length, 1);
    assert.equal(await page.locator('.vnc-session').count(), 0);

    bench.send({ closeWindow: label });
    await bench.waitForLine((l) => l.windowClosed === label);
    await until('the window to be gone', () => !bench.pagesByLabel.has(label));
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    await until('a second window', () => bench.lines.filter((l) => l.windowCreated?.label === label).length === 2);
    const again = await windowPage(bench, label);
    await again.locator('.vnc-auth').waitFor();
    await again.getByRole('button', { name: 'Disconnect' }).click();
    await bench.waitForLine((l) => l.windowClosed === label && bench.lines.filter((m) => m.windowCreated?.label === label).length === 2);
  });

  test('a wrong stored password ends the session with the disconnect error', async () => {
    const page = await connect('wrong');
    await waitForStatus(page, 'Connection failed: The VNC connection was disconnected.');
    assert.equal(await page.locator('.vnc-session').count(), 0);
    assert.equal(await page.locator('.vnc-auth').count(), 0);
  });

  test('an id that is not in the list starts no session', async () => {
    const sent = recordCommands(bench.context);
    const label = 'vnc-unknown';
    bench.send({
      id: 'create-unknown',
      shellCmd: 'webview.create',
      window: 'main',
      args: { label, url: '/?vnc=no-such-id', title: 'x', width: 800, height: 600, minWidth: 700, minHeight: 500, resizable: true, center: true },
    });
    const page = await windowPage(bench, label);
    await waitForStatus(page, 'The requested connection is not known here.');
    assert.deepEqual(
      sent.map((m) => m.cmd).filter((c) => c !== 'load_password' && c !== 'load_gateway_password'),
      ['list_profiles'],
    );
  });
});
