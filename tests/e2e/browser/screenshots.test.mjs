// Screenshots of the main window in both languages and both palettes, kept as test artefacts under
// artifacts/screenshots/ (not part of the repository) for comparing with the desktop application.
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { twoProfiles } from './fixtures.mjs';
import { Bench, makeHome, repoRoot } from './harness.mjs';

const folder = path.join(repoRoot, 'artifacts', 'screenshots');
let bench;

before(async () => {
  mkdirSync(folder, { recursive: true });
  bench = await Bench.start({ home: makeHome({ profiles: twoProfiles }) });
  await bench.openMain();
});
after(() => bench?.stop());

for (const language of ['de', 'en']) {
  for (const theme of ['light', 'dark']) {
    test(`main window, ${language}, ${theme}`, async () => {
      const page = bench.main;
      await page.evaluate(
        ([l, t]) => {
          localStorage.setItem('velmora:lang:v1', l);
          localStorage.setItem('velmora:theme:v1', t);
        },
        [language, theme],
      );
      await page.reload();
      await page.locator('.profile').first().waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), language);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const file = path.join(folder, `chromium-main-${language}-${theme}.png`);
      await page.screenshot({ path: file });
      assert.ok(statSync(file).size > 0);
    });
  }
}
