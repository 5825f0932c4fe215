// A logged-in terminal window against a real sshd, in either engine: the page in Chromium through the
// headless host's browser mode, or the desktop application (WebKitGTK) under Xvfb. Both offer the same
// few calls, so a benchmark or test reads the same for the two.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Bench, makeHome, repoRoot } from './harness.mjs';
import { DesktopApp, sleep, until } from './desktop.mjs';
import { PipeChromium } from './devtools-pipe.mjs';
import { profile } from './fixtures.mjs';

export const profileId = '73333333-3333-4333-8333-333333333333';
export const terminalLabel = `ssh-${profileId}`;

const xtermFolder = path.join(repoRoot, 'ui/node_modules/@xterm/xterm');
const xtermSource = () => readFileSync(path.join(xtermFolder, 'lib/xterm.js'), 'utf8');
const xtermStyle = () => readFileSync(path.join(xtermFolder, 'css/xterm.css'), 'utf8');

function shellProfile(sshd, protocol = 'ssh') {
  return { ...profile(profileId, 'Flood', protocol, '127.0.0.1', '2026-01-01T08:00:00.000Z'), sshPort: sshd.port, username: sshd.user };
}

// The headless host of a browser-mode terminal: a home with the profile, run as the sshd's test user.
function hostOptions(sshd) {
  return { home: makeHome({ profiles: [shellProfile(sshd)] }), hostUser: { uid: sshd.uid, gid: sshd.gid }, hostArgs: ['--no-event-lines'] };
}

// Page-side helpers, defined in every script that runs in a terminal window.
const pageHelpers = `
const rows = () => document.querySelector('.ssh-terminal .xterm-rows')?.innerText ?? '';
const type = (text) => document.querySelector('.ssh-terminal textarea')
  .dispatchEvent(new InputEvent('input', { data: text, inputType: 'insertText' }));
`;

// A command line whose output ends with a line of its own that the echo of the line itself never shows.
export function withMarker(command, marker) {
  const octal = [...marker.slice(0, 1)].map((c) => `\\${c.charCodeAt(0).toString(8)}`).join('');
  return `${command}; printf '${octal}${marker.slice(1)}\\n'\r`;
}

// Feeds xterm.js (the Terminal class of its own library file) with the bytes `seq 1 lines` gives through a
// pseudo-terminal (CR LF line ends), in reads of 8,192 bytes with the write callback as flow control, then
// the marker; resolves with the milliseconds until the marker shows on its screen, and the bytes fed.
const directFeed = `
async function directFeed(Terminal, xtermStyle, cols, rows, lines, marker) {
  const style = document.createElement('style');
  style.textContent = xtermStyle;
  document.head.append(style);
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:1200px;height:760px;z-index:100;background:#1b1b1b';
  document.body.append(box);
  const term = new Terminal({ cols, rows, cursorBlink: true, fontFamily: 'Menlo, monospace', fontSize: 14, theme: { background: '#1b1b1b' } });
  term.open(box);
  const encoder = new TextEncoder();
  const chunks = [];
  let text = '';
  let total = 0;
  const flush = (all) => {
    const bytes = encoder.encode(text);
    let at = 0;
    for (; at + 8192 <= bytes.length || (all && at < bytes.length); at += 8192) chunks.push(bytes.slice(at, at + 8192));
    text = new TextDecoder().decode(bytes.slice(at));
  };
  for (let i = 1; i <= lines; i++) {
    text += i + '\\r\\n';
    if (text.length > 1 << 16) flush(false);
  }
  text += marker + '\\r\\n';
  flush(true);
  for (const c of chunks) total += c.length;
  const shows = () => box.querySelector('.xterm-rows').innerText.includes(marker);
  const started = performance.now();
  let pending = 0;
  let wake = null;
  for (const chunk of chunks) {
    pending += chunk.length;
    term.write(chunk, () => {
      pending -= chunk.length;
      if (wake && pending < 1 << 19) { const w = wake; wake = null; w(); }
    });
    if (pending >= 1 << 20) await new Promise((r) => (wake = r));
  }
  while (!shows()) await new Promise((r) => setTimeout(r, 10));
  const ms = performance.now() - started;
  term.dispose();
  box.remove();
  style.remove();
  return { ms, bytes: total };
}`;

