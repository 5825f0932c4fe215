// A logged-in terminal window of the desktop application with a window manager (openbox), driven as a
// person drives it: keys and clicks through xdotool, the X selections through xclip.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, until } from './desktop.mjs';
import { GtkTerminal, terminalLabel } from './terminal-windows.mjs';

export const terminalTitle = 'Flood — VelmoraRDP';

export class DesktopTerminal extends GtkTerminal {
  static async start(sshd) {
    const terminal = new DesktopTerminal();
    try {
      await terminal.#start(sshd);
    } catch (error) {
      await terminal.stop();
      throw error;
    }
    return terminal;
  }

  async #start(sshd) {
    const started = await GtkTerminal.start(sshd);
    this.desktop = started.desktop;
    // xdotool reads the text it types in the locale's encoding.
    this.env = { PATH: process.env.PATH, DISPLAY: this.desktop.display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
    this.wmHome = mkdtempSync(path.join(tmpdir(), 'velmora-openbox-'));
    this.wm = spawn('openbox', ['--sm-disable'], {
      env: { ...this.env, HOME: this.wmHome, XDG_CONFIG_HOME: path.join(this.wmHome, 'config') },
      stdio: 'ignore',
    });
    await until('the window manager', () =>
      /window id #/.test(spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env, encoding: 'utf8' }).stdout),
    );
    this.window = await until('the terminal window on the X server', () => this.windowOf(terminalTitle));
    await this.focus();
  }

  x(...args) {
    const run = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8', timeout: 60_000 });
    if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
    return run.stdout.trim();
  }

  windowOf(name) {
    try {
      return this.x('search', '--name', `^${name}$`).split('\n')[0];
    } catch {
      return '';
    }
  }

  async focus() {
    this.x('windowactivate', '--sync', this.window);
    await until('the terminal window to have the keyboard', () => {
      try {
        return this.x('getwindowfocus', 'getwindowname') === terminalTitle;
      } catch {
        return false;
      }
    });
  }

  // Puts `text` into an X selection ("clipboard" or "primary") as another program would, and waits until
  // the X server hands it out. xclip stays to serve it, as a selection's owner does.
  async setSelection(selection, text) {
    const owner = spawn('xclip', ['-selection', selection, '-i', '-quiet'], { env: this.env, stdio: ['pipe', 'ignore', 'ignore'] });
    owner.stdin.end(text);
    (this.owners ??= []).push(owner);
    const sample = text.slice(0, 64);
    await until(`the ${selection} selection`, () => this.selection(selection, 64).startsWith(sample), 30_000);
  }

  // The selection's text (its first `limit` characters when one is given).
  selection(selection, limit) {
    const run = spawnSync('xclip', ['-selection', selection, '-o'], { env: this.env, encoding: 'utf8', timeout: 30_000, maxBuffer: 256 << 20 });
    return run.status === 0 ? (limit ? run.stdout.slice(0, limit) : run.stdout) : '';
  }

  key(...keys) {
    this.x('key', '--clearmodifiers', ...keys);
  }

  type(text, delayMs = 40) {
    this.x('type', '--delay', String(delayMs), '--', text);
  }

  // Where an element of the terminal's page lies, in the X window's own coordinates: the web view fills
  // the window.
  async pointAt(script) {
    return this.run(script);
  }

  click(point, button = 1, repeat = 1) {
    this.x('mousemove', '--window', this.window, String(Math.round(point.x)), String(Math.round(point.y)));
    this.x('click', '--repeat', String(repeat), '--delay', '80', String(button));
  }

  async stop() {
    for (const owner of this.owners ?? []) owner.kill('SIGTERM');
    if (this.wm && this.wm.exitCode === null) {
      const ended = new Promise((r) => this.wm.once('exit', r));
      this.wm.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
    }
    const end = await super.stop();
    if (this.wmHome) rmSync(this.wmHome, { recursive: true, force: true });
    return end;
  }
}

// Page-side: the hidden input's text, and whether the page answers at all.
export const hiddenInput = `return document.querySelector('.ssh-terminal textarea')?.value ?? null;`;

// A file of the remote side, read once it has stopped growing at `bytes` or more.
export async function remoteFile(file, bytes, limitMs = 120_000) {
  const size = () => (existsSync(file) ? readFileSync(file).length : -1);
  await until(`${file} to hold ${bytes} bytes`, () => size() >= bytes, limitMs);
  return readFileSync(file);
}

export { terminalLabel };
