// The VNC window to the screen, beside TigerVNC's viewer and beside this application's own VNC page in
// Chromium: a real Xvnc at 1024×768 whose screen changes 60 times a second (all of it, scrolling text, a
// 320×240 region), shown at once in the desktop application's VNC window (opened from a profile), in TigerVNC's
// viewer and in a normal Chromium window (the page served by the headless host's browser mode, its VNC window
// opened from the same profile with the main page's Connect), all three side by side on the same X server
// (Xvfb, openbox), none covering another. The pictures each viewer puts into the X server's framebuffer are
// counted by the screen probe (XShmGetImage of the shown remote screen, polled about every millisecond), with
// the processor time of every process of each viewer from /proc (for Chromium, every process of the browser
// and the headless host that serves the page and bridges its VNC socket); each round prints every viewer's
// pictures a second and processor time a picture, and the VNC window's against TigerVNC's and against
// Chromium's in that round, and the processor time of Xvnc meanwhile: where that nears a whole core, the
// server, which serves all three, sets the rate of each, and their processor time a picture is what tells them
// apart. The end of a mode, min / median / max over the rounds. Then keys typed into the remote desktop's
// xterm through XTEST, until their glyph is on the screen, in each viewer by turns, on a still remote screen
// and while the rest of it changes all over.
// Whole and region count whole frames (both stamps of the changer read the same new number); scrolling text
// counts distinct pictures of the screen, torn ones included.
//
//   node bench/vnc_e2e_bench.mjs [whole] [scroll] [region] [keys] [keys-busy]   (default: all)
//   VELMORA_BUILD_DIR=build (default), VELMORA_BENCH_ROUNDS=3, VELMORA_BENCH_SPAN_S=20 (each round's count),
//   VELMORA_BENCH_KEYS=30 (keys a viewer), VELMORA_BENCH_APP_ENV="NAME=value ..." (added to the application's
//   environment, e.g. WEBKIT_FORCE_COMPOSITING_MODE=1), VELMORA_BENCH_CHROMIUM=0 (leaves Chromium out; it is
//   left out as well where VELMORA_CHROMIUM, default /usr/bin/chromium, is not there).
// Needs Xvfb, openbox, Xvnc (tigervnc-standalone-server), xtigervncviewer (tigervnc-viewer), xterm, xdotool,
// cc with libX11, libXext and libXtst, Debian's chromium, and a build with the application and the headless
// host (velmora-headless).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { DesktopApp, sleep } from '../tests/e2e/browser/desktop.mjs';
import { profile } from '../tests/e2e/browser/fixtures.mjs';
import { Xvnc } from '../tests/e2e/browser/peers.mjs';
import { ScreenProbe, windowOrigin } from '../tests/e2e/browser/screen.mjs';
import { ChromiumViewer, TigerViewer, changes, connectProfile, findWindow, countPictures, remoteSize, shownArea, processTree, startChange, treeCpuMs, vncWindowScreen } from '../tests/e2e/browser/vnc-desktop.mjs';
import { WindowManager } from '../tests/e2e/browser/window-manager.mjs';

const modes = process.argv.slice(2).length ? process.argv.slice(2) : ['whole', 'scroll', 'region', 'keys', 'keys-busy'];
const rounds = Number(process.env.VELMORA_BENCH_ROUNDS ?? 3);
const spanMs = Number(process.env.VELMORA_BENCH_SPAN_S ?? 20) * 1000;
const keyCount = Number(process.env.VELMORA_BENCH_KEYS ?? 30);
const appEnv = Object.fromEntries((process.env.VELMORA_BENCH_APP_ENV ?? '').split(/\s+/).filter(Boolean).map((kv) => kv.split(/=(.*)/s).slice(0, 2)));
const vncId = '7a111111-1111-4111-8111-111111111111';
const password = 'bench-Pa55';

const withChromium = process.env.VELMORA_BENCH_CHROMIUM !== '0' && ChromiumViewer.available();

