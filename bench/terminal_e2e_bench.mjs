// Terminal output end to end, against a real sshd: `seq` in a terminal window's shell, timed from the
// typed command until its end marker shows on the screen, beside xterm.js fed the same bytes directly in
// the same browser or web view. And the peak memory of the desktop application's process tree while
// 256 MiB and then 1 GiB flow through a terminal window.
//
//   node bench/terminal_e2e_bench.mjs [throughput] [memory] [flood] [paste]   (default: throughput memory)
//   VELMORA_BUILD_DIR=build (default), VELMORA_BENCH_MIB=64 (throughput size), VELMORA_BENCH_ROUNDS=3 (rounds
//   of the two sides by turns; the median ratio is the figure),
//   VELMORA_BENCH_MEMORY_MIB=256,1024 (the two sizes of the memory runs),
//   VELMORA_BENCH_ENGINES=Chromium,WebKitGTK (the engines of the throughput runs, in this order),
//   VELMORA_BENCH_CHROMIUM=pipe (default) or playwright: what drives Chromium in the throughput run. Playwright
//   has Chromium copy every WebSocket message a page receives to it, which the page's bridge socket pays for
//   and the direct feed does not, so the default drives Chromium over its DevTools pipe with Runtime only.
//
// flood: the user's case, `seq 1 16000000` in the desktop application, reporting what reached the screen,
// what the page's bridge logged, and the memory of each process.
// paste: VELMORA_BENCH_PASTE_MIB (default 64) pasted into `cat > file` in a terminal window of the desktop
// application, handed over in one write_ssh_session call as the terminal hands over a paste, until the remote
// file holds all of it, against `ssh … 'cat > file' < file` straight to the same sshd.
// Needs root (the sshd test user), Xvfb, Chromium and a build with the application and velmora-headless.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Sshd } from '../tests/e2e/browser/peers.mjs';
import { PeakSampler, mib, sampleTree } from './terminal_e2e/memory.mjs';
import {
  BrowserTerminal,
  GtkTerminal,
  PipeBrowserTerminal,
  linesFor,
  pasteScript,
  pasteText,
  seqBytes,
  sleep,
  terminalSize,
  timeUntilMarker,
} from '../tests/e2e/browser/terminal-windows.mjs';

const modes = process.argv.slice(2).length ? process.argv.slice(2) : ['throughput', 'memory'];
const throughputMiB = Number(process.env.VELMORA_BENCH_MIB ?? 64);
const throughputRounds = Number(process.env.VELMORA_BENCH_ROUNDS ?? 3);
const memoryMiB = (process.env.VELMORA_BENCH_MEMORY_MIB ?? '256,1024').split(',').map(Number);
const chromiumDriver = process.env.VELMORA_BENCH_CHROMIUM ?? 'pipe';
const engines = (process.env.VELMORA_BENCH_ENGINES ?? 'Chromium,WebKitGTK').split(',').map((e) => e.trim().toLowerCase());

const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);

async function throughput(Kind, sshd) {
  const terminal = await Kind.start(sshd);
  try {
    const { cols, rows } = await terminalSize(terminal);
    const lines = linesFor(throughputMiB * 1024 * 1024);
    const bytes = seqBytes(lines);
    const name = `${Kind.engine}${Kind === BrowserTerminal ? ' (driven by Playwright)' : ''}`;
    // One short run first, so both sides start warm. Then the two sides by turns, so that a change in the
    // machine's load between them shows in one round's ratio and not in the median.
    await timeUntilMarker(terminal, `seq 1 20000`, 'W1ARM', 60_000);
    const ratios = [];
    for (let round = 1; round <= throughputRounds; round++) {
      const ms = await timeUntilMarker(terminal, `seq 1 ${lines}`, `E${round}END`, 600_000);
      const direct = await terminal.direct(cols, rows, lines, `D${round}END`);
      const through = ms === null ? null : bytes / 1e6 / (ms / 1000);
      const straight = direct.bytes / 1e6 / (direct.ms / 1000);
      if (through !== null) ratios.push(through / straight);
      console.log(
        `${name}, round ${round}: ${(bytes / 1048576).toFixed(0)} MiB of seq output in a ${cols}x${rows} terminal: ` +
          `through the application ${ms === null ? 'the end marker never showed' : `${mbps(bytes, ms)} MB/s (${ms} ms)`}, ` +
          `xterm.js fed directly ${mbps(direct.bytes, direct.ms)} MB/s (${direct.ms.toFixed(0)} ms); ` +
          `ratio ${through === null ? '-' : (through / straight).toFixed(2)}x`,
      );
    }
    const sorted = [...ratios].sort((a, b) => a - b);
    const median = sorted.length ? sorted[Math.floor(sorted.length / 2)] : null;
    console.log(`${name}: median ratio of ${ratios.length} rounds ${median === null ? '-' : median.toFixed(2)}x`);
  } finally {
    await terminal.stop();
  }
}

