// Two terminal windows of two profiles in the desktop application (WebKitGTK) against a real sshd: while
// the first window's page is busy and takes nothing in, a flood of output in the second arrives whole at
// its own pace; once the first is free again, it shows its own output whole.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Sshd } from './peers.mjs';
import { loginWith, pageHelpers, timeUntilMarker } from './terminal-windows.mjs';

const first = { id: '71111111-1111-4111-8111-111111111111', name: 'First shell' };
const second = { id: '72222222-2222-4222-8222-222222222222', name: 'Second shell' };
const busyMs = 30_000;
const secondLines = 1_000_000; // about 6.9 MB: well past what one page may have on its way
const firstLines = 300_000;

// Runs `script` in the page of window `label`, which answers once the window exists and has loaded.
async function runIn(desktop, label, script) {
  const end = Date.now() + 30_000;
  for (;;) {
    try {
      return await desktop.run(script, label);
    } catch (error) {
      if (Date.now() > end || !/window|not found|no such|unknown|no longer reachable/i.test(error.message)) throw error;
      await sleep(200);
    }
  }
}

// A terminal window of the running application, with the calls the shared helpers expect.
function terminalWindow(desktop, { id }) {
  const label = `ssh-${id}`;
  return { label, run: (script) => runIn(desktop, label, `${pageHelpers} ${script}`) };
}

async function openTerminal(desktop, sshd, entry) {
  await runIn(desktop, 'main', `
    for (let i = 0; i < 300 && !document.querySelector('button.connect'); i++) await new Promise((r) => setTimeout(r, 50));
    const row = [...document.querySelectorAll('.profile')].find((e) => e.textContent.includes(${JSON.stringify(entry.name)}));
    row.click();
    await new Promise((r) => setTimeout(r, 200));
    document.querySelector('button.connect').click();
    return true;`);
  const terminal = terminalWindow(desktop, entry);
  await until(`the window ${terminal.label}`, () => terminal.run('return document.querySelector(".ssh-terminal .xterm") !== null;').catch(() => false));
  await loginWith(terminal, sshd);
  return terminal;
}

// The rows above the marker end with `lines`, `lines - 1`, … in order.
function assertEndsWith(screen, marker, lines) {
  const rows = screen.replace(/\s+$/, '').split('\n');
  const end = rows.lastIndexOf(marker);
  assert.ok(end > 10, `the marker on its own row:\n${rows.slice(-5).join('\n')}`);
  const numbers = rows.slice(0, end).reverse();
  for (let i = 0; i < 10; i++) assert.equal(numbers[i], String(lines - i), `row ${i} above the marker:\n${rows.slice(end - 12, end + 1).join('\n')}`);
}

const skipAll = (!Sshd.available() && 'needs root for the sshd test user') || (!DesktopApp.available() && 'the desktop application is not built');

describe('two terminal windows', { skip: skipAll }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  test('a busy window holds back no other window, and later shows its own output whole', { timeout: 240_000 }, async () => {
    const profiles = [first, second].map((p) => ({
      ...profile(p.id, p.name, 'ssh', '127.0.0.1', '2026-01-01T08:00:00.000Z'),
      sshPort: sshd.port,
      username: sshd.user,
    }));
    const desktop = await DesktopApp.start({ profiles, user: { uid: sshd.uid, gid: sshd.gid } });
    try {
      const busy = await openTerminal(desktop, sshd, first);
      const flooded = await openTerminal(desktop, sshd, second);

      const alone = await timeUntilMarker(flooded, `seq 1 ${secondLines}`, 'ALONE', 120_000);
      assert.notEqual(alone, null, 'the flood never ended with both windows free');

      // The first window's program prints once its page is busy; the page takes none of it in meanwhile.
      await busy.run(`type(${JSON.stringify(`sleep 2; seq 1 ${firstLines}; printf '\\102USYEND\\n'\r`)}); return true;`);
      await until('the echo of the first command', () => busy.run('return rows().includes("102USYEND");'));
      const busyEnds = Date.now() + busyMs;
      const held = desktop.run(`const end = Date.now() + ${busyMs}; while (Date.now() < end); return true;`, busy.label).catch(() => null);
      await sleep(3000);

      const whileBusy = await timeUntilMarker(flooded, `seq 1 ${secondLines}`, 'WHILEBUSY', busyMs);
      const shownAt = Date.now();
      assert.notEqual(whileBusy, null, `the flood did not end while the first window was busy (alone it took ${alone} ms)`);
      assert.ok(shownAt < busyEnds, `the flood ended ${shownAt - busyEnds} ms after the busy window was free again`);
      assertEndsWith(await flooded.run('return rows();'), 'WHILEBUSY', secondLines);
      console.log(`seq 1 ${secondLines} in the second window: ${alone} ms with the first idle, ${whileBusy} ms with it busy`);

      await held;
      await until('the first window to show its own output', () => busy.run('return rows().split("\\n").some((r) => r.trim() === "BUSYEND");'), 60_000);
      assertEndsWith(await busy.run('return rows();'), 'BUSYEND', firstLines);
    } finally {
      await desktop.stop();
    }
  });
});
