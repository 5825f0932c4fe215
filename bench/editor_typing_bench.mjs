// Typing into the main window's editor: keys through xdotool into the Name field of the desktop application,
// beside the smallest WebKitGTK program with a page of text fields (editor_typing/minimal_page.c, drawing as
// the application does without a GPU), both at the main window's size on the same X server with openbox, by
// turns. Per pace: the processor time a key costs, in the UI process and in the web process, and the settle
// time, from the last key's press until the field holds all that was typed.
//
//   node bench/editor_typing_bench.mjs
//   VELMORA_BUILD_DIR=build (default), VELMORA_BENCH_PACES=12,25,110 (ms a key), VELMORA_BENCH_ROUNDS=3,
//   VELMORA_BENCH_TEXT (the typed text, 60 characters by default), VELMORA_BENCH_FIELD (the application's field,
//   a selector; the Name field by default, which the top bar shows too), VELMORA_BENCH_CSS (a style sheet put into
//   the application's page before typing, to try what a rule costs), VELMORA_BENCH_APP_ENV (NAME=VALUE for the
//   application alone, e.g. WEBKIT_FORCE_COMPOSITING_MODE=1).
// Needs Xvfb, openbox, xdotool, cc and the WebKitGTK development files (the comparison is compiled on first use).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { DesktopApp, sleep, until } from '../tests/e2e/browser/desktop.mjs';
import { profile } from '../tests/e2e/browser/fixtures.mjs';
import { WindowManager } from '../tests/e2e/browser/window-manager.mjs';
import { treeOf } from './terminal_e2e/memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const paces = (process.env.VELMORA_BENCH_PACES ?? '12,25,110').split(',').map(Number);
const rounds = Number(process.env.VELMORA_BENCH_ROUNDS ?? 3);
const text = process.env.VELMORA_BENCH_TEXT ?? 'srv-42.prod.example.com-rack-07-east-backup-node-3a-0123456';
const size = [1120, 760];
const ticksPerSecond = 100;