// The body of a script that runs directFeed with the library's own text, defined inside the script.
const directFeedScript = (cols, rows, lines, marker) =>
  `const module = { exports: {} }; (function (module, exports) { ${xtermSource()}\n})(module, module.exports);
  ${directFeed} return await directFeed(module.exports.Terminal, ${JSON.stringify(xtermStyle())}, ${cols}, ${rows}, ${lines}, ${JSON.stringify(marker)});`;

export class BrowserTerminal {
  static engine = 'Chromium';

  static async start(sshd, { consoleErrors = [] } = {}) {
    const terminal = new BrowserTerminal();
    terminal.bench = await Bench.start({ ...hostOptions(sshd), locale: 'en-US', viewport: { width: 1200, height: 760 } });
    // The main window listens for no terminal output: count what its bridge socket brings all the same.
    terminal.mainOutputEvents = 0;
    terminal.bench.main.on('websocket', (socket) => {
      socket.on('framereceived', ({ payload }) => {
        terminal.mainOutputEvents += String(payload).split('"event":"ssh-data"').length - 1;
      });
    });
    const main = await terminal.bench.openMain();
    terminal.main = main;
    await main.locator('.profile').first().waitFor();
    await main.getByRole('button', { name: 'Connect', exact: true }).click();
    await terminal.bench.waitForLine((l) => l.windowCreated?.label === terminalLabel);
    const page = await until('the terminal page', () => terminal.bench.pagesByLabel.get(terminalLabel), 15_000);
    terminal.page = page;
    for (const p of [main, page]) {
      p.on('console', (m) => {
        if (m.type() === 'error' || m.type() === 'warning') consoleErrors.push(`${p === main ? 'main' : 'terminal'}: ${m.text()}`);
      });
    }
    await page.locator('.ssh-terminal .xterm').waitFor();
    await terminal.login(sshd);
    return terminal;
  }

  run(script) {
    return this.page.evaluate(`(async () => { ${pageHelpers} ${script} })()`);
  }

  async runIn(window, script) {
    const page = window === 'main' ? this.main : this.page;
    return page.evaluate(`(async () => { ${script} })()`);
  }

  async login(sshd) {
    await loginWith(this, sshd);
  }

  async direct(cols, rows, lines, marker) {
    const page = await this.bench.context.newPage();
    try {
      await page.setViewportSize({ width: 1200, height: 760 });
      await page.addScriptTag({ content: xtermSource() });
      return await page.evaluate(
        `(${directFeed.trim().replace(/^async function directFeed/, 'async function')})(window.Terminal, ${JSON.stringify(xtermStyle())}, ${cols}, ${rows}, ${lines}, ${JSON.stringify(marker)})`,
      );
    } finally {
      await page.close();
    }
  }

  processIds() {
    return [this.bench.host.pid];
  }

  async stop() {
    await this.bench?.stop();
  }
}

