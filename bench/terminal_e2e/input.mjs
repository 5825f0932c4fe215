// Input end to end, against a real sshd: pastes and keys into a terminal window of the desktop application
// (GTK + WebKitGTK under Xvfb, openbox giving the window the keyboard), handed over the way a person does it
// or through the page's own paste entry, beside ssh straight to the same sshd.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { DesktopApp, sleep } from '../../tests/e2e/browser/desktop.mjs';
import { GtkTerminal, linesFor, seqBytes, timeUntilMarker } from '../../tests/e2e/browser/terminal-windows.mjs';
import { Desk } from './desk.mjs';
import { ResidentSampler, processesOf, residentOf } from './memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MiB = 1024 * 1024;
// The terminal window's name: its profile's (terminal-windows.mjs names it "Flood") and the product's.
const terminalTitle = 'Flood — VelmoraRDP';

const env = (name, fallback) => process.env[name] ?? fallback;
export const settings = {
  // keys: the text on the X clipboard through xclip and Ctrl+Shift+V through xdotool, as a person pastes;
  // event: a paste event carrying the text, dispatched on the terminal's input field, which is the page's
  // own paste entry without the X clipboard and without the browser's own insertion of the text.
  by: env('VELMORA_BENCH_PASTE_BY', 'keys'),
  sizes: env('VELMORA_BENCH_PASTE_SIZES', '1,8,64').split(',').map(Number),
  echo: env('VELMORA_BENCH_PASTE_ECHO', 'off,on').split(',').map((e) => e.trim()),
  rounds: Number(env('VELMORA_BENCH_PASTE_ROUNDS', 3)),
  // Rounds at 64 MiB and above, where one round takes long at today's rate.
  largeRounds: Number(env('VELMORA_BENCH_PASTE_LARGE_ROUNDS', env('VELMORA_BENCH_PASTE_ROUNDS', 3))),
  // How long a window may take to answer once its paste is written before it counts as hung.
  answerMs: Number(env('VELMORA_BENCH_ANSWER_S', 30)) * 1000,
  settleMs: Number(env('VELMORA_BENCH_SETTLE_MS', 3000)),
  // A paste whose remote file has not grown for this long has stalled.
  stallMs: Number(env('VELMORA_BENCH_STALL_S', 30)) * 1000,
  keys: Number(env('VELMORA_BENCH_KEYS', 50)),
  smallPastes: Number(env('VELMORA_BENCH_SMALL_PASTES', 20)),
  smallPasteBytes: Number(env('VELMORA_BENCH_SMALL_PASTE_BYTES', 1024)),
  afterMiB: Number(env('VELMORA_BENCH_LATENCY_AFTER_MIB', 64)),
};
if (!['keys', 'event'].includes(settings.by)) throw new Error(`VELMORA_BENCH_PASTE_BY is keys or event, not ${settings.by}`);

// ---- figures

