// A VNC window of the desktop application beside TigerVNC's viewer and the same page in Chromium, all on one
// real Xvnc whose screen a small X program changes: what each viewer puts into the X server's framebuffer is
// counted by the screen probe, and the processor time of every process of each viewer is read from /proc.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import readline from 'node:readline';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { PipeChromium } from './devtools-pipe.mjs';
import { Bench, chromiumPath, makeHome } from './harness.mjs';
import { toolProgram, windowOrigin } from './screen.mjs';

export const remoteSize = { width: 1024, height: 768 };

// Why a VNC test of the desktop application cannot run here: the application is not built, or one of
// `programs` is missing; false when it can.
export function vncDesktopSkip(programs) {
  if (!DesktopApp.available()) return 'the desktop application is not built';
  const missing = programs.filter((program) => spawnSync('sh', ['-c', 'command -v "$1"', 'sh', program]).status !== 0);
  return missing.length > 0 && `needs ${missing.join(', ')}`;
}

// The kinds of change of the remote screen: all of it, scrolling text (`seq` in an xterm over the whole
// screen: lines that differ, so that each scroll is a new picture), and a 320×240 region in its middle.
export const changes = {
  whole: { x: 0, y: 0, width: 1024, height: 768 },
  scroll: { x: 0, y: 0, width: 1024, height: 768 },
  region: { x: 352, y: 264, width: 320, height: 240 },
};

const pageHelpers = `
const wait = async (what, f) => {
  for (let i = 0; i < 600; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
  throw new Error('timed out waiting for ' + what);
};`;

// Runs `script` in the window `label` once that window exists and its page has loaded.
export async function inWindow(desktop, label, script) {
  const end = Date.now() + 30_000;
  for (;;) {
    try {
      return await desktop.run(`${pageHelpers}${script}`, label);
    } catch (error) {
      // Before its page has loaded, a window has nothing to run the script in, or drops it on loading.
      if (Date.now() > end || !/window|not found|no such|unknown|no longer reachable/i.test(error.message)) throw error;
      await sleep(200);
    }
  }
}

// Selects the profile `name` in the main window's list and presses Connect.
export async function connectProfile(desktop, name) {
  await inWindow(desktop, 'main', connectScript(name));
}

const connectScript = (name) => `
    const item = await wait('the list', () => [...document.querySelectorAll('.profile')]
      .find((e) => e.querySelector('.profile-name')?.textContent === ${JSON.stringify(name)}));
    item.click();
    await wait('the selection', () => document.querySelector('.topbar-title')?.textContent === ${JSON.stringify(name)});
    document.querySelector('button.connect').click();
    return true;`;

// Logs in through the password form unless the window shows the remote screen already; the remote screen's
// size and where its canvas lies in the page.
export const showVncScreen = (password) => `
  if (document.querySelector('.vnc-auth') || !(document.querySelector('.vnc-display canvas')?.width > 0)) {
    const input = await wait('the password form', () => document.querySelector('.vnc-auth .vnc-password'));
    input.value = ${JSON.stringify(password)};
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('.vnc-auth').requestSubmit();
  }
  const canvas = await wait('the remote screen', () => !document.querySelector('.vnc-auth') &&
    document.querySelector('.vnc-display canvas')?.width > 0 && document.querySelector('.vnc-display canvas'));
  const box = canvas.getBoundingClientRect();
  return { width: canvas.width, height: canvas.height, left: box.left, top: box.top, shownWidth: box.width, shownHeight: box.height, ratio: devicePixelRatio };`;

// The X window whose name matches `pattern` (an xdotool regular expression), waited for.
export async function findWindow(display, pattern, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const run = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { env: { PATH: process.env.PATH, DISPLAY: display }, encoding: 'utf8' });
    const id = run.stdout.trim().split('\n')[0];
    if (id) return id;
    if (Date.now() > end) throw new Error(`no window ${pattern} on ${display}`);
    await sleep(100);
  }
}

// The screen's rectangle that shows `area` of the remote screen, for a viewer whose remote screen starts at
// `origin` on the screen and is shown at `scale`. Kept a pixel inside on each side when scaled, so that the
// resampled edge, which mixes in the unchanged neighbours, is not counted on its own.
export function shownArea(origin, area, scale = 1) {
  const inset = scale === 1 ? 0 : 1;
  const x = Math.ceil(origin.x + area.x * scale) + inset;
  const y = Math.ceil(origin.y + area.y * scale) + inset;
  return { x, y, width: Math.floor(origin.x + (area.x + area.width) * scale) - inset - x, height: Math.floor(origin.y + (area.y + area.height) * scale) - inset - y };
}

