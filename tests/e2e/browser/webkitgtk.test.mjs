// The same main window in the desktop application (WebKitGTK under a private Xvfb and session bus), in
// both languages and palettes, kept beside the Chromium screenshots under artifacts/screenshots/.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { twoProfiles } from './fixtures.mjs';
import { DesktopApp, sleep, until } from './desktop.mjs';

let desktop;
let driver;

before(async () => {
  if (!DesktopApp.available()) return;
  desktop = await DesktopApp.start({ profiles: twoProfiles });
  driver = desktop.driver;
});

after(() => desktop?.stop());

const pageShowsList = () =>
  driver.run("return document.readyState === 'complete' && document.querySelectorAll('.profile').length").catch(() => 0);

for (const language of ['de', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`desktop main window, ${language}, ${theme}`, { skip: !DesktopApp.available() }, async () => {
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
      const file = desktop.screenshot('VelmoraRDP', `webkitgtk-main-${language}-${theme}.png`);
      assert.ok(statSync(file).size > 0);
    });
  }
}
