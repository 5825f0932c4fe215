// The page in Chromium through the headless host's browser mode carries a paste as large as the desktop
// application does: 8 MiB into cat > file, against a real sshd.
import { after, before, describe, test } from 'node:test';
import { Sshd } from './peers.mjs';
import { pasteIntoCat } from './terminal-paste.mjs';
import { BrowserTerminal } from './terminal-windows.mjs';

describe('a large paste into a terminal in Chromium', { skip: !Sshd.available() && 'needs root for the sshd test user' }, () => {
  let sshd;
  before(async () => {
    sshd = await Sshd.start();
  });
  after(async () => {
    await sshd?.stop();
  });

  test('8 MiB into cat > file arrive whole while the main window keeps answering', (t) => pasteIntoCat(BrowserTerminal, sshd, 8, t));
});
