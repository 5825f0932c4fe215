// Terminal windows against a real sshd: xterm.js in the page, ssh in the host's pseudo-terminal, logged in
// as the terminal tests' own user by typing into the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Bench, makeHome } from './harness.mjs';
import { profile } from './fixtures.mjs';
import { Sshd } from './peers.mjs';
import { command, recordCommands, until, waitForStatus, windowPage } from './session-windows.mjs';

const id = '61111111-1111-4111-8111-111111111111';
const label = `ssh-${id}`;

const screen = (page) => page.locator('.ssh-terminal .xterm-rows').innerText();

async function waitForScreen(page, pattern, what) {
  let last = '';
  await until(what, async () => {
    last = await screen(page);
    return pattern.test(last);
  }).catch((error) => {
    throw new Error(`${error.message}; the terminal shows:\n${last}`);
  });
  return last;
}

// Runs one shell command and returns the terminal's text once `done` shows after a marker of its own.
let run = 0;
async function shell(page, line, done) {
  const marker = `M${++run}K`;
  // The marker is printed by the command, so the echo of the typed line never matches.
  await page.keyboard.type(`${line}; printf '\\115${marker.slice(1)}\\n'\n`);
  const text = await waitForScreen(page, new RegExp(`${done.source}[\\s\\S]*\\n${marker}`), `the output of ${line}`);
  return text.slice(0, text.lastIndexOf(`\n${marker}`));
}

describe('terminal window', { skip: !Sshd.available() && 'needs root for the sshd test user' }, () => {
  let sshd;
  let bench;
  let main;
  let page;
  let sent;

  before(async () => {
    sshd = await Sshd.start();
    bench = await Bench.start({
      home: makeHome({
        profiles: [{ ...profile(id, 'Shell', 'ssh', '127.0.0.1', '2026-01-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user }],
      }),
      locale: 'en-US',
      hostUser: { uid: sshd.uid, gid: sshd.gid },
      viewport: { width: 1000, height: 700 },
    });
    sent = recordCommands(bench.context);
    main = await bench.openMain();
    await main.locator('.profile').first().waitFor();
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    page = await windowPage(bench, label);
    await page.locator('.ssh-terminal .xterm').waitFor();
    await page.locator('.ssh-terminal textarea').focus();
    await waitForScreen(page, /yes\/no|assword:/, 'the host key question or the password prompt');
    if (/yes\/no/.test(await screen(page))) {
      await page.keyboard.type('yes\n');
      await waitForScreen(page, /assword:/, 'the password prompt');
    }
    await page.keyboard.type(`${sshd.password}\n`);
    await waitForScreen(page, /\$\s*$/, 'the shell prompt');
  });
  after(async () => {
    await bench?.stop();
    await sshd?.stop();
  });

  test('the fitted size goes to the start, and a viewport resize reaches stty size', async () => {
    const start = sent.find((m) => m.cmd === 'start_ssh_session');
    assert.equal(start.args.profile.id, id);
    const before = await shell(page, 'stty size', /\d+ \d+/);
    assert.match(before, new RegExp(`\\n${start.args.rows} ${start.args.columns}\\s*$`));

    const resizes = sent.filter((m) => m.cmd === 'resize_ssh_session').length;
    await page.setViewportSize({ width: 760, height: 520 });
    const resize = await until('a resize', () => sent.filter((m) => m.cmd === 'resize_ssh_session').slice(resizes).at(-1));
    assert.ok(resize.args.columns < start.args.columns && resize.args.rows < start.args.rows, JSON.stringify(resize));
    const after = await shell(page, 'stty size', /\d+ \d+/);
    assert.match(after, new RegExp(`\\n${resize.args.rows} ${resize.args.columns}\\s*$`));
  });

  test('typed ä goes out as the text ä and reaches the remote side as the bytes 195 164', async () => {
    const writes = sent.length;
    await page.keyboard.type('od -An -tu1\n');
    await page.waitForTimeout(200);
    await page.keyboard.type('ä\n');
    await page.keyboard.press('Control+D');
    await waitForScreen(page, /195\s+164\s+10/, 'od to print the bytes');
    const data = sent.slice(writes).filter((m) => m.cmd === 'write_ssh_session').map((m) => m.args.data);
    // Text goes as a string, whose UTF-8 bytes the native side writes.
    assert.ok(data.includes('ä'), JSON.stringify(data));
  });

  test('a character split between two output events shows once', async () => {
    const events = sent.events.length;
    const text = await shell(page, `printf 'A\\303'; sleep 0.5; printf '\\244B\\n'`, /AäB/);
    assert.match(text, /\nAäB\s*$/);
    assert.ok(!text.includes('\uFFFD'), text);
    const chunks = sent.events.slice(events).filter((e) => e.event === 'ssh-data').map((e) => e.payload.data);
    const split = chunks.findIndex((d, i) => d.at(-1) === 0xc3 && chunks[i + 1]?.[0] === 0xa4);
    assert.ok(split >= 0, 'the two bytes came in separate events');
  });

  test('a second window for the running session shows the refused start', async () => {
    bench.send({
      id: 'second-window',
      shellCmd: 'webview.create',
      window: 'main',
      args: { label: 'ssh-second', url: `/?terminal=${id}`, title: 'Shell', width: 800, height: 600, minWidth: 700, minHeight: 500, resizable: true, center: true },
    });
    const second = await windowPage(bench, 'ssh-second');
    await waitForScreen(second, /Terminal error: An SSH session is already running for this profile\./, 'the error line');
    bench.send({ closeWindow: 'ssh-second' });
    await bench.waitForLine((l) => l.windowClosed === 'ssh-second');
    // The refused window's end stops nothing: the first session still answers.
    await shell(page, 'echo still-$((40+2))', /still-42/);
  });

  test('the disconnect button ends the session and closes the window', async () => {
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await bench.waitForLine((l) => l.windowClosed === label);
    await assert.rejects(command(bench, 'write_ssh_session', { profileId: id, data: [10] }), /err\.sshNotRunning|not running/i);
    await waitForStatus(main, 'Shell was started in its own session window.');
  });
});
