// Keys typed into a terminal window of the desktop application through the X server (xdotool, openbox, a
// real sshd): the remote side, reading raw, gets the bytes xterm sends for the same keys, with the US layout
// and with a German one. xterm on the same X server, with Alt sending ESC as the terminal does, is the
// reference, measured in the same run. With mosh, its escape key typed as Ctrl+Shift+6 ends the session as
// Ctrl+6 does.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, until } from './desktop.mjs';
import { terminalKeys } from '../../fixtures/terminal-keys.mjs';
import { Sshd } from './peers.mjs';
import { DesktopTerminal, desktopTerminalSkip, fileIsOpen, fileSize, runFile } from './terminal-desktop.mjs';
import { profileId } from './terminal-windows.mjs';

const marker = 'x';

// How long the bytes of one row may take to arrive before the row counts as lost.
const rowLimitMs = 30_000;

// What `keys` send, read from `file`, which a raw `cat` writes: the bytes up to the marker key pressed after
// them. Every key goes through the same path in order, so nothing of a row comes after the marker.
async function keyBytes(driver, file, keys) {
  const start = fileSize(file);
  for (const key of keys.split(' ')) driver.key(key);
  driver.key(marker);
  const end = Date.now() + rowLimitMs;
  for (;;) {
    const bytes = readFileSync(file).subarray(start);
    const at = bytes.indexOf(marker.charCodeAt(0));
    if (at >= 0) return bytes.subarray(0, at).toString('hex');
    if (Date.now() > end) throw new Error(`timed out waiting for the marker after ${keys}`);
    await sleep(5);
  }
}

// Each row of the table with the bytes its keys sent, each layout set before its rows.
async function sent(driver, file) {
  const out = terminalKeys.map(([layout, keys]) => [layout, keys, undefined]);
  try {
    for (const layout of ['us', 'de']) {
      await useLayout(driver, file, layout);
      for (const row of out) if (row[0] === layout) row[2] = await keyBytes(driver, file, row[1]);
    }
  } finally {
    await useLayout(driver, file, 'us');
  }
  return out;
}

// Switches the X server's layout and waits until the keys typed give its characters: a program reads the new
// map only once it has heard of the change. xdotool presses the key that has z in the German map, which
// gave y in the US one.
async function useLayout(driver, file, layout) {
  const set = spawnSync('setxkbmap', ['-layout', layout], { env: driver.env, encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
  const probe = layout === 'de' ? 'z' : 'y';
  await until(`the ${layout} layout`, async () => (await keyBytes(driver, file, probe)) === Buffer.from(probe).toString('hex'));
}

// NumLock on, as the table's keypad rows expect; the X server may start either way.
function numLockOn(driver) {
  const state = spawnSync('xset', ['q'], { env: driver.env, encoding: 'utf8' }).stdout;
  if (/Num Lock:\s+off/.test(state)) driver.key('Num_Lock');
}

// Starts xterm on the terminal's X server with a raw `cat` into a file of its own, gives it the keyboard and
// resolves with that file; `t.after` ends it.
async function startXterm(t, terminal) {
  const file = path.join(tmpdir(), runFile('xterm-keys.bin'));
  rmSync(file, { force: true });
  const title = `keys-${process.pid}`;
  const xterm = spawn('xterm', ['-xrm', 'XTerm*metaSendsEscape: true', '-T', title, '-e', 'sh', '-c', `stty raw -echo; exec cat > ${file}`], {
    env: terminal.env,
    stdio: 'ignore',
  });
  t.after(async () => {
    xterm.kill('SIGTERM');
    rmSync(file, { force: true });
    await terminal.focus();
  });
  const window = await until('the xterm window', () => terminal.windowOf(title));
  await until('xterm\'s cat to read', () => fileSize(file) === 0 && fileIsOpen(file));
  terminal.x('windowactivate', '--sync', window);
  await until('xterm to have the keyboard', () => {
    try {
      return terminal.x('getwindowfocus', 'getwindowname') === title;
    } catch {
      return false;
    }
  });
  return file;
}

const skip = desktopTerminalSkip;

const keysSkip = desktopTerminalSkip || (!existsSync('/usr/bin/xterm') && 'xterm is not installed');

describe('keys typed into a terminal of the desktop application', { skip: keysSkip }, () => {
  let sshd;
  let terminal;
  let file;

  before(async () => {
    sshd = await Sshd.start();
    terminal = await DesktopTerminal.start(sshd);
    // The remote side reads every byte as it comes: no line editing, no signals, no echo.
    file = path.join(sshd.userHome, runFile('keys.bin'));
    rmSync(file, { force: true });
    terminal.type(`stty raw -echo; cat > ${runFile('keys.bin')}; stty sane`);
    terminal.key('Return');
    await until('cat to read', () => fileSize(file) === 0 && fileIsOpen(file));
    numLockOn(terminal);
  });
  after(async () => {
    if (terminal) spawnSync('setxkbmap', ['-layout', 'us'], { env: terminal.env });
    if (file) rmSync(file, { force: true });
    await terminal?.stop();
    await sshd?.stop();
  });

  test('the remote side gets what xterm sends, with the US layout and with a German one', async (t) => {
    const app = await sent(terminal, file);
    const xterm = await sent(terminal, await startXterm(t, terminal));
    const same = app.filter((row, i) => row[2] === xterm[i][2]).length;
    t.diagnostic(`${same} of ${app.length} rows the same as xterm`);
    // The rows that did not send the table's bytes, with what they sent. The table is what xterm sends, but
    // for the rows where the terminal differs on purpose.
    const offTable = (measured, expected) =>
      measured.map((row, i) => [row, expected(terminalKeys[i])]).filter(([row, bytes]) => row[2] !== bytes).map(([row, bytes]) => [...row, 'not', bytes]);
    assert.deepEqual(offTable(xterm, (row) => row[3] ?? row[2]), [], 'xterm');
    assert.deepEqual(offTable(app, (row) => row[2]), [], 'the terminal');
  });

  test('the copy key copies, and sends nothing', async () => {
    assert.equal(await keyBytes(terminal, file, 'ctrl+shift+c'), '');
  });
});

const moshSkip = desktopTerminalSkip || (!existsSync('/usr/bin/mosh') && 'mosh is not installed') ||
  (!existsSync('/usr/bin/mosh-server') && 'mosh-server is not installed');

describe('mosh\'s escape key in a terminal of the desktop application', { skip: moshSkip }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  for (const escape of ['ctrl+6', 'ctrl+shift+6']) {
    test(`${escape} and then . end the session`, async (t) => {
      const terminal = await DesktopTerminal.start(sshd, { protocol: 'mosh' });
      t.after(() => terminal.stop());
      await terminal.run(`
        window.__sessionEnded = false;
        await window.__velmora.listen('ssh-ended', (payload) => {
          if (payload?.profileId === ${JSON.stringify(profileId)}) window.__sessionEnded = true;
        });
        return true;`);
      terminal.key(escape);
      terminal.key('period');
      await until('the mosh session to end', () => terminal.run('return window.__sessionEnded;'));
    });
  }
});
