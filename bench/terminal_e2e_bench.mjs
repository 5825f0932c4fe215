// Terminal output end to end, against a real sshd: `seq` in a terminal window's shell, timed from the
// typed command until its end marker shows on the screen, beside xterm.js fed the same bytes directly in
// the same browser or web view. And the peak memory of the desktop application's process tree while
// 256 MiB and then 1 GiB flow through a terminal window.
//
//   node bench/terminal_e2e_bench.mjs [throughput] [memory] [flood] [paste] [latency]   (default: throughput memory)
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
// paste: text pasted into `cat > file` in a terminal window of the desktop application, at
// VELMORA_BENCH_PASTE_SIZES MiB (default 1,8,64), with the remote tty's echo off (`stty -echo`) and on
// (VELMORA_BENCH_PASTE_ECHO=off,on), VELMORA_BENCH_PASTE_ROUNDS times each (default 3;
// VELMORA_BENCH_PASTE_LARGE_ROUNDS at 64 MiB and above), by turns with `ssh host 'cat > file' < file` to the
// same sshd and with the same bytes written into ssh's own pty (terminal_e2e/pty_paste.py, the remote tty's
// echo set alike: what a remote tty lets any terminal reach); timed from the paste until the remote file
// holds all of it. With echo beside the terminal's
// own output rate (`seq` of the same size in the same window). The peak RSS of velmora and of the
// terminal window's web process (VmRSS every 20 ms and the kernel's VmHWM, reset before the paste), and
// their RSS once the window answers again and VELMORA_BENCH_SETTLE_MS (3000) have passed. A window that
// does not answer within VELMORA_BENCH_ANSWER_S (30) after a paste, or whose Ctrl+D does not end cat within
// 5 s, is started afresh for the next round; a paste whose remote file grows no more for
// VELMORA_BENCH_STALL_S (30) counts as stalled.
//   VELMORA_BENCH_PASTE_BY=keys (default): the text on the X clipboard through xclip and Ctrl+Shift+V
//   through xdotool into the window, which openbox has given the keyboard; event: a paste event carrying
//   the text, dispatched on the terminal's input field (xterm.js's own paste handler, no X clipboard).
// latency: keys pressed through XTEST until the key's glyph is in the X server's framebuffer (the screen
// probe, tests/tools/screen_probe.c, polls the cursor's cell every ~0.3 ms), in a terminal window of the
// desktop application and in xterm (`xterm -e ssh -tt -e none ...`) on the same X server, both logged in to
// the same sshd, the remote side `cat > /dev/null` echoed by the tty; VELMORA_BENCH_KEYS (50) keys each, in
// blocks of 10 by turns. In four states, each in a window of its own (VELMORA_BENCH_SCREEN_STATES,
// default fresh,seq60,flood,paste): fresh; after `seq 1 60`; after `seq 1 VELMORA_BENCH_FLOOD_LINES`
// (3000000) and VELMORA_BENCH_FLOOD_SETTLE_S (20) s; after VELMORA_BENCH_LATENCY_AFTER_MIB (64) MiB pasted
// with the echo off (xterm fresh there). Min / median / max, the ratio to xterm, the step on the way (the
// press until the echo is in the terminal's rows, the DOM its renderer writes), and the pictures of the
// cursor's row that reach the screen while 40 keys are typed 20 ms apart. Then ssh in a pty of its own
// (terminal_e2e/pty_echo.py), write to echo read back, and VELMORA_BENCH_SMALL_PASTES (20) pastes of
// VELMORA_BENCH_SMALL_PASTE_BYTES (1024) into a fresh window, to the rows. Needs xterm and cc (the probe
// is compiled on first use, with libX11, libXext and libXtst).
// Needs root (the sshd test user), Xvfb, Chromium, openbox, xdotool, xclip and a build with the application
// and velmora-headless.
import { constants } from 'node:os';
import { Sshd } from '../tests/e2e/browser/peers.mjs';
import { alive, latencyBench, pasteBench, stopLeftovers } from './terminal_e2e/input.mjs';
import { PeakSampler, mib, sampleTree } from './terminal_e2e/memory.mjs';
import { screenLatencyBench } from './terminal_e2e/screen_latency.mjs';
import {
  BrowserTerminal,
  GtkTerminal,
  PipeBrowserTerminal,
  linesFor,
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
  alive.add(terminal);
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
    alive.delete(terminal);
    await terminal.stop();
  }
}

async function memory(sshd) {
  const terminal = await GtkTerminal.start(sshd);
  alive.add(terminal);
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
    alive.delete(terminal);
    await terminal.stop();
  }
}

// The user's case: what reached the screen, what the bridge logged, and how the processes grew.
async function flood(sshd) {
  const terminal = await GtkTerminal.start(sshd);
  alive.add(terminal);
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
    alive.delete(terminal);
    await terminal.stop();
  }
}

const sshd = await Sshd.start();
alive.add(sshd);
// Ended early (Ctrl+C, a runner's timeout): every application, X server, window manager and the sshd it
// started are ended too, by their own ids.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, async () => {
    console.error(`${signal}: ending what the bench started`);
    // The drivers of the windows being ended may fail as their peers go: nothing to report then.
    process.on('uncaughtException', () => {});
    process.on('unhandledRejection', () => {});
    // The sshd last: a window still logging in ends itself once its start returns, which needs the sshd.
    const items = [...alive].filter((item) => item !== sshd).reverse();
    for (const item of items) await item.stop().catch(() => {});
    await Promise.race([Promise.allSettled(items.map((item) => item.starting)), sleep(60_000)]);
    for (const item of [...alive].filter((item) => item !== sshd)) await item.stop().catch(() => {});
    await stopLeftovers();
    await sshd.stop().catch(() => {});
    process.exit(128 + constants.signals[signal]);
  });
}
try {
  if (modes.includes('paste')) await pasteBench(sshd);
  if (modes.includes('latency')) {
    await screenLatencyBench(sshd);
    await latencyBench(sshd);
  }
  if (modes.includes('flood')) await flood(sshd);
  if (modes.includes('throughput')) {
    const Chromium = chromiumDriver === 'playwright' ? BrowserTerminal : PipeBrowserTerminal;
    for (const Kind of [Chromium, GtkTerminal]) {
      if (engines.includes(Kind.engine.toLowerCase())) await throughput(Kind, sshd);
    }
  }
  if (modes.includes('memory')) await memory(sshd);
} finally {
  alive.delete(sshd);
  await stopLeftovers();
  await sshd.stop();
}
