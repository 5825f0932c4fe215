import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Bench, makeHome } from './harness.mjs';
import { twoProfiles } from './fixtures.mjs';

const statusText = (page) => page.locator('.status-chip .status-text').textContent();
const rootClasses = (page) => page.locator('#root > div').getAttribute('class');
const rootAttr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

describe('main window start', () => {
  let bench;
  const consoleErrors = [];
  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: twoProfiles }), locale: 'de-DE' });
    bench.main.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    bench.main.on('pageerror', (e) => consoleErrors.push(String(e)));
    await bench.openMain();
  });
  after(() => bench?.stop());

  test('lists the prepared profiles newest first and shows the first one', async () => {
    const page = bench.main;
    await page.locator('.profile').nth(1).waitFor();
    assert.deepEqual(await page.locator('.profile .profile-name').allTextContents(), ['Büro-Rechner', 'Labor-Server']);
    assert.deepEqual(await page.locator('.profile .profile-meta').allTextContents(), [
      'RDP · Nicht konfiguriert',
      'SSH · lab.example.com',
    ]);
    assert.deepEqual(
      await page.locator('.profile').evaluateAll((els) => els.map((e) => e.classList.contains('selected'))),
      [true, false],
    );
    assert.equal(await page.locator('.topbar-title').textContent(), 'Büro-Rechner');
    assert.equal(await statusText(page), 'Bereit für eine sichere Verbindung');
    assert.equal(await rootAttr(page, 'lang'), 'de');
    assert.equal(await page.title(), 'VelmoraRDP');
    assert.equal(await rootClasses(page), 'app-shell');
  });

  test('the page runs under the served security policy without errors', async () => {
    const response = await bench.main.request.get(`${bench.origin}/index.html`);
    const policy = response.headers()['content-security-policy'] ?? '';
    assert.match(policy, /default-src 'self'/);
    assert.match(policy, /script-src 'self'[^;]* 'nonce-[0-9a-f]{32}'/);
    assert.deepEqual(consoleErrors, []);
  });
});

describe('failing profile list', () => {
  let bench;
  before(async () => {
    // A folder where the profile file should be cannot be read as a file.
    const home = makeHome({ prepare: (_home, folder) => mkdirSync(path.join(folder, 'profiles.json')) });
    bench = await Bench.start({ home, locale: 'de-DE' });
    await bench.openMain();
  });
  after(() => bench?.stop());

  test('shows the translated error, and a language switch re-translates it at once', async () => {
    const page = bench.main;
    const german = 'Profile konnten nicht geladen werden: Profildatei konnte nicht gelesen werden: ';
    await page.waitForFunction(
      (prefix) => document.querySelector('.status-chip .status-text')?.textContent?.startsWith(prefix),
      german,
    );
    const detail = (await statusText(page)).slice(german.length);
    assert.ok(detail.length > 0 && !detail.includes('err.'), detail);
    assert.equal(await page.locator('.side-empty').textContent(), 'Noch keine Verbindungen gespeichert.');

    const lang = page.locator('.lang-switch');
    await lang.click(); // auto → de: still German
    assert.equal(await lang.textContent(), 'DE');
    assert.equal(await statusText(page), german + detail);
    await lang.click(); // de → en
    assert.equal(await lang.textContent(), 'EN');
    assert.equal(await statusText(page), `Could not load profiles: Could not read the profile file: ${detail}`);
    assert.equal(await lang.getAttribute('title'), 'Language: English');
    assert.equal(await rootAttr(page, 'lang'), 'en');
  });
});

describe('settings', () => {
  let bench;
  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: twoProfiles }), locale: 'en-GB', colorScheme: 'dark' });
    await bench.openMain();
  });
  after(() => bench?.stop());

  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  test('the theme follows the system colour scheme only while auto', async () => {
    const page = bench.main;
    const theme = page.locator('.theme-switch');
    assert.equal(await theme.textContent(), '◐');
    assert.equal(await rootAttr(page, 'data-theme'), 'dark');
    assert.equal(await background(page), 'rgb(30, 30, 30)');

    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    assert.equal(await background(page), 'rgb(243, 243, 243)');

    await theme.click(); // auto → light
    await theme.click(); // light → dark
    assert.equal(await theme.textContent(), '☾');
    assert.equal(await theme.getAttribute('aria-label'), 'Appearance: Dark');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.equal(await rootAttr(page, 'data-theme'), 'dark');
  });

  test('both settings survive a reload, shared through local storage', async () => {
    const page = bench.main;
    await page.evaluate(() => {
      localStorage.setItem('velmora:theme:v1', 'light');
      localStorage.setItem('velmora:lang:v1', 'de');
    });
    await page.reload();
    await page.locator('.status-chip').waitFor();
    assert.equal(await rootAttr(page, 'data-theme'), 'light');
    assert.equal(await rootAttr(page, 'lang'), 'de');
    assert.equal(await page.locator('.theme-switch').textContent(), '\u2600\ufe0e');
    assert.equal(await page.locator('.lang-switch').textContent(), 'DE');
    assert.equal(await statusText(page), 'Bereit für eine sichere Verbindung');

    await page.locator('.lang-switch').click(); // de → en
    await page.locator('.theme-switch').click(); // light → dark
    await page.reload();
    await page.locator('.status-chip').waitFor();
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('velmora:theme:v1'), localStorage.getItem('velmora:lang:v1')]),
      ['dark', 'en'],
    );
    assert.equal(await rootAttr(page, 'lang'), 'en');
    assert.equal(await statusText(page), 'Ready for a secure connection');
  });

  test('stored values that are not exactly a setting count as auto', async () => {
    const page = bench.main;
    await page.evaluate(() => {
      localStorage.setItem('velmora:theme:v1', 'Dark');
      localStorage.setItem('velmora:lang:v1', 'DE');
    });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.reload();
    await page.locator('.status-chip').waitFor();
    assert.equal(await page.locator('.theme-switch').textContent(), '◐');
    assert.equal(await page.locator('.lang-switch').textContent(), '🌐');
    assert.equal(await rootAttr(page, 'data-theme'), 'light');
    assert.equal(await rootAttr(page, 'lang'), 'en'); // the browser prefers en-GB
  });
});

