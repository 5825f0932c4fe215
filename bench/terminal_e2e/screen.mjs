// The screen probe (screen_probe.c) from node: compiled on first use with cc into a folder named by its
// source's digest, started on an X display as a process that stays, and asked one command at a time.
// Also where a window's cursor cell and cursor row are on the screen, for a terminal window of the desktop
// application (the page tells) and for an xterm (its size hints and the remote side's cursor report tell).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.join(here, 'screen_probe.c');

// The probe's program, built when this source has not been built yet.
export function probeProgram() {
  const text = readFileSync(source);
  const digest = createHash('sha256').update(text).digest('hex').slice(0, 16);
  const folder = path.join(tmpdir(), `velmora-screen-probe-${digest}`);
  const program = path.join(folder, 'screen_probe');
  if (existsSync(program)) return program;
  mkdirSync(folder, { recursive: true });
  // Built under a name of its own and renamed, so that two runs building at once never start half a file.
  const partial = `${program}.${process.pid}`;
  execFileSync('cc', ['-O2', '-Wall', '-o', partial, source, '-lX11', '-lXext', '-lXtst'], { stdio: ['ignore', 'ignore', 'pipe'] });
  renameSync(partial, program);
  return program;
}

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

  async count(spanMs, area) {
    return parseCount(await this.ask(`count ${spanMs} ${rect(area)}`));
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
