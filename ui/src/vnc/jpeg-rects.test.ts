import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
// noVNC's own display, whose render queue the decoded pictures go through (the package exports only its
// client and ships no types).
// @ts-expect-error no declaration file
import Display from '../../node_modules/@novnc/novnc/core/display.js';
import type { DecodedPixels, JpegPool } from './jpeg-pool';
import { decodeJpegRects, type PictureDecoders } from './jpeg-rects';

// What the display draws onto its two canvases (jsdom has no 2D context of its own).
let drawn: { canvas: 'back' | 'screen'; what: unknown; x: number; y: number }[];
let canvases: HTMLCanvasElement[];

class FakeBitmap {
  closed = false;
  constructor(
    readonly name: string,
    readonly width: number,
    readonly height: number,
  ) {}
  close() {
    this.closed = true;
  }
}

// Decodes settle when the test says, in any order: each picture's bytes are its name and size as text.
let decodes: { name: string; resolve: () => void; reject: () => void }[];

// A worker pool that decodes as the test says, to pixels whose every byte is the code of the picture's name.
function testPool(): JpegPool<ImageBitmap> {
  return {
    working: true,
    decode(jpeg) {
      const [name, w, h] = new TextDecoder().decode(jpeg).split(' ');
      return new Promise<DecodedPixels>((resolve, reject) => {
        const rgba = new Uint8ClampedArray(Number(w) * Number(h) * 4).fill(name.charCodeAt(0));
        decodes.push({ name, resolve: () => resolve({ width: Number(w), height: Number(h), rgba }), reject: () => reject(new Error('bad picture')) });
      });
    },
  };
}
const withPool = (): PictureDecoders => ({ pool: testPool(), bitmap: createImageBitmap });

beforeEach(() => {
  drawn = [];
  canvases = [];
  decodes = [];
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    canvases.push(this);
    const canvas = canvases.length === 1 ? 'screen' : 'back';
    return {
      drawImage: (what: unknown, ...args: number[]) => drawn.push({ canvas, what, x: args.length > 4 ? args[4] : args[0], y: args.length > 4 ? args[5] : args[1] }),
      fillRect: () => {},
      getImageData: () => ({}),
      // Pixels put in are told apart by their first byte, the code of their picture's name.
      // (The display's resize puts back what getImageData gave it, which holds nothing here.)
      putImageData: (what: ImageData, x: number, y: number) =>
        what.data && drawn.push({ canvas, what: { pixels: String.fromCharCode(what.data[0]), width: what.width, height: what.height }, x, y }),
    } as unknown as RenderingContext;
  });
  // jsdom has no ImageData; the display wraps the pixels it puts into one.
  vi.stubGlobal(
    'ImageData',
    class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {
        if (data.length !== width * height * 4) throw new RangeError('pixels of another size');
      }
    },
  );
  vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blob);
    });
    const [name, w, h] = text.split(' ');
    return new Promise((resolve, reject) => {
      decodes.push({ name, resolve: () => resolve(new FakeBitmap(name, Number(w), Number(h))), reject: () => reject(new Error('bad picture')) });
    });
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function makeDisplay(decoders?: PictureDecoders) {
  const display = new Display(document.createElement('canvas'));
  display.resize(64, 64);
  expect(decodeJpegRects({ _display: display }, decoders)).toBe(true);
  drawn = [];
  return display;
}

const bytes = (text: string) => new TextEncoder().encode(text);
const settled = () => new Promise((r) => setTimeout(r, 0));
const until = async (count: number) => {
  for (let i = 0; i < 50 && decodes.length < count; i++) await settled();
};

// What was drawn onto the back canvas, by picture: its name, or 'empty' for the canvas drawn in the place of
// one that did not decode.
const pictureName = (what: unknown) =>
  what instanceof FakeBitmap ? what.name : typeof what === 'object' && what && 'pixels' in what ? String(what.pixels) : 'empty';

