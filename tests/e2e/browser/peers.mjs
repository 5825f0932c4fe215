// Real servers for the session windows, on 127.0.0.1 in temporary folders, stopped by process id: TigerVNC's
// Xvnc with a password file and a known test pattern on its screen, and an sshd for the terminal tests'
// dedicated user.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

const startLimitMs = 15_000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitUntilAccepting(port, child, what) {
  const deadline = Date.now() + startLimitMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`${what} ended at start`);
    if (await accepts(port)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`${what} did not listen on ${port}`);
}

function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  return ended.finally(() => clearTimeout(timer));
}

export const patternSize = { width: 320, height: 240 };

export class Xvnc {
  // `size` ({width, height}) gives a screen of that size with no pattern drawn on it.
  static async start(password, size) {
    const server = new Xvnc();
    try {
      await server.#start(password, size);
    } catch (error) {
      await server.stop();
      throw error;
    }
    return server;
  }

  async #start(password, size) {
    this.folder = mkdtempSync(path.join(tmpdir(), 'velmora-xvnc-'));
    const passwordFile = path.join(this.folder, 'passwd');
    writeFileSync(passwordFile, execFileSync('vncpasswd', ['-f'], { input: `${password}\n`, timeout: 5000 }));
    this.port = await freePort();
    const log = openSync(path.join(this.folder, 'xvnc.log'), 'a');
    // -displayfd picks a free display and writes its number to the descriptor once the server is up.
    this.server = spawn(
      'Xvnc',
      ['-displayfd', '3', '-rfbport', String(this.port), '-interface', '127.0.0.1', '-localhost', '-nolisten', 'tcp',
        '-SecurityTypes', 'VncAuth', '-PasswordFile', passwordFile,
        '-geometry', `${(size ?? patternSize).width}x${(size ?? patternSize).height}`, '-depth', '24', '-noreset'],
      { stdio: ['ignore', log, log, 'pipe'] },
    );
    const display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvnc told no display')), startLimitMs);
      this.server.stdio[3].once('data', (chunk) => {
        clearTimeout(timer);
        resolve(chunk.toString().trim());
      });
      this.server.once('exit', () => reject(new Error('Xvnc ended at start')));
    });
    this.display = `:${display}`;
    await waitUntilAccepting(this.port, this.server, 'Xvnc');
    this.passwordFile = passwordFile;
    if (!size) this.#drawPattern();
  }

  // Four coloured fields and a white disc as the root window's background, drawn by ImageMagick.
  #drawPattern() {
    const pattern = path.join(this.folder, 'pattern.png');
    execFileSync('convert', ['-size', `${patternSize.width}x${patternSize.height}`, 'xc:#204080',
      '-fill', '#e03020', '-draw', 'rectangle 0,0 159,119', '-fill', '#30c060', '-draw', 'rectangle 160,120 319,239',
      '-fill', '#f0f0f0', '-draw', 'circle 160,120 160,160', pattern], { timeout: 10_000 });
    // display sets the background and ends; its exit status says nothing about that.
    try {
      execFileSync('display', ['-window', 'root', pattern], { env: this.env(), timeout: 10_000, stdio: 'ignore' });
    } catch {}
  }

  env() {
    return { ...process.env, DISPLAY: this.display };
  }

  // The server's own picture of its screen, as RGB bytes.
  screenshot() {
    return execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], {
      env: this.env(),
      timeout: 10_000,
      maxBuffer: 16 << 20,
    });
  }

  async stop() {
    await stopChild(this.server);
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}

// The terminal tests' user, made by the terminal sessions' own script, and an sshd that lets only that user
// in with its password. Needs root; `Sshd.available()` says whether it can run here.
export class Sshd {
  static available() {
    return typeof process.getuid === 'function' && process.getuid() === 0;
  }

  static async start() {
    const sshd = new Sshd();
    try {
      await sshd.#start();
    } catch (error) {
      await sshd.stop();
      throw error;
    }
    return sshd;
  }

  async #start() {
    const script = path.join(repoRoot, 'sessions/terminal/testdata/ssh_test_user.sh');
    const [user, home, secret] = execFileSync('sh', [script], { timeout: 60_000 }).toString().trim().split('\n');
    this.user = user;
    this.userHome = home;
    this.password = readFileSync(secret, 'utf8').trim();
    const ids = execFileSync('id', ['-u', user]).toString().trim();
    const group = execFileSync('id', ['-g', user]).toString().trim();
    this.uid = Number(ids);
    this.gid = Number(group);
    // A fresh host key each run: the user's known_hosts from an earlier run would not match it.
    rmSync(path.join(home, '.ssh', 'known_hosts'), { force: true });
    this.folder = mkdtempSync(path.join(tmpdir(), 'velmora-sshd-'));
    const key = path.join(this.folder, 'host_key');
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key], { timeout: 10_000 });
    execFileSync('mkdir', ['-p', '/run/sshd']);
    this.port = await freePort();
    const config = path.join(this.folder, 'sshd_config');
    writeFileSync(
      config,
      `Port ${this.port}\nListenAddress 127.0.0.1\nHostKey ${key}\nPidFile none\nUsePAM no\n` +
        'PasswordAuthentication yes\nKbdInteractiveAuthentication no\nPubkeyAuthentication no\n' +
        `AllowUsers ${user}\nPermitRootLogin no\nPrintMotd no\nPrintLastLog no\nStrictModes no\n`,
    );
    this.server = spawn('/usr/sbin/sshd', ['-D', '-f', config, '-E', path.join(this.folder, 'sshd.log')], {
      stdio: 'ignore',
    });
    await waitUntilAccepting(this.port, this.server, 'sshd');
  }

  async stop() {
    await stopChild(this.server);
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }
}
