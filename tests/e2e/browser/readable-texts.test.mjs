// Every text the page shows is readable: in both palettes, by axe-core's colour-contrast rule in Chromium
// over the main window (the editor of each kind, the help and the licence), the VNC password form and a
// logged-in terminal window, against a real Xvnc and sshd; and whole, every select of the editor showing its
// longest option uncut, in both languages and both engines.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DesktopApp, screenshotFolder, sleep } from './desktop.mjs';
import { Bench, makeHome, repoRoot } from './harness.mjs';
import { profile } from './fixtures.mjs';
import { Sshd, Xvnc } from './peers.mjs';
import { until, windowPage } from './session-windows.mjs';

const require = createRequire(path.join(repoRoot, 'ui/package.json'));
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const ids = {
  rdp: 'a1111111-1111-4111-8111-111111111111',
  vnc: 'a2222222-2222-4222-8222-222222222222',
  ssh: 'a3333333-3333-4333-8333-333333333333',
  sftp: 'a4444444-4444-4444-8444-444444444444',
  mosh: 'a5555555-5555-4555-8555-555555555555',
};
const names = { rdp: 'Office', vnc: 'Screen', ssh: 'Shell', sftp: 'Files', mosh: 'Roaming' };
const palettes = ['light', 'dark'];

// Each kind with its optional blocks open, so that every field of its editor is on the screen.
function profiles(sshd, xvnc) {
  const of = (kind, i) => profile(ids[kind], names[kind], kind, '127.0.0.1', `2026-0${9 - i}-01T08:00:00.000Z`);
  return [
    { ...of('rdp', 0), gatewayEnabled: true, gatewayHost: 'gw.example', sharedFolders: [{ name: 'Docs', path: '/srv/docs' }] },
    { ...of('vnc', 1), vncPort: xvnc.port },
    { ...of('ssh', 2), sshPort: sshd.port, username: sshd.user },
    { ...of('sftp', 3), username: 'files' },
    { ...of('mosh', 4), username: 'roaming' },
  ];
}

// The colour-contrast findings on the page as it is drawn now: the violations, and the texts axe could not
// judge (a background it cannot compute), each with its colours where axe knows them.
async function contrast(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] } }),
  );
  const nodes = (list) =>
    list.flatMap((rule) =>
      rule.nodes.map((node) => {
        const data = node.any[0]?.data ?? {};
        return {
          target: node.target.join(' '),
          text: node.html.slice(0, 120),
          fg: data.fgColor,
          bg: data.bgColor,
          ratio: data.contrastRatio,
          expected: data.expectedContrastRatio,
          why: data.messageKey ?? node.failureSummary,
        };
      }),
    );
  return {
    violations: nodes(result.violations),
    placeholders: await page.evaluate(`(${placeholderFindings})()`),
    incomplete: nodes(result.incomplete),
    judged: result.passes.flatMap((rule) => rule.nodes.map((node) => node.target.join(' '))),
  };
}

// axe leaves placeholders out: the shown ones against their input's background, by the same measure (WCAG's
// contrast ratio of relative luminances, 4.5:1 for text of this size).
const placeholderFindings = () => {
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  return [...document.querySelectorAll('input[placeholder]')]
    .filter((input) => input.value === '' && input.placeholder !== '' && input.getClientRects().length > 0)
    .map((input) => {
      const fg = getComputedStyle(input, '::placeholder').color;
      const bg = getComputedStyle(input).backgroundColor;
      const [light, dark] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      return { target: input.placeholder, fg, bg, ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 };
    })
    .filter((finding) => finding.ratio < 4.5);
};

// Kept under artifacts/ for a person to look at.
async function photograph(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: path.join(screenshotFolder, name) });
}

function assertReadable(findings, where) {
  assert.deepEqual(findings.violations, [], `${where}: texts below their contrast`);
  assert.deepEqual(findings.placeholders, [], `${where}: placeholders below their contrast`);
  // What axe cannot judge is only the glyphs it takes for icons (the brand mark, the appearance switch,
  // the arrow of Connect), drawn in the colours of the texts beside them, which it does judge.
  assert.deepEqual(findings.incomplete.filter((n) => n.why !== 'nonBmp'), [], `${where}: texts axe could not judge`);
}

