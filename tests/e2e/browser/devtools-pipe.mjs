// Chromium driven over its DevTools pipe with no more than a measurement needs: pages are opened, sized
// and given scripts to run, and no other part of the protocol is turned on. Playwright turns on the Network
// domain for every page it drives, and Chromium then copies each WebSocket message a page receives to the
// driver, on the page's own thread; a page whose output arrives over its bridge socket would pay for that,
// and one fed from within would not. A benchmark of the bridge socket's traffic uses this.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromiumFlags, chromiumPath } from './harness.mjs';

const answerLimitMs = 30_000;

export class PipeChromium {
  // `viewport` ({width, height}) for every page, `locale` for the pages' language. With `display` (an X
  // display) Chromium shows its windows there as a person's browser does, each page in a window of its own
  // of the viewport's size inside.
  static async launch({ viewport, locale = 'en-US', display }) {
    const browser = new PipeChromium();
    browser.viewport = viewport;
    browser.display = display;
    browser.profileDir = mkdtempSync(path.join(tmpdir(), 'velmora-chromium-'));
    // Pages stay foreground pages as Playwright's do: each in a window of its own, none throttled.
    const args = [
      // A window on a display, without the bar that warns of --no-sandbox (the tests run as root), which
      // would move the page down once it is closed.
      ...(display ? [...chromiumFlags.filter((flag) => flag !== '--headless'), '--test-type'] : chromiumFlags),
      '--disable-background-timer-throttling',
      '--disable-backgrounding-occluded-windows',
      '--disable-renderer-backgrounding',
      '--disable-ipc-flooding-protection',
      '--hide-scrollbars',
      `--lang=${locale}`,
      `--user-data-dir=${browser.profileDir}`,
      '--remote-debugging-pipe',
      'about:blank',
    ];
    // Chromium reads commands from descriptor 3 and writes answers and events to descriptor 4.
    const env = display ? { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' } : process.env;
    browser.child = spawn(chromiumPath, args, { env, stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    browser.exited = new Promise((resolve) => browser.child.once('exit', resolve));
    browser.#read(browser.child.stdio[4]);
    await browser.send('Browser.getVersion');
    // On a display, the window Chromium opens at its start would lie over whatever is there; the pages this
    // opens have windows of their own.
    if (display) browser.startPages = (await browser.send('Target.getTargets')).targetInfos.filter((t) => t.type === 'page');
    return browser;
  }

  #nextId = 1;
  #waiting = new Map();

  #read(stream) {
    let held = '';
    stream.setEncoding('utf8');
    stream.on('data', (text) => {
      held += text;
      for (let end = held.indexOf('\0'); end !== -1; end = held.indexOf('\0')) {
        const message = JSON.parse(held.slice(0, end));
        held = held.slice(end + 1);
        const waiter = message.id !== undefined && this.#waiting.get(message.id);
        if (!waiter) continue;
        this.#waiting.delete(message.id);
        if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
        else waiter.resolve(message.result);
      }
    });
    stream.on('close', () => {
      for (const waiter of this.#waiting.values()) waiter.reject(new Error(`${waiter.method}: Chromium has ended`));
      this.#waiting.clear();
    });
  }

  // One command, to the browser or, with `sessionId`, to an attached page; resolves with its result.
  send(method, params = {}, sessionId = undefined) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#waiting.delete(id);
        reject(new Error(`${method}: no answer within ${answerLimitMs} ms`));
      }, answerLimitMs);
      const settle = (f) => (value) => {
        clearTimeout(timer);
        f(value);
      };
      this.#waiting.set(id, { method, resolve: settle(resolve), reject: settle(reject) });
      this.child.stdio[3].write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  }

  async setCookie(cookie) {
    await this.send('Storage.setCookies', { cookies: [cookie] });
  }

  // A new page in a window of its own, at `url`; on a display, the window's outside at `at` ({x, y}).
  async open(url, { at = { x: 0, y: 0 } } = {}) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank', newWindow: true });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new PipePage(this, targetId, sessionId);
    const { width, height } = this.viewport;
    if (this.display) {
      // The window is sized so that its inside, below the tabs and the toolbar, is the viewport.
      const { windowId } = await this.send('Browser.getWindowForTarget', { targetId });
      await this.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'normal' } });
      await this.send('Browser.setWindowBounds', { windowId, bounds: { left: at.x, top: at.y, width, height } });
      const inner = await page.evaluate('({ w: outerWidth - innerWidth, h: outerHeight - innerHeight })');
      await this.send('Browser.setWindowBounds', { windowId, bounds: { width: width + inner.w, height: height + inner.h } });
      for (const start of this.startPages.splice(0)) await this.send('Target.closeTarget', { targetId: start.targetId });
    } else {
      await this.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
      await this.send('Emulation.setFocusEmulationEnabled', { enabled: true }, sessionId);
    }
    if (url !== 'about:blank') await this.send('Page.navigate', { url }, sessionId);
    return page;
  }

  async close() {
    await this.send('Browser.close').catch(() => {});
    const ended = await Promise.race([this.exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 6000))]);
    if (!ended) this.child.kill('SIGKILL');
    rmSync(this.profileDir, { recursive: true, force: true });
  }
}

class PipePage {
  constructor(browser, targetId, sessionId) {
    this.browser = browser;
    this.targetId = targetId;
    this.sessionId = sessionId;
  }

  // The value of `expression` (awaited when it is a Promise), or its exception as an Error.
  async evaluate(expression) {
    const answer = await this.browser.send(
      'Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true },
      this.sessionId,
    );
    if (answer.exceptionDetails) {
      const { exception, text } = answer.exceptionDetails;
      throw new Error(exception?.description ?? text);
    }
    return answer.result.value;
  }

  async close() {
    await this.browser.send('Target.closeTarget', { targetId: this.targetId }).catch(() => {});
  }
}
