// A key's echo as a person sees it: keys pressed through XTEST until the key's glyph is in the X server's
// framebuffer (screen_probe.c), in a terminal window of the desktop application and in xterm beside it on
// the same X server, both logged in to the same sshd, the remote side `cat > /dev/null` echoed by the tty.
// Four states, each in a window of its own: fresh, after `seq 1 60` (lines have scrolled off), after a
// 3,000,000-line flood, after a 64 MiB paste with the echo off. For the application also the step on the
// way: the key's press until its echo is in the terminal's rows (the DOM the renderer writes). And how many
// pictures of the cursor's row reach the screen while 40 keys are typed 20 ms apart.
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { sleep } from '../../tests/e2e/browser/desktop.mjs';
import { timeUntilMarker } from '../../tests/e2e/browser/terminal-windows.mjs';
import { Window, alive, fmtStats, pasteRound, settings, stats } from './input.mjs';
import { ScreenProbe, Xterm, cellsFrom, cursorScript, startWhere, windowOrigin } from '../../tests/e2e/browser/screen.mjs';

const MiB = 1024 * 1024;
const env = (name, fallback) => process.env[name] ?? fallback;
const screenSettings = {
  states: env('VELMORA_BENCH_SCREEN_STATES', 'fresh,seq60,flood,paste').split(',').map((s) => s.trim()),
  floodLines: Number(env('VELMORA_BENCH_FLOOD_LINES', 3_000_000)),
  floodSettleMs: Number(env('VELMORA_BENCH_FLOOD_SETTLE_S', 20)) * 1000,
  pasteMiB: Number(env('VELMORA_BENCH_LATENCY_AFTER_MIB', 64)),
  block: 10,
  burstKeys: 40,
  burstGapMs: 20,
  burstSpanMs: 1500,
};
// Letters whose glyphs are no solid block in any font (the probe takes a solid block for the cursor).
const letters = 'qwertyuiopasdfghjkzxcvbnm';
const stateNames = {
  fresh: 'fresh window',
  seq60: 'after seq 1 60',
  flood: `after a ${screenSettings.floodLines.toLocaleString('en')}-line flood`,
  paste: `after a ${screenSettings.pasteMiB} MiB paste (echo off)`,
};

// The two terminals of one state, each with its keys, its cells and the results gathered.
function appSide(window, probe) {
  const display = window.terminal.desktop.display;
  const id = window.desk.x('search', '--name', `^${window.desk.title}$`).split('\n')[0];
  return {
    name: 'application',
    focus: () => window.desk.focusTerminal(),
    key: (k) => window.desk.key(k),
    typeLine: (text) => window.run(`type(${JSON.stringify(`${text}\r`)}); return true;`),
    async place() {
      const page = await window.run(cursorScript);
      if (!page) throw new Error('the terminal shows no cursor');
      return cellsFrom(windowOrigin(display, id), page);
    },
    arm: (line) => window.run(`window.__bench.arm((t) => t.replace(/\\n/g, '').trimEnd().endsWith(${JSON.stringify(line)})); return true;`),
    rows: () => window.run('const echoed = await window.__bench.result; return echoed === null ? null : performance.timeOrigin + echoed;'),
    probe,
    screen: [],
    rowsMs: [],
    gaps: [],
  };
}

function xtermSide(xterm, probe) {
  let report;
  return {
    name: 'xterm',
    focus: () => xterm.focus(),
    key: (k) => xterm.key(k),
    async typeLine(text) {
      await xterm.focus();
      xterm.type(text);
      xterm.key('Return');
    },
    set report(r) {
      report = r;
    },
    place: async () => xterm.cells(report),
    probe,
    screen: [],
    gaps: [],
  };
}

// One block of keys into a side, each timed to the screen (and for the application to its rows).
async function block(side, cells, from) {
  await side.focus();
  await sleep(300);
  side.key('ctrl+u');
  await sleep(300);
  // The erased line has reached the screen before the first key: a window that draws late shows it late.
  const first = cells.cell(0);
  const last = cells.cell(screenSettings.block - 1);
  if (!(await side.probe.blank({ x: first.x, y: first.y, width: last.x + last.width - first.x, height: first.height }))) {
    throw new Error(`the ${side.name}'s line was not erased on the screen within 5 s`);
  }
  let line = '';
  for (let i = 0; i < screenSettings.block; i++) {
    const letter = letters[(from + i) % letters.length];
    line += letter;
    if (side.arm) await side.arm(line);
    const r = await side.probe.glyph(letter, cells.cell(i));
    side.screen.push(r.ms);
    side.gaps.push(r.maxgap);
    if (side.rows) {
      const rows = await side.rows();
      side.rowsMs.push(rows === null ? null : rows - r.at);
    }
    if (r.ms === null) side.timeouts = (side.timeouts ?? 0) + 1;
    await sleep(40 + Math.random() * 60);
  }
}

async function burst(side, cells) {
  await side.focus();
  await sleep(300);
  side.key('ctrl+u');
  await sleep(300);
  if (!(await side.probe.blank(cells.row))) throw new Error(`the ${side.name}'s line was not erased on the screen within 5 s`);
  await sleep(200);
  const keys = Array.from({ length: screenSettings.burstKeys }, (_, i) => letters[i % letters.length]).join('');
  const r = await side.probe.burst(keys, screenSettings.burstGapMs, screenSettings.burstSpanMs, cells.row);
  side.burst = r.updates;
  side.key('ctrl+u');
  await sleep(300);
}

