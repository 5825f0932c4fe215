// The VNC window to the screen, beside TigerVNC's viewer: a real Xvnc at 1024×768 whose screen changes 60
// times a second (all of it, scrolling text, a 320×240 region), shown at once in the desktop application's VNC
// window (opened from a profile) and in TigerVNC's viewer on the same X server (Xvfb, openbox). The pictures
// each viewer puts into the X server's framebuffer are counted by the screen probe (XShmGetImage of the shown
// remote screen, polled about every millisecond), with the processor time of every process of each viewer
// from /proc; then keys typed into the remote desktop's xterm through XTEST, until their glyph is on the
// screen, in each viewer by turns, on a still remote screen and while the rest of it changes all over.
// Whole and region count whole frames (both stamps of the changer read the same new number); scrolling text
// counts distinct pictures of the screen, torn ones included.
//
//   node bench/vnc_e2e_bench.mjs [whole] [scroll] [region] [keys] [keys-busy]   (default: all)
//   VELMORA_BUILD_DIR=build (default), VELMORA_BENCH_ROUNDS=3, VELMORA_BENCH_SPAN_S=20 (each round's count),
//   VELMORA_BENCH_KEYS=30 (keys a viewer), VELMORA_BENCH_APP_ENV="NAME=value ..." (added to the application's
//   environment, e.g. WEBKIT_FORCE_COMPOSITING_MODE=1).
// Needs Xvfb, openbox, Xvnc (tigervnc-standalone-server), xtigervncviewer (tigervnc-viewer), xterm, xdotool,
// cc with libX11, libXext and libXtst, and a build with the application.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { DesktopApp, sleep } from '../tests/e2e/browser/desktop.mjs';
import { profile } from '../tests/e2e/browser/fixtures.mjs';
import { Xvnc } from '../tests/e2e/browser/peers.mjs';
import { ScreenProbe, windowOrigin } from '../tests/e2e/browser/screen.mjs';
import { TigerViewer, changes, connectProfile, findWindow, countPictures, remoteSize, shownArea, processTree, startChange, vncWindowScreen } from '../tests/e2e/browser/vnc-desktop.mjs';
import { WindowManager } from '../tests/e2e/browser/window-manager.mjs';

const modes = process.argv.slice(2).length ? process.argv.slice(2) : ['whole', 'scroll', 'region', 'keys', 'keys-busy'];
const rounds = Number(process.env.VELMORA_BENCH_ROUNDS ?? 3);
const spanMs = Number(process.env.VELMORA_BENCH_SPAN_S ?? 20) * 1000;
const keyCount = Number(process.env.VELMORA_BENCH_KEYS ?? 30);
const appEnv = Object.fromEntries((process.env.VELMORA_BENCH_APP_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => kv.split(/=(.*)/s).slice(0, 2)));
const vncId = '7a111111-1111-4111-8111-111111111111';
const password = 'bench-Pa55';

const fmt = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : '-');
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs) => `${fmt(sorted(xs)[0])} / ${fmt(median(xs))} / ${fmt(sorted(xs).at(-1))}`;

