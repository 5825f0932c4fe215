// The screen probe (screen_probe.c) from node: compiled on first use with cc into a folder named by its
// source's digest, started on an X display as a process that stays, and asked one command at a time.
// Also where a window's cursor cell and cursor row are on the screen, for a terminal window of the desktop
// application (the page tells) and for an xterm (its size hints and the remote side's cursor report tell).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const toolsFolder = path.join(here, '..', '..', 'tools');

// A small X program of tests/tools (`name`.c), built when this source has not been built yet, into a folder
// named by the source's digest.
export function toolProgram(name, libs = ['-lX11', '-lXext', '-lXtst']) {
  const source = path.join(toolsFolder, `${name}.c`);
  const text = readFileSync(source);
  const digest = createHash('sha256').update(text).digest('hex').slice(0, 16);
  const folder = path.join(tmpdir(), `velmora-${name.replace(/_/g, '-')}-${digest}`);
  const program = path.join(folder, name);
  if (existsSync(program)) return program;
  mkdirSync(folder, { recursive: true });
  // Built under a name of its own and renamed, so that two runs building at once never start half a file.
  const partial = `${program}.${process.pid}`;
  execFileSync('cc', ['-O2', '-Wall', '-o', partial, source, ...libs], { stdio: ['ignore', 'ignore', 'pipe'] });
  renameSync(partial, program);
  return program;
}

// The probe's program.
export const probeProgram = () => toolProgram('screen_probe');

const parseFields = (line) => {
  const words = line.trim().split(/\s+/);
  const out = { kind: words[0] };
  for (let i = 0; i + 1 < words.length; i += 2) {
    const n = Number(words[i + 1]);
    out[words[i]] = Number.isNaN(n) ? words[i + 1] : n;
  }
  return out;
};

const rect = ({ x, y, width, height }) => `${x} ${y} ${width} ${height}`;

export class ScreenProbe {
  static async start(display) {
    const probe = new ScreenProbe();
    probe.child = spawn(probeProgram(), [], { env: { PATH: process.env.PATH, DISPLAY: display }, stdio: ['pipe', 'pipe', 'pipe'] });
    probe.replies = [];
    probe.errors = '';
    probe.child.stderr.on('data', (d) => (probe.errors += d));
    readline.createInterface({ input: probe.child.stdout }).on('line', (line) => probe.replies.shift()?.(line));
    probe.child.once('exit', () => {
      for (const reply of probe.replies.splice(0)) reply(`error the probe ended ${probe.errors.trim()}`);
    });
    const ready = await probe.#reply();
    if (!ready.startsWith('ready')) throw new Error(`the screen probe did not start: ${ready}`);
    return probe;
  }

  #reply() {
    return new Promise((resolve) => this.replies.push(resolve));
  }

  async ask(command) {
    const reply = this.#reply();
    this.child.stdin.write(`${command}\n`);
    const line = await reply;
    if (line.startsWith('error')) throw new Error(`screen probe: ${command}: ${line}`);
    return line;
  }

  // Presses `key` (a keysym name) and waits until `cell` shows a glyph: { ms } from the press to the
  // glyph in the framebuffer (null on timeout), { first } to the cells' first change, and the polls' gaps.
  async glyph(key, cell, timeoutMs = 2000) {
    const r = parseFields(await this.ask(`glyph ${key} ${rect(cell)} ${timeoutMs}`));
    return { ms: r.kind === 'glyph' ? r.glyph : null, at: r.at, first: typeof r.first === 'number' ? r.first : null, ink: r.ink, polls: r.polls, gap: r.gap, maxgap: r.maxgap };
  }

  // Presses the keys of `keys` `intervalMs` apart and counts the distinct pictures of `area` over `spanMs`.
  async burst(keys, intervalMs, spanMs, area) {
    return parseCount(await this.ask(`burst ${keys} ${intervalMs} ${spanMs} ${rect(area)}`));
  }

  // Waits until `area` holds no glyph (a line erased on the screen); says whether it came to that.
  async blank(area, timeoutMs = 5000) {
    return (await this.ask(`blank ${rect(area)} ${timeoutMs}`)).startsWith('blank');
  }

  async count(spanMs, area) {
    return parseCount(await this.ask(`count ${spanMs} ${rect(area)}`));
  }

  // The whole frames of screen_changer that `area` shows over `spanMs`, where `area` shows the changer's
  // rectangle of `remote` ({width, height}) scaled to its own size: { frames, torn, skipped, longest, ... }.
  async frames(spanMs, area, remote) {
    return parseFields(await this.ask(`frames ${spanMs} ${rect(area)} ${remote.width} ${remote.height}`));
  }

  // The commonest colours of `area`, as [[hex, count], ...].
  async colors(area) {
    return (await this.ask(`colors ${rect(area)}`)).split(' ').slice(1).map((w) => w.split(':')).map(([c, n]) => [c, Number(n)]);
  }

  async key(name) {
    return Number((await this.ask(`key ${name}`)).split(' ')[1]);
  }

  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.stdin.end();
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await ended;
    clearTimeout(timer);
  }
}