// The same page in Chromium driven over the DevTools pipe (devtools-pipe.mjs) instead of by Playwright, so
// that the output reaching the page over its bridge socket is not also copied to the driver: what a
// measurement of the socket's traffic uses. Both sides of `direct` run in the same browser; its pages
// evaluate text as Playwright's do, so the calls that only run scripts are BrowserTerminal's.
export class PipeBrowserTerminal extends BrowserTerminal {
  static async start(sshd) {
    const terminal = new PipeBrowserTerminal();
    terminal.bench = await Bench.start({ ...hostOptions(sshd), playwright: false });
    try {
      terminal.browser = await PipeChromium.launch({ viewport: { width: 1200, height: 760 }, locale: 'en-US' });
      const { origin, token } = terminal.bench;
      await terminal.browser.setCookie({ name: 'velmora_token', value: token, url: origin });
      terminal.main = await terminal.browser.open(`${origin}/index.html`);
      await answers(terminal.main, `
        if (!document.querySelector('button.connect')) return false;
        document.querySelector('.profile')?.click();
        await new Promise((r) => setTimeout(r, 200));
        document.querySelector('button.connect').click();
        return true;`);
      const { url } = (await terminal.bench.waitForLine((l) => l.windowCreated?.label === terminalLabel)).windowCreated;
      terminal.page = await terminal.browser.open(`${origin}${url.startsWith('/') ? url : `/${url}`}`);
      await answers(terminal.page, `return document.querySelector('.ssh-terminal .xterm') !== null;`);
      await terminal.login(sshd);
    } catch (error) {
      await terminal.stop();
      throw error;
    }
    return terminal;
  }

  async direct(cols, rows, lines, marker) {
    const page = await this.browser.open('about:blank');
    try {
      return await page.evaluate(`(async () => { ${directFeedScript(cols, rows, lines, marker)} })()`);
    } finally {
      await page.close();
    }
  }

  async stop() {
    await this.browser?.close();
    await super.stop();
  }
}

// Runs `script` in `page` until it returns true; a page still loading has no document to run it in yet.
function answers(page, script) {
  const done = () => page.evaluate(`(async () => { ${script} })()`).then((value) => value === true, () => false);
  return until(`the page to answer: ${script}`, done, 30_000);
}

// The output events a window's page has parsed since this was called: the GTK shell hands each payload to
// JSON.parse, so counting its calls counts the events that reached the page.
export const countParsedOutput = `
  window.__outputParsed = 0;
  const parse = JSON.parse;
  JSON.parse = function (text, ...rest) {
    // The shell hands a page its events as [name, payload] pairs, several to a text.
    if (typeof text === 'string') window.__outputParsed += text.split('["ssh-data",').length - 1;
    return parse.call(this, text, ...rest);
  };
  return true;`;

export class GtkTerminal {
  static engine = 'WebKitGTK';

  // `protocol`: the profile's kind, ssh or mosh.
  static async start(sshd, { protocol = 'ssh' } = {}) {
    const terminal = new GtkTerminal();
    // The page names a terminal window after the profile's kind.
    terminal.label = `${protocol}-${profileId}`;
    terminal.desktop = await DesktopApp.start({ profiles: [shellProfile(sshd, protocol)], user: { uid: sshd.uid, gid: sshd.gid } });
    await terminal.runIn('main', `
      for (let i = 0; i < 300 && !document.querySelector('button.connect'); i++) await new Promise((r) => setTimeout(r, 50));
      document.querySelector('.profile')?.click();
      await new Promise((r) => setTimeout(r, 200));
      document.querySelector('button.connect').click();
      return true;`);
    await terminal.login(sshd);
    return terminal;
  }

  // The window's page answers once the window exists and has loaded.
  async runIn(window, script) {
    const end = Date.now() + 30_000;
    for (;;) {
      try {
        return await this.desktop.run(script, window === 'terminal' ? this.label : window);
      } catch (error) {
        if (Date.now() > end || !/window|not found|no such|unknown|no longer reachable/i.test(error.message)) throw error;
        await sleep(200);
      }
    }
  }

  run(script) {
    return this.runIn('terminal', `${pageHelpers} ${script}`);
  }

  async login(sshd) {
    await loginWith(this, sshd);
  }

  direct(cols, rows, lines, marker) {
    return this.runIn(
      'terminal',
      // The library's own text inside the script: the page's security policy allows no evaluation of text.
      directFeedScript(cols, rows, lines, marker),
    );
  }

  processIds() {
    return [this.desktop.app.pid];
  }

  async stop() {
    await this.desktop?.run("setTimeout(() => window.__velmora.shell('window.close', {}), 0); return true;", this.label).catch(() => {});
    return this.desktop?.stop();
  }
}