export function stats(values) {
  const sorted = values.filter((v) => typeof v === 'number' && Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return null;
  return { min: sorted[0], median: sorted[Math.floor((sorted.length - 1) / 2)], max: sorted.at(-1), n: sorted.length };
}
export const fmtStats = (s, digits = 1, unit = '') =>
  s ? `min ${s.min.toFixed(digits)}${unit} / median ${s.median.toFixed(digits)}${unit} / max ${s.max.toFixed(digits)}${unit} (n=${s.n})` : '-';
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const mibOf = (kB) => kB / 1024;

// ---- texts

// A paste as a person copies it: numbered lines of 79 characters with line feeds (the terminal sends a
// carriage return for each, which the remote tty turns back into a line feed), so the remote file holds
// the clipboard's bytes. The page builds the same text from the same source.
const pasteLine = (i) => `${String(i).padStart(8, '0')} ${'pasted-text-'.repeat(6).slice(0, 70)}`;
function pasteText(bytes, last) {
  const lines = [];
  let size = 0;
  for (let i = 0; size + 80 + (last ? last.length + 1 : 0) <= bytes; i++) {
    lines.push(pasteLine(i));
    size += 80;
  }
  if (last) lines.push(last + '.'.repeat(Math.max(0, bytes - size - last.length - 1)));
  return `${lines.join('\n')}\n`;
}
// The last line of the small paste of round `r`, the same as the pty client's (pty_echo.py).
const smallLast = (r) => `LAST${String(r).padStart(6, '0')}END`;

// ---- the page

// Installed once in the terminal window: the time of the last key the page got, a wait for its screen (the
// terminal's rows in the DOM, as its renderer writes them) to show something, and the page's paste entry.
const pageBench = `
if (!window.__bench) {
  const b = { keydown: 0 };
  window.__bench = b;
  document.addEventListener('keydown', () => { b.keydown = performance.now(); }, true);
  const rowsOf = () => document.querySelector('.ssh-terminal .xterm-rows');
  b.arm = (shows) => {
    if (!rowsOf()) throw new Error('the terminal has no rows in the DOM to watch (a renderer other than the DOM one?)');
    b.armedAt = performance.now();
    b.result = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (shows(rowsOf().innerText)) { observer.disconnect(); resolve(performance.now()); }
      });
      observer.observe(rowsOf(), { childList: true, subtree: true, characterData: true });
      setTimeout(() => { observer.disconnect(); resolve(null); }, 20000);
    });
  };
  b.pasteLine = ${pasteLine.toString()};
  b.pasteText = ${pasteText.toString().replace(/pasteLine\(/g, 'b.pasteLine(')};
  b.paste = (text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    b.pastedAt = performance.now();
    document.querySelector('.ssh-terminal textarea').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  };
}
return true;`;

const bounded = (promise, ms) =>
  Promise.race([promise.then((value) => ({ value }), (error) => ({ error })), sleep(ms).then(() => ({ timedOut: true }))]);

const procAlive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'cat';
  } catch {
    return false;
  }
};
const fileSize = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return -1;
  }
};

// What runs now, for a bench ended by a signal: each has stop().
export const alive = new Set();

// Every application the bench starts, including one whose terminal window's start failed afterwards (a
// failed log-in leaves GtkTerminal.start's application running, and its caller never gets it to stop).
const desktops = new Set();
const startDesktop = DesktopApp.start;
DesktopApp.start = async function (...args) {
  const desktop = await startDesktop.apply(this, args);
  desktops.add(desktop);
  return desktop;
};
export async function stopLeftovers() {
  for (const desktop of [...desktops]) {
    desktops.delete(desktop);
    await desktop.stop().catch(() => {});
  }
}

// A terminal window of the desktop application logged in to `sshd`, with a window manager and the
// keyboard; started again whenever a paste leaves it hung.
export class Window {
  static async start(sshd) {
    const window = new Window();
    window.sshd = sshd;
    alive.add(window);
    let started;
    window.starting = new Promise((resolve) => (started = resolve));
    const before = new Set(desktops);
    try {
      window.terminal = await GtkTerminal.start(sshd);
      // Stopped while it started (the bench was ended): what came up meanwhile ends too.
      if (window.stopped) throw new Error('the bench was ended');
      window.desk = await Desk.start(window.terminal.desktop.display, terminalTitle);
      await window.terminal.run(pageBench);
      const tree = processesOf([window.terminal.desktop.app.pid]);
      window.app = tree.find((p) => p.name === 'velmora')?.pid;
      // Each window of the application has a web process of its own; the terminal window's came last.
      const web = tree.filter((p) => p.name.startsWith('WebKitWebProc')).sort((a, b) => a.start - b.start);
      window.web = web.at(-1)?.pid;
      window.webShared = web.length < 2;
      if (!window.app || !window.web) throw new Error('the application or its web process was not found');
    } catch (error) {
      await window.stop();
      for (const desktop of desktops) {
        if (before.has(desktop)) continue;
        desktops.delete(desktop);
        await desktop.stop().catch(() => {});
      }
      throw error;
    } finally {
      started();
    }
    return window;
  }

  run(script) {
    return this.terminal.run(script);
  }

  async stop() {
    alive.delete(this);
    this.stopped = true;
    const [desk, terminal] = [this.desk, this.terminal];
    this.desk = this.terminal = undefined;
    await desk?.stop();
    await terminal?.stop();
    desktops.delete(terminal?.desktop);
  }
}