// The VNC window's remote screen on the screen: its origin and scale, from the page's canvas and the window.
export async function vncWindowScreen(desktop, label, title, password) {
  const page = await inWindow(desktop, label, showVncScreen(password));
  const origin = windowOrigin(desktop.display, await findWindow(desktop.display, `^${title}$`));
  return { ...page, origin: { x: origin.x + page.left, y: origin.y + page.top }, scale: page.shownWidth / page.width };
}

// Starts what changes `kind` of the remote screen on `xvnc`; `stop()` ends it.
export async function startChange(xvnc, kind) {
  let child;
  if (kind === 'scroll') {
    // The fixed font's 6×13 cells over the whole 1024×768 screen.
    child = spawn('xterm', ['-geometry', '171x60+0+0', '-bw', '0', '-e', 'seq', '1000000000'], { env: { PATH: process.env.PATH, DISPLAY: xvnc.display }, stdio: 'ignore' });
    await sleep(1000);
  } else {
    const area = changes[kind];
    child = spawn(toolProgram('screen_changer', ['-lX11', '-lXext', '-lm']), [area.x, area.y, area.width, area.height].map(String), {
      env: { PATH: process.env.PATH, DISPLAY: xvnc.display },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', resolve);
      child.once('exit', () => reject(new Error('the screen changer ended at start')));
    });
  }
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// TigerVNC's viewer on `display`, connected to `xvnc` with its password file, its window at (x, y).
export class TigerViewer {
  static async start(display, xvnc, { x, y }) {
    const viewer = new TigerViewer();
    viewer.display = display;
    viewer.child = spawn('xtigervncviewer', ['-passwd', xvnc.passwordFile, '-geometry', `+${x}+${y}`, '-RemoteResize=0', '-Shared=1',
      '-MenuKey=', `127.0.0.1::${xvnc.port}`], { env: { PATH: process.env.PATH, DISPLAY: display, HOME: xvnc.folder }, stdio: 'ignore' });
    viewer.id = await findWindow(display, 'TigerVNC');
    // The window shows up before the first picture: wait until its inside has the remote screen's size.
    const end = Date.now() + 30_000;
    for (;;) {
      const info = spawnSync('xwininfo', ['-id', viewer.id], { env: { DISPLAY: display }, encoding: 'utf8' }).stdout;
      if (Number(/Width:\s+(\d+)/.exec(info)?.[1]) === remoteSize.width && Number(/Height:\s+(\d+)/.exec(info)?.[1]) === remoteSize.height) break;
      if (Date.now() > end) throw new Error(`TigerVNC's viewer did not show the remote screen: ${info}`);
      await sleep(100);
    }
    await sleep(500);
    viewer.origin = windowOrigin(display, viewer.id);
    return viewer;
  }

  get pid() {
    return this.child.pid;
  }

  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  }
}

// This application's page in Chromium, as a person runs it in the browser mode: the headless host serves the
// page, a normal Chromium window on `display` opens its main page, whose Connect opens the VNC window's
// address in a second window at `at` ({x, y}), of the desktop window's default size inside.
export class ChromiumViewer {
  static available() {
    return existsSync(chromiumPath);
  }

  // `profiles` for the host's data folder; `name` the profile to connect, whose session window is `label`.
  static async start(display, { profiles, name, label, password, at }) {
    const viewer = new ChromiumViewer();
    try {
      await viewer.#start(display, { profiles, name, label, password, at });
    } catch (error) {
      await viewer.stop();
      throw error;
    }
    return viewer;
  }

