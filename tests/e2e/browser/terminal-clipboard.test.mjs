// Copy and paste in a terminal window of the desktop application as a person does them (WebKitGTK under
// Xvfb with openbox, a real sshd): the X clipboard and primary selection through xclip, keys and clicks
// through xdotool. A paste arrives once and whole, leaves nothing in the page's hidden input and the window
// answering; a middle click pastes the primary selection only; Ctrl+Shift+C copies the selection.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { MiB } from './terminal-paste.mjs';
import { DesktopTerminal, desktopTerminalSkip, fileSize, fileIsOpen, hiddenInput, runFile, terminalTitle } from './terminal-desktop.mjs';
import { pasteLine } from './terminal-windows.mjs';

const skip = desktopTerminalSkip;
const size = fileSize;
const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// A paste's text with the line ends a clipboard holds; the remote tty turns the terminal's CR back into LF.
const clipboardText = (bytes) => {
  const lines = [];
  for (let i = 0, total = 0; total + 80 <= bytes; i++, total += 80) lines.push(`${pasteLine(i)}\n`);
  return lines.join('');
};

// How long the terminal's page takes to answer a script, in milliseconds.
async function answerMs(terminal) {
  const asked = Date.now();
  await terminal.run('return true;');
  return Date.now() - asked;
}

// Where `word`, a whole line of output of its own, is on the terminal's screen: the page's coordinates are
// the window's, as the web view fills it.
const wordOnScreen = (word) => `
  for (const row of document.querySelectorAll('.ssh-terminal .xterm-rows > div')) {
    if (row.textContent.trim() !== ${JSON.stringify(word)}) continue;
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(${JSON.stringify(word)});
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + ${word.length});
      const box = range.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    }
  }
  return null;`;