describe('contrast of every text in both palettes', { skip: !Sshd.available() && 'needs root for the sshd test user' }, () => {
  let sshd;
  let xvnc;
  let bench;
  let main;

  before(async () => {
    sshd = await Sshd.start();
    xvnc = await Xvnc.start('contrast-Pa55');
    bench = await Bench.start({
      home: makeHome({ profiles: profiles(sshd, xvnc) }),
      locale: 'en-US',
      hostUser: { uid: sshd.uid, gid: sshd.gid },
      viewport: { width: 1200, height: 800 },
    });
    main = await bench.openMain();
    await main.locator('.profile').nth(4).waitFor();
  });
  after(async () => {
    await bench?.stop();
    await xvnc?.stop();
    await sshd?.stop();
  });

  for (const palette of palettes) {
    test(`main window, the editor of each kind and the overlays, ${palette}`, async () => {
      await main.emulateMedia({ colorScheme: palette });
      await until('the palette', () => main.evaluate((p) => document.documentElement.dataset.theme === p, palette));
      for (const kind of Object.keys(ids)) {
        await main.locator('.profile', { hasText: names[kind] }).click();
        await until('the editor', async () => (await main.locator('.topbar-title').textContent()) === names[kind]);
        // Unsaved edits that open the rest of the editor: a typed password shows its remove button, and the
        // X11 switch its block (the terminal window below runs without X11).
        if (kind === 'rdp') await main.locator('.password-row input').first().fill('typed');
        if (kind === 'ssh') await main.locator('.x11-block .toggle').first().click();
        assertReadable(await contrast(main), `${kind} editor, ${palette}`);
        if (kind === 'rdp' || kind === 'ssh') await photograph(main, `readable-${kind}-editor-${palette}.png`);
      }
      for (const [button, where] of [['Help', 'help'], ['License', 'licence']]) {
        await main.getByRole('button', { name: button, exact: true }).click();
        const sheet = main.getByRole('dialog');
        await sheet.waitFor();
        assertReadable(await contrast(main), `${where}, ${palette}`);
        await sheet.getByRole('button', { name: 'Close', exact: true }).click();
        await sheet.waitFor({ state: 'detached' });
      }
    });
  }

  test('the VNC password form, in both palettes', async () => {
    await main.locator('.profile', { hasText: names.vnc }).click();
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    const page = await windowPage(bench, `vnc-${ids.vnc}`);
    await page.locator('.vnc-auth .vnc-password').waitFor();
    for (const palette of palettes) {
      await page.emulateMedia({ colorScheme: palette });
      await until('the palette', () => page.evaluate((p) => document.documentElement.dataset.theme === p, palette));
      assertReadable(await contrast(page), `VNC password form, ${palette}`);
      await photograph(page, `readable-vnc-password-${palette}.png`);
    }
  });

  test('a logged-in terminal window, in both palettes', async () => {
    await main.locator('.profile', { hasText: names.ssh }).click();
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    const page = await windowPage(bench, `ssh-${ids.ssh}`);
    const screen = () => page.locator('.ssh-terminal .xterm-rows').innerText();
    await until('the login', async () => /yes\/no|assword:/.test(await screen()));
    if (/yes\/no/.test(await screen())) {
      await page.keyboard.type('yes\n');
      await until('the password prompt', async () => /assword:\s*$/.test(await screen()));
    }
    await page.keyboard.type(`${sshd.password}\n`);
    await until('the shell prompt', async () => /\$\s*$/.test(await screen()));
    await page.keyboard.type('echo readable\n');
    await until('the output', async () => /\nreadable\n/.test(await screen()));
    for (const palette of palettes) {
      await page.emulateMedia({ colorScheme: palette });
      await until('the palette', () => page.evaluate((p) => document.documentElement.dataset.theme === p, palette));
      const findings = await contrast(page);
      assertReadable(findings, `terminal window, ${palette}`);
      await photograph(page, `readable-terminal-${palette}.png`);
      assert.ok(findings.judged.some((target) => target.includes('xterm-rows')), 'the terminal\'s own text was judged');
    }
  });
});

// Each select of the editor against a copy of itself at its own width: a select left to size itself is as
// wide as its longest option needs (in either engine), so one narrower than that cuts an option off.
const cutSelects = `
  return [...document.querySelectorAll('.editor select')].flatMap((select) => {
    const copy = select.cloneNode(true);
    copy.removeAttribute('id');
    copy.style.cssText = 'width: auto; position: absolute; visibility: hidden';
    select.parentElement.append(copy);
    const needed = copy.getBoundingClientRect().width;
    copy.remove();
    const width = select.getBoundingClientRect().width;
    const label = document.querySelector('label[for="' + select.id + '"]')?.textContent;
    return width + 0.5 < needed ? [{ label, width: Math.round(width), needed: Math.round(needed) }] : [];
  });`;

const kinds = Object.keys(ids);
const plainProfiles = () => kinds.map((kind, i) => profile(ids[kind], names[kind], kind, 'h.example', `2026-0${9 - i}-01T08:00:00.000Z`));

describe('every select of the editor shows its longest option whole', () => {
  let bench;
  let main;

  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: plainProfiles() }), viewport: { width: 1200, height: 800 } });
    main = await bench.openMain();
    await main.locator('.profile').nth(kinds.length - 1).waitFor();
  });
  after(() => bench?.stop());

  for (const language of ['en', 'de']) {
    for (const width of [1200, 980]) {
      test(`Chromium, ${language}, ${width} px`, async () => {
        await main.evaluate((l) => localStorage.setItem('velmora:lang:v1', l), language);
        await main.reload();
        await main.locator('.profile').nth(kinds.length - 1).waitFor();
        await main.setViewportSize({ width, height: 800 });
        const cut = {};
        for (const kind of kinds) {
          await main.locator('.profile', { hasText: names[kind] }).click();
          await until('the editor', async () => (await main.locator('.topbar-title').textContent()) === names[kind]);
          const found = await main.evaluate(`(() => { ${cutSelects} })()`);
          if (found.length > 0) cut[kind] = found;
        }
        assert.deepEqual(cut, {});
      });
    }
  }

  test('WebKitGTK, the terminal type of an ssh profile in both languages', { skip: !DesktopApp.available() && 'the desktop application is not built' }, async () => {
    const desktop = await DesktopApp.start({ profiles: [profile(ids.ssh, names.ssh, 'ssh', 'h.example', '2026-01-01T08:00:00.000Z')] });
    try {
      const cut = {};
      for (const language of ['en', 'de']) {
        await desktop
          .run(`localStorage.setItem('velmora:lang:v1', '${language}'); setTimeout(() => location.reload(), 50); return true;`)
          .catch(() => {});
        await sleep(300);
        await until('the reloaded page', () =>
          desktop
            .run(`return document.documentElement.lang === '${language}' && document.querySelectorAll('.editor select').length === 2;`)
            .catch(() => false),
        );
        const found = await desktop.run(cutSelects);
        if (found.length > 0) cut[language] = found;
      }
      assert.deepEqual(cut, {});
    } finally {
      await desktop.stop();
    }
  });
});
