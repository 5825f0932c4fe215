// A large paste into a terminal of the desktop application against a real sshd, handed over in one
// write_ssh_session call as the terminal hands over a paste: the other windows keep answering while it is
// written, its bytes reach the remote program whole, and a paste into a program that reads nothing ends
// with the window that closes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { DesktopApp, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { MiB, mainAnswersWhile, pasteIntoCat } from './terminal-paste.mjs';
import { GtkTerminal, pasteScript, profileId, terminalLabel } from './terminal-windows.mjs';

// Whether a process whose command line matches `pattern` runs.
const runs = (pattern) => {
  try {
    return execFileSync('pgrep', ['-f', pattern]).toString().trim() !== '';
  } catch {
    return false;
  }
};

const skipAll = (!Sshd.available() && 'needs root for the sshd test user') ||
  (!DesktopApp.available() && 'the desktop application is not built');

describe('a large paste into a terminal of the desktop application', { skip: skipAll }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  test('16 MiB into cat > file arrive whole while the main window keeps answering', (t) => pasteIntoCat(GtkTerminal, sshd, 16, t));

  test('WebKitGTK: a paste into a program that reads nothing ends with the window that closes it', async () => {
    const terminal = await GtkTerminal.start(sshd);
    let end;
    try {
      const sleeper = `sleep ${120 + Math.floor(Math.random() * 1000)}`;
      const client = `^/usr/bin/ssh -tt (-e none )?-p ${sshd.port} `;
      await terminal.run(`type('${sleeper}\\r'); return true;`);
      await until('the remote sleep', () => runs(`^${sleeper}$`));
      await terminal.run(pasteScript(8 * MiB));
      // The paste waits for a reader that never comes; the main window answers all the while.
      const watchedUntil = Date.now() + 3000;
      const longest = await mainAnswersWhile(terminal, () => Date.now() > watchedUntil, 60_000);
      assert.ok(longest < 1000, `the main window took ${longest} ms to answer`);
      assert.equal(await terminal.run('return window.__paste.reply ?? null;'), null, 'the paste was answered without a reader');

      assert.ok(runs(client), 'the ssh client runs');
      await terminal.desktop.runAndLeave(
        `setTimeout(() => document.querySelector('.ssh-disconnect').click(), 0); return true;`,
        terminalLabel,
      );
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
