// Typing into a terminal window of the desktop application through the X server (xdotool, openbox, a real
// sshd): what is typed reaches the remote program byte for byte, whatever the key delay or the keyboard
// layout, and a wide character takes the cells on the screen the remote side counts for it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chownSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { sleep, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { DesktopTerminal, desktopTerminalSkip, fileSize, fileIsOpen, runFile } from './terminal-desktop.mjs';

const skip = desktopTerminalSkip;
const size = fileSize;

describe('typing into a terminal of the desktop application', { skip }, () => {
  let sshd;
  let terminal;
  const remote = (name) => path.join(sshd.userHome, runFile(name));

  // Types `text` into `cat > file` with the given key delay, ends cat with Ctrl+D on a line of its own and
  // gives back the bytes cat wrote.
  async function typedThroughCat(text, delayMs) {
    const file = remote('typed.txt');
    rmSync(file, { force: true });
    terminal.type(`cat > ${runFile('typed.txt')}`);
    terminal.key('Return');
    await until('cat to read', () => size(file) === 0 && fileIsOpen(file));
    terminal.type(text, delayMs);
    terminal.key('Return');
    terminal.key('ctrl+d');
    await until('cat to end', () => !fileIsOpen(file), 20_000);
    const bytes = readFileSync(file);
    rmSync(file, { force: true });
    return bytes;
  }

  before(async () => {
    sshd = await Sshd.start();
    terminal = await DesktopTerminal.start(sshd);
  });
  after(async () => {
    spawnSync('setxkbmap', ['us'], { env: terminal?.env ?? {} });
    await terminal?.stop();
    await sshd?.stop();
  });

  // Gives each character of `text` that the keyboard map lacks a key of its own, as a keyboard with those
  // keys has them. xdotool would otherwise map a spare key to the character for each key press and undo it
  // at once, and GDK, reading the map after it has been undone, sees a key without a character: such a key
  // never reaches the page (its keydown is "Unidentified", with no text), in any web view of GTK.
  function keysFor(text) {
    // The highest key codes: media keys of the server's default map that nothing here presses.
    const chars = [...new Set([...text])].filter((c) => c.codePointAt(0) > 0x7e);
    const bind = (sym) => chars.map((c, i) => `keycode ${255 - i} = ${sym(c)}`).join('\n');
    const bound = spawnSync('xmodmap', ['-'], { env: terminal.env, input: bind((c) => `U${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`), encoding: 'utf8' });
    assert.equal(bound.status, 0, bound.stderr);
    return () => spawnSync('xmodmap', ['-'], { env: terminal.env, input: bind(() => '') });
  }

  test('text typed through the X server arrives byte for byte, at every key delay', async (t) => {
    t.after(keysFor('A😀B äöü € x🎉y👍🏽z'));
    for (const [text, delayMs] of [
      ['A😀B', 80],
      ['A😀B', 150],
      ['A😀B', 300],
      ['äöü €', 40],
      ['x🎉y👍🏽z', 100],
    ]) {
      const bytes = await typedThroughCat(text, delayMs);
      assert.equal(bytes.toString('hex'), Buffer.from(`${text}\n`).toString('hex'), `${JSON.stringify(text)} typed with ${delayMs} ms between keys`);
    }
  });

  test('the keys of a German layout arrive as the layout gives them', async () => {
    const layout = spawnSync('setxkbmap', ['-layout', 'de'], { env: terminal.env, encoding: 'utf8' });
    assert.equal(layout.status, 0, layout.stderr);
    try {
      await sleep(300);
      // xdotool types each character with the key (and Shift or AltGr) that the German layout has for it.
      const text = 'zyZY äöüÄÖÜß @€|{[]}\\ µ²³°';
      const bytes = await typedThroughCat(text, 60);
      assert.equal(bytes.toString('utf8'), `${text}\n`);
      // The keys by name, as a person presses them: the layout decides the characters.
      const file = remote('keys.txt');
      rmSync(file, { force: true });
      terminal.type(`cat > ${runFile('keys.txt')}`);
      terminal.key('Return');
      await until('cat to read', () => size(file) === 0 && fileIsOpen(file));
      // On a German keyboard: the key labelled Y (z), the one right of L (ö), AltGr+Q (@), AltGr+E (€).
      for (const key of ['z', 'y', 'odiaeresis', 'ISO_Level3_Shift+q', 'ISO_Level3_Shift+e', 'ssharp', 'Return', 'ctrl+d']) {
        terminal.x('key', '--delay', '60', key);
      }
      await until('cat to end', () => !fileIsOpen(file), 20_000);
      assert.equal(readFileSync(file, 'utf8'), 'zyö@€ß\n');
      rmSync(file, { force: true });
    } finally {
      spawnSync('setxkbmap', ['-layout', 'us'], { env: terminal.env });
    }
  });

  test('an emoji takes the two cells the remote side counts: the cursor after it is where the remote side puts it', async (t) => {
    // The remote side prints the emoji at the start of a line, asks the terminal where its cursor is (a
    // cursor position report) and records the column the terminal answers.
    const file = remote('cursor.txt');
    rmSync(file, { force: true });
    const script = remote('cursor.sh');
    writeFileSync(script, `printf '\\r\\360\\237\\230\\200\\033[6n'\nIFS=';' read -rs -d R row col\nprintf '\\r\\033[K'\necho \"$col\" > ${runFile('cursor.txt')}\n`);
    chownSync(script, sshd.uid, sshd.gid);
    t.after(() => rmSync(script, { force: true }));
    terminal.type(`bash ${runFile('cursor.sh')}`, 20);
    terminal.key('Return');
    await until('the cursor position report', () => size(file) > 0, 20_000);
    assert.equal(readFileSync(file, 'utf8'), '3\n', 'the column after an emoji in the first column');
    rmSync(file, { force: true });
    // On the screen, too: a character the remote side writes into the third column follows the emoji.
    const marker = `w${Date.now() % 1000}`;
    terminal.type(`printf '[\\360\\237\\230\\200|]\\033[4G${marker}\\n'`, 20);
    terminal.key('Return');
    await until('the line on the screen', () => terminal.run(`return rows().split('\\n').some((l) => l.startsWith('[😀${marker}'));`), 20_000);
  });
});