async function memory(sshd) {
  const terminal = await GtkTerminal.start(sshd);
  try {
    const peaks = [];
    for (const size of memoryMiB) {
      const bytes = size * 1024 * 1024;
      // Settle first, so that each peak starts from the same floor.
      await sleep(1000);
      const floor = sampleTree(terminal.processIds(), (n) => n === 'Xvfb');
      const sampler = new PeakSampler(terminal.processIds(), { everyMs: 100, skip: (n) => n === 'Xvfb' });
      const ms = await timeUntilMarker(terminal, `seq 1 ${linesFor(bytes)}`, `M${size}END`, 1_800_000);
      const peak = sampler.stop();
      peaks.push(peak);
      const parts = [...sampler.peakByName].map(([name, kB]) => `${name} ${mib(kB)}`).join(', ');
      console.log(
        `WebKitGTK: ${size} MiB through a terminal window in ${ms === null ? '(no end marker)' : `${ms} ms`}: ` +
          `process tree peak RSS ${mib(peak.rss)} MiB, PSS ${mib(peak.pss)} MiB (before: RSS ${mib(floor.rss)}, PSS ${mib(floor.pss)}); ` +
          `peak RSS by process, MiB: ${parts}`,
      );
    }
    console.log(
      `WebKitGTK: ${memoryMiB[1]} MiB peak against ${memoryMiB[0]} MiB peak: RSS ${(peaks[1].rss / peaks[0].rss).toFixed(2)}x, ` +
        `PSS ${(peaks[1].pss / peaks[0].pss).toFixed(2)}x`,
    );
  } finally {
    await terminal.stop();
  }
}

// The user's case: what reached the screen, what the bridge logged, and how the processes grew.
async function flood(sshd) {
  const terminal = await GtkTerminal.start(sshd);
  try {
    for (const window of ['main', 'terminal']) {
      await terminal.runIn(window, `
        window.__benchErrors = [];
        const original = console.error.bind(console);
        console.error = (...args) => { window.__benchErrors.push(String(args[0] && args[0].message ? args[0].message : args[0])); original(...args); };
        return true;`);
    }
    const sampler = new PeakSampler(terminal.processIds(), { everyMs: 250, skip: (n) => n === 'Xvfb' });
    const before = sampleTree(terminal.processIds(), (n) => n === 'Xvfb');
    let last = '';
    let quietSince = Date.now();
    const started = Date.now();
    const ms = await timeUntilMarker(terminal, 'seq 1 16000000', 'F1END', 240_000, async () => {
      const now = await terminal.run('return rows().trim().split("\\n").at(-1);').catch(() => last);
      if (now !== last) {
        last = now;
        quietSince = Date.now();
      } else if (Date.now() - quietSince > 15_000) {
        throw new Error('quiet');
      }
    }).catch((e) => (e.message === 'quiet' ? null : Promise.reject(e)));
    // A page that is still working through what it was sent answers late: ask until it does.
    const patiently = async (f) => {
      for (let i = 0; ; i++) {
        try {
          return await f();
        } catch (error) {
          if (i >= 20) throw error;
        }
      }
    };
    const screen = await patiently(() => terminal.run('return rows();'));
    const errors = await patiently(() => terminal.runIn('terminal', 'return window.__benchErrors;'));
    const peak = sampler.stop();
    const discarded = errors.filter((e) => /discarded/.test(e)).length;
    const tail = screen.trim().split('\n').slice(-3).join(' | ');
    console.log(`WebKitGTK flood: seq 1 16000000 ${ms === null ? 'never showed its end marker' : `ended on screen after ${ms} ms`}; answers again after ${Date.now() - started} ms`);
    console.log(`  last lines on screen: ${tail}`);
    console.log(`  errors logged by the terminal page: ${errors.length}, of them "write data discarded": ${discarded}`);
    const fmt = (s) => s.parts.map((p) => `${p.name}(${p.pid}) ${mib(p.rss)}`).join(', ');
    console.log(`  RSS before, MiB: ${fmt(before)}`);
    console.log(`  peak RSS by process, MiB: ${[...sampler.peakByName].map(([n, kB]) => `${n} ${mib(kB)}`).join(', ')}`);
    console.log(`  process tree peak RSS ${mib(peak.rss)} MiB, PSS ${mib(peak.pss)} MiB`);
  } finally {
    await terminal.stop();
  }
}

