// A private session bus with gnome-keyring's Secret Service on it, unlocked, in a folder of its own; the
// real user's keyring is never reached.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chownSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const startLimitMs = 15_000;

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  return ended.finally(() => clearTimeout(timer));
}

function defaultCollection(address) {
  return new Promise((resolve) => {
    execFile(
      'dbus-send',
      [
        `--bus=${address}`,
        '--print-reply',
        '--reply-timeout=1000',
        '--dest=org.freedesktop.secrets',
        '/org/freedesktop/secrets',
        'org.freedesktop.Secret.Service.ReadAlias',
        'string:default',
      ],
      { timeout: 2000 },
      (error, stdout) => resolve(error ? null : /object path "([^"]*)"/.exec(stdout)?.[1] ?? null),
    );
  });
}

// The password of the login collection, which unlocks it.
export const keyringPassword = 'velmora-test';

export class Keyring {
  // `user` ({uid, gid}) runs the bus and the keyring as that user (a desktop application running as that
  // user then shares them, as on a desktop); the test process may still call the bus.
  static async start({ user } = {}) {
    const keyring = new Keyring();
    keyring.user = user;
    try {
      await keyring.#start();
    } catch (error) {
      await keyring.stop();
      throw error;
    }
    return keyring;
  }

  async #start() {
    const deadline = Date.now() + startLimitMs;
    this.home = mkdtempSync(path.join(tmpdir(), 'velmora-keyring-'));
    const services = path.join(this.home, 'services');
    mkdirSync(services); // empty: nothing is started on demand
    writeFileSync(
      path.join(this.home, 'bus.conf'),
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
        '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
        `<busconfig><type>session</type><listen>unix:dir=${this.home}</listen><auth>EXTERNAL</auth>` +
        `<servicedir>${services}</servicedir><policy context="default">` +
        (this.user ? '<allow user="*"/>' : '') +
        '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n',
    );
    if (this.user) this.#chown();
    const env = { ...process.env, HOME: this.home, XDG_RUNTIME_DIR: this.home };
    delete env.DISPLAY;
    this.env = env;
    this.bus = spawn('dbus-daemon', [`--config-file=${path.join(this.home, 'bus.conf')}`, '--nofork', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
      ...(this.user ?? {}),
    });
    this.address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the session bus did not start')), startLimitMs);
      readline.createInterface({ input: this.bus.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      this.bus.once('error', reject);
    });
    await this.startDaemon(deadline);
  }

  #chown() {
    const { uid, gid } = this.user;
    chownSync(this.home, uid, gid);
    for (const entry of readdirSync(this.home, { recursive: true })) chownSync(path.join(this.home, entry), uid, gid);
  }

  // Starts gnome-keyring on the bus, on the keyring files of this home (those of an earlier daemon, if
  // any), with its login collection unlocked; resolves once its default collection answers.
  async startDaemon(deadline = Date.now() + startLimitMs) {
    const log = openSync(path.join(this.home, 'keyring.log'), 'a');
    this.daemon = spawn('gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
      env: { ...this.env, ...this.environment() },
      stdio: ['pipe', log, log],
      ...(this.user ?? {}),
    });
    this.daemon.stdin.end(keyringPassword);
    for (;;) {
      const collection = await defaultCollection(this.address);
      if (collection && collection !== '/') return;
      if (Date.now() > deadline) throw new Error(`gnome-keyring did not come up; see ${this.home}/keyring.log`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // Ends the keyring at once (SIGKILL), as a crash would; the bus and the keyring files stay.
  async killDaemon() {
    const daemon = this.daemon;
    if (!daemon || daemon.exitCode !== null || daemon.signalCode !== null) return;
    const ended = new Promise((resolve) => daemon.once('exit', resolve));
    daemon.kill('SIGKILL');
    await ended;
  }

  // A method call on the bus (dbus-send's arguments after the bus), made as the bus's own user; the reply
  // as dbus-send prints it.
  call(...args) {
    return execFileSync('dbus-send', [`--bus=${this.address}`, '--print-reply', '--reply-timeout=5000', ...args], {
      encoding: 'utf8',
      ...(this.user ?? {}),
    });
  }

  // Has the bus start gcr's prompter on `display` when the keyring first asks for it, so that the keyring's
  // prompts are shown there as on a desktop.
  showPromptsOn(display) {
    const file = path.join(this.home, 'services', 'org.gnome.keyring.SystemPrompter.service');
    writeFileSync(file, '[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/libexec/gcr-prompter\n');
    this.call('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ReloadConfig');
    this.call(
      '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.UpdateActivationEnvironment',
      `dict:string:string:DISPLAY,${display},LANG,C.UTF-8`,
    );
  }

  // Locks the login collection, as after an automatic log-in or a screen lock.
  lock() {
    this.call(
      '--dest=org.freedesktop.secrets',
      '/org/freedesktop/secrets',
      'org.freedesktop.Secret.Service.Lock',
      'array:objpath:/org/freedesktop/secrets/collection/login',
    );
  }

  // What a process needs to find this Secret Service (HOME stays the caller's).
  environment() {
    return { DBUS_SESSION_BUS_ADDRESS: this.address, XDG_RUNTIME_DIR: this.home };
  }

  async stop() {
    await stop(this.daemon);
    await stop(this.bus);
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }
}
