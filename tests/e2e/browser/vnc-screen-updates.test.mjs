// The VNC window of the desktop application (Xvfb, openbox) on a real Xvnc at 1024×768 whose whole screen
// changes 60 times a second, beside TigerVNC's viewer on the same Xvnc and the same X server: the pictures
// each viewer puts into the X server's framebuffer in the same seconds are counted by the screen probe.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { DesktopApp, sleep } from './desktop.mjs';
import { profile } from './fixtures.mjs';
import { Xvnc } from './peers.mjs';
import { ScreenProbe } from './screen.mjs';
import { TigerViewer, changes, connectProfile, countPictures, remoteSize, shownArea, startChange, vncWindowScreen } from './vnc-desktop.mjs';
import { WindowManager } from './window-manager.mjs';

const vncId = '7b111111-1111-4111-8111-111111111111';
const password = 'pict-Pa55';
const has = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const skip = !DesktopApp.available()
  ? 'the desktop application is not built'
  : !['Xvnc', 'xtigervncviewer', 'openbox', 'cc'].every(has) && 'needs Xvnc, xtigervncviewer, openbox and cc';

let xvnc;
let desktop;
let wm;
let viewer;
let probes = [];
let app;

before(async () => {
  if (skip) return;
  xvnc = await Xvnc.start(password, remoteSize);
  // Wide enough for the VNC window and TigerVNC's viewer side by side: a covered window draws nothing.
  desktop = await DesktopApp.start({
    profiles: [{ ...profile(vncId, 'Remote', 'vnc', '127.0.0.1', '2026-02-01T08:00:00.000Z'), vncPort: xvnc.port }],
    screen: '2400x900',
  });
  wm = await WindowManager.start(desktop.display);
  probes = [await ScreenProbe.start(desktop.display), await ScreenProbe.start(desktop.display)];
  await connectProfile(desktop, 'Remote');
  app = await vncWindowScreen(desktop, `vnc-${vncId}`, 'Remote — VelmoraRDP', password);
  viewer = await TigerViewer.start(desktop.display, xvnc, { x: 1320, y: 0 });
});

after(async () => {
  await viewer?.stop();
  for (const probe of probes) await probe.stop();
  await desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", `vnc-${vncId}`).catch(() => {});
  await desktop?.stop();
  await wm?.stop();
  await xvnc?.stop();
});

test('a 1024×768 remote screen shows at 1:1 in the VNC window of its default size', { skip }, () => {
  assert.deepEqual([app.width, app.height, app.shownWidth, app.shownHeight, app.ratio], [1024, 768, 1024, 768, 1]);
  assert.ok(Number.isInteger(app.origin.x) && Number.isInteger(app.origin.y), `the remote screen starts on a whole pixel: ${JSON.stringify(app.origin)}`);
});

test('a remote screen that changes all over is drawn at least half as often as TigerVNC draws it', { skip }, async () => {
  const change = await startChange(xvnc, 'whole');
  try {
    await sleep(1000);
    const spanMs = 10_000;
    const [ours, theirs] = await Promise.all([
      countPictures(probes[0], shownArea(app.origin, changes.whole, app.scale), spanMs, [desktop.app.pid], changes.whole),
      countPictures(probes[1], shownArea(viewer.origin, changes.whole), spanMs, [viewer.pid], changes.whole),
    ]);
    assert.ok(theirs.pictures >= 50, `TigerVNC's viewer drew ${theirs.pictures} pictures: the remote screen did not change`);
    assert.ok(ours.pictures * 2 >= theirs.pictures, `the VNC window drew ${ours.pictures} pictures, TigerVNC's viewer ${theirs.pictures}`);
  } finally {
    await change.stop();
  }
});
