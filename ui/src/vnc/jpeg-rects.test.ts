import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
// noVNC's own display, whose render queue the decoded pictures go through (the package exports only its
// client and ships no types).
// @ts-expect-error no declaration file
import Display from '../../node_modules/@novnc/novnc/core/display.js';
import { decodeJpegRectsAsBitmaps } from './jpeg-rects';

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

// Decodes settle when the test says, in any order: each Blob's text names its picture.
let decodes: { name: string; resolve: () => void; reject: () => void }[];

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
      putImageData: () => {},
    } as unknown as RenderingContext;
  });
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

function makeDisplay() {
  const display = new Display(document.createElement('canvas'));
  display.resize(64, 64);
  expect(decodeJpegRectsAsBitmaps({ _display: display })).toBe(true);
  drawn = [];
  return display;
}

const bytes = (text: string) => new TextEncoder().encode(text);
const settled = () => new Promise((r) => setTimeout(r, 0));
const until = async (count: number) => {
  for (let i = 0; i < 50 && decodes.length < count; i++) await settled();
};

describe('JPEG rectangles decoded as bitmaps', () => {
  test.each([
    { name: 'decoded in order', order: [0, 1, 2], fail: [] as number[] },
    { name: 'decoded last to first', order: [2, 1, 0], fail: [] },
    { name: 'the middle one does not decode', order: [1, 2, 0], fail: [1] },
  ])('each update is drawn in the order its rectangles came, then shown whole: $name', async ({ order, fail }) => {
    const display = makeDisplay();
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
    expect(back.map((d) => (d.what instanceof FakeBitmap ? d.what.name : 'empty'))).toEqual(rects.map((r, i) => (fail.includes(i) ? 'empty' : r.name)));
    // Each picture is let go once drawn, and the screen gets the update only after its last rectangle.
    expect(back.filter((d) => d.what instanceof FakeBitmap).every((d) => (d.what as FakeBitmap).closed)).toBe(true);
    expect(drawn.at(-1)?.canvas).toBe('screen');
    expect(drawn.filter((d) => d.canvas === 'screen')).toHaveLength(1);
  });

  test('an empty rectangle is skipped, as noVNC skips it', async () => {
    const display = makeDisplay();
    display.imageRect(0, 0, 0, 16, 'image/jpeg', bytes('x 0 16'));
    await settled();
    expect(decodes).toEqual([]);
    expect(display.pending()).toBe(false);
  });

  test('a display unlike the one this relies on keeps its own way', () => {
    const own = () => {};
    const display = { imageRect: own };
    expect(decodeJpegRectsAsBitmaps({ _display: display })).toBe(false);
    expect(display.imageRect).toBe(own);
    expect(decodeJpegRectsAsBitmaps({})).toBe(false);
  });
});