describe.each([
  { decoder: 'the workers', decoders: withPool },
  // Where workers or WebAssembly are missing (jsdom has no Worker), the engine's createImageBitmap.
  { decoder: 'createImageBitmap', decoders: () => undefined },
])('JPEG rectangles decoded by $decoder', ({ decoders }) => {
  test.each([
    { name: 'decoded in order', order: [0, 1, 2], fail: [] as number[] },
    { name: 'decoded last to first', order: [2, 1, 0], fail: [] },
    { name: 'the middle one does not decode', order: [1, 2, 0], fail: [1] },
    { name: 'the first one does not decode, the others come first', order: [2, 1, 0], fail: [0] },
  ])('each update is drawn in the order its rectangles came, then shown whole: $name', async ({ order, fail }) => {
    const display = makeDisplay(decoders());
    const rects = [
      { name: 'a', x: 0, y: 0 },
      { name: 'b', x: 0, y: 16 },
      { name: 'c', x: 0, y: 32 },
    ];
    for (const r of rects) display.imageRect(r.x, r.y, 64, 16, 'image/jpeg', bytes(`${r.name} 64 16`));
    display.flip();
    await until(3);
    expect(drawn).toEqual([]);
    for (const i of order) {
      decodes.find((d) => d.name === rects[i].name)![fail.includes(i) ? 'reject' : 'resolve']();
      await settled();
    }
    await display.flush();
    const back = drawn.filter((d) => d.canvas === 'back');
    expect(back.map((d) => [d.x, d.y])).toEqual([[0, 0], [0, 16], [0, 32]]);
    // A picture that did not decode leaves its rectangle as it was (an empty canvas is drawn over it).
    expect(back.map((d) => pictureName(d.what))).toEqual(rects.map((r, i) => (fail.includes(i) ? 'empty' : r.name)));
    // Each picture is let go once drawn, and the screen gets the update only after its last rectangle.
    expect(back.filter((d) => d.what instanceof FakeBitmap).every((d) => (d.what as FakeBitmap).closed)).toBe(true);
    expect(drawn.at(-1)?.canvas).toBe('screen');
    expect(drawn.filter((d) => d.canvas === 'screen')).toHaveLength(1);
  });

  test('an empty rectangle is skipped, as noVNC skips it', async () => {
    const display = makeDisplay(decoders());
    display.imageRect(0, 0, 0, 16, 'image/jpeg', bytes('x 0 16'));
    await settled();
    expect(decodes).toEqual([]);
    expect(display.pending()).toBe(false);
  });

});

describe('JPEG rectangles and their decoders', () => {
  test('pixels of another size than their rectangle are left out, and the next picture is drawn', async () => {
    const display = makeDisplay(withPool());
    display.imageRect(0, 0, 64, 16, 'image/jpeg', bytes('a 64 8'));
    display.imageRect(0, 16, 64, 16, 'image/jpeg', bytes('b 64 16'));
    display.flip();
    await until(2);
    for (const d of decodes) d.resolve();
    await display.flush();
    expect(drawn.filter((d) => d.canvas === 'back').map((d) => [pictureName(d.what), d.y])).toEqual([['empty', 0], ['b', 16]]);
  });

  test('the workers take JPEG only: other pictures go to createImageBitmap', async () => {
    const display = makeDisplay(withPool());
    display.imageRect(0, 0, 64, 16, 'image/png', bytes('p 64 16'));
    display.imageRect(0, 16, 64, 16, 'image/jpeg', bytes('j 64 16'));
    await until(2);
    for (const d of decodes) d.resolve();
    await display.flush();
    expect(drawn.filter((d) => d.canvas === 'back').map((d) => (d.what instanceof FakeBitmap ? 'bitmap' : 'pixels'))).toEqual(['bitmap', 'pixels']);
  });

  test('a display unlike the one this relies on keeps its own way', () => {
    const own = () => {};
    const display = { imageRect: own };
    expect(decodeJpegRects({ _display: display })).toBe(false);
    expect(display.imageRect).toBe(own);
    expect(decodeJpegRects({})).toBe(false);
    // So does an engine with no decoder of its own.
    expect(decodeJpegRects({ _display: new Display(document.createElement('canvas')) }, {})).toBe(false);
  });
});