function parseCount(line) {
  const words = line.trim().split(/\s+/);
  const field = (name) => Number(words[words.indexOf(name) + 1]);
  const at = words[words.indexOf('at') + 1];
  return { updates: field('updates'), pressed: field('pressed'), polls: field('polls'), gap: field('gap'), maxgap: field('maxgap'), at: at === '-' ? [] : at.split(',').map(Number) };
}

// The absolute position of an X window's inside on the root window.
export function windowOrigin(display, id) {
  const out = spawnSync('xwininfo', ['-id', String(id)], { env: { PATH: process.env.PATH, DISPLAY: display }, encoding: 'utf8', timeout: 10_000 }).stdout;
  const x = /Absolute upper-left X:\s+(-?\d+)/.exec(out);
  const y = /Absolute upper-left Y:\s+(-?\d+)/.exec(out);
  if (!x || !y) throw new Error(`no geometry for the window ${id}: ${out}`);
  return { x: Number(x[1]), y: Number(y[1]) };
}

// Page side, in a terminal window of the application: the cursor's cell and the terminal's rows box, in
// the page's pixels. The web view fills the window's inside, so these plus the window's origin are the
// screen's pixels.
export const cursorScript = `
  const cursor = document.querySelector('.ssh-terminal .xterm-rows .xterm-cursor');
  const rowsBox = document.querySelector('.ssh-terminal .xterm-rows').getBoundingClientRect();
  if (!cursor) return null;
  const c = cursor.getBoundingClientRect();
  const row = cursor.closest('.xterm-rows > div').getBoundingClientRect();
  return { x: c.left, y: row.top, width: c.width, height: row.height, rowsLeft: rowsBox.left, rowsWidth: rowsBox.width, ratio: devicePixelRatio };`;

// The screen cells from a cursor cell in page pixels: cell `i` to the right of the cursor, kept inside the
// cell by a pixel on each side so that a neighbour's antialiased edge is not taken for ink of its own.
export function cellsFrom(origin, page) {
  const cell = (i) => {
    const left = Math.ceil(origin.x + page.x + i * page.width) + 1;
    const right = Math.floor(origin.x + page.x + (i + 1) * page.width) - 1;
    return { x: left, y: Math.round(origin.y + page.y), width: right - left, height: Math.round(page.height) };
  };
  // The cursor's row across the whole terminal.
  const row = { x: Math.round(origin.x + page.rowsLeft), y: Math.round(origin.y + page.y), width: Math.floor(page.rowsWidth), height: Math.round(page.height) };
  return { cell, row };
}

// The remote side both terminals type into: a report of the cursor's place (row and column, from 1) into
// `file`, then `cat > /dev/null`, whose echo is the remote tty's own. Run by bash from the user's home.
// The echo is off before the question, so that an answer quicker than `read` is not echoed.
export const whereScript = `stty -echo; printf '\\033[6n'; IFS='[;' read -r -d R _ row col; stty echo; echo "$row $col" > "$1"; exec cat > /dev/null\n`;

// Starts the remote side (whereScript) in a terminal, typed by `typeLine`, and gives the cursor's place it
// reported.
export async function startWhere(sshd, typeLine, tag) {
  // Named by this process: the sshd's test user is shared with other runs.
  const scriptName = `.bench-where-${process.pid}.sh`;
  const script = path.join(sshd.userHome, scriptName);
  writeFileSync(script, whereScript);
  chownSync(script, sshd.uid, sshd.gid);
  const name = `.bench-where-${process.pid}-${tag}`;
  const file = path.join(sshd.userHome, name);
  rmSync(file, { force: true });
  await typeLine(`bash ${scriptName} ${name}`);
  const end = Date.now() + 30_000;
  while (!existsSync(file) || !/^\d+ \d+\n$/.test(readFileSync(file, 'utf8'))) {
    if (Date.now() > end) throw new Error(`the remote side of ${tag} did not start`);
    await new Promise((r) => setTimeout(r, 50));
  }
  const [row, col] = readFileSync(file, 'utf8').trim().split(' ').map(Number);
  rmSync(file, { force: true });
  return { row, col };
}

