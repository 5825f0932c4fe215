// Resident memory of a process tree: RSS and PSS summed over a process and all its descendants, read from
// /proc/PID/smaps_rollup, with the peak kept while sampling.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';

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

// The processes of a tree with their names and start times (clock ticks after boot), in tree order.
export function processesOf(roots) {
  const found = [];
  for (const pid of treeOf(roots)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      found.push({ pid, name: processName(pid), start: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// kB of VmRSS and VmHWM from /proc/PID/status; null once the process is gone.
export function residentOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    return { rss: Number(/^VmRSS:\s+(\d+)/m.exec(text)?.[1] ?? 0), hwm: Number(/^VmHWM:\s+(\d+)/m.exec(text)?.[1] ?? 0) };
  } catch {
    return null;
  }
}

// Sets the process's VmHWM back to its present RSS, so that the next reading is the peak since now.
export function resetPeak(pid) {
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

// VmRSS of a few processes every `everyMs`, with each one's peak; the kernel's own VmHWM (reset at the
// start where allowed) catches a peak between two samples.
export class ResidentSampler {
  constructor(pids, everyMs = 20) {
    this.pids = pids;
    this.hwmReset = new Map(pids.map((pid) => [pid, resetPeak(pid)]));
    this.before = new Map(pids.map((pid) => [pid, residentOf(pid)?.rss ?? 0]));
    this.peak = new Map(this.before);
    this.timer = setInterval(() => this.sample(), everyMs);
  }

  sample() {
    for (const pid of this.pids) {
      const now = residentOf(pid);
      if (now) this.peak.set(pid, Math.max(this.peak.get(pid), now.rss));
    }
  }

  // Per process: RSS before, the peak (sampled, and the kernel's when it was reset), in kB.
  stop() {
    clearInterval(this.timer);
    this.sample();
    const result = new Map();
    for (const pid of this.pids) {
      const hwm = this.hwmReset.get(pid) ? residentOf(pid)?.hwm ?? 0 : 0;
      result.set(pid, { before: this.before.get(pid), peak: Math.max(this.peak.get(pid), hwm), sampled: this.peak.get(pid) });
    }
    return result;
  }
}