// Starts `cat` on the remote side with its output in `file` (or /dev/null) and gives its process id (the
// sshd runs here, so the remote cat is a process of this machine).
async function startCat(window, file, { echo = true } = {}) {
  const home = window.sshd.userHome;
  const pidFile = path.join(home, '.bench-cat.pid');
  rmSync(pidFile, { force: true });
  if (file !== '/dev/null') rmSync(path.join(home, file), { force: true });
  const line = `${echo ? '' : 'stty -echo; '}sh -c 'echo $$ > .bench-cat.pid; exec cat > ${file}'; stty echo\r`;
  await window.run(`type(${JSON.stringify(line)}); return true;`);
  const end = Date.now() + 20_000;
  for (;;) {
    const pid = Number(existsSync(pidFile) ? readFileSync(pidFile, 'utf8').trim() : 0);
    if (pid && procAlive(pid) && (file === '/dev/null' || fileSize(path.join(home, file)) === 0)) return pid;
    if (Date.now() > end) throw new Error('the remote cat did not start');
    await sleep(20);
  }
}

// Ends the remote cat with Ctrl+D typed on the keyboard; gives the milliseconds it took, or null when it
// did not end within `limitMs` (it is then ended by its id).
async function endCat(window, pid, limitMs = 5000) {
  const typed = Date.now();
  try {
    window.desk.key('ctrl+d');
  } catch {
    // no keyboard: ended below
  }
  while (procAlive(pid)) {
    if (Date.now() - typed > limitMs) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
      return null;
    }
    await sleep(10);
  }
  return Date.now() - typed;
}

// Hands `text` (or, with the event drive, the text the page builds for `bytes` bytes) to the terminal as a
// paste; gives the wall-clock time the paste started.
async function pasteInto(window, { text, bytes }) {
  if (settings.by === 'keys') {
    await window.desk.setClipboard(text);
    const started = Date.now();
    window.desk.key('ctrl+shift+v');
    return started;
  }
  await window.run(`window.__bench.pending = window.__bench.pasteText(${bytes}); return window.__bench.pending.length;`);
  const started = Date.now();
  // Not waited for: the reply may come only once the page has handed the paste over, which is what is timed.
  window.run(`setTimeout(() => { const t = window.__bench.pending; window.__bench.pending = null; window.__bench.paste(t); }, 0); return true;`).catch(() => {});
  return started;
}

// One large paste into `cat > file`: its rate until the remote file holds all of it, whether and when the
// window answers after it, Ctrl+D, and both processes' memory. `window.broken` afterwards says whether
// the window must be started again.
export async function pasteRound(window, { bytes, echo, ctrlDLimitMs = 5000 }) {
  const file = 'bench-paste.txt';
  const remote = path.join(window.sshd.userHome, file);
  const text = pasteText(bytes);
  const cat = await startCat(window, file, { echo });
  await sleep(300);
  const pids = [window.app, window.web];
  const sampler = new ResidentSampler(pids, 20);
  const r = { bytes: text.length, echo };
  try {
    const started = await pasteInto(window, { text, bytes });
    const limitMs = 60_000 + text.length / 100; // 100 kB/s at the least
    let first = null;
    let grown = { size: -1, at: Date.now() };
    for (;;) {
      const size = fileSize(remote);
      if (first === null && size > 0) first = Date.now() - started;
      if (size >= text.length) break;
      if (size !== grown.size) grown = { size, at: Date.now() };
      // Before its first byte a paste may still be on its way from the clipboard: only the whole bound holds.
      if (Date.now() - started > limitMs || (size > 0 && Date.now() - grown.at > settings.stallMs)) {
        r.error = `only ${size} of ${text.length} bytes arrived ${Date.now() - started > limitMs ? `within ${limitMs} ms` : `(nothing more for ${settings.stallMs / 1000} s, ${grown.at - started} ms after the paste began)`}`;
        break;
      }
      await sleep(20);
    }
    r.firstByteMs = first;
    if (!r.error) r.ms = Date.now() - started;
    const asked = Date.now();
    const answer = await bounded(window.run('return true;'), settings.answerMs);
    r.answerMs = answer.value === true ? Date.now() - asked : null;
    r.ctrlDMs = r.answerMs === null ? null : await endCat(window, cat, ctrlDLimitMs);
    if (r.answerMs === null && procAlive(cat)) {
      try {
        process.kill(cat, 'SIGTERM');
      } catch {}
    }
    if (echo && r.ctrlDMs !== null) {
      // The tty keeps the echo of the paste's last bytes until its next output (the prompt after cat).
      const last = pasteLine(Math.floor(text.length / 80) - 1);
      const shown = await bounded(
        (async () => {
          while (!(await window.run(`return rows().includes(${JSON.stringify(last)});`))) await sleep(20);
        })(),
        60_000,
      );
      r.echoShownMs = shown.timedOut || shown.error ? null : Date.now() - started;
    }
    if (r.answerMs !== null) await sleep(settings.settleMs);
  } finally {
    const memory = sampler.stop();
    r.memory = pids.map((pid) => ({ ...memory.get(pid), after: residentOf(pid)?.rss ?? null }));
    window.broken = r.answerMs === null || r.ctrlDMs === null || Boolean(r.error);
    if (!r.error && fileSize(remote) === text.length) {
      r.intact = readFileSync(remote).equals(Buffer.from(text));
    }
    rmSync(remote, { force: true });
  }
  return r;
}

