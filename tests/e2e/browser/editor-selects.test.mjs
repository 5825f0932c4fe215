// Every select of the editor shows the value of the profile in force, through language and appearance
// switches and changes of profile: the page in Chromium, served by the headless host.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { expectedSelects, shownSelects } from './editor-probes.mjs';
import { profile } from './fixtures.mjs';
import { Bench, makeHome } from './harness.mjs';

// Each profile holds values that are not the first option of their select (only an RDP profile's own kind
// is), so a select that falls back to its first option shows the wrong one. The list shows them newest first,
// in this order.
const cases = [
  { kind: 'rdp', fields: { displayMode: 'fullscreen', resizeBehavior: 'fixed', colorDepth: '15', certificateMode: 'ignore' } },
  { kind: 'rdp', fields: { displayMode: 'workarea', resizeBehavior: 'scale', colorDepth: '8', certificateMode: 'tofu' } },
  { kind: 'vnc', fields: {} },
  { kind: 'ssh', fields: { sshTerminal: 'tmux-256color' } },
  { kind: 'sftp', fields: { sshTerminal: 'linux' } },
  { kind: 'mosh', fields: { sshTerminal: 'vt100' } },
  // A terminal type the select has no option for, as a hand-edited file may hold: no option is chosen.
  { kind: 'ssh', fields: { sshTerminal: 'xterm-kitty' }, unlisted: ['sshTerminal'] },
].map((c, n) => ({
  ...c,
  profile: {
    ...profile(`00000000-0000-4000-8000-00000000000${n}`, `Case ${n} ${c.kind}`, c.kind, `host${n}.example`, `2026-05-0${9 - n}T08:00:00.000Z`),
    ...c.fields,
  },
}));

describe('selects after language and appearance switches', () => {
  let bench;
  let page;
  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: cases.map((c) => c.profile) }), locale: 'en-US' });
    page = bench.main;
    await bench.openMain();
    await page.locator('.profile').nth(cases.length - 1).waitFor();
  });
  after(() => bench?.stop());

  const shown = () => page.evaluate(`(async () => { ${shownSelects} })()`);

  for (const { kind, profile: p, fields, unlisted } of cases) {
    test(`${kind} ${JSON.stringify(fields)}`, async () => {
      const expected = expectedSelects(p, unlisted);
      await page.locator('.profile', { hasText: p.name }).click();
      await page.waitForFunction((name) => document.querySelector('.topbar-title')?.textContent === name, p.name);
      // From "auto" (English here): German, English, automatic (English again); then light.
      const steps = [
        ['selected', null, 'en'],
        ['1st language switch', '.lang-switch', 'de'],
        ['2nd language switch', '.lang-switch', 'en'],
        ['3rd language switch', '.lang-switch', 'en'],
        ['appearance switch', '.theme-switch', 'en'],
      ];
      for (const [step, button, lang] of steps) {
        if (button) await page.locator(button).click();
        const now = await shown();
        assert.equal(now.lang, lang, `${step}: language`);
        assert.deepEqual(now.shown, expected, `${p.name}, ${step}`);
      }
    });
  }
});
