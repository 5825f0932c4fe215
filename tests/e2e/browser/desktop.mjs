// The desktop application (GTK + WebKitGTK) under a private Xvfb and session bus, driven through its test
// driver socket: scripts run in a named window's page, and windows are photographed from the X server.
import { spawn, spawnSync } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { dataFolder, repoRoot } from './harness.mjs';

export const appPath = path.join(path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build'), 'bin', 'velmora');
export const screenshotFolder = path.join(repoRoot, 'artifacts', 'screenshots');
const limitMs = 30_000;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, check, limit = limitMs) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

class Driver {
  #next = 1;
  #pending = new Map();
  constructor(socket) {
    this.socket = socket;
    readline.createInterface({ input: socket }).on('line', (text) => {
      const reply = JSON.parse(text);
      const settle = this.#pending.get(reply.id);
      this.#pending.delete(reply.id);
      settle?.(reply);
    });
  }
  run(script, window = 'main') {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the page did not answer')), limitMs);
      this.#pending.set(id, (reply) => {
        clearTimeout(timer);
        reply.ok ? resolve(reply.value) : reject(new Error(reply.error));
      });
      this.socket.write(`${JSON.stringify({ id, window, script })}\n`);
    });
  }
}

function freeDisplay() {
  for (let n = 140; n < 180; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  throw new Error('no free X display');
}

function chownTree(folder, { uid, gid }) {
  chownSync(folder, uid, gid);
  for (const entry of readdirSync(folder, { recursive: true })) chownSync(path.join(folder, entry), uid, gid);
}

const groupAlive = (pid) => {
  try {
    process.kill(-pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Whatever of the group is left: asked to end, then killed.
async function endProcessGroup(pid) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    if (!groupAlive(pid)) return;
    try {
      process.kill(-pid, signal);
    } catch {
      return;
    }
    const end = Date.now() + 5000;
    while (groupAlive(pid) && Date.now() < end) await sleep(50);
  }
}

export class DesktopApp {
  static available() {
    return existsSync(appPath);
  }

  // `user` ({uid, gid}) runs the application as that user, with a HOME of its own. `env` is added to the
  // application's environment; when it names a session bus (a keyring's), the application joins that bus
  // instead of a private one. `screen` is the X server's screen (WxH).
  static async start({ profiles, user, env = {}, screen = '1400x900' } = {}) {
    const desktop = new DesktopApp();
    try {
      await desktop.#start(profiles, user, env, screen);
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  async #start(profiles, user, env, screen) {
    this.scratch = mkdtempSync(path.join(tmpdir(), 'velmora-webkit-'));
    const home = path.join(this.scratch, 'home');
    this.home = home;
    mkdirSync(dataFolder(home), { recursive: true });
    writeFileSync(path.join(dataFolder(home), 'profiles.json'), JSON.stringify(profiles, null, 2));
    this.display = freeDisplay();
    this.xvfb = spawn('Xvfb', [this.display, '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
    await until('the X server', () => existsSync(`/tmp/.X11-unix/X${this.display.slice(1)}`));

    const socketPath = path.join(this.scratch, 'driver.sock');
    const connected = new Promise((resolve) => {
      this.server = net.createServer(resolve).listen(socketPath);
    });
    if (user) chownTree(this.scratch, user);
    const [program, args] = env.DBUS_SESSION_BUS_ADDRESS ? [appPath, []] : ['dbus-run-session', ['--', appPath]];
    this.app = spawn(program, args, {
      env: {
        PATH: process.env.PATH,
        DISPLAY: this.display,
        GDK_BACKEND: 'x11',
        HOME: home,
        XDG_DATA_HOME: `${home}/.local/share`,
        XDG_CONFIG_HOME: `${home}/.config`,
        XDG_CACHE_HOME: `${home}/.cache`,
        NO_AT_BRIDGE: '1',
        LANG: 'C.UTF-8',
        VELMORA_TEST_DRIVER: socketPath,
        ...env,
      },
      stdio: 'ignore',
      // A process group of its own: the application, its web processes and its bus end together, even
      // when the application no longer answers.
      detached: true,
      ...(user ?? {}),
    });
    const socket = await Promise.race([connected, sleep(limitMs).then(() => null)]);
    if (!socket) throw new Error('the application did not connect its test driver');
    this.driver = new Driver(socket);
    mkdirSync(screenshotFolder, { recursive: true });
  }

  run(script, window = 'main') {
    return this.driver.run(script, window);
  }

  // Runs `script` in `window`'s page where it sets off what ends that page (its window's closing): the page
  // may be gone before WebKit has handed its answer over, and WebKit then reports the script's result as lost
  // ("Unsupported result type", or a completion handler no longer reachable). Whether what it set off
  // happened is for the caller to check; any other failure is the script's own.
  async runAndLeave(script, window = 'main') {
    try {
      await this.run(script, window);
    } catch (error) {
      if (!/^Unsupported result type$|no longer reachable/.test(error.message)) throw error;
    }
  }

  // Photographs the X window whose name is exactly `title` into artifacts/screenshots/`name`.
  screenshot(title, name) {
    const env = { DISPLAY: this.display };
    const search = spawnSync('xdotool', ['search', '--name', `^${title}$`], { env, encoding: 'utf8' });
    const id = search.stdout.trim().split('\n')[0];
    if (!id) throw new Error(`no window "${title}" on the X server`);
    const file = path.join(screenshotFolder, name);
    const shot = spawnSync('import', ['-window', id, file], { env, encoding: 'utf8' });
    if (shot.status !== 0) throw new Error(shot.stderr);
    return file;
  }

  // Ends the application: by closing its last window, as a person would, else by signals to its process
  // group. Says whether it ended by itself, and with which exit status.
  async stop() {
    const app = this.app;
    const ended = () => app.exitCode !== null || app.signalCode !== null;
    if (app && !ended()) {
      // Closing the last window ends the application, and with it its private session bus.
      await this.driver?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;").catch(() => {});
      await Promise.race([new Promise((r) => app.once('exit', r)), sleep(5000)]);
    }
    const end = { exitedByItself: Boolean(app) && ended(), code: app?.exitCode ?? null };
    if (app) await endProcessGroup(app.pid);
    this.server?.close();
    this.xvfb?.kill('SIGTERM');
    // The web process may still be writing its caches as it ends.
    if (this.scratch) rmSync(this.scratch, { recursive: true, force: true, maxRetries: 10 });
    return end;
  }
}
