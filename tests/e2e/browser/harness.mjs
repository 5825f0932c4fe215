// Starts the headless host in browser mode on a prepared HOME, and Chromium on the page it serves.
// Session windows the page opens become new pages of the same browser, at their own addresses.
import { spawn } from 'node:child_process';
import { chownSync, mkdtempSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const require = createRequire(path.join(repoRoot, 'ui/package.json'));
const { chromium } = require('playwright-core');

const buildDir = path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build');
export const hostPath = path.join(buildDir, 'bin', 'velmora-headless');
export const chromiumPath = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';
const waitLimitMs = 15_000;

export const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function dataFolder(home) {
  return path.join(home, 'Library', 'Application Support', 'Velmora');
}

// A HOME of its own per test; `profiles` is written as the profile file, or `prepare(home)` sets it up.
export function makeHome({ profiles, prepare } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'velmora-browser-'));
  const folder = dataFolder(home);
  mkdirSync(folder, { recursive: true });
  if (profiles) writeFileSync(path.join(folder, 'profiles.json'), JSON.stringify(profiles, null, 2));
  if (prepare) prepare(home, folder);
  return home;
}

function chownTree(folder, { uid, gid }) {
  chownSync(folder, uid, gid);
  for (const entry of readdirSync(folder, { recursive: true })) chownSync(path.join(folder, entry), uid, gid);
}

function withTimeout(promise, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), waitLimitMs);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export class Bench {
  // `hostUser` ({uid, gid}) runs the host as that user, so that the programs it starts (ssh) use that user's
  // own files; the prepared HOME is handed over to it.
  // `hostArgs` go to the host after --browser.
  // Without `playwright` only the host starts: the caller drives a browser of its own at `origin`, with
  // `token` as the cookie, and opens the session windows' pages itself.
  static async start({ home, locale = 'de-DE', colorScheme = 'dark', env = {}, viewport, hostUser, hostArgs = [], playwright = true } = {}) {
    const bench = new Bench();
    bench.home = home ?? makeHome();
    bench.extraEnv = env;
    bench.hostArgs = hostArgs;
    bench.hostUser = hostUser;
    if (hostUser) chownTree(bench.home, hostUser);
    bench.viewport = viewport ?? { width: 1120, height: 760 };
    await bench.#startHost();
    if (playwright) await bench.#startBrowser({ locale, colorScheme });
    return bench;
  }

  lines = [];
  #waiters = [];
  pagesByLabel = new Map();

  async #startHost() {
    this.host = spawn(hostPath, ['--browser', ...this.hostArgs], {
      env: { ...process.env, HOME: this.home, LANG: 'C.UTF-8', ...this.extraEnv },
      stdio: ['pipe', 'pipe', 'inherit'],
      ...(this.hostUser ?? {}),
    });
    this.hostExited = new Promise((resolve) => this.host.once('exit', resolve));
    readline.createInterface({ input: this.host.stdout }).on('line', (text) => {
      let line;
      try {
        line = JSON.parse(text);
      } catch {
        return;
      }
      this.lines.push(line);
      for (const waiter of [...this.#waiters]) {
        if (waiter.match(line)) {
          this.#waiters.splice(this.#waiters.indexOf(waiter), 1);
          waiter.resolve(line);
        }
      }
      if (!this.context) return;
      if (line.windowCreated && line.windowCreated.label !== 'main') void this.#openWindow(line.windowCreated);
      if (line.windowClosed) this.#closeWindow(line.windowClosed);
    });
    const ready = await withTimeout(this.waitForLine((l) => l.browser), 'the browser mode to listen');
    this.origin = ready.browser.origin;
    this.token = ready.browser.token;
  }

  async #startBrowser({ locale, colorScheme }) {
    this.profileDir = mkdtempSync(path.join(tmpdir(), 'velmora-chromium-'));
    this.context = await chromium.launchPersistentContext(this.profileDir, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumFlags,
      locale,
      colorScheme,
      viewport: this.viewport,
      timeout: waitLimitMs,
    });
    this.context.setDefaultTimeout(waitLimitMs);
    await this.context.addCookies([{ name: 'velmora_token', value: this.token, url: this.origin }]);
    this.main = this.context.pages()[0] ?? (await this.context.newPage());
    this.pagesByLabel.set('main', this.main);
  }

  // Resolves with the first output line, past or future, for which `match` holds.
  waitForLine(match) {
    const seen = this.lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => this.#waiters.push({ match, resolve }));
  }

  async openMain(url = '/index.html') {
    await this.main.goto(this.origin + url);
    return this.main;
  }

  async #openWindow({ label, url }) {
    const page = await this.context.newPage();
    this.pagesByLabel.set(label, page);
    await page.goto(this.origin + (url.startsWith('/') ? url : `/${url}`));
  }

  #closeWindow(label) {
    const page = this.pagesByLabel.get(label);
    this.pagesByLabel.delete(label);
    if (page && page !== this.main) void page.close().catch(() => {});
  }

  // One line of the host's own protocol on its standard input.
  send(line) {
    this.host.stdin.write(`${JSON.stringify(line)}\n`);
  }

  async stop() {
    await this.context?.close().catch(() => {});
    this.host.stdin.end();
    const ended = await Promise.race([this.hostExited.then(() => true), new Promise((r) => setTimeout(() => r(false), 6000))]);
    if (!ended) this.host.kill('SIGKILL');
    if (this.profileDir) rmSync(this.profileDir, { recursive: true, force: true });
    rmSync(this.home, { recursive: true, force: true });
  }
}