const fmt = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : '-');
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const spread = (xs, d = 1) => `${fmt(sorted(xs)[0], d)} / ${fmt(median(xs), d)} / ${fmt(sorted(xs).at(-1), d)}`;

function rssMiB(pid) {
  let total = 0;
  try {
    total = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {}
  return total / 1024;
}

// The changer's rectangle, whose whole frames are counted; scrolling text has no frames to tell apart.
const remoteOf = (mode) => (mode === 'scroll' ? undefined : changes[mode]);

// The VNC window's pictures a second and processor time a picture against another viewer's in one round.
const ratioOf = (ours, theirs) => ({ fps: ours.fps / theirs.fps, cpu: ours.cpuMsPerPicture / theirs.cpuMsPerPicture });

async function main() {
  const xvnc = await Xvnc.start(password, remoteSize);
  const profiles = [{ ...profile(vncId, 'Screen', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port }];
  // Side by side from the left edge: the VNC window, TigerVNC's viewer, Chromium's window.
  const desktop = await DesktopApp.start({ profiles, screen: withChromium ? '4000x1000' : '2400x900', env: appEnv });
  const wm = await WindowManager.start(desktop.display);
  const probes = [];
  let tiger;
  let chromium;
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
    tiger = await TigerViewer.start(desktop.display, xvnc, { x: 1320, y: 0 });
    const viewers = [
      { name: 'this app', short: 'app', target: app, pids: [desktop.app.pid] },
      { name: "TigerVNC's viewer", short: 'TigerVNC', target: { origin: tiger.origin, scale: 1 }, pids: [tiger.pid] },
    ];
    if (withChromium) {
      chromium = await ChromiumViewer.start(desktop.display, { profiles, name: 'Screen', label: `vnc-${vncId}`, password, at: { x: 2400, y: 0 } });
      viewers.push({ name: 'this page in Chromium', short: 'Chromium', target: chromium, pids: chromium.pids });
    } else {
      console.log('Chromium left out (VELMORA_BENCH_CHROMIUM=0, or no Chromium at VELMORA_CHROMIUM)');
    }
    for (const v of viewers) {
      v.probe = await ScreenProbe.start(desktop.display);
      probes.push(v.probe);
      const { origin, width, height, shownWidth = width, shownHeight = height, scale } = v.target;
      console.log(`${v.name}: remote ${width ?? remoteSize.width}×${height ?? remoteSize.height} shown at ${fmt(shownWidth ?? remoteSize.width, 0)}×${fmt(shownHeight ?? remoteSize.height, 0)} (scale ${fmt(scale, 3)}) at ${origin.x},${origin.y}`);
    }
    const [ours, ...others] = viewers;
    for (const mode of modes.filter((m) => m in changes)) {
      const change = await startChange(xvnc, mode);
      await sleep(2000);
      const runs = viewers.map(() => []);
      const ratios = others.map(() => []);
      try {
        for (let round = 0; round < rounds; round++) {
          const serverBefore = treeCpuMs(xvnc.server.pid);
          const counted = await Promise.all(viewers.map((v) =>
            countPictures(v.probe, shownArea(v.target.origin, changes[mode], v.target.scale), spanMs, v.pids, remoteOf(mode))));
          const serverCores = (treeCpuMs(xvnc.server.pid) - serverBefore) / spanMs;
          if (process.env.VELMORA_BENCH_THREADS) console.log(`    busiest threads of the app: ${counted[0].threads.map(([n, ms]) => `${n} ${Math.round(ms)}`).join(', ')}`);
          counted.forEach((c, i) => runs[i].push(c));
          const line = viewers.map((v, i) => {
            const c = counted[i];
            return `${v.short} ${fmt(c.fps)} fps ${fmt(c.cpuMsPerPicture)} ms/picture ${fmt(c.cpuCores, 2)} cores (${c.torn ?? '-'} torn polls, ${c.skipped ?? '-'} frames skipped, longest gap ${fmt(c.longestGapMs, 0)} ms)`;
          });
          const against = others.map((v, i) => {
            const r = ratioOf(counted[0], counted[i + 1]);
            ratios[i].push(r);
            return `app / ${v.short}: pictures ${fmt(r.fps, 2)}, ms a picture ${fmt(r.cpu, 2)}`;
          });
          console.log(`  ${mode} round ${round + 1}: ${line.join('; ')}`);
          console.log(`    ${against.join('; ')}; Xvnc ${fmt(serverCores, 2)} cores`);
        }
      } finally {
        await change.stop();
      }
      const col = (rs, key) => spread(rs.map((r) => r[key]));
      console.log(`== ${mode}: pictures a second (min / median / max), processor time a picture (ms), longest gap (ms)`);
      console.log('| viewer | pictures/s | CPU ms a picture | cores | longest gap |');
      console.log('|---|---|---|---|---|');
      viewers.forEach((v, i) => console.log(`| ${v.name} | ${col(runs[i], 'fps')} | ${col(runs[i], 'cpuMsPerPicture')} | ${col(runs[i], 'cpuCores')} | ${col(runs[i], 'longestGapMs')} |`));
      console.log(`== ${mode}: the VNC window against each viewer in the same round (min / median / max)`);
      console.log('| against | pictures a second, app / it | CPU ms a picture, app / it |');
      console.log('|---|---|---|');
      others.forEach((v, i) => console.log(`| ${v.name} | ${spread(ratios[i].map((r) => r.fps), 2)} | ${spread(ratios[i].map((r) => r.cpu), 2)} |`));
    }
    if (modes.includes('keys')) await keysBench(viewers, xvnc, desktop.display, ours.probe, 'a still remote screen');
    if (modes.includes('keys-busy')) {
      // The rest of the remote screen changes all over meanwhile: a key must not wait behind pictures.
      const change = await startChange(xvnc, 'whole');
      try {
        await keysBench(viewers, xvnc, desktop.display, ours.probe, 'the rest of the remote screen changing 60 times a second');
      } finally {
        await change.stop();
      }
    }
    const chromiumMemory = chromium ? `; Chromium and the headless host ${fmt(chromium.pids.flatMap(processTree).reduce((sum, pid) => sum + rssMiB(pid), 0), 0)} MiB RSS` : '';
    console.log(`memory: web processes and the application ${memoryLine(desktop.app.pid)}; TigerVNC's viewer ${fmt(rssMiB(tiger.pid), 0)} MiB RSS${chromiumMemory}`);
  } finally {
    await chromium?.stop();
    await tiger?.stop();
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

// Keys typed into an xterm on the remote desktop, which every viewer shows: from the press through XTEST into
// the focused viewer until the key's glyph is in the framebuffer of that viewer's window.
async function keysBench(viewers, xvnc, display, probe, state) {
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
    spawnSync('xdotool', ['mousemove', '--sync', String(at.x), String(at.y), 'click', '1'], { env: { PATH: process.env.PATH, DISPLAY: display, LC_ALL: 'C.UTF-8' }, timeout: 10_000 });
  };
  const results = new Map(viewers.map((v) => [v.name, []]));
  try {
    const letters = 'abcdefghijklmnopqrstuvwxyz';
    let column = 0;
    let row = 0;
    for (let block = 0; block * 10 < keyCount; block++) {
      for (const { name, target } of viewers) {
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
          results.get(name).push(r.ms ?? Infinity);
          column++;
          await sleep(50);
        }
      }
    }
  } finally {
    term.kill('SIGTERM');
  }
  console.log(`== keys into the remote desktop's xterm until their glyph is on the screen, ${state} (ms, min / median / max)`);
  for (const [name, ms] of results) console.log(`| ${name} | ${spread(ms)} | ${ms.filter((m) => !Number.isFinite(m)).length} not seen |`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
