// Ctrl chords typed into a terminal window of the desktop application through the X server (xdotool,
// openbox, a real sshd): the remote side, reading raw, gets the bytes xterm sends for the same keys, with the
// US layout and with a German one. xterm on the same X server is the reference, measured in the same run.
// With mosh, its escape key typed as Ctrl+Shift+6 ends the session as Ctrl+6 does.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { DesktopTerminal, desktopTerminalSkip, fileIsOpen, fileSize, runFile } from './terminal-desktop.mjs';
import { profileId } from './terminal-windows.mjs';

// [the keys as xdotool presses them, one after another; the bytes xterm sends for them, in hex]
const usChords = [
  ['ctrl+shift+6', '1e'], // Ctrl+^, mosh's escape key
  ['ctrl+2', '00'],
  ['ctrl+slash', '1f'], // readline's and Emacs's undo
  ['ctrl+shift+slash', '7f'], // Ctrl+?
  ['ctrl+grave', '00'],
  ['ctrl+shift+grave', '1e'], // Ctrl+~
  ['ctrl+shift+bracketleft', '1b'], // Ctrl+{
  ['ctrl+shift+backslash', '1c'], // Ctrl+|
  ['ctrl+shift+bracketright', '1d'], // Ctrl+}
  ['ctrl+6', '1e'],
  ['ctrl+shift+2', '00'], // Ctrl+@
  ['ctrl+space', '00'],
  ['ctrl+shift+minus', '1f'], // Ctrl+_
  ['ctrl+bracketleft', '1b'],
  ['ctrl+backslash', '1c'],
  ['ctrl+bracketright', '1d'],
  ['ctrl+3', '1b'],
  ['ctrl+4', '1c'],
  ['ctrl+5', '1d'],
  ['ctrl+7', '1f'],
  ['ctrl+8', '7f'],
  ['ctrl+a', '01'],
  ['ctrl+z', '1a'],
];

// The same characters where a German layout has them; ISO_Level3_Shift is AltGr. ^ and ` are dead keys
// there, which start a composed character in xterm as in the web view: no Ctrl chord.
const deChords = [
  ['ctrl+shift+7', '1f'], // Ctrl+/
  ['ctrl+shift+ssharp', '7f'], // Ctrl+?
  ['ctrl+ISO_Level3_Shift+plus', '1e'], // Ctrl+~
  ['ctrl+ISO_Level3_Shift+q', '00'], // Ctrl+@
  ['ctrl+ISO_Level3_Shift+8', '1b'], // Ctrl+[
  ['ctrl+ISO_Level3_Shift+ssharp', '1c'], // Ctrl+\
  ['ctrl+ISO_Level3_Shift+9', '1d'], // Ctrl+]
  ['ctrl+ISO_Level3_Shift+7', '1b'], // Ctrl+{
  ['ctrl+ISO_Level3_Shift+less', '1c'], // Ctrl+|
  ['ctrl+ISO_Level3_Shift+0', '1d'], // Ctrl+}
  ['ctrl+2', '00'],
  ['ctrl+6', '1e'],
  ['ctrl+3', '1b'],
  ['ctrl+4', '1c'],
  ['ctrl+5', '1d'],
  ['ctrl+7', '1f'],
  ['ctrl+8', '7f'],
  ['ctrl+shift+minus', '1f'], // Ctrl+_
  ['ctrl+space', '00'],
  ['ctrl+y', '19'],
  ['ctrl+z', '1a'],
  // The key after a chord typed with AltGr is a key of its own, not the rest of a composed character.
  ['ctrl+ISO_Level3_Shift+8 Return', '1b0d'],
  ['ctrl+ISO_Level3_Shift+q ctrl+a', '0001'],
];

const marker = 'x';

