// Starts the JPEG decoding workers of jpeg-pool.ts. The worker's address is written out here so that the
// page build finds it and builds the worker as a script of its own.
import type { DecodeWorker } from './jpeg-pool';

export function canStartJpegWorkers(): boolean {
  return typeof Worker === 'function' && typeof WebAssembly === 'object';
}

export function startJpegWorker(): DecodeWorker {
  return new Worker(new URL('./jpeg-worker.ts', import.meta.url), { type: 'module', name: 'jpeg' }) as DecodeWorker;
}

// Two workers: the dozen strips of an update decode in parallel and keep up with a screen that changes all
// over, while leaving cores to the engine's own processes (its network and UI processes, the compositor) and
// to the rest of the desktop. Four drew fewer pictures a second on a busy machine, at more processor time a
// picture and more memory.
export function jpegWorkerCount(cores = navigator.hardwareConcurrency || 2): number {
  return Math.min(2, Math.max(1, Math.floor(cores / 2)));
}
