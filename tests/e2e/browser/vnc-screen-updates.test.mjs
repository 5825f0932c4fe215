// The VNC window of the desktop application (Xvfb, openbox) on a real Xvnc at 1024×768 whose whole screen
// changes 60 times a second, beside TigerVNC's viewer on the same Xvnc and the same X server in the same run:
// the whole frames each viewer puts into the X server's framebuffer are counted by the screen probe.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DesktopApp, sleep } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Xvnc } from './peers.mjs';
import { ScreenProbe } from './screen.mjs';
import { TigerViewer, changes, connectProfile, countPictures, remoteSize, shownArea, startChange, vncDesktopSkip, vncWindowScreen } from './vnc-desktop.mjs';
import { WindowManager } from './window-manager.mjs';

const vncId = '7b111111-1111-4111-8111-111111111111';
const password = 'pict-Pa55';
const skip = vncDesktopSkip(['Xvnc', 'xtigervncviewer', 'openbox', 'cc']);

let xvnc;
let desktop;
let wm;
let probe;
let shown;

before(async () => {
  if (skip) return;
  xvnc = await Xvnc.start(password, remoteSize);
  desktop = await DesktopApp.start({
    profiles: [{ ...profile(vncId, 'Remote', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port }],
  });
  wm = await WindowManager.start(desktop.display);
  probe = await ScreenProbe.start(desktop.display);
});

after(async () => {
  await probe?.stop();
  await desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", `vnc-${vncId}`).catch(() => {});
  await desktop?.stop();
  await wm?.stop();
  await xvnc?.stop();
});

// The VNC window, opened from the profile once, and where it shows the remote screen.
async function vncWindow() {
  if (!shown) {
    await connectProfile(desktop, 'Remote');
    shown = await vncWindowScreen(desktop, `vnc-${vncId}`, 'Remote — VelmoraRDP', password);
  }
  return shown;
}

// Each viewer by turns, the other one not connected, so that the server serves one viewer at a time. The
// rate of whole frames follows the free processor cores of a busy machine (the VNC window needs about two of
// them), and so is only told; the processor time a whole frame takes, against TigerVNC's in the same run, moves
// far less. Measured here: a VNC window that decodes its JPEG pictures on two WebAssembly workers, 3.7 to 4.5
// times TigerVNC's, on 8 idle cores, 8 busy ones and 2; one that hands them to the browser's image decoding
// through data: URLs and shows them scaled, 6.7 to 7.2 times on 8 idle cores, 10 on busy ones and 16 on 2.
const cpuRatioBound = 6;

test(`a whole frame of a remote screen that changes all over takes the VNC window at most ${cpuRatioBound} times the processor time it takes TigerVNC's viewer in the same run`, { skip }, async (t) => {
  const change = await startChange(xvnc, 'whole');
  const spanMs = 10_000;
  try {
    const viewer = await TigerViewer.start(desktop.display, xvnc, { x: 200, y: 60 });
    let theirs;
    try {
      theirs = await countPictures(probe, shownArea(viewer.origin, changes.whole), spanMs, [viewer.pid], changes.whole);
    } finally {
      await viewer.stop();
    }
    const app = await vncWindow();
    await sleep(1000);
    const ours = await countPictures(probe, shownArea(app.origin, changes.whole, app.scale), spanMs, [desktop.app.pid], changes.whole);
    const ratio = ours.cpuMsPerPicture / theirs.cpuMsPerPicture;
    const told = (r) => `${r.pictures} at ${r.cpuMsPerPicture.toFixed(1)} ms of processor time each (${r.cpuCores.toFixed(2)} cores; ${r.torn} torn polls, ${r.skipped} frames skipped)`;
    t.diagnostic(`whole frames in ${spanMs / 1000} s: VNC window ${told(ours)}, TigerVNC's viewer ${told(theirs)}; ${ratio.toFixed(1)} times the processor time a frame, ${(ours.pictures / theirs.pictures).toFixed(2)} times the frames`);
    assert.ok(theirs.pictures >= 100, `TigerVNC's viewer drew ${theirs.pictures} whole frames: the remote screen did not change`);
    assert.ok(ours.pictures >= 20, `the VNC window drew ${ours.pictures} whole frames`);
    assert.ok(ratio <= cpuRatioBound,
      `a whole frame took the VNC window ${ours.cpuMsPerPicture.toFixed(1)} ms of processor time, TigerVNC's viewer ${theirs.cpuMsPerPicture.toFixed(1)} ms: ${ratio.toFixed(1)} times`);
  } finally {
    await change.stop();
  }
});

test('a 1024×768 remote screen shows at 1:1 in the VNC window of its default size', { skip }, async () => {
  const app = await vncWindow();
  assert.deepEqual([app.width, app.height, app.shownWidth, app.shownHeight, app.ratio], [1024, 768, 1024, 768, 1]);
  assert.ok(Number.isInteger(app.origin.x) && Number.isInteger(app.origin.y), `the remote screen starts on a whole pixel: ${JSON.stringify(app.origin)}`);
});
