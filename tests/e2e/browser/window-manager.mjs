// openbox on a test's X display, in a home of its own: the window manager a person's desktop has, which
// moves the keyboard focus and stacks the windows as the application expects.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, until } from './desktop.mjs';

export class WindowManager {
  // Resolves once openbox runs: it has named its check window on the root window.
  static async start(display) {
    const wm = new WindowManager();
    wm.home = mkdtempSync(path.join(tmpdir(), 'velmora-openbox-'));
    wm.process = spawn('openbox', ['--sm-disable'], {
      env: { PATH: process.env.PATH, DISPLAY: display, HOME: wm.home, XDG_CONFIG_HOME: path.join(wm.home, 'config') },
      stdio: 'ignore',
    });
    await until('the window manager', () => {
      const run = spawnSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { DISPLAY: display }, encoding: 'utf8' });
      return /window id #/.test(run.stdout);
    });
    return wm;
  }

  async stop() {
    if (this.process && this.process.exitCode === null && this.process.signalCode === null) {
      const ended = new Promise((r) => this.process.once('exit', r));
      this.process.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
    }
    if (this.home) rmSync(this.home, { recursive: true, force: true });
  }
}