describe('window kinds and session windows', () => {
  let bench;
  before(async () => {
    bench = await Bench.start({ home: makeHome({ profiles: twoProfiles }) });
    await bench.openMain();
  });
  after(() => bench?.stop());

  for (const [address, classes] of [
    ['/?vnc=abc', 'app-shell vnc-window'],
    ['/?terminal=abc', 'app-shell ssh-window'],
    ['/?ssh=abc', 'app-shell ssh-window'],
    ['/?terminal=abc&vnc=def', 'app-shell vnc-window ssh-window'],
    ['/index', 'app-shell'],
  ]) {
    test(`${address} gives ${classes}`, async () => {
      const page = await bench.context.newPage();
      try {
        await page.goto(bench.origin + address);
        await page.locator('#root > div').waitFor({ state: 'attached' });
        assert.equal(await rootClasses(page), classes);
        const session = classes !== 'app-shell';
        assert.equal(await page.locator('.sidebar').isVisible(), !session);
        assert.equal(await page.locator('.topbar').isVisible(), !session);
      } finally {
        await page.close();
      }
    });
  }

  test('a window the page creates opens as a new page at its address and closes itself', async () => {
    const id = twoProfiles[1].id;
    const url = `/?vnc=${encodeURIComponent(id)}`;
    const label = `vnc-${id}`;
    const opened = bench.context.waitForEvent('page');
    await bench.main.evaluate(
      ([label, url]) =>
        window.__velmora.shell('webview.create', {
          label, url, title: 'Büro-Rechner — VelmoraRDP', width: 1280, height: 820,
          minWidth: 700, minHeight: 500, resizable: true, center: true,
        }),
      [label, url],
    );
    const page = await opened;
    await page.waitForURL(`${bench.origin}${url}`);
    await page.locator('#root > div').waitFor({ state: 'attached' });
    assert.equal(await rootClasses(page), 'app-shell vnc-window');
    assert.ok((await page.evaluate(() => window.__velmora.shell('window.list', {}))).includes(label));

    const closedLine = bench.waitForLine((l) => l.windowClosed === label);
    // Not awaited in the page: the window may be gone before the reply can reach it.
    await page.evaluate(() => void window.__velmora.shell('window.close', {}));
    await closedLine;
    await page.waitForEvent('close');
    assert.ok(!(await bench.main.evaluate(() => window.__velmora.shell('window.list', {}))).includes(label));
  });
});

describe('the bench itself', () => {
  let bench;
  before(async () => {
    bench = await Bench.start();
    await bench.openMain();
  });

  test('a native event reaches the listening page, and stops after unlisten', async () => {
    const page = bench.main;
    await page.evaluate(async () => {
      window.seen = [];
      window.stop = await window.__velmora.listen('deep-link-connect', (payload) => window.seen.push(payload));
    });
    bench.send({ openUrls: ['velmora://connect?id=abc'] });
    await page.waitForFunction(() => window.seen.length === 1);
    assert.deepEqual(await page.evaluate(() => window.seen), [null]);
    await page.evaluate(() => window.stop());
    bench.send({ openUrls: ['velmora://connect?id=def'] });
    await bench.waitForLine((l) => l.event === 'deep-link-connect' && bench.lines.filter((x) => x.event === 'deep-link-connect').length === 2);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    assert.equal(await page.evaluate(() => window.seen.length), 1);
  });
  after(() => bench?.stop());

  const rawRequest = (headers) =>
    new Promise((resolve, reject) => {
      const request = http.get(`${bench.origin}/__velmora/ws?window=main`, { headers }, (response) => {
        response.resume();
        resolve(response.statusCode);
      });
      request.on('upgrade', (response, socket) => {
        socket.destroy();
        resolve(response.statusCode);
      });
      request.on('error', reject);
    });
  const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };

  test('refuses pages and sockets without the run token or from another origin', async () => {
    const cookie = `velmora_token=${bench.token}`;
    assert.equal((await fetch(`${bench.origin}/index.html`)).status, 403);
    assert.equal((await fetch(`${bench.origin}/index.html`, { headers: { cookie: 'velmora_token=0' } })).status, 403);
    assert.equal((await fetch(`${bench.origin}/index.html`, { headers: { cookie } })).status, 200);
    assert.equal(await rawRequest({ ...upgrade, Origin: bench.origin }), 403);
    assert.equal(await rawRequest({ ...upgrade, cookie, Origin: 'http://evil.example' }), 403);
    assert.equal(await rawRequest({ ...upgrade, cookie, Origin: bench.origin }), 101);
  });
});
