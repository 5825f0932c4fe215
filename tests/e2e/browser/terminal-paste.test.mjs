// A large paste into a terminal against a real sshd, handed over in one write_ssh_session call as the
// terminal hands over a paste: the other windows keep answering while it is written, its bytes reach the
// remote program whole, and a paste into a program that reads nothing ends with the window that closes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DesktopApp, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { BrowserTerminal, GtkTerminal, pasteDigest, pasteLine, pasteLines, pasteScript, profileId, sleep } from './terminal-windows.mjs';

const MiB = 1024 * 1024;

// Whether a process whose command line matches `pattern` runs.
const runs = (pattern) => {
  try {
    return execFileSync('pgrep', ['-f', pattern]).toString().trim() !== '';
  } catch {
    return false;
  }
};

const fileSize = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return -1;
  }
};

// Asks the main window for the profile list over and over until `done` says so; gives the longest answer
// time in milliseconds.
async function mainAnswersWhile(terminal, done, limitMs) {
  let longest = 0;
  const end = Date.now() + limitMs;
  while (!(await done())) {
    if (Date.now() > end) throw new Error(`the paste did not end within ${limitMs} ms`);
    const asked = Date.now();
    await terminal.runIn('main', `await window.__velmora.invoke('list_profiles'); return true;`);
    longest = Math.max(longest, Date.now() - asked);
    await sleep(200);
  }
  return longest;
}

const skipAll = !Sshd.available() && 'needs root for the sshd test user';
const engines = [
  { Terminal: BrowserTerminal, mib: 8 },
  { Terminal: GtkTerminal, mib: 16, skip: !DesktopApp.available() && 'the desktop application is not built' },
];

describe('a large paste into a terminal', { skip: skipAll }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  for (const { Terminal, mib, skip } of engines) {
    test(`${Terminal.engine}: ${mib} MiB into cat > file arrive whole while the main window keeps answering`, { skip }, async (t) => {
      const file = path.join(sshd.userHome, 'paste.txt');
      rmSync(file, { force: true });
      const terminal = await Terminal.start(sshd);
      try {
        // The shell makes the file before it starts cat, and what is pasted meanwhile waits for cat.
        await terminal.run(`type('cat > paste.txt\\r'); return true;`);
        await until('the remote file', () => fileSize(file) === 0);
        const bytes = await terminal.run(pasteScript(mib * MiB));
        const longest = await mainAnswersWhile(terminal, () => terminal.run('return Boolean(window.__paste.reply);'), 300_000);
        const paste = await terminal.run('return window.__paste;');
        assert.deepEqual(paste.reply, { ok: true, value: null });
        t.diagnostic(`answered after ${paste.ms.toFixed(0)} ms; the main window's longest answer took ${longest} ms`);
        assert.ok(longest < 1000, `the main window took ${longest} ms to answer during the paste`);
        const last = pasteLine(pasteLines(bytes) - 1);
        await until('the last pasted line on the screen', () => terminal.run(`return rows().includes(${JSON.stringify(last)});`), 60_000);
        await until('the whole paste in the remote file', () => fileSize(file) >= bytes, 60_000);
        await terminal.run(`type('\\x04'); return true;`);
        const written = createHash('sha256').update(readFileSync(file)).digest('hex');
        assert.equal(written, pasteDigest(bytes), 'the remote file holds other bytes than the paste');
      } finally {
        await terminal.stop();
        rmSync(file, { force: true });
      }
    });
  }

  test('WebKitGTK: a paste into a program that reads nothing ends with the window that closes it', { skip: engines[1].skip }, async () => {
    const terminal = await GtkTerminal.start(sshd);
    let end;
    try {
      const sleeper = `sleep ${120 + Math.floor(Math.random() * 1000)}`;
      const client = `^/usr/bin/ssh -tt -p ${sshd.port} `;
      await terminal.run(`type('${sleeper}\\r'); return true;`);
      await until('the remote sleep', () => runs(`^${sleeper}$`));
      await terminal.run(pasteScript(8 * MiB));
      // The paste waits for a reader that never comes; the main window answers all the while.
      const watchedUntil = Date.now() + 3000;
      const longest = await mainAnswersWhile(terminal, () => Date.now() > watchedUntil, 60_000);
      assert.ok(longest < 1000, `the main window took ${longest} ms to answer`);
      assert.equal(await terminal.run('return window.__paste.reply ?? null;'), null, 'the paste was answered without a reader');

      assert.ok(runs(client), 'the ssh client runs');
      await terminal.run(`setTimeout(() => document.querySelector('.ssh-disconnect').click(), 0); return true;`);
      await until('the terminal window to close', async () => {
        const labels = await terminal.runIn('main', `return await window.__velmora.shell('window.list');`);
        return !JSON.stringify(labels).includes(`ssh-${profileId}`);
      });
      await until('the remote sleep to end', () => !runs(`^${sleeper}$`));
      await until('the ssh client to end', () => !runs(client));
    } finally {
      end = await terminal.stop();
    }
    assert.deepEqual(end, { exitedByItself: true, code: 0 }, 'the application did not end by itself');
  });
});
