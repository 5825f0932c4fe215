// What a person at the desktop uses, on the application's own X server: a window manager (openbox) that
// gives the terminal window the keyboard, keys through xdotool, and the X clipboard held by xclip. Every
// process started here is ended by its own id.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { sleep, until } from '../../tests/e2e/browser/desktop.mjs';

async function end(child, limitMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  if (await Promise.race([ended.then(() => true), sleep(limitMs).then(() => false)])) return;
  child.kill('SIGKILL');
  await Promise.race([ended, sleep(limitMs)]);
}

const here = path.dirname(fileURLToPath(import.meta.url));

export class Desk {
  // `display` is the application's X server; `title` the terminal window's name.
  static async start(display, title) {
    const desk = new Desk(display, title);
    try {
      await desk.#start();
    } catch (error) {
      await desk.stop();
      throw error;
    }
    return desk;
  }

  constructor(display, title) {
    this.display = display;
    this.title = title;
    this.env = { PATH: process.env.PATH, DISPLAY: display };
  }

  async #start() {
    this.home = mkdtempSync(path.join(tmpdir(), 'velmora-bench-openbox-'));
    this.wm = spawn('openbox', ['--sm-disable'], {
      env: { ...this.env, HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, 'config') },
      stdio: 'ignore',
    });
    await until('the window manager', () => {
      const run = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env, encoding: 'utf8', timeout: 5000 });
      return /window id #/.test(run.stdout);
    });
    await this.focusTerminal();
  }

  x(...args) {
    const run = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8', timeout: 10_000 });
    if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr || run.error?.message || `status ${run.status}`}`);
    return run.stdout.trim();
  }

  focused() {
    try {
      return this.x('getwindowfocus', 'getwindowname');
    } catch {
      return '';
    }
  }

  // The window manager hands the terminal window the keyboard, as a click on its title would.
  async focusTerminal() {
    const id = await until(`the window "${this.title}"`, () => {
      try {
        return this.x('search', '--name', `^${this.title}$`).split('\n')[0];
      } catch {
        return '';
      }
    });
    this.x('windowactivate', '--sync', id);
    await until('the terminal window to have the keyboard', () => this.focused() === this.title);
  }

  // Keys as xdotool names them ("a", "ctrl+shift+v", "Return"), into the window that has the keyboard.
  key(...keys) {
    this.x('key', '--clearmodifiers', ...keys);
  }

  // Presses one key (a keysym name) through a key sender that stays (xkeys.py); resolves with the wall-clock
  // milliseconds just before the press.
  async press(name) {
    if (!this.keys) {
      this.keys = spawn('python3', [path.join(here, 'xkeys.py')], { env: this.env, stdio: ['pipe', 'pipe', 'ignore'] });
      this.keyReplies = [];
      const lines = readline.createInterface({ input: this.keys.stdout });
      lines.on('line', (line) => this.keyReplies.shift()?.(line));
      this.keys.once('exit', () => {
        for (const reply of this.keyReplies.splice(0)) reply('error the key sender ended');
      });
      const ready = await this.#keyReply();
      if (ready !== 'ready') throw new Error(`the key sender did not start: ${ready}`);
    }
    this.keys.stdin.write(`${name}\n`);
    const reply = await this.#keyReply();
    if (reply.startsWith('error')) throw new Error(reply);
    return Number(reply);
  }

  #keyReply() {
    return Promise.race([new Promise((resolve) => this.keyReplies.push(resolve)), sleep(10_000).then(() => 'error no reply from the key sender')]);
  }

  // Puts `text` on the X clipboard, held by an xclip of ours until the next text or stop(); resolves once
  // the clipboard answers with its targets.
  async setClipboard(text) {
    await end(this.clip);
    const clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { env: this.env, stdio: ['pipe', 'ignore', 'ignore'] });
    this.clip = clip;
    clip.stdin.on('error', () => {});
    clip.stdin.end(text);
    await until('xclip to hold the clipboard', () => {
      if (clip.exitCode !== null) throw new Error(`xclip ended with status ${clip.exitCode}`);
      const run = spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: this.env, encoding: 'utf8', timeout: 5000 });
      return run.status === 0 && /STRING/.test(run.stdout);
    }, 60_000);
  }

  async stop() {
    await end(this.keys);
    await end(this.clip);
    await end(this.wm);
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }
}