function minimalProgram() {
  const source = path.join(here, 'editor_typing', 'minimal_page.c');
  const digest = createHash('sha256').update(readFileSync(source)).digest('hex').slice(0, 16);
  const folder = path.join(tmpdir(), `velmora-minimal-page-${digest}`);
  const program = path.join(folder, 'minimal_page');
  if (existsSync(program)) return program;
  mkdirSync(folder, { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gio-unix-2.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  const partial = `${program}.${process.pid}`;
  execFileSync('cc', ['-O2', '-Wall', '-o', partial, source, ...flags], { stdio: ['ignore', 'ignore', 'inherit'] });
  renameSync(partial, program);
  return program;
}

// The minimal program, driven by one script a line.
class MinimalPage {
  static async start(display) {
    const page = new MinimalPage();
    page.child = spawn(minimalProgram(), size.map(String), {
      env: { PATH: process.env.PATH, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LANG: 'C.UTF-8' },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    page.waiting = [];
    const ready = new Promise((resolve) => (page.ready = resolve));
    readline.createInterface({ input: page.child.stdout }).on('line', (line) => {
      const reply = JSON.parse(line);
      if (reply.ready) return page.ready();
      const settle = page.waiting.shift();
      reply.ok ? settle.resolve(reply.value) : settle.reject(new Error(reply.error));
    });
    await ready;
    return page;
  }

  run(script) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(`${script.replace(/\n/g, ' ')}\n`);
    });
  }

  async stop() {
    this.child.stdin.end();
    await Promise.race([new Promise((r) => this.child.once('exit', r)), sleep(5000)]);
    this.child.kill('SIGKILL');
  }
}

// Clock ticks of user and system time of each process of the tree, by kind: the UI process (the one named
// `ui`), its web processes (their names are cut to 15 characters), the rest.
function cpuTicks(root, ui) {
  const out = { ui: 0, web: 0, other: 0 };
  for (const pid of treeOf([root])) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ticks = Number(fields[11]) + Number(fields[12]);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const kind = name === ui ? 'ui' : name.startsWith('WebKitWebProc') ? 'web' : 'other';
      out[kind] += ticks;
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// Records, in the page, the time of every input event of the field and its value after it.
const recorder = (selector) =>
  `const field = document.querySelector(${JSON.stringify(selector)});
   window.__typed = [];
   if (!window.__recording) {
     window.__recording = true;
     document.addEventListener('input', (e) => window.__typed.push([Date.now(), e.target.value]), true);
   }
   const r = field.getBoundingClientRect();
   return [String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2))];`;

async function typeOnce({ run, reset, root, ui, window, field }, pace, x) {
  await reset();
  const at = await run(recorder(field));
  x('mousemove', '--window', window, ...at, 'click', '1');
  x('key', 'ctrl+a', 'BackSpace');
  await until('the field to be empty', async () => (await run(`return document.querySelector(${JSON.stringify(field)}).value`)) === '');
  await sleep(300);
  const before = cpuTicks(root, ui);
  x('type', '--delay', String(pace), text);
  const typedAt = Date.now();
  const done = await until(
    'the field to hold the text',
    () => run(`const t = window.__typed; return t.length && t[t.length - 1][1] === ${JSON.stringify(text)} ? t[t.length - 1][0] : 0`),
    120_000,
  );
  const after = cpuTicks(root, ui);
  const perKeyMs = (kind) => ((after[kind] - before[kind]) * 1000) / ticksPerSecond / text.length;
  // xdotool waits one pace after the last key before it returns.
  return { ui: perKeyMs('ui'), web: perKeyMs('web'), settle: done - (typedAt - pace) };
}

async function main() {
  const desktop = await DesktopApp.start({
    profiles: [profile('79999999-9999-4999-8999-999999999999', 'Lab', 'rdp', 'lab.example', '2026-04-01T08:00:00.000Z')],
    env: process.env.VELMORA_BENCH_APP_ENV ? Object.fromEntries([process.env.VELMORA_BENCH_APP_ENV.split('=')]) : {},
  });
  const wm = await WindowManager.start(desktop.display);
  const minimal = await MinimalPage.start(desktop.display);
  const x = (...args) => {
    const done = spawnSync('xdotool', args, { env: { DISPLAY: desktop.display, LC_ALL: 'C.UTF-8' }, encoding: 'utf8', timeout: 120_000 });
    if (done.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${done.stderr}`);
    return done.stdout.trim();
  };
  try {
    await until('the profile list', () => desktop.run('return document.querySelectorAll(".profile").length === 1').catch(() => false));
    if (process.env.VELMORA_BENCH_CSS) {
      await desktop.run(`const s = document.createElement('style'); s.textContent = ${JSON.stringify(process.env.VELMORA_BENCH_CSS)}; document.head.append(s); return true;`);
    }
    const appWindow = await until('the main window', async () => x('search', '--name', 'VelmoraRDP$').split('\n')[0]);
    const minimalWindow = await until('the minimal window', async () => x('search', '--name', '^minimal page$').split('\n')[0]);
    x('windowsize', appWindow, ...size.map(String));
    const sides = {
      app: {
        run: (s) => desktop.run(s),
        reset: async () => {
          x('windowactivate', '--sync', appWindow);
          await desktop.run("document.querySelector('.new-profile').click(); return true;");
        },
        root: desktop.app.pid,
        ui: 'velmora',
        window: appWindow,
        field: process.env.VELMORA_BENCH_FIELD ?? '.identity-card .field:nth-child(1) input',
      },
      minimal: {
        run: (s) => minimal.run(s),
        reset: async () => x('windowactivate', '--sync', minimalWindow),
        root: minimal.child.pid,
        ui: 'minimal_page',
        window: minimalWindow,
        field: '#name',
      },
    };
    const results = {};
    for (let round = 0; round < rounds; round++) {
      for (const pace of paces) {
        for (const [name, side] of Object.entries(sides)) {
          const r = await typeOnce(side, pace, x);
          ((results[pace] ??= {})[name] ??= []).push(r);
          console.error(`round ${round + 1} ${pace} ms ${name}: ui ${r.ui.toFixed(1)} web ${r.web.toFixed(1)} ms a key, settle ${r.settle} ms`);
        }
      }
    }
    console.log(`${text.length} keys into the Name field, ${size.join('×')}, median of ${rounds} rounds by turns`);
    console.log('| pace | app: UI + web ms a key | minimal: UI + web ms a key | ratio | app settle ms | minimal settle ms | ratio |');
    console.log('|---|---|---|---|---|---|---|');
    for (const pace of paces) {
      const m = (side, key) => median(results[pace][side].map((r) => (key === 'cpu' ? r.ui + r.web : r[key])));
      const parts = (side) => `${m(side, 'ui').toFixed(1)} + ${m(side, 'web').toFixed(1)}`;
      console.log(
        `| ${pace} ms | ${parts('app')} | ${parts('minimal')} | ${(m('app', 'cpu') / m('minimal', 'cpu')).toFixed(2)} | ` +
          `${m('app', 'settle')} | ${m('minimal', 'settle')} | ${(m('app', 'settle') / Math.max(1, m('minimal', 'settle'))).toFixed(2)} |`,
      );
    }
  } finally {
    await minimal.stop();
    await wm.stop();
    await desktop.stop();
  }
}

await main();
