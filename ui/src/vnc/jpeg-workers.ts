// Starts the JPEG decoding workers of jpeg-pool.ts. The worker's address is written out here so that the
// page build finds it and builds the worker as a script of its own.
import type { DecodeWorker } from './jpeg-pool';

export function canStartJpegWorkers(): boolean {
  return typeof Worker === 'function' && typeof WebAssembly === 'object';
}

export function startJpegWorker(): DecodeWorker {
  return new Worker(new URL('./jpeg-worker.ts', import.meta.url), { type: 'module', name: 'jpeg' }) as DecodeWorker;
}

// A few workers: the dozen strips of an update then decode in parallel, while leaving cores to the engine's
// own processes (its network and UI processes, the compositor) and to the rest of the desktop.
export function jpegWorkerCount(cores = navigator.hardwareConcurrency || 2): number {
  return Math.min(4, Math.max(1, Math.floor(cores / 2)));
}