// What `keys` send, read from `file`, which a raw `cat` writes: the bytes up to the marker key pressed after
// them. Every key goes through the same path in order, so nothing of a chord comes after the marker.
async function chordBytes(driver, file, keys) {
  const start = fileSize(file);
  for (const key of keys.split(' ')) driver.key(key);
  driver.key(marker);
  const written = () => readFileSync(file).subarray(start);
  await until(`the marker after ${keys}`, () => written().includes(marker.charCodeAt(0)));
  const bytes = written();
  return bytes.subarray(0, bytes.indexOf(marker.charCodeAt(0))).toString('hex');
}

// Each row's keys with the bytes they sent, for both layouts.
async function sent(driver, file) {
  const rowsSent = async (rows) => {
    const out = [];
    for (const [keys] of rows) out.push([keys, await chordBytes(driver, file, keys)]);
    return out;
  };
  await useLayout(driver, file, 'us');
  const us = await rowsSent(usChords);
  try {
    await useLayout(driver, file, 'de');
    return { us, de: await rowsSent(deChords) };
  } finally {
    await useLayout(driver, file, 'us');
  }
}

const chordTable = { us: usChords, de: deChords };

// Switches the X server's layout and waits until the keys typed give its characters: a program reads the new
// map only once it has heard of the change. xdotool presses the key that has z in the German map, which
// gave y in the US one.
async function useLayout(driver, file, layout) {
  const set = spawnSync('setxkbmap', ['-layout', layout], { env: driver.env, encoding: 'utf8' });
  assert.equal(set.status, 0, set.stderr);
  const probe = layout === 'de' ? 'z' : 'y';
  await until(`the ${layout} layout`, async () => (await chordBytes(driver, file, probe)) === Buffer.from(probe).toString('hex'));
}

const skip = desktopTerminalSkip;

describe('Ctrl chords typed into a terminal of the desktop application', { skip }, () => {
  let sshd;
  let terminal;
  let file;

  before(async () => {
    sshd = await Sshd.start();
    terminal = await DesktopTerminal.start(sshd);
    // The remote side reads every byte as it comes: no line editing, no signals, no echo.
    file = path.join(sshd.userHome, runFile('chords.bin'));
    rmSync(file, { force: true });
    terminal.type(`stty raw -echo; cat > ${runFile('chords.bin')}; stty sane`);
    terminal.key('Return');
    await until('cat to read', () => fileSize(file) === 0 && fileIsOpen(file));
  });
  after(async () => {
    if (terminal) spawnSync('setxkbmap', ['-layout', 'us'], { env: terminal.env });
    if (file) rmSync(file, { force: true });
    await terminal?.stop();
    await sshd?.stop();
  });

  test('the remote side gets what xterm sends, with the US layout and with a German one', async () => {
    assert.deepEqual(await sent(terminal, file), chordTable);
    // The copy key copies, and sends nothing.
    assert.equal(await chordBytes(terminal, file, 'ctrl+shift+c'), '');
  });

  test('xterm on the same X server sends the bytes of the table', { skip: !existsSync('/usr/bin/xterm') && 'xterm is not installed' }, async (t) => {
    const xtermFile = path.join(tmpdir(), runFile('xterm-chords.bin'));
    rmSync(xtermFile, { force: true });
    const title = `chords-${process.pid}`;
    const xterm = spawn('xterm', ['-T', title, '-e', 'sh', '-c', `stty raw -echo; exec cat > ${xtermFile}`], { env: terminal.env, stdio: 'ignore' });
    t.after(async () => {
      xterm.kill('SIGTERM');
      rmSync(xtermFile, { force: true });
      await terminal.focus();
    });
    const window = await until('the xterm window', () => terminal.windowOf(title));
    await until('xterm\'s cat to read', () => fileSize(xtermFile) === 0 && fileIsOpen(xtermFile));
    terminal.x('windowactivate', '--sync', window);
    await until('xterm to have the keyboard', () => {
      try {
        return terminal.x('getwindowfocus', 'getwindowname') === title;
      } catch {
        return false;
      }
    });
    assert.deepEqual(await sent(terminal, xtermFile), chordTable);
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
