// The same main window in the desktop application (WebKitGTK under a private Xvfb and session bus), in
// both languages and palettes, kept beside the Chromium screenshots under artifacts/screenshots/.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { twoProfiles } from './fixtures.mjs';
import { dataFolder, repoRoot } from './harness.mjs';

const appPath = path.join(path.resolve(repoRoot, process.env.VELMORA_BUILD_DIR ?? 'build'), 'velmora');
const folder = path.join(repoRoot, 'artifacts', 'screenshots');
const limitMs = 30_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check) {
  const end = Date.now() + limitMs;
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
  run(script) {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the page did not answer')), limitMs);
      this.#pending.set(id, (reply) => {
        clearTimeout(timer);
        reply.ok ? resolve(reply.value) : reject(new Error(reply.error));
      });
      this.socket.write(`${JSON.stringify({ id, window: 'main', script })}\n`);
    });
  }
}

let scratch, xvfb, app, server, driver, display;

function freeDisplay() {
  for (let n = 140; n < 180; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
  throw new Error('no free X display');
}

before(async () => {
  if (!existsSync(appPath)) return;
  scratch = mkdtempSync(path.join(tmpdir(), 'velmora-webkit-'));
  const home = path.join(scratch, 'home');
  mkdirSync(dataFolder(home), { recursive: true });
  writeFileSync(path.join(dataFolder(home), 'profiles.json'), JSON.stringify(twoProfiles, null, 2));
  display = freeDisplay();
  xvfb = spawn('Xvfb', [display, '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  await until('the X server', () => existsSync(`/tmp/.X11-unix/X${display.slice(1)}`));

  const socketPath = path.join(scratch, 'driver.sock');
  const connected = new Promise((resolve) => {
    server = net.createServer(resolve).listen(socketPath);
  });
  app = spawn('dbus-run-session', ['--', appPath], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: display,
      GDK_BACKEND: 'x11',
      HOME: home,
      XDG_DATA_HOME: `${home}/.local/share`,
      XDG_CONFIG_HOME: `${home}/.config`,
      XDG_CACHE_HOME: `${home}/.cache`,
      NO_AT_BRIDGE: '1',
      LANG: 'C.UTF-8',
      VELMORA_TEST_DRIVER: socketPath,
    },
    stdio: 'ignore',
  });
  const socket = await Promise.race([connected, sleep(limitMs).then(() => null)]);
  assert.ok(socket, 'the application did not connect its test driver');
  driver = new Driver(socket);
  mkdirSync(folder, { recursive: true });
});

after(async () => {
  if (app && app.exitCode === null) {
    // Closing the last window ends the application, and with it its private session bus.
    await driver?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;").catch(() => {});
    await Promise.race([new Promise((r) => app.once('exit', r)), sleep(5000)]);
  }
  if (app && app.exitCode === null) {
    app.kill('SIGTERM');
    await Promise.race([new Promise((r) => app.once('exit', r)), sleep(5000)]);
    if (app.exitCode === null) app.kill('SIGKILL');
  }
  server?.close();
  xvfb?.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const pageShowsList = () =>
  driver.run("return document.readyState === 'complete' && document.querySelectorAll('.profile').length").catch(() => 0);

for (const language of ['de', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`desktop main window, ${language}, ${theme}`, { skip: !existsSync(appPath) }, async () => {
      await until('the profile list', pageShowsList);
      await driver
        .run(`localStorage.setItem('velmora:lang:v1', '${language}'); localStorage.setItem('velmora:theme:v1', '${theme}'); setTimeout(() => location.reload(), 50); return true;`)
        .catch(() => {});
      await sleep(300);
      await until('the reloaded page', pageShowsList);
      const shown = await driver.run(
        "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return [document.documentElement.lang, document.documentElement.dataset.theme];",
      );
      assert.deepEqual(shown, [language, theme]);
      await sleep(300);
      const id = spawnSync('xdotool', ['search', '--name', '^VelmoraRDP$'], { env: { DISPLAY: display }, encoding: 'utf8' })
        .stdout.trim()
        .split('\n')[0];
      assert.ok(id, 'no main window on the X server');
      const file = path.join(folder, `webkitgtk-main-${language}-${theme}.png`);
      const shot = spawnSync('import', ['-window', id, file], { env: { DISPLAY: display }, encoding: 'utf8' });
      assert.equal(shot.status, 0, shot.stderr);
      assert.ok(statSync(file).size > 0);
    });
  }
}
