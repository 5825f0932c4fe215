// Measures, in a terminal window of the desktop application (xdotool under Xvfb with openbox, a real sshd),
// how long a key takes from its keydown in the page to its echo on the screen, and a 1 KiB paste from its
// paste event to the echo of its last character; once before and once after a large paste. Not a test:
//   node tests/e2e/browser/terminal-latency.mjs [large paste MiB, default 64]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { sleep, until } from './desktop.mjs';
import { Sshd } from './peers.mjs';
import path from 'node:path';
import { rmSync } from 'node:fs';
import { DesktopTerminal, fileIsOpen, runFile } from './terminal-desktop.mjs';

const largeMiB = Number(process.argv[2] ?? 64);


// Page side: each keydown or paste starts a clock that the next change of the screen's rows showing
// `expect` stops.
// The GTK shell hands a page its events through JSON.parse: the last output's arrival splits each sample
// into the way there and back (keydown to the output's arrival) and the page's own part (arrival to screen).
const probe = `
  window.__lat = { samples: [], page: [], open: null, arrived: 0 };
  const parse = JSON.parse;
  JSON.parse = function (text, ...rest) {
    if (typeof text === 'string' && text.includes('"ssh-data"')) window.__lat.arrived = performance.now();
    return parse.call(this, text, ...rest);
  };
  const screenRows = document.querySelector('.ssh-terminal .xterm-rows');
  // Counted rather than looked for: the same text may be on the screen already.
  const count = (text) => screenRows.textContent.split(text).length - 1;
  const start = (expect) => (window.__lat.open = { at: performance.now(), expect, seen: count(expect) });
  document.addEventListener('keydown', (e) => { if (e.key.length === 1 && !e.ctrlKey) start(e.key); }, true);
  document.addEventListener('paste', (e) => start(e.clipboardData.getData('text/plain').trim().slice(-12)), true);
  new MutationObserver(() => {
    const open = window.__lat.open;
    if (open && count(open.expect) > open.seen) {
      const now = performance.now();
      window.__lat.samples.push(now - open.at);
      window.__lat.page.push(now - Math.max(open.at, window.__lat.arrived));
      window.__lat.open = null;
    }
  }).observe(screenRows, { subtree: true, childList: true, characterData: true });
  return true;`;

// Resident memory in MiB of the application and of its web processes (the application's process group).
function rss(groupId) {
  const out = { velmora: 0, web: 0 };
  const ids = spawnSync('pgrep', ['-g', String(groupId)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
  for (const id of ids) {
    try {
      const status = readFileSync(`/proc/${id}/status`, 'utf8');
      const kib = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const name = /Name:\s+(\S+)/.exec(status)?.[1] ?? '';
      if (name === 'velmora') out.velmora += kib / 1024;
      if (name.startsWith('WebKitWebProces')) out.web += kib / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
const mib = (m) => `velmora ${m.velmora.toFixed(0)} MiB, web processes ${m.web.toFixed(0)} MiB`;

const stats = ({ samples, page }) => `${spread(samples)}; of which in the page from the output's arrival: ${spread(page)}`;
const spread = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? `n=${s.length} min ${s[0].toFixed(1)} / median ${s[Math.floor(s.length / 2)].toFixed(1)} / max ${s.at(-1).toFixed(1)} ms` : 'none';
};

async function keystrokes(t) {
  await t.run('window.__lat.samples = []; window.__lat.page = []; return true;');
  // Distinct letters, so that each echo is its own new text on the line.
  for (const c of 'qwertzuiopasdfghjklyxcvbnm') {
    t.key(c);
    await sleep(150);
  }
  t.key('ctrl+u');
  await sleep(300);
  return t.run('return window.__lat;');
}

async function smallPastes(t) {
  await t.run('window.__lat.samples = []; window.__lat.page = []; return true;');
  for (let i = 0; i < 15; i++) {
    const line = `${'k'.repeat(1000)}${String(i).padStart(4, '0')}END${i}`.slice(-1024);
    await t.setSelection('clipboard', `: ${line.slice(2)}`);
    t.key('ctrl+shift+v');
    await sleep(400);
    t.key('ctrl+u');
    await sleep(200);
  }
  return t.run('return window.__lat;');
}

const sshd = await Sshd.start();
const t = await DesktopTerminal.start(sshd);
try {
  await t.run(probe);
  console.log('keystroke echo, fresh window:', stats(await keystrokes(t)));
  console.log('1 KiB paste echo, fresh window:', stats(await smallPastes(t)));
  if (largeMiB > 0) {
    const sink = path.join(sshd.userHome, runFile('sink.txt'));
    t.type(`stty -echo; cat > ${runFile('sink.txt')}`);
    t.key('Return');
    await sleep(1000);
    await t.setSelection('clipboard', 'x'.repeat(79).concat('\n').repeat((largeMiB * 1024 * 1024) / 80));
    const group = t.desktop.app.pid;
    const before = rss(group);
    const peak = { ...before };
    const sampler = setInterval(() => {
      const now = rss(group);
      peak.velmora = Math.max(peak.velmora, now.velmora);
      peak.web = Math.max(peak.web, now.web);
    }, 200);
    const started = Date.now();
    t.key('ctrl+shift+v');
    // cat reads the Ctrl+D only after the whole paste.
    await sleep(500);
    t.key('ctrl+d');
    await until('the large paste to be written', () => !fileIsOpen(sink), 600_000);
    const written = Date.now() - started;
    rmSync(sink, { force: true });
    await sleep(5000);
    clearInterval(sampler);
    console.log(`memory before the paste: ${mib(before)}; peak: ${mib(peak)}; 5 s after it was written: ${mib(rss(group))}`);
    console.log(`the ${largeMiB} MiB paste was written after ${written} ms`);
    t.type('stty echo');
    t.key('Return');
    await sleep(3000);
    console.log(`after a ${largeMiB} MiB paste (${Date.now() - started} ms):`);
    console.log('keystroke echo:', stats(await keystrokes(t)));
    console.log('1 KiB paste echo:', stats(await smallPastes(t)));
  }
} finally {
  await t.stop();
  await sshd.stop();
}