// xterm on `display` logged in to `sshd` by ssh in its own pty, as a person starts it
// (`xterm -e ssh -tt -e none ...`); the password comes from an askpass program, so nothing sits between
// ssh and xterm's pty.
export class Xterm {
  static title = 'bench-xterm';

  static async start(display, sshd, { geometry = '100x30+700+450' } = {}) {
    const xterm = new Xterm();
    xterm.display = display;
    xterm.folder = mkdtempSync(path.join(tmpdir(), 'velmora-bench-xterm-'));
    const askpass = path.join(xterm.folder, 'askpass');
    writeFileSync(askpass, `#!/bin/sh\nprintf '%s\\n' '${sshd.password.replace(/'/g, `'\\''`)}'\n`, { mode: 0o700 });
    xterm.env = { PATH: process.env.PATH, DISPLAY: display, HOME: xterm.folder, LANG: 'C.UTF-8', SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force' };
    xterm.child = spawn('xterm', ['-geometry', geometry, '-T', Xterm.title, '-n', Xterm.title, '-e', 'ssh', '-tt', '-e', 'none',
      '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR',
      '-o', 'PreferredAuthentications=password', '-p', String(sshd.port), `${sshd.user}@127.0.0.1`], { env: xterm.env, stdio: 'ignore' });
    const end = Date.now() + 30_000;
    while (!(xterm.id = xterm.x('search', '--name', `^${Xterm.title}$`).split('\n')[0])) {
      if (Date.now() > end || xterm.child.exitCode !== null) throw new Error('xterm did not show its window');
      await new Promise((r) => setTimeout(r, 100));
    }
    // The cell size and the border around the text: xterm's size hints (resize increment, base size).
    const hints = spawnSync('xprop', ['-id', xterm.id, 'WM_NORMAL_HINTS'], { env: xterm.env, encoding: 'utf8' }).stdout;
    const inc = /resize increment: (\d+) by (\d+)/.exec(hints);
    const base = /base size: (\d+) by (\d+)/.exec(hints);
    if (!inc || !base) throw new Error(`xterm's size hints: ${hints}`);
    xterm.cell = { width: Number(inc[1]), height: Number(inc[2]) };
    xterm.border = { x: Number(base[1]) / 2, y: Number(base[2]) / 2 };
    return xterm;
  }

  x(...args) {
    const run = spawnSync('xdotool', args, { env: this.env, encoding: 'utf8', timeout: 10_000 });
    return run.status === 0 ? run.stdout.trim() : '';
  }

  // The window manager gives xterm the keyboard and raises it.
  async focus() {
    this.x('windowactivate', '--sync', this.id);
    const end = Date.now() + 10_000;
    while (this.x('getwindowfocus', 'getwindowname') !== Xterm.title) {
      if (Date.now() > end) throw new Error('xterm did not get the keyboard');
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  type(text) {
    this.x('type', '--delay', '10', '--', text);
  }

  key(...keys) {
    this.x('key', '--clearmodifiers', ...keys);
  }

  // The screen cells from the remote side's report of the cursor's place (row, column from 1).
  cells({ row, col }) {
    const origin = windowOrigin(this.display, this.id);
    const x0 = origin.x + this.border.x;
    const y = origin.y + this.border.y + (row - 1) * this.cell.height;
    const cell = (i) => ({ x: x0 + (col - 1 + i) * this.cell.width, y, width: this.cell.width, height: this.cell.height });
    const geometry = /Width:\s+(\d+)/.exec(spawnSync('xwininfo', ['-id', this.id], { env: this.env, encoding: 'utf8' }).stdout);
    const row_ = { x: x0, y, width: Number(geometry[1]) - 2 * this.border.x, height: this.cell.height };
    return { cell, row: row_ };
  }

  async stop() {
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await ended;
      clearTimeout(timer);
    }
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}
