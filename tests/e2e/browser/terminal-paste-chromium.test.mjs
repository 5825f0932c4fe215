// The page in Chromium through the headless host's browser mode carries a paste as large as the desktop
// application does: 8 MiB into cat > file, against a real sshd; and a paste from the clipboard with the
// keys a person presses arrives once and whole, with nothing left in the hidden input; a lone surrogate in
// the terminal's input arrives as U+FFFD and takes nothing else with it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { fileSize, MiB, pasteIntoCat } from './terminal-paste.mjs';
import { BrowserTerminal, pasteLine } from './terminal-windows.mjs';

describe('a large paste into a terminal in Chromium', { skip: !Sshd.available() && 'needs root for the sshd test user' }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  test('8 MiB into cat > file arrive whole while the main window keeps answering', (t) => pasteIntoCat(BrowserTerminal, sshd, 8, t));

  test('2 MiB from the clipboard pasted with Ctrl+Shift+V arrive once and whole; Ctrl+D ends cat', async () => {
    const file = path.join(sshd.userHome, `${process.pid}-clip-chromium.txt`);
    rmSync(file, { force: true });
    const lines = [];
    for (let i = 0; i < (2 * MiB) / 80; i++) lines.push(`${pasteLine(i)}\n`);
    const text = lines.join('');
    const terminal = await BrowserTerminal.start(sshd);
    try {
      await terminal.bench.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: terminal.bench.origin });
      await terminal.run(`type('cat > ${process.pid}-clip-chromium.txt\\r'); return true;`);
      await until('the remote file', () => fileSize(file) === 0);
      await terminal.page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await terminal.page.locator('.ssh-terminal .xterm-screen').click();
      await terminal.page.keyboard.press('Control+Shift+V');
      await until('the paste in the remote file', () => fileSize(file) >= text.length, 60_000);
      assert.equal(await terminal.run(`return document.querySelector('.ssh-terminal textarea').value;`), '');
      await terminal.page.keyboard.press('Control+D');
      await until('cat to end', () => terminal.run(`return /\\$\\s*$/.test(rows());`), 30_000);
      const written = readFileSync(file);
      assert.equal(written.length, text.length, 'the paste arrived more than once or in part');
      assert.equal(createHash('sha256').update(written).digest('hex'), createHash('sha256').update(text).digest('hex'));
    } finally {
      await terminal.stop();
      rmSync(file, { force: true });
    }
  });

  test('input with lone surrogates arrives as UTF-8 with U+FFFD in their places, the rest whole', async () => {
    const name = `${process.pid}-surrogates.bin`;
    const file = path.join(sshd.userHome, name);
    rmSync(file, { force: true });
    // A short text, and a paste of more than two pieces with a lone surrogate where the first piece ends.
    const texts = ['abc\ud800def', `${'p'.repeat(65_535)}\udc00${'q'.repeat(74_465)}\ud83d\ude00z`];
    const expected = Buffer.from(`${texts.map((text) => text.toWellFormed()).join('')}!`);
    const terminal = await BrowserTerminal.start(sshd);
    try {
      await terminal.run(`type('stty raw -echo; cat > ${name}\\r'); return true;`);
      await until('the remote file', () => fileSize(file) === 0);
      for (const text of [...texts, '!']) await terminal.run(`type(${JSON.stringify(text)}); return true;`);
      await until('the marker typed last', () => readFileSync(file).at(-1) === 0x21, 60_000);
      assert.deepEqual(readFileSync(file), expected);
    } finally {
      await terminal.stop();
      rmSync(file, { force: true });
    }
  });
});