// ssh straight to the same sshd: `ssh host 'cat > file' < file`, and the same client's bare log-in.
function sshArgs(sshd, command) {
  return ['-e', 'ssh', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR',
    '-p', String(sshd.port), `${sshd.user}@127.0.0.1`, command];
}
function runSsh(sshd, command, input) {
  return new Promise((resolve, reject) => {
    const stdin = input ? openSync(input, 'r') : 'ignore';
    const started = Date.now();
    const child = spawn('sshpass', sshArgs(sshd, command), { stdio: [stdin, 'ignore', 'pipe'], env: { ...process.env, SSHPASS: sshd.password } });
    if (input) closeSync(stdin);
    let errors = '';
    child.stderr.on('data', (d) => (errors += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 600_000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(Date.now() - started);
      else reject(new Error(`ssh ${command}: status ${code}: ${errors}`));
    });
  });
}
async function directRound(sshd, local, bytes) {
  const remote = path.join(sshd.userHome, 'bench-direct.txt');
  rmSync(remote, { force: true });
  const ms = await runSsh(sshd, 'cat > bench-direct.txt', local);
  const size = fileSize(remote);
  rmSync(remote, { force: true });
  if (size !== bytes) throw new Error(`the direct copy holds ${size} of ${bytes} bytes`);
  return ms;
}

// The same bytes written into ssh's own pty, with the remote tty's echo as in the application's round: the
// most a terminal can reach through a remote tty, whose line discipline hands `cat` one line per read.
function ptyRound(sshd, local, bytes, echo) {
  const remote = path.join(sshd.userHome, 'bench-pty.txt');
  rmSync(remote, { force: true });
  try {
    const out = execFileSync('python3', [path.join(here, 'pty_paste.py'), String(sshd.port), sshd.user, local, 'bench-pty.txt', remote,
      echo ? 'on' : 'off'], { env: { ...process.env, SSHPASS: sshd.password }, timeout: 600_000, maxBuffer: 1 << 20 });
    const size = fileSize(remote);
    if (size !== bytes) throw new Error(`the pty copy holds ${size} of ${bytes} bytes`);
    return JSON.parse(out.toString()).ms;
  } finally {
    rmSync(remote, { force: true });
  }
}

// The terminal's own output rate in this window: `seq` of about the paste's size, typed command to its end
// marker on the screen.
async function outputRate(window, bytes, tag) {
  const lines = linesFor(bytes);
  const ms = await timeUntilMarker(window.terminal, `seq 1 ${lines}`, `O${tag}END`, 600_000);
  return ms === null ? null : mbps(seqBytes(lines), ms);
}

function memoryLine(r) {
  const [app, web] = r.memory;
  const paste = r.bytes / 1024;
  const one = (name, m) => {
    const growth = m.peak - m.before;
    const back = m.after === null ? 'gone' : `${mibOf(m.after).toFixed(0)} MiB after (${((m.after / m.before - 1) * 100).toFixed(0)} % over before)`;
    return `${name} ${mibOf(m.before).toFixed(0)} -> peak ${mibOf(m.peak).toFixed(0)} MiB (+${mibOf(growth).toFixed(0)} MiB = ${(growth / paste).toFixed(2)}x the paste), ${back}`;
  };
  return `    memory: ${one('velmora', app)}; ${one('web process', web)}`;
}