function rssMiB(pid) {
  let total = 0;
  try {
    total = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {}
  return total / 1024;
}

// The changer's rectangle, whose whole frames are counted; scrolling text has no frames to tell apart.
const remoteOf = (mode) => (mode === 'scroll' ? undefined : changes[mode]);

async function main() {
  const xvnc = await Xvnc.start(password, remoteSize);
  const desktop = await DesktopApp.start({
    profiles: [{ ...profile(vncId, 'Screen', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port }],
    screen: '2400x900',
    env: appEnv,
  });
  const wm = await WindowManager.start(desktop.display);
  const probes = [await ScreenProbe.start(desktop.display), await ScreenProbe.start(desktop.display)];
  let viewer;
  try {
    await connectProfile(desktop, 'Screen');
    const app = await vncWindowScreen(desktop, `vnc-${vncId}`, 'Screen — VelmoraRDP', password);
    // The window manager centres the VNC window, which puts its right part under TigerVNC's viewer: whichever
    // of the two is on top then hides part of the other's picture, and its frames read as torn. Side by side
    // at the left edge, neither covers the other.
    const appId = await findWindow(desktop.display, '^Screen — VelmoraRDP$');
    const placed = windowOrigin(desktop.display, appId);
    spawnSync('xdotool', ['windowmove', '--sync', appId, '0', '0'], { env: { PATH: process.env.PATH, DISPLAY: desktop.display }, timeout: 10_000 });
    const moved = windowOrigin(desktop.display, appId);
    app.origin = { x: app.origin.x + moved.x - placed.x, y: app.origin.y + moved.y - placed.y };
    console.log(`VNC window: remote ${app.width}×${app.height} shown at ${fmt(app.shownWidth, 0)}×${fmt(app.shownHeight, 0)} (scale ${fmt(app.scale, 3)}) at ${app.origin.x},${app.origin.y}`);
    viewer = await TigerViewer.start(desktop.display, xvnc, { x: 1320, y: 0 });
    for (const mode of modes.filter((m) => m in changes)) {
      const change = await startChange(xvnc, mode);
      await sleep(2000);
      const appRuns = [];
      const tigerRuns = [];
      try {
        for (let round = 0; round < rounds; round++) {
          const [a, t] = await Promise.all([
            countPictures(probes[0], shownArea(app.origin, changes[mode], app.scale), spanMs, [desktop.app.pid], remoteOf(mode)),
            countPictures(probes[1], shownArea(viewer.origin, changes[mode]), spanMs, [viewer.pid], remoteOf(mode)),
          ]);
          if (process.env.VELMORA_BENCH_THREADS) console.log(`    busiest threads of the app: ${a.threads.map(([n, ms]) => `${n} ${Math.round(ms)}`).join(', ')}`);
          appRuns.push(a);
          tigerRuns.push(t);
          console.log(`  ${mode} round ${round + 1}: app ${fmt(a.fps)} fps (${a.torn ?? '-'} torn polls, ${a.skipped ?? '-'} frames skipped) ${fmt(a.cpuMsPerPicture)} ms/picture ${fmt(a.cpuCores, 2)} cores, longest gap ${fmt(a.longestGapMs, 0)} ms; TigerVNC ${fmt(t.fps)} fps (${t.torn ?? '-'} torn, ${t.skipped ?? '-'} skipped) ${fmt(t.cpuMsPerPicture)} ms/picture, longest gap ${fmt(t.longestGapMs, 0)} ms`);
        }
      } finally {
        await change.stop();
      }
      const col = (runs, key) => spread(runs.map((r) => r[key]));
      console.log(`== ${mode}: pictures a second (min / median / max), processor time a picture (ms), longest gap (ms)`);
      console.log('| viewer | pictures/s | CPU ms a picture | cores | longest gap |');
      console.log('|---|---|---|---|---|');
      console.log(`| this app | ${col(appRuns, 'fps')} | ${col(appRuns, 'cpuMsPerPicture')} | ${col(appRuns, 'cpuCores')} | ${col(appRuns, 'longestGapMs')} |`);
      console.log(`| TigerVNC's viewer | ${col(tigerRuns, 'fps')} | ${col(tigerRuns, 'cpuMsPerPicture')} | ${col(tigerRuns, 'cpuCores')} | ${col(tigerRuns, 'longestGapMs')} |`);
      const ratios = appRuns.map((a, i) => a.fps / tigerRuns[i].fps);
      console.log(`ratio of pictures, app / TigerVNC, per round: ${ratios.map((r) => fmt(r, 2)).join(', ')} (median ${fmt(median(ratios), 2)})`);
    }
    if (modes.includes('keys')) await keysBench(desktop, app, viewer, xvnc, probes[0], 'a still remote screen');
    if (modes.includes('keys-busy')) {
      // The rest of the remote screen changes all over meanwhile: a key must not wait behind pictures.
      const change = await startChange(xvnc, 'whole');
      try {
        await keysBench(desktop, app, viewer, xvnc, probes[0], 'the rest of the remote screen changing 60 times a second');
      } finally {
        await change.stop();
      }
    }
    console.log(`memory: web processes and the application ${memoryLine(desktop.app.pid)}; TigerVNC's viewer ${fmt(rssMiB(viewer.pid), 0)} MiB RSS`);
  } finally {
    await viewer?.stop();
    for (const p of probes) await p.stop();
    await desktop.stop();
    await wm.stop();
    await xvnc.stop();
  }
}

// The RSS of the application and of each of its web processes.
function memoryLine(rootPid) {
  const out = [];
  for (const pid of processTree(rootPid)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (/^velmora$|^WebKit/.test(name)) out.push(`${name} ${fmt(rssMiB(pid), 0)} MiB`);
    } catch {}
  }
  return out.join(', ');
}

// Keys typed into an xterm on the remote desktop, which both viewers show: from the press through XTEST into
// the focused viewer until the key's glyph is in the framebuffer of that viewer's window.
async function keysBench(desktop, app, viewer, xvnc, probe, state) {
  const env = { PATH: process.env.PATH, DISPLAY: xvnc.display };
  // The fixed font's 6×13 cells; the remote xterm at (0,0) without border, running cat.
  const term = spawn('xterm', ['-geometry', '80x10+0+0', '-bw', '0', '-b', '0', '-e', 'cat'], { env, stdio: 'ignore' });
  await sleep(1500);
  // No window manager on the remote desktop: the xterm is given the keyboard there, so that typed keys reach it.
  spawnSync('xdotool', ['search', '--sync', '--class', 'xterm', 'windowfocus'], { env, timeout: 10_000 });
  await sleep(300);
  const cell = { width: 6, height: 13 };
  // As a person does: a click into the viewer's picture of the remote screen (its empty lower right, the
  // remote root window) gives that viewer the keyboard.
  const clickInto = (target) => {
    const at = shownArea(target.origin, { x: 900, y: 700, width: 1, height: 1 }, target.scale);
    spawnSync('xdotool', ['mousemove', '--sync', String(at.x), String(at.y), 'click', '1'], { env: { PATH: process.env.PATH, DISPLAY: desktop.display, LC_ALL: 'C.UTF-8' }, timeout: 10_000 });
  };
  const results = { 'this app': [], "TigerVNC's viewer": [] };
  try {
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    let column = 0;
    let row = 0;
    for (let block = 0; block * 10 < keyCount; block++) {
      for (const [name, target] of [['this app', app], ["TigerVNC's viewer", { origin: viewer.origin, scale: 1 }]]) {
        clickInto(target);
        await sleep(300);
        for (let k = 0; k < 10 && block * 10 + k < keyCount; k++) {
          if (column >= 78) {
            await probe.key('Return');
            await sleep(300);
            column = 0;
            row = Math.min(row + 1, 9);
          }
          const remoteCell = { x: column * cell.width, y: row * cell.height, width: cell.width, height: cell.height };
          const screenCell = shownArea(target.origin, remoteCell, target.scale);
          const r = await probe.glyph(letters[(block * 10 + k) % 26], screenCell, 3000);
          results[name].push(r.ms ?? Infinity);
          column++;
          await sleep(50);
        }
      }
    }
  } finally {
    term.kill('SIGTERM');
  }
  console.log(`== keys into the remote desktop's xterm until their glyph is on the screen, ${state} (ms, min / median / max)`);
  for (const [name, ms] of Object.entries(results)) console.log(`| ${name} | ${spread(ms)} | ${ms.filter((m) => !Number.isFinite(m)).length} not seen |`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