async function loginWith(terminal, sshd) {
  const wait = async (what, pattern) => {
    const end = Date.now() + 30_000;
    for (;;) {
      const text = await terminal.run('return rows();');
      if (pattern.test(text)) return text;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the screen shows:\n${text}`);
      await sleep(100);
    }
  };
  const shown = await wait('the login', /yes\/no|assword:/);
  if (/yes\/no/.test(shown)) {
    await terminal.run(`type('yes\\r'); return true;`);
    await wait('the password prompt', /assword:/);
  }
  await terminal.run(`type(${JSON.stringify(`${sshd.password}\r`)}); return true;`);
  await wait('the prompt', /\$\s*$/);
}

// Types `command` (with its end marker) into the terminal and waits for the marker to show; resolves with
// the milliseconds from the typing to the marker, or null when it did not show within `limitMs`.
export async function timeUntilMarker(terminal, command, marker, limitMs, onTick) {
  const started = Date.now();
  await terminal.run(`type(${JSON.stringify(withMarker(command, marker))}); return true;`);
  for (;;) {
    const shows = await terminal.run(`return rows().includes(${JSON.stringify(marker)});`).catch(() => false);
    if (shows) return Date.now() - started;
    if (Date.now() - started > limitMs) return null;
    if (onTick) await onTick();
    await sleep(50);
  }
}

// The terminal's size in columns and rows as the remote side sees it.
export async function terminalSize(terminal) {
  const marker = `S${Date.now() % 100000}Z`;
  await timeUntilMarker(terminal, 'stty size', marker, 15_000);
  const text = await terminal.run('return rows();');
  const sizes = [...text.matchAll(/^(\d+) (\d+)\s*$/gm)];
  const [, rows, cols] = sizes.at(-1);
  return { cols: Number(cols), rows: Number(rows) };
}

// The number of lines whose `seq` output, with CR LF line ends, comes closest to `bytes` from below, and the
// bytes of that many lines.
export function linesFor(bytes) {
  let lines = 0;
  let total = 0;
  for (let digits = 1; ; digits++) {
    const count = 9 * 10 ** (digits - 1);
    const each = digits + 2;
    if (total + count * each >= bytes) return lines + Math.floor((bytes - total) / each);
    lines += count;
    total += count * each;
  }
}

export function seqBytes(lines) {
  let total = 0;
  for (let digits = 1, first = 1; first <= lines; digits++, first *= 10) {
    total += (Math.min(lines, first * 10 - 1) - first + 1) * (digits + 2);
  }
  return total;
}

// The paste: lines of 79 characters, each numbered, with the carriage return a terminal sends for a line
// end; the same text is written here and in the page.
export const pasteLine = (i) => `${String(i).padStart(8, '0')} ${'pasted-text-'.repeat(6)}`.slice(0, 79);
export const pasteLines = (bytes) => Math.floor(bytes / 80);
export const pasteScript = (bytes) => `
  const pasteLine = ${pasteLine.toString()};
  const lines = [];
  for (let i = 0; i < ${pasteLines(bytes)}; i++) lines.push(pasteLine(i));
  const data = Array.from(new TextEncoder().encode(lines.join('\\r') + '\\r'));
  const paste = { bytes: data.length, started: performance.now() };
  window.__paste = paste;
  window.__velmora.invoke('write_ssh_session', { profileId: ${JSON.stringify(profileId)}, data }).then(
    (value) => { paste.ms = performance.now() - paste.started; paste.reply = { ok: true, value }; },
    (error) => { paste.reply = { ok: false, error: String(error) }; });
  return data.length;`;

// What the remote file holds, and its SHA-256: the tty turned each carriage return into a line feed.
export const pasteText = (bytes) => Array.from({ length: pasteLines(bytes) }, (_, i) => `${pasteLine(i)}\n`).join('');
export const pasteDigest = (bytes) => createHash('sha256').update(pasteText(bytes)).digest('hex');

export { loginWith, pageHelpers, sleep };
