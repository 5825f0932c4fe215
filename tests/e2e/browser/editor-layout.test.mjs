// A long name or host, pasted without a blank, keeps the window's layout: the page in Chromium, served by the
// headless host, at the two widths either side of the layout's breakpoint.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { assertKeepsLayout, layoutProbe, sessionLayoutProbe } from './editor-probes.mjs';
import { profile } from './fixtures.mjs';
import { Bench, hostPath, makeHome } from './harness.mjs';
import { Xvnc } from './peers.mjs';
import { windowPage } from './session-windows.mjs';

const name = `${'Konferenzraum'.repeat(23)}X`; // 300 characters
const host = `${'rechenzentrum-'.repeat(17)}standort1.de`; // 250 characters
// A terminal that fails at once (nothing listens on port 1) still shows its window's header and frame.
const longShell = { ...profile('66666666-6666-4666-8666-666666666666', name, 'ssh', '127.0.0.1', '2026-04-01T08:00:00.000Z'), sshPort: 1 };
// A VNC profile without a stored password: its window asks for one, naming the profile.
const longVnc = { ...profile('77777777-7777-4777-8777-777777777777', name, 'vnc', '127.0.0.1', '2026-03-01T08:00:00.000Z'), vncPort: 1 };
const long = { ...profile('55555555-5555-4555-8555-555555555555', name, 'rdp', host, '2026-05-02T09:30:00.000Z'), gatewayEnabled: true, gatewayHost: host };

describe('a 300-character name and a 250-character host', () => {
  let bench;
  let page;
  let record;
  let xvnc;
  before(async () => {
    record = mkdtempSync(path.join(tmpdir(), 'velmora-fake-rdp-'));
    xvnc = await Xvnc.start('layout-Pa55');
    longVnc.vncPort = xvnc.port;
    bench = await Bench.start({
      home: makeHome({ profiles: [long, longShell, longVnc] }),
      locale: 'en-US',
      env: {
        VELMORA_RDP_EXECUTABLE: path.join(path.dirname(hostPath), '../sessions/rdp/velmora_fake_freerdp'),
        FAKE_FREERDP_RECORD: record,
        FAKE_FREERDP_SLEEP_MS: '400',
      },
    });
    page = bench.main;
    await bench.openMain();
    await page.locator('.profile').nth(1).waitFor();
  });
  after(async () => {
    await bench?.stop();
    await xvnc?.stop();
    if (record) rmSync(record, { recursive: true, force: true });
  });

  const probe = (script = layoutProbe, on = page) => on.evaluate(`(async () => { ${script} })()`);

  for (const width of [1200, 980]) {
    test(`keep the layout at ${width} px`, async () => {
      await page.setViewportSize({ width, height: 760 });
      await page.locator('.profile').nth(0).click();
      await page.waitForFunction((n) => document.querySelector('.topbar-title')?.textContent === n, name);
      assertKeepsLayout(await probe(), { width, name, host, what: 'shown' });

      // Tab from the last field of the editor to the buttons; nothing scrolls sideways on the way.
      await page.locator('.session-card select').focus();
      for (let n = 0; n < 3; n++) await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.classList.contains('connect')), true, 'Tab reaches Connect');
      assertKeepsLayout(await probe(), { width, name, host, what: 'buttons reached with Tab' });

      // A status that names the profile wraps inside its chip.
      await page.locator('.connect').click();
      await page.waitForFunction(() => /was started in its own session window\.$/.test(document.querySelector('.status-text')?.textContent ?? ''));
      assertKeepsLayout(await probe(), { width, name, host, what: 'status naming it' });
    });
  }

  test('a terminal window keeps its header and frame inside the window', async () => {
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.profile').nth(1).click();
    await page.waitForFunction(() => document.querySelector('.profile.selected .profile-meta')?.textContent === 'SSH · 127.0.0.1');
    await page.locator('.connect').click();
    const label = `ssh-${longShell.id}`;
    await bench.waitForLine((l) => l.windowCreated?.label === label);
    let terminal;
    while (!(terminal = bench.pagesByLabel.get(label))) await new Promise((r) => setTimeout(r, 50));
    await terminal.locator('.session-frame').waitFor();
    for (const width of [980, 1200]) {
      await terminal.setViewportSize({ width, height: 600 });
      const layout = await probe(sessionLayoutProbe, terminal);
      const at = `terminal window at ${width} px`;
      assert.equal(layout.width, width, `${at}: viewport`);
      assert.deepEqual(layout.outside, [], `${at}: parts outside the window`);
      assert.deepEqual(layout.scrolledSideways, [], `${at}: sideways scrolling`);
      assert.deepEqual(layout.title, { text: name, cut: true }, `${at}: heading`);
      assert.ok(layout.button.right <= width && layout.frame.right <= width, `${at}: ${JSON.stringify(layout)}`);
    }
  });

  test('a VNC password form that names the profile keeps its line inside the form', async () => {
    await page.setViewportSize({ width: 1200, height: 760 });
    await page.locator('.profile', { hasText: 'VNC · 127.0.0.1' }).click();
    await page.waitForFunction(() => document.querySelector('.profile.selected .profile-meta')?.textContent === 'VNC · 127.0.0.1');
    await page.locator('.connect').click();
    const vnc = await windowPage(bench, `vnc-${longVnc.id}`);
    await vnc.locator('.vnc-auth .vnc-auth-help').waitFor();
    for (const width of [980, 700]) {
      await vnc.setViewportSize({ width, height: 600 });
      const help = await vnc.evaluate((named) => {
        const line = document.querySelector('.vnc-auth-help');
        const column = line.closest('.vnc-auth-column').getBoundingClientRect();
        const box = line.getBoundingClientRect();
        return { inColumn: box.left >= column.left && box.right <= column.right, cut: line.scrollWidth > line.clientWidth,
          sideways: document.documentElement.scrollWidth > innerWidth, names: line.textContent.includes(named) };
      }, name);
      assert.deepEqual(help, { inColumn: true, cut: false, sideways: false, names: true }, `VNC password form at ${width} px`);
    }
  });
});