describe('copy and paste in a terminal of the desktop application, as a person does them', { skip }, () => {
  let sshd;
  let terminal;
  const remote = (name) => path.join(sshd.userHome, runFile(name));
  // Starts `cat > name` on the remote side through the keyboard and waits until it reads.
  const catInto = async (name) => {
    rmSync(remote(name), { force: true });
    terminal.type(`cat > ${runFile(name)}`);
    terminal.key('Return');
    await until('cat to read', () => size(remote(name)) === 0 && fileIsOpen(remote(name)));
  };
  const prompt = async () => {
    const marker = `ready-${Date.now()}`;
    terminal.type(`echo ${marker}`);
    terminal.key('Return');
    await until('the shell to answer', () => terminal.run(`return rows().split('\\n').some((l) => l.trim() === ${JSON.stringify(marker)});`), 60_000);
  };

  before(async () => {
    sshd = await Sshd.start();
    terminal = await DesktopTerminal.start(sshd);
  });
  after(async () => {
    await terminal?.stop();
    await sshd?.stop();
  });

  // The context menu's Paste: a right click opens the web view's menu over the hidden input, its mnemonic
  // chooses Paste.
  const fromMenu = async () => {
    const point = await terminal.run(`const box = document.querySelector('.ssh-terminal .xterm-screen').getBoundingClientRect();
      return { x: box.left + 100, y: box.top + 100 };`);
    terminal.click(point, 3);
    await sleep(800);
    terminal.x('key', 'p');
  };
  for (const [mib, how, paste] of [
    [2, 'Ctrl+Shift+V', () => terminal.key('ctrl+shift+v')],
    [16, 'Ctrl+Shift+V', () => terminal.key('ctrl+shift+v')],
    [2, 'the context menu\'s Paste', fromMenu],
  ]) {
    test(`${mib} MiB pasted with ${how} arrive once and whole; Ctrl+D, typing and the page answer at once after`, async (t) => {
      const text = clipboardText(mib * MiB);
      const file = 'clip-paste.txt';
      try {
        await catInto(file);
        await terminal.setSelection('clipboard', text);
        const started = Date.now();
        await paste();
        // Meanwhile the other windows answer at once; the terminal's own page parses the paste's echo, whose
        // answers are only reported.
        let slowest = 0;
        let slowestHere = 0;
        while (size(remote(file)) < text.length) {
          if (Date.now() - started > 120_000) throw new Error(`${size(remote(file))} of ${text.length} bytes after 120 s`);
          const asked = Date.now();
          await terminal.runIn('main', `await window.__velmora.invoke('list_profiles'); return true;`);
          slowest = Math.max(slowest, Date.now() - asked);
          slowestHere = Math.max(slowestHere, await answerMs(terminal));
          await sleep(200);
        }
        t.diagnostic(`written in ${Date.now() - started} ms; the slowest answer meanwhile: the main window's ${slowest} ms, the terminal page's ${slowestHere} ms`);
        assert.equal(await terminal.run(hiddenInput), '', 'the paste stayed behind in the hidden input');
        const answered = await answerMs(terminal);

        const eof = Date.now();
        terminal.key('ctrl+d');
        await until('cat to end on Ctrl+D', () => !fileIsOpen(remote(file)), 10_000).catch(async (error) => {
          throw new Error(`${error.message}; the screen ends with:\n${(await terminal.run('return rows();')).slice(-300)}`);
        });
        const ended = Date.now() - eof;
        t.diagnostic(`cat ended ${ended} ms after Ctrl+D`);
        assert.ok(ended < 2000, `cat ended ${ended} ms after Ctrl+D`);
        assert.equal(sha256(readFileSync(remote(file))), sha256(text), 'the remote file holds other bytes than the clipboard');

        const typed = remote('typed-after.txt');
        rmSync(typed, { force: true });
        terminal.type(`echo typed-after > ${runFile('typed-after.txt')}`);
        terminal.key('Return');
        await until('the command typed after the paste to run', () => size(typed) > 0, 20_000);
        assert.equal(readFileSync(typed, 'utf8'), 'typed-after\n');
        rmSync(typed, { force: true });
        // Checked last, so that a slow answer leaves no cat behind for the next test.
        assert.ok(slowest < 1000, `the main window took ${slowest} ms to answer during the paste`);
        assert.ok(answered < 1000, `the page took ${answered} ms to answer once the paste was written`);
      } finally {
        rmSync(remote(file), { force: true });
      }
    });
  }

  const middleClick = async () => {
    const point = await terminal.run(`const box = document.querySelector('.ssh-terminal .xterm-screen').getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
    terminal.click(point, 2);
  };
  for (const [how, paste] of [
    ['a middle click', middleClick],
    ['Shift+Insert', () => terminal.key('shift+Insert')],
  ]) {
    test(`${how} pastes the primary selection, never the clipboard`, async () => {
      const stamp = Date.now();
      const primary = `PRIMARY-${stamp}\n`;
      const file = 'clip-middle.txt';
      try {
        await prompt();
        await catInto(file);
        await terminal.setSelection('clipboard', `CLIPBOARD-${stamp}\n`);
        await terminal.setSelection('primary', primary);
        await paste();
        await sleep(1000);
        // What is pasted ends its line: one Ctrl+D ends cat.
        terminal.key('ctrl+d');
        await until('cat to end', () => !fileIsOpen(remote(file)), 10_000);
        const written = readFileSync(remote(file), 'utf8');
        assert.ok(!written.includes('CLIPBOARD'), `${how} pasted the clipboard: ${JSON.stringify(written)}`);
        assert.equal(written, primary);
        assert.equal(await terminal.run(hiddenInput), '');
      } finally {
        rmSync(remote(file), { force: true });
      }
    });
  }

  test('Ctrl+Shift+C puts the selection on the clipboard; with nothing selected it leaves the clipboard alone', async () => {
    const word = `copy-me-${Date.now()}`;
    await prompt();
    terminal.type(`echo ${word}`);
    terminal.key('Return');
    const point = await until('the word on the screen', () => terminal.run(wordOnScreen(word)));
    await terminal.setSelection('clipboard', 'before-the-copy');
    // Nothing selected yet: the key does nothing.
    terminal.key('ctrl+shift+c');
    await sleep(500);
    assert.equal(terminal.selection('clipboard'), 'before-the-copy');
    // A double click selects the word (and makes it the primary selection), the key copies it.
    terminal.click(point, 1, 2);
    await until('the word as the primary selection', () => terminal.selection('primary') === word);
    terminal.key('ctrl+shift+c');
    await until('the word on the clipboard', () => terminal.selection('clipboard') === word, 10_000);
    await terminal.focus();
    await prompt();
  });

  // Last: it ends the window.
  test('Disconnect right after a large paste into a program that reads nothing closes the window at once', async (t) => {
    await prompt();
    const sleeper = `sleep ${600 + (process.pid % 1000)}`;
    terminal.type(sleeper);
    terminal.key('Return');
    await sleep(500);
    await terminal.setSelection('clipboard', clipboardText(16 * MiB));
    terminal.key('ctrl+shift+v');
    await sleep(1000);
    const button = await terminal.run(`const box = document.querySelector('.ssh-disconnect').getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
    const clicked = Date.now();
    terminal.click(button);
    await until('the terminal window to close', () => !terminal.windowOf(terminalTitle), 20_000);
    const closedMs = Date.now() - clicked;
    t.diagnostic(`the window closed ${closedMs} ms after the click`);
    assert.ok(closedMs < 2000, `the window closed ${closedMs} ms after the click`);
  });
});