// The paste benchmark: each size, without and with echo, `rounds` times by turns with the direct copy.
export async function pasteBench(sshd) {
  const local = mkdtempSync(path.join(tmpdir(), 'velmora-bench-paste-'));
  let window = await Window.start(sshd);
  const restart = async () => {
    await window.stop();
    window = null;
    window = await Window.start(sshd);
  };
  const summary = [];
  try {
    console.log(`paste by ${settings.by === 'keys' ? 'the X clipboard (xclip) and Ctrl+Shift+V (xdotool)' : 'a paste event on the terminal\'s input field'}` +
      `${window.webShared ? '; the windows share one web process' : ''}`);
    const connects = [];
    for (let i = 0; i < 3; i++) connects.push(await runSsh(sshd, 'true'));
    const connect = stats(connects).median;
    console.log(`ssh log-in alone (ssh host true): ${fmtStats(stats(connects), 0, ' ms')}`);
    for (const size of settings.sizes) {
      const bytes = size * MiB;
      const text = pasteText(bytes);
      const localFile = path.join(local, `paste-${size}.txt`);
      writeFileSync(localFile, text);
      const rounds = size >= 64 ? settings.largeRounds : settings.rounds;
      for (const echoMode of settings.echo) {
        const echo = echoMode === 'on';
        const rows = [];
        let output = null;
        if (echo) {
          if (window.broken) await restart();
          const rates = [];
          for (let i = 0; i < Math.max(1, rounds); i++) rates.push(await outputRate(window, text.length, `${size}x${i}`));
          output = stats(rates);
          console.log(`  ${size} MiB: the terminal's own output rate (seq to its end marker on screen): ${fmtStats(output, 1, ' MB/s')}`);
        }
        for (let round = 1; round <= rounds; round++) {
          if (window.broken) await restart();
          let r;
          try {
            r = await pasteRound(window, { bytes, echo });
          } catch (error) {
            // A window that stopped answering midway: this round has no figure, the next a fresh window.
            window.broken = true;
            console.log(`  ${size} MiB, echo ${echoMode}, round ${round}: ${error.message}`);
            continue;
          }
          const directMs = await directRound(sshd, localFile, text.length);
          const ptyMs = ptyRound(sshd, localFile, text.length, echo);
          r.app = r.ms === undefined ? null : mbps(r.bytes, r.ms);
          r.direct = mbps(r.bytes, directMs);
          r.pty = mbps(r.bytes, ptyMs);
          r.directData = directMs > connect ? mbps(r.bytes, directMs - connect) : null;
          rows.push(r);
          console.log(
            `  ${size} MiB, echo ${echoMode}, round ${round}: through the application ` +
              `${r.error ? r.error : `${r.app.toFixed(2)} MB/s (${r.ms} ms, first byte after ${r.firstByteMs} ms)`}` +
              `${r.intact === false ? ' THE REMOTE FILE DIFFERS FROM THE CLIPBOARD' : ''}; ` +
              `ssh 'cat > file' < file ${r.direct.toFixed(2)} MB/s (${directMs} ms; ${r.directData ? r.directData.toFixed(2) : '-'} MB/s without the log-in); ` +
              `ratio ${r.app ? (r.app / r.direct).toFixed(3) : '-'}x; ` +
              `ssh in a pty of its own ${r.pty.toFixed(2)} MB/s (${ptyMs} ms), ratio ${r.app ? (r.app / r.pty).toFixed(3) : '-'}x` +
              `${echo && output && r.app ? `, ${(r.app / output.median).toFixed(2)}x the output rate` : ''}`,
          );
          console.log(
            `    after it: the page answered ${r.answerMs === null ? `not within ${settings.answerMs / 1000} s` : `after ${r.answerMs} ms`}; ` +
              `Ctrl+D ended cat ${r.ctrlDMs === null ? 'not (cat ended by its id)' : `after ${r.ctrlDMs} ms`}` +
              `${echo ? `; the last pasted line on screen ${r.echoShownMs ? `${r.echoShownMs} ms after the paste began (after Ctrl+D)` : 'never'}` : ''}`,
          );
          console.log(memoryLine(r));
        }
        const app = stats(rows.map((r) => r.app));
        const ratio = stats(rows.map((r) => (r.app ? r.app / r.direct : null)));
        const line = `${size} MiB echo ${echoMode}: through the application ${fmtStats(app, 2, ' MB/s')}; ` +
          `ssh directly ${fmtStats(stats(rows.map((r) => r.direct)), 2, ' MB/s')}; ratio ${fmtStats(ratio, 3, 'x')}; ` +
          `ssh in a pty ${fmtStats(stats(rows.map((r) => r.pty)), 2, ' MB/s')}; ratio ${fmtStats(stats(rows.map((r) => (r.app ? r.app / r.pty : null))), 3, 'x')}` +
          `${echo && output ? `; to the output rate ${fmtStats(stats(rows.map((r) => (r.app ? r.app / output.median : null))), 2, 'x')}` : ''}` +
          `; peak growth per paste byte: velmora ${fmtStats(stats(rows.map((r) => (r.memory[0].peak - r.memory[0].before) / (r.bytes / 1024))), 2, 'x')}, ` +
          `web process ${fmtStats(stats(rows.map((r) => (r.memory[1].peak - r.memory[1].before) / (r.bytes / 1024))), 2, 'x')}; ` +
          `hung afterwards in ${rows.filter((r) => r.answerMs === null).length} of ${rows.length}`;
        summary.push(line);
      }
    }
  } finally {
    await window?.stop();
    rmSync(local, { recursive: true, force: true });
  }
  console.log('paste summary:');
  for (const line of summary) console.log(`  ${line}`);
}

