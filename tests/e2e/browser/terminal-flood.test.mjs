// A flood of terminal output against a real sshd, in Chromium (the browser mode) and in the desktop
// application (WebKitGTK): 128 MiB of `seq` output reach the terminal whole, the last lines on its screen
// are the last numbers in order, the terminal threw nothing away, and the main window got none of it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { DesktopApp } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { BrowserTerminal, GtkTerminal, countParsedOutput, linesFor, timeUntilMarker } from './terminal-windows.mjs';

const lines = linesFor(128 * 1024 * 1024);

// The screen ends with the marker, and above it every row shows the number one less than the row below.
function assertEndsWithTheLastNumbers(screen, marker) {
  const rows = screen.replace(/\s+$/, '').split('\n');
  const end = rows.lastIndexOf(marker);
  assert.ok(end > 10, `the marker on its own row near the end:\n${rows.slice(-5).join('\n')}`);
  const numbers = rows.slice(0, end).reverse().filter((r) => /^\d+$/.test(r)).map(Number);
  assert.equal(numbers[0], lines, `the last number above the marker:\n${rows.slice(end - 3, end + 1).join('\n')}`);
  const shown = rows.slice(0, end).reverse().findIndex((r) => !/^\d+$/.test(r));
  const consecutive = shown === -1 ? numbers.length : shown;
  assert.ok(consecutive >= 10, `at least ten numbers in a row:\n${screen}`);
  for (let i = 1; i < consecutive; i++) assert.equal(numbers[i], lines - i, `row ${i} above the last number`);
}

const skipAll = !Sshd.available() && 'needs root for the sshd test user';

describe('a flood of terminal output', { skip: skipAll }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  test('Chromium: 128 MiB of seq output arrive whole and the main window gets none', async () => {
    const problems = [];
    const terminal = await BrowserTerminal.start(sshd, { consoleErrors: problems });
    try {
      const marker = 'C1END';
      const ms = await timeUntilMarker(terminal, `seq 1 ${lines}`, marker, 600_000);
      assert.notEqual(ms, null, 'the end marker never showed');
      assertEndsWithTheLastNumbers(await terminal.run('return rows();'), marker);
      assert.deepEqual(problems, []);
      assert.equal(terminal.mainOutputEvents, 0, 'output events reached the main window');
    } finally {
      await terminal.stop();
    }
  });

  test('WebKitGTK: 128 MiB of seq output arrive whole and the main window gets none', { skip: !DesktopApp.available() && 'the desktop application is not built' }, async () => {
    const terminal = await GtkTerminal.start(sshd);
    try {
      const errors = `
        window.__errors = [];
        const original = console.error.bind(console);
        console.error = (...args) => { window.__errors.push(String(args[0] && args[0].message ? args[0].message : args[0])); original(...args); };`;
      await terminal.runIn('main', countParsedOutput);
      await terminal.runIn('terminal', `${errors} ${countParsedOutput}`);
      const marker = 'G1END';
      const ms = await timeUntilMarker(terminal, `seq 1 ${lines}`, marker, 900_000);
      assert.notEqual(ms, null, 'the end marker never showed');
      assertEndsWithTheLastNumbers(await terminal.run('return rows();'), marker);
      assert.deepEqual(await terminal.runIn('terminal', 'return window.__errors;'), []);
      assert.ok((await terminal.runIn('terminal', 'return window.__outputParsed;')) > 1000, 'the terminal window parsed the output');
      assert.equal(await terminal.runIn('main', 'return window.__outputParsed;'), 0, 'output events reached the main window');
    } finally {
      await terminal.stop();
    }
  });
});
