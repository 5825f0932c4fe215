// A logged-in terminal window of the desktop application with a window manager (openbox), driven as a
// person drives it: keys and clicks through xdotool, the X selections through xclip.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import { GtkTerminal, terminalLabel } from './terminal-windows.mjs';

export const terminalTitle = 'Flood — VelmoraRDP';

// Why the desktop terminal tests cannot run here, or false.
export const desktopTerminalSkip = (!Sshd.available() && 'needs root for the sshd test user') ||
  (!DesktopApp.available() && 'the desktop application is not built');

// A file's size, -1 while it does not exist.
export const fileSize = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return -1;
  }
};

// openbox's own configuration without its key bindings: Alt+Tab, Ctrl+Alt+arrows and the other chords it takes
// for itself are keys the terminal tests type into the terminal. Its mouse bindings (click to focus) stay.
function writeOpenboxConfig(configHome) {
  const system = '/etc/xdg/openbox/rc.xml';
  if (!existsSync(system)) return;
  const folder = path.join(configHome, 'openbox');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'rc.xml'), readFileSync(system, 'utf8').replace(/<keyboard>[\s\S]*<\/keyboard>/, '<keyboard></keyboard>'));
}

export class DesktopTerminal extends GtkTerminal {
  static async start(sshd, options = {}) {
    const terminal = new DesktopTerminal();
    try {
      await terminal.#start(sshd, options);
    } catch (error) {
      await terminal.stop();
      throw error;
    }
    return terminal;
  }

  async #start(sshd, options) {
    const started = await GtkTerminal.start(sshd, options);
    this.desktop = started.desktop;
    this.label = started.label;
    // xdotool reads the text it types in the locale's encoding.
    this.env = { PATH: process.env.PATH, DISPLAY: this.desktop.display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
    this.wmHome = mkdtempSync(path.join(tmpdir(), 'velmora-openbox-'));
    writeOpenboxConfig(path.join(this.wmHome, 'config'));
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
  // the X server hands out all of it. xclip stays to serve it, as a selection's owner does; the earlier
  // owner of that selection goes.
  async setSelection(selection, text) {
    this.owners ??= {};
    this.owners[selection]?.kill('SIGTERM');
    const owner = spawn('xclip', ['-selection', selection, '-i', '-quiet'], { env: this.env, stdio: ['pipe', 'ignore', 'ignore'] });
    owner.stdin.end(text);
    this.owners[selection] = owner;
    await until(`the ${selection} selection`, () => this.selection(selection) === text, 30_000);
  }

  selection(selection) {
    const run = spawnSync('xclip', ['-selection', selection, '-o'], { env: this.env, encoding: 'utf8', timeout: 30_000, maxBuffer: 256 << 20 });
    return run.status === 0 ? run.stdout : '';
  }

  key(...keys) {
    this.x('key', '--clearmodifiers', ...keys);
  }

  type(text, delayMs = 40) {
    this.x('type', '--delay', String(delayMs), '--', text);
  }

  click(point, button = 1, repeat = 1) {
    this.x('mousemove', '--window', this.window, String(Math.round(point.x)), String(Math.round(point.y)));
    this.x('click', '--repeat', String(repeat), '--delay', '80', String(button));
  }

  async stop() {
    for (const owner of Object.values(this.owners ?? {})) owner.kill('SIGTERM');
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

// Page-side: the hidden input's text.
export const hiddenInput = `return document.querySelector('.ssh-terminal textarea')?.value ?? null;`;

// Whether a process has `file` open: the remote `cat > file` that writes it still runs. The sshd's test
// user is shared with other tests, so the writer is known by its file, not by its name.
export function fileIsOpen(file) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let fds;
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`) === file) return true;
      } catch {
        // gone meanwhile
      }
    }
  }
  return false;
}

// A file name of the remote home that no other run uses at the same time.
export const runFile = (name) => `${process.pid}-${name}`;

export { terminalLabel };
