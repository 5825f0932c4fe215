// The primary selection in the desktop application (WebKitGTK under Xvfb): text that another program
// holds in PRIMARY (xclip, as a selection in a terminal or an editor would) is what the shell page command
// answers, not the clipboard's; with nothing selected it answers null.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { DesktopApp, sleep, until } from './desktop.mjs';

const haveXclip = spawnSync('xclip', ['-version']).status === 0;

// Holds `text` in the X selection `selection` until stopped, as the program that owns a selection does.
async function holdSelection(display, selection, text) {
  const owner = spawn('xclip', ['-quiet', '-selection', selection, '-i'], { env: { DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end(text);
  await until(`xclip to own ${selection}`, () => {
    const out = spawnSync('xclip', ['-o', '-selection', selection], { env: { DISPLAY: display }, encoding: 'utf8' });
    return out.status === 0 && out.stdout === text;
  });
  return owner;
}

const readPrimary = (desktop) =>
  desktop.run("return await window.__velmora.shell('clipboard.read_primary', {});");

test('WebKitGTK: the primary selection is its text, null when nothing is selected', { skip: (!DesktopApp.available() && 'the desktop application is not built') || (!haveXclip && 'needs xclip') }, async () => {
  const desktop = await DesktopApp.start({ profiles: [] });
  const owners = [];
  try {
    await until('the main page', () => desktop.run('return window.__velmora !== undefined && document.readyState === "complete";').catch(() => false));
    assert.equal(await readPrimary(desktop), null, 'nothing is selected on a fresh display');

    const primary = 'PRIMARY-chosen äöü € 😀\nsecond line';
    owners.push(await holdSelection(desktop.display, 'clipboard', 'CLIPBOARD-not-this'));
    owners.push(await holdSelection(desktop.display, 'primary', primary));
    assert.equal(await readPrimary(desktop), primary);

    // The selection's owner goes away: nothing is selected any more.
    owners.pop().kill('SIGTERM');
    await sleep(200);
    assert.equal(await readPrimary(desktop), null);
  } finally {
    for (const owner of owners) owner.kill('SIGTERM');
    await desktop.stop();
  }
});
