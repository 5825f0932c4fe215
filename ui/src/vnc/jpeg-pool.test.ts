// @vitest-environment node
// (the decoder checks its input against this realm's ArrayBuffer, which jsdom replaces)
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { beforeAll, describe, expect, test } from 'vitest';
import decode, { init as initDecoder } from '@jsquash/jpeg/decode.js';
import encode, { init as initEncoder } from '@jsquash/jpeg/encode.js';
import { answerDecodeRequests, makeJpegPool, type DecodeAnswer, type DecodeRequest, type DecodeWorker } from './jpeg-pool';

// The real decoder (the same WebAssembly the page's workers run), here on the test's own thread.
const codec = (name: string) => createRequire(import.meta.url).resolve(`@jsquash/jpeg/codec/${name}`);
beforeAll(async () => {
  const init = (f: typeof initDecoder, file: string) =>
    (f as unknown as (module: WebAssembly.Module) => Promise<void>)(new WebAssembly.Module(readFileSync(codec(file))));
  await init(initDecoder, 'dec/mozjpeg_dec.wasm');
  await init(initEncoder as typeof initDecoder, 'enc/mozjpeg_enc.wasm');
});

// A strip of one colour as a server sends it: baseline JPEG.
async function jpegOf(width: number, height: number, [r, g, b]: number[]) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < data.length; i += 4) data.set([r, g, b, 255], i);
  const bytes = await encode({ data, width, height, colorSpace: 'srgb' } as ImageData, { quality: 90, baseline: true, progressive: false });
  return new Uint8Array(bytes);
}

type Decode = Parameters<typeof answerDecodeRequests>[2];
const realDecode: Decode = (jpeg) => decode(jpeg);
const later = (f: () => void) => setTimeout(f, 0);

// A worker on this thread: messages cross as they would between threads, with their buffers transferred.
function inThreadWorker(ready: Promise<unknown>, decodeOne: Decode = realDecode) {
  const toWorker = new EventTarget();
  const toPage = new EventTarget();
  const worker = {
    requests: [] as DecodeRequest[],
    terminated: false,
    postMessage(message: DecodeRequest, transfer: Transferable[]) {
      const data = structuredClone(message, { transfer });
      worker.requests.push(data);
      later(() => toWorker.dispatchEvent(new MessageEvent('message', { data })));
    },
    addEventListener(type: string, listener: (event: never) => void) {
      toPage.addEventListener(type, listener as EventListener);
    },
    fail() {
      toPage.dispatchEvent(new Event('error'));
    },
    terminate() {
      worker.terminated = true;
    },
  };
  answerDecodeRequests(
    {
      addEventListener: (type, listener) => toWorker.addEventListener(type, listener as EventListener),
      postMessage: (message: DecodeAnswer, transfer) => {
        const data = structuredClone(message, { transfer });
        if (!worker.terminated) later(() => toPage.dispatchEvent(new MessageEvent('message', { data })));
      },
    },
    ready,
    decodeOne,
  );
  return worker;
}

const firstPixel = (rgba: Uint8ClampedArray) => [...rgba.subarray(0, 3)];
const near = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]) <= 4);
const noFallback = () => Promise.reject(new Error('the fallback was not expected'));

describe('JPEG pictures decoded on workers', () => {
  test('strips given at once are spread over the workers, each answered with its own pixels', async () => {
    const workers: ReturnType<typeof inThreadWorker>[] = [];
    const pool = makeJpegPool(() => (workers[workers.length] = inThreadWorker(Promise.resolve())), 3, noFallback);
    const colours = [[250, 0, 0], [0, 250, 0], [0, 0, 250], [250, 250, 0]];
    const strips = await Promise.all(colours.map((c) => jpegOf(64, 16, c)));
    const decoded = await Promise.all(strips.map((s) => pool.decode(s)));
    expect(decoded.map((d) => ('rgba' in d ? [d.width, d.height, d.rgba.length] : []))).toEqual(colours.map(() => [64, 16, 64 * 16 * 4]));
    decoded.forEach((d, i) => expect(near(firstPixel((d as { rgba: Uint8ClampedArray }).rgba), colours[i])).toBe(true));
    // The fourth went to the first worker again: the others still had one each in hand.
    expect(workers.map((w) => w.requests.length)).toEqual([2, 1, 1]);
    // What the caller handed over is untouched (it is a view into the connection's receive buffer).
    expect(strips.every((s) => s.byteLength > 0 && s[0] === 0xff && s[1] === 0xd8)).toBe(true);
    expect(pool.working).toBe(true);
  });

  test.each([
    { name: 'bytes that are no JPEG', bytes: new TextEncoder().encode('not a picture') },
    { name: 'a JPEG cut short', cut: true },
  ])('a picture that does not decode fails alone, and the next one decodes: $name', async ({ bytes, cut }) => {
    const pool = makeJpegPool(() => inThreadWorker(Promise.resolve()), 1, noFallback);
    const good = await jpegOf(32, 8, [10, 200, 30]);
    const bad = bytes ?? (cut ? good.slice(0, 40) : good);
    await expect(pool.decode(bad)).rejects.toThrow('does not decode');
    const next = await pool.decode(good);
    expect('rgba' in next && near(firstPixel(next.rgba), [10, 200, 30])).toBe(true);
    expect(pool.working).toBe(true);
  });

  test.each([
    { name: 'the worker has no WebAssembly', start: () => inThreadWorker(Promise.reject(new Error('no WebAssembly'))) },
    {
      name: 'the worker fails to load',
      start: () => {
        const worker = inThreadWorker(new Promise(() => {}));
        later(() => worker.fail());
        return worker;
      },
    },
    {
      name: 'no worker can be started',
      start: (): DecodeWorker => {
        throw new Error('workers are not allowed here');
      },
    },
  ])('when the workers cannot decode, the pictures they held and later ones go to the fallback: $name', async ({ start }) => {
    const fellBack: number[] = [];
    const pool = makeJpegPool(start, 2, async (jpeg) => {
      fellBack.push(jpeg.byteLength);
      return { fallback: jpeg.byteLength };
    });
    const first = pool.decode(new Uint8Array(11));
    const second = pool.decode(new Uint8Array(12));
    expect(await Promise.all([first, second])).toEqual([{ fallback: 11 }, { fallback: 12 }]);
    expect(pool.working).toBe(false);
    expect(await pool.decode(new Uint8Array(13))).toEqual({ fallback: 13 });
    expect(fellBack).toEqual([11, 12, 13]);
  });
});