  async #start(display, { profiles, name, label, password, at }) {
    this.bench = await Bench.start({ home: makeHome({ profiles }), playwright: false });
    this.browser = await PipeChromium.launch({ viewport: { width: 1280, height: 820 }, locale: 'en-US', display });
    const { origin, token } = this.bench;
    await this.browser.setCookie({ name: 'velmora_token', value: token, url: origin });
    // The main window under the VNC window, which hides it.
    const main = await this.browser.open(`${origin}/index.html`, { at });
    await this.#answer(main, connectScript(name));
    const { url } = (await this.bench.waitForLine((l) => l.windowCreated?.label === label)).windowCreated;
    this.page = await this.browser.open(`${origin}${url.startsWith('/') ? url : `/${url}`}`, { at });
    const page = await this.#answer(this.page, showVncScreen(password));
    // Chromium draws the window's frame itself: the page's inside is at the bottom of the window, the frame's
    // edge as wide below as on either side.
    const w = await this.page.evaluate('({ x: screenX, y: screenY, outerWidth, innerWidth, outerHeight, innerHeight })');
    const edge = (w.outerWidth - w.innerWidth) / 2;
    const inside = { x: w.x + edge, y: w.y + w.outerHeight - w.innerHeight - edge };
    Object.assign(this, page, { origin: { x: inside.x + page.left, y: inside.y + page.top }, scale: page.shownWidth / page.width });
  }

  // Runs `script` in `page` until it answers: a page still loading has no document to run it in yet.
  async #answer(page, script) {
    const run = () => page.evaluate(`(async () => { ${pageHelpers} ${script} })()`);
    return until(`the page to answer: ${script.slice(0, 60)}`, () => run().catch(() => null), 30_000);
  }

  // The browser's processes and the host that serves the page.
  get pids() {
    return [this.browser.child.pid, this.bench.host.pid];
  }

  async stop() {
    await this.browser?.close();
    await this.bench?.stop();
  }
}

const msPerTick = 10;

function processTable() {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  return parent;
}

// `pid` and every process below it.
export function processTree(pid) {
  const parent = processTable();
  return [...parent.keys()].filter((p) => {
    for (let q = p; q > 1; q = parent.get(q) ?? 0) if (q === pid) return true;
    return false;
  });
}

// Processor time (ms) used so far by each thread of `pid` and of every process below it, keyed by
// "process name/thread name tid".
export function treeThreadCpuMs(pid) {
  const out = new Map();
  for (const p of processTree(pid)) {
    let name = String(p);
    try {
      name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      for (const tid of readdirSync(`/proc/${p}/task`)) {
        const stat = readFileSync(`/proc/${p}/task/${tid}/stat`, 'utf8');
        const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.set(`${name}/${thread} ${tid}`, (Number(fields[11]) + Number(fields[12])) * msPerTick);
      }
    } catch {}
  }
  return out;
}

// Processor time (ms) used so far by `pid` and every process below it.
export function treeCpuMs(pid) {
  let total = 0;
  for (const ms of treeThreadCpuMs(pid).values()) total += ms;
  return total;
}

// What reaches the screen over `spanMs` in `area`, with the processor time of the process trees of `pids`
// meanwhile. Where `area` shows the changer's rectangle (`remote`, its size on the remote screen), the whole
// frames are counted; otherwise (scrolling text) every distinct picture of `area`. Gives { pictures, fps,
// torn, skipped, cpuMsPerPicture, cpuCores, longestGapMs, threads } (threads: the busiest, [name, ms]).
export async function countPictures(probe, area, spanMs, pids, remote) {
  const before = pids.map(treeThreadCpuMs);
  let shown;
  if (remote) {
    const r = await probe.frames(spanMs, area, remote);
    shown = { pictures: r.frames, torn: r.torn, skipped: r.skipped, longestGapMs: r.longest, pollGapMs: r.gap };
  } else {
    const r = await probe.count(spanMs, area);
    let longestGapMs = r.at.length ? r.at[0] : spanMs;
    for (let i = 1; i < r.at.length; i++) longestGapMs = Math.max(longestGapMs, r.at[i] - r.at[i - 1]);
    shown = { pictures: r.updates, longestGapMs, pollGapMs: r.gap };
  }
  const after = pids.map(treeThreadCpuMs);
  const threads = [];
  after.forEach((m, i) => {
    for (const [name, ms] of m) threads.push([name, ms - (before[i].get(name) ?? 0)]);
  });
  const cpu = threads.reduce((sum, [, ms]) => sum + ms, 0);
  threads.sort((a, b) => b[1] - a[1]);
  return {
    ...shown,
    fps: (shown.pictures * 1000) / spanMs,
    cpuMsPerPicture: shown.pictures ? cpu / shown.pictures : Infinity,
    cpuCores: cpu / spanMs,
    threads: threads.slice(0, 8),
  };
}