// Small pastes into `cat > /dev/null` with echo, each timed from the moment the page gets it (the V of
// Ctrl+Shift+V, or the paste event) until the renderer has written its last line into the terminal's rows
// (a mutation observer on them): a step on the way to the screen, which screen_latency.mjs measures for keys.
async function pasteLatencyRun(window) {
  const cat = await startCat(window, '/dev/null');
  await sleep(300);
  const result = () => window.run(`return { keydown: window.__bench.keydown, pastedAt: window.__bench.pastedAt, echoed: await window.__bench.result };`);
  const pastes = [];
  for (let round = 0; round < settings.smallPastes; round++) {
    const last = smallLast(round);
    const text = pasteText(settings.smallPasteBytes, last);
    await window.run(`window.__bench.arm((t) => t.includes(${JSON.stringify(last)})); return true;`);
    if (settings.by === 'keys') {
      await window.desk.setClipboard(text);
      window.desk.key('ctrl+shift+v');
    } else {
      await window.run(`window.__bench.paste(${JSON.stringify(text)}); return true;`);
    }
    const r = await result();
    if (r.echoed === null) throw new Error(`the small paste of round ${round} did not show in the rows`);
    pastes.push(r.echoed - (settings.by === 'keys' ? r.keydown : r.pastedAt));
  }
  if ((await endCat(window, cat)) === null) window.broken = true;
  return stats(pastes);
}

// ssh in a pty of its own (pty_echo.py), the same keys and pastes, each from its write until its echo.
function ptyDirect(sshd) {
  const out = execFileSync('python3', [path.join(here, 'pty_echo.py'), String(sshd.port), sshd.user, String(settings.keys),
    String(settings.smallPastes), String(settings.smallPasteBytes)], { env: { ...process.env, SSHPASS: sshd.password }, timeout: 300_000 });
  const r = JSON.parse(out.toString());
  return { keys: stats(r.keys), pastes: stats(r.pastes) };
}

// ssh in a pty of its own, keys and small pastes; and small pastes in a fresh window of the application to
// its rows. The keys to the screen, in four states beside xterm, are screen_latency.mjs's.
export async function latencyBench(sshd) {
  const direct = ptyDirect(sshd);
  console.log(`latency without a terminal: ssh in a pty directly (pty_echo.py), write until the echo is read back:`);
  console.log(`  a key ${fmtStats(direct.keys, 2, ' ms')}`);
  console.log(`  a ${settings.smallPasteBytes}-byte paste ${fmtStats(direct.pastes, 2, ' ms')}`);
  if (!settings.smallPastes) return;
  const window = await Window.start(sshd);
  try {
    const pastes = await pasteLatencyRun(window);
    console.log(`latency of small pastes, to the terminal's rows (DOM; a step on the way to the screen), fresh window: ` +
      `a ${settings.smallPasteBytes}-byte paste by ${settings.by === 'keys' ? 'xclip and Ctrl+Shift+V, from the V' : 'a paste event'} ` +
      `to its last line in the rows ${fmtStats(pastes, 1, ' ms')}; ratio of medians to the pty ${(pastes.median / direct.pastes.median).toFixed(1)}x`);
  } catch (error) {
    console.log(`latency of small pastes: not measured: ${error.message}`);
  } finally {
    await window.stop();
  }
}
