// A private session bus with gnome-keyring's Secret Service on it, unlocked, in a folder of its own; the
// real user's keyring is never reached.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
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

export class Keyring {
  static async start() {
    const keyring = new Keyring();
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
        '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n',
    );
    const env = { ...process.env, HOME: this.home, XDG_RUNTIME_DIR: this.home };
    delete env.DISPLAY;
    this.bus = spawn('dbus-daemon', [`--config-file=${path.join(this.home, 'bus.conf')}`, '--nofork', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.address = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the session bus did not start')), startLimitMs);
      readline.createInterface({ input: this.bus.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      this.bus.once('error', reject);
    });
    const log = openSync(path.join(this.home, 'keyring.log'), 'a');
    this.daemon = spawn('gnome-keyring-daemon', ['--foreground', '--components=secrets', '--unlock'], {
      env: { ...env, ...this.environment() },
      stdio: ['pipe', log, log],
    });
    this.daemon.stdin.end('velmora-test');
    for (;;) {
      const collection = await defaultCollection(this.address);
      if (collection && collection !== '/') return;
      if (Date.now() > deadline) throw new Error(`gnome-keyring did not come up; see ${this.home}/keyring.log`);
      await new Promise((r) => setTimeout(r, 50));
    }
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
