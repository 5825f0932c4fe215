// What reaches the screen while a person types into a terminal window of the desktop application (Xvfb,
// openbox, a real sshd): the pictures of the cursor's row in the X server's framebuffer, counted by the
// screen probe while 40 keys are pressed through XTEST 20 ms apart. A window with scrollback shows the keys
// as they come, as a fresh window does: each picture that shows a key is a picture on the screen.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { ScreenProbe, cellsFrom, cursorScript, startWhere, windowOrigin } from './screen.mjs';
import { sleep, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { DesktopTerminal, desktopTerminalSkip } from './terminal-desktop.mjs';
import { timeUntilMarker } from './terminal-windows.mjs';

const letters = 'qwertyuiopasdfghjkzxcvbnm';
const keys = Array.from({ length: 40 }, (_, i) => letters[i % letters.length]).join('');
const gapMs = 20;
const spanMs = 1500;

describe('pictures on the screen while typing into a terminal of the desktop application', { skip: desktopTerminalSkip }, () => {
  let sshd;
  let terminal;
  let probe;

  before(async () => {
    sshd = await Sshd.start();
    terminal = await DesktopTerminal.start(sshd);
    probe = await ScreenProbe.start(terminal.desktop.display);
  });
  after(async () => {
    await probe?.stop();
    await terminal?.stop();
    await sshd?.stop();
  });

  // The burst into `cat > /dev/null` (echoed by the remote tty): the distinct pictures of the cursor's row
  // over `spanMs` from the first key, once every key's echo is in the terminal's rows.
  async function burst(tag) {
    await startWhere(sshd, (line) => terminal.run(`type(${JSON.stringify(`${line}\r`)}); return true;`), tag);
    await sleep(500);
    const page = await terminal.run(cursorScript);
    assert.ok(page, 'the terminal shows its cursor');
    const { row } = cellsFrom(windowOrigin(terminal.desktop.display, terminal.window), page);
    assert.ok(await probe.blank(row), 'the line the keys go to is empty on the screen');
    const counted = await probe.burst(keys, gapMs, spanMs, row);
    assert.equal(counted.pressed, keys.length);
    await until('every key in the rows', () => terminal.run(`return rows().includes(${JSON.stringify(keys)});`), 20_000);
    terminal.key('Return');
    terminal.key('ctrl+d');
    await until('the prompt after cat', () => terminal.run(`return /\\$\\s*$/.test(rows());`), 20_000);
    return counted;
  }

  test('a window with scrollback shows at least half as many pictures of a burst of keys as a fresh window', async (t) => {
    const fresh = await burst('fresh');
    // The comparison says something only when the fresh window drew the burst as it came.
    assert.ok(fresh.updates >= 10, `a fresh window showed ${fresh.updates} pictures of 40 keys (at ${fresh.at.join(', ')} ms)`);
    assert.notEqual(await timeUntilMarker(terminal, 'seq 1 300', 'S300END', 60_000), null, 'seq 1 300 ended');
    const scrolled = await burst('scrollback');
    t.diagnostic(`pictures of the cursor's row for 40 keys: fresh ${fresh.updates}, with scrollback ${scrolled.updates}`);
    assert.ok(
      scrolled.updates * 2 >= fresh.updates,
      `with 300 lines of scrollback the cursor's row reached the screen ${scrolled.updates} times for 40 keys ` +
        `(at ${scrolled.at.join(', ')} ms), a fresh window ${fresh.updates} times (at ${fresh.at.join(', ')} ms)`,
    );
  });
});
