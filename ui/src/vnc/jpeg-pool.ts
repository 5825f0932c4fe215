// JPEG pictures decoded to RGBA pixels by libjpeg-turbo (MozJPEG's build, in WebAssembly) on a few dedicated
// workers. A remote screen that changes all over comes as a dozen JPEG strips an update; decoding them here
// keeps them off the page's main thread and out of the engine's own image path, where every picture is a
// Blob that WebKit reads through its network process. The bytes go to a worker and the pixels come back by
// transfer, never copied on the way.

// What a worker is told: one picture to decode. What it answers: its pixels, or that it did not decode; a
// worker that cannot start its decoder says so once, with no id, and answers nothing after that.
export interface DecodeRequest {
  id: number;
  jpeg: ArrayBuffer;
}
export type DecodeAnswer =
  | { id: number; width: number; height: number; rgba: ArrayBuffer }
  | { id: number; failed: true }
  | { unavailable: string };

// The part of a Worker the pool uses, so that tests can stand in for one.
export interface DecodeWorker {
  postMessage(message: DecodeRequest, transfer: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent<DecodeAnswer>) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
  terminate(): void;
}

export interface DecodedPixels {
  width: number;
  height: number;
  rgba: Uint8ClampedArray<ArrayBuffer>;
}

export interface JpegPool<Other> {
  // Resolves with the picture's pixels, or rejects when it does not decode. When the workers cannot decode
  // at all (no WebAssembly there, a policy that forbids it, a worker that did not load), the pictures they
  // held and every later one are handed to `fallback` instead, so nothing already received is lost.
  decode(jpeg: Uint8Array<ArrayBuffer>): Promise<DecodedPixels | Other>;
  // Whether the workers still decode; false once they were given up.
  readonly working: boolean;
}

interface Pending<Other> {
  jpeg: Uint8Array<ArrayBuffer>;
  resolve: (picture: DecodedPixels | Other) => void;
  reject: (error: Error) => void;
}

// `makeWorker` starts one worker; `size` of them share the pictures, each new one going to the worker with
// the fewest in hand, so that the strips of one update decode side by side.
export function makeJpegPool<Other>(
  makeWorker: () => DecodeWorker,
  size: number,
  fallback: (jpeg: Uint8Array<ArrayBuffer>) => Promise<Other>,
): JpegPool<Other> {
  const workers: { worker: DecodeWorker; pending: Map<number, Pending<Other>> }[] = [];
  let nextId = 1;
  let working = true;

  const giveUp = (why: string) => {
    if (!working) return;
    working = false;
    console.warn(`VNC: JPEG pictures are decoded by the engine from now on (${why})`);
    for (const { worker, pending } of workers) {
      worker.terminate();
      for (const p of pending.values()) fallback(p.jpeg).then(p.resolve, p.reject);
      pending.clear();
    }
  };

  try {
    for (let i = 0; i < size; i++) {
      const entry = { worker: makeWorker(), pending: new Map<number, Pending<Other>>() };
      entry.worker.addEventListener('message', ({ data }) => {
        if ('unavailable' in data) return giveUp(data.unavailable);
        const p = entry.pending.get(data.id);
        if (!p) return;
        entry.pending.delete(data.id);
        if ('failed' in data) p.reject(new Error('the picture does not decode'));
        else p.resolve({ width: data.width, height: data.height, rgba: new Uint8ClampedArray(data.rgba) });
      });
      entry.worker.addEventListener('error', () => giveUp('a decoding worker failed'));
      workers.push(entry);
    }
  } catch (error) {
    giveUp(String(error));
  }

  return {
    get working() {
      return working;
    },
    decode(jpeg) {
      if (!working) return fallback(jpeg);
      let entry = workers[0];
      for (const w of workers) if (w.pending.size < entry.pending.size) entry = w;
      // The bytes are a view into the connection's receive buffer: the worker gets a copy of its own, and
      // the pool keeps the view's bytes only for as long as a fallback could need them.
      const own = jpeg.slice();
      const id = nextId++;
      return new Promise((resolve, reject) => {
        entry.pending.set(id, { jpeg: own, resolve, reject });
        const sent = own.slice().buffer;
        entry.worker.postMessage({ id, jpeg: sent }, [sent]);
      });
    },
  };
}

// The worker's side: answers each request with `decode`'s pixels, in the order they came; `ready` settles
// once the decoder can run, or rejects when it cannot.
export function answerDecodeRequests(
  scope: {
    addEventListener(type: 'message', listener: (event: MessageEvent<DecodeRequest>) => void): void;
    postMessage(message: DecodeAnswer, transfer: Transferable[]): void;
  },
  ready: Promise<unknown>,
  decode: (jpeg: ArrayBuffer) => Promise<{ width: number; height: number; data: Uint8ClampedArray<ArrayBufferLike> }>,
) {
  let usable = true;
  ready.catch((error) => {
    usable = false;
    scope.postMessage({ unavailable: String(error) }, []);
  });
  scope.addEventListener('message', ({ data: { id, jpeg } }) => {
    ready
      .then(() => decode(jpeg))
      .then(
        ({ width, height, data }) => {
          // Transferred whole, so it must hold these pixels and nothing else (never the decoder's memory).
          const whole = data.byteOffset === 0 && data.buffer.byteLength === data.byteLength;
          const rgba = (whole ? data.buffer : data.slice().buffer) as ArrayBuffer;
          scope.postMessage({ id, width, height, rgba }, [rgba]);
        },
        () => {
          if (usable) scope.postMessage({ id, failed: true }, []);
        },
      );
  });
}