const fileSize = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return -1;
  }
};

async function paste(sshd) {
  const bytes = Number(process.env.VELMORA_BENCH_PASTE_MIB ?? 64) * 1024 * 1024;
  const text = pasteText(bytes);
  const through = path.join(sshd.userHome, 'bench-paste.txt');
  const straight = path.join(sshd.userHome, 'bench-direct.txt');
  const local = mkdtempSync(path.join(tmpdir(), 'velmora-paste-'));
  rmSync(through, { force: true });
  const terminal = await GtkTerminal.start(sshd);
  try {
    await terminal.run(`type('cat > bench-paste.txt\\r'); return true;`);
    while (fileSize(through) < 0) await sleep(50);
    await terminal.run(pasteScript(bytes));
    const started = await terminal.run('return window.__paste.started;');
    while (fileSize(through) < text.length) await sleep(20);
    const ms = (await terminal.run('return performance.now();')) - started;
    const answered = await terminal.run('return window.__paste;');
    await terminal.run(`type('\\x04'); return true;`);

    writeFileSync(path.join(local, 'paste.txt'), text);
    const direct = Date.now();
    execFileSync('sshpass', ['-e', 'ssh', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
      '-o', 'LogLevel=ERROR', '-p', String(sshd.port), `${sshd.user}@127.0.0.1`, 'cat > bench-direct.txt'],
      { input: text, env: { ...process.env, SSHPASS: sshd.password }, maxBuffer: 1 << 20 });
    const directMs = Date.now() - direct;
    if (fileSize(straight) !== text.length) throw new Error('the direct copy is incomplete');
    const app = text.length / 1e6 / (ms / 1000);
    const ssh = text.length / 1e6 / (directMs / 1000);
    console.log(
      `WebKitGTK paste of ${(text.length / 1048576).toFixed(0)} MiB into cat > file: through the application ` +
        `${app.toFixed(1)} MB/s (${ms.toFixed(0)} ms; the paste's reply ${answered.reply?.ok ? `after ${answered.ms.toFixed(0)} ms` : 'not yet come'}), ` +
        `ssh 'cat > file' < file ${ssh.toFixed(1)} MB/s (${directMs} ms); ratio ${(app / ssh).toFixed(2)}x`,
    );
  } finally {
    await terminal.stop();
    for (const f of [through, straight, local]) rmSync(f, { recursive: true, force: true });
  }
}

const sshd = await Sshd.start();
try {
  if (modes.includes('paste')) await paste(sshd);
  if (modes.includes('flood')) await flood(sshd);
  if (modes.includes('throughput')) {
    const Chromium = chromiumDriver === 'playwright' ? BrowserTerminal : PipeBrowserTerminal;
    for (const Kind of [Chromium, GtkTerminal]) {
      if (engines.includes(Kind.engine.toLowerCase())) await throughput(Kind, sshd);
    }
  }
  if (modes.includes('memory')) await memory(sshd);
} finally {
  await sshd.stop();
}
