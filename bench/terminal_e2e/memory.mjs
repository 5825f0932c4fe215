// Resident memory of a process tree: RSS and PSS summed over a process and all its descendants, read from
// /proc/PID/smaps_rollup, with the peak kept while sampling.
import { readFileSync, readdirSync } from 'node:fs';

function children() {
  const byParent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!byParent.has(parent)) byParent.set(parent, []);
      byParent.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

export function treeOf(roots) {
  const byParent = children();
  const all = [];
  const queue = [...roots];
  while (queue.length) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(byParent.get(pid) ?? []));
  }
  return all;
}

// kB of RSS and PSS per process of the tree, and their sums.
export function sampleTree(roots, skip = () => false) {
  let rss = 0;
  let pss = 0;
  const parts = [];
  for (const pid of treeOf(roots)) {
    const name = processName(pid);
    if (skip(name)) continue;
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const r = Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      const p = Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      rss += r;
      pss += p;
      parts.push({ pid, name, rss: r, pss: p });
    } catch {
      // gone meanwhile, or a kernel thread
    }
  }
  return { rss, pss, parts };
}

export class PeakSampler {
  constructor(roots, { everyMs = 200, skip } = {}) {
    this.roots = roots;
    this.skip = skip ?? (() => false);
    this.peak = { rss: 0, pss: 0, parts: [] };
    this.peakByName = new Map();
    this.timer = setInterval(() => this.sample(), everyMs);
  }

  sample() {
    const now = sampleTree(this.roots, this.skip);
    if (now.rss > this.peak.rss) this.peak = { ...now, rss: now.rss, pss: Math.max(now.pss, this.peak.pss) };
    else if (now.pss > this.peak.pss) this.peak.pss = now.pss;
    for (const part of now.parts) {
      const key = `${part.name}`;
      this.peakByName.set(key, Math.max(this.peakByName.get(key) ?? 0, part.rss));
    }
    return now;
  }

  stop() {
    clearInterval(this.timer);
    this.sample();
    return this.peak;
  }
}

export const mib = (kB) => (kB / 1024).toFixed(0);