// Brings a terminal into the state: `command` types a line and waits for its end.
async function floodXterm(xterm, sshd, lines) {
  const done = path.join(sshd.userHome, `.bench-xterm-done-${process.pid}`);
  rmSync(done, { force: true });
  await xterm.focus();
  xterm.type(`seq 1 ${lines}; touch ${path.basename(done)}`);
  xterm.key('Return');
  const end = Date.now() + 600_000;
  while (!existsSync(done)) {
    if (Date.now() > end) throw new Error('the flood in xterm did not end');
    await sleep(100);
  }
  rmSync(done, { force: true });
}

async function measureState(sshd, state) {
  const window = await Window.start(sshd);
  let xterm;
  let probe;
  const out = { state };
  try {
    const display = window.terminal.desktop.display;
    // The application's state first: the paste goes through the keyboard, which xterm takes once it shows.
    if (state === 'seq60') await timeUntilMarker(window.terminal, 'seq 1 60', 'S60END', 30_000);
    if (state === 'flood') {
      const ms = await timeUntilMarker(window.terminal, `seq 1 ${screenSettings.floodLines}`, 'FLOODEND', 600_000);
      if (ms === null) throw new Error('the flood did not end in the application');
      out.note = `the flood took ${ms} ms in the application`;
    }
    if (state === 'paste') {
      const r = await pasteRound(window, { bytes: screenSettings.pasteMiB * MiB, echo: false, ctrlDLimitMs: 60_000 });
      if (window.broken) throw new Error(`the window did not come back from the paste: ${r.error ?? 'no answer or no Ctrl+D'}`);
      out.note = `the paste took ${r.ms} ms`;
    }
    xterm = await Xterm.start(display, sshd);
    alive.add(xterm);
    if (state === 'seq60') {
      await xterm.focus();
      xterm.type('seq 1 60');
      xterm.key('Return');
    }
    if (state === 'flood') await floodXterm(xterm, sshd, screenSettings.floodLines);
    if (state === 'paste') out.xtermNote = 'xterm: a window with no paste (a paste of that size into xterm is not what is compared)';
    if (state === 'flood') await sleep(screenSettings.floodSettleMs);
    probe = await ScreenProbe.start(display);
    const app = appSide(window, probe);
    const xt = xtermSide(xterm, probe);
    await window.desk.focusTerminal();
    await startWhere(sshd, app.typeLine, 'app');
    xt.report = await startWhere(sshd, xt.typeLine, 'xterm');
    await sleep(500);
    const cells = { app: await app.place(), xterm: await xt.place() };
    // The two by turns, block by block, so that a change in the machine's load shows in both.
    for (let from = 0; from < settings.keys; from += screenSettings.block) {
      await block(app, cells.app, from);
      await block(xt, cells.xterm, from);
    }
    await burst(app, cells.app);
    await burst(xt, cells.xterm);
    Object.assign(out, { app, xterm: xt });
  } finally {
    await probe?.stop();
    alive.delete(xterm);
    await xterm?.stop();
    await window.stop();
  }
  return out;
}

export async function screenLatencyBench(sshd) {
  console.log('latency to the screen: a key pressed through XTEST until its glyph is in the X server\'s framebuffer ' +
    '(polled with XShmGetImage every ~0.3 ms), in the application\'s terminal window and in xterm (ssh -tt -e none) ' +
    'on the same X server, the remote side cat > /dev/null with the tty\'s echo:');
  const results = [];
  for (const state of screenSettings.states) {
    let r;
    try {
      r = await measureState(sshd, state);
    } catch (error) {
      console.log(`  ${stateNames[state]}: not measured: ${error.message}`);
      continue;
    }
    results.push(r);
    const app = stats(r.app.screen);
    const xt = stats(r.xterm.screen);
    const gaps = stats([...r.app.gaps, ...r.xterm.gaps]);
    console.log(`  ${stateNames[state]}${r.note ? ` (${r.note})` : ''}:`);
    console.log(`    application, on the screen: ${fmtStats(app, 1, ' ms')}${r.app.timeouts ? `; ${r.app.timeouts} keys never showed within 2 s` : ''}`);
    console.log(`    xterm, on the screen: ${fmtStats(xt, 2, ' ms')}${r.xterm.timeouts ? `; ${r.xterm.timeouts} keys never showed within 2 s` : ''}${r.xtermNote ? ` (${r.xtermNote})` : ''}`);
    console.log(`    ratio of medians, application to xterm: ${app && xt ? (app.median / xt.median).toFixed(1) : '-'}x`);
    console.log(`    step on the way, application: the press until the echo is in the terminal's rows (DOM): ${fmtStats(stats(r.app.rowsMs), 1, ' ms')}`);
    console.log(`    ${screenSettings.burstKeys} keys ${screenSettings.burstGapMs} ms apart: ${r.app.burst} pictures of the cursor's row on the screen in ` +
      `${screenSettings.burstSpanMs / 1000} s in the application, ${r.xterm.burst} in xterm`);
    console.log(`    the probe's longest gap between two polls per key: ${fmtStats(gaps, 2, ' ms')}`);
  }
  console.log('latency to the screen, summary (min / median / max ms; application | xterm | ratio of medians | burst pictures app/xterm):');
  for (const r of results) {
    const app = stats(r.app.screen);
    const xt = stats(r.xterm.screen);
    const f = (s, d) => (s ? `${s.min.toFixed(d)} / ${s.median.toFixed(d)} / ${s.max.toFixed(d)}` : '-');
    console.log(`  ${stateNames[r.state].padEnd(34)} ${f(app, 1).padEnd(22)} | ${f(xt, 2).padEnd(20)} | ${app && xt ? (app.median / xt.median).toFixed(1) : '-'}x | ` +
      `${r.app.burst}/${r.xterm.burst}; rows (DOM, a step on the way) ${f(stats(r.app.rowsMs), 1)}`);
  }
}
