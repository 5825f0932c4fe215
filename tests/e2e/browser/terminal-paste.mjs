// What the paste tests share: a paste into `cat > file` in a terminal window of either engine, checked
// whole, with the main window asked all the while.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import { until } from './desktop.mjs';
import { pasteDigest, pasteLine, pasteLines, pasteScript, sleep } from './terminal-windows.mjs';

export const MiB = 1024 * 1024;

export const fileSize = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return -1;
  }
};

// Asks the main window for the profile list over and over until `done` says so; gives the longest answer
// time in milliseconds.
export async function mainAnswersWhile(terminal, done, limitMs) {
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

// `mib` MiB pasted into `cat > file` in a terminal window of `Terminal`'s engine: answered with null while
// the main window answers within a second, the last line on the screen, the remote file the paste's bytes.
export async function pasteIntoCat(Terminal, sshd, mib, t) {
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
    await until('the whole paste in the remote file', () => fileSize(file) >= bytes, 60_000);
    // The remote terminal echoes what it takes in while its output has room; an echo still held back
    // goes out with the next output there, the shell's prompt once cat has ended.
    await terminal.run(`type('\\x04'); return true;`);
    const last = pasteLine(pasteLines(bytes) - 1);
    await until('the last pasted line on the screen', () => terminal.run(`return rows().includes(${JSON.stringify(last)});`), 60_000);
    const written = createHash('sha256').update(readFileSync(file)).digest('hex');
    assert.equal(written, pasteDigest(bytes), 'the remote file holds other bytes than the paste');
  } finally {
    await terminal.stop();
    rmSync(file, { force: true });
  }
}
