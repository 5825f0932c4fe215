// noVNC draws each JPEG rectangle of an update (Tight's photo encoding, which a server picks for any area
// with many colours) through an <img> whose source is a data: URL of the picture's base64 text. In WebKitGTK
// every such load is a resource load whose whole address, some 0.5 MB for a full screen, is copied to the UI
// process and back in its load notifications: a remote screen that changes all over then costs ~300 ms of
// processor time a frame and is drawn a few times a second. Here the bytes are decoded by the JPEG workers
// (jpeg-pool.ts) into pixels that the display puts straight into its canvas; where they cannot run, by
// createImageBitmap from a Blob, which skips the image loads but still has WebKit read every Blob through its
// network process. Either way the pictures go through the display's render queue, so that the rectangles are
// still drawn in the order they came, each update whole before the next.

import { makeJpegPool, type DecodedPixels, type JpegPool } from './jpeg-pool';
import { canStartJpegWorkers, jpegWorkerCount, startJpegWorker } from './jpeg-workers';

// The part of noVNC's display (core/display.js) this relies on: its render queue holds drawing steps in
// order, and a step {type: 'img'} waits until its image is `complete`, asking it for a 'load' event (called
// with the image as `this`) when it is not; once drawn, the image's `src` is cleared.
// A step {type: 'blit'} puts its RGBA `data` into the canvas; the queue reads a step's type only when it
// comes to it, so a waiting picture's step can become one.
interface RenderStep {
  type: 'img' | 'blit';
  img?: unknown;
  data?: Uint8Array<ArrayBuffer>;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface NoVncDisplay {
  imageRect(x: number, y: number, width: number, height: number, mime: string, bytes: Uint8Array<ArrayBuffer>): void;
  _renderQPush(step: RenderStep): void;
}

// Stands in the queue until the picture is decoded; the display waits on its 'load' event.
class PendingPicture {
  complete = false;
  readonly #loaded: (() => void)[] = [];
  addEventListener(_type: string, listener: () => void) {
    this.#loaded.push(listener);
  }
  removeEventListener() {}
  loaded() {
    for (const listener of this.#loaded.splice(0)) listener.call(this);
  }
}

// What is drawn in the place of a picture that did not decode: nothing, so that the rectangle keeps what it
// showed and the queue goes on with the next step.
function emptyPicture(width: number, height: number) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return Object.assign(canvas, { complete: true });
}

// A decoded picture as the display draws it: complete, and closed once the display clears its source.
function drawablePicture(bitmap: ImageBitmap) {
  Object.defineProperty(bitmap, 'complete', { value: true });
  Object.defineProperty(bitmap, 'src', { set: () => bitmap.close() });
  return bitmap;
}

function isNoVncDisplay(display: unknown): display is NoVncDisplay {
  const d = display as Partial<NoVncDisplay> | undefined;
  return typeof d?.imageRect === 'function' && typeof d._renderQPush === 'function';
}

// How the pictures are decoded: by the workers' pool (JPEG only; in its fallback, by `bitmap`), and by the
// engine's createImageBitmap.
export interface PictureDecoders {
  pool?: JpegPool<ImageBitmap>;
  bitmap?: (blob: Blob) => Promise<ImageBitmap>;
}

// The decoders of this engine: the JPEG workers where they can run, and createImageBitmap where it exists,
// for other pictures and in the workers' place. One set for the page: every client it makes (a window that
// connects again, another session in its place) shares the same workers, which are started on first use.
let engineDecoders: PictureDecoders | undefined;
export function enginePictureDecoders(): PictureDecoders {
  if (engineDecoders) return engineDecoders;
  if (typeof createImageBitmap !== 'function') return (engineDecoders = {});
  const bitmap = (blob: Blob) => createImageBitmap(blob);
  if (!canStartJpegWorkers()) return (engineDecoders = { bitmap });
  const fallback = (jpeg: Uint8Array<ArrayBuffer>) => bitmap(new Blob([jpeg], { type: 'image/jpeg' }));
  return (engineDecoders = { pool: makeJpegPool(startJpegWorker, jpegWorkerCount(), fallback), bitmap });
}

// Makes `client` (noVNC's RFB) decode its JPEG rectangles with `decoders`. Says whether it did: a noVNC
// whose display no longer looks as above, or an engine with neither decoder, keeps its own way.
export function decodeJpegRects(client: object, decoders: PictureDecoders = enginePictureDecoders()): boolean {
  const display = (client as { _display?: unknown })._display;
  const { pool, bitmap } = decoders;
  if (!isNoVncDisplay(display) || (!pool && !bitmap)) return false;
  const ownImageRect = display.imageRect;
  display.imageRect = function (x, y, width, height, mime, bytes) {
    const usePool = pool && mime === 'image/jpeg';
    if (!usePool && !bitmap) return ownImageRect.call(this, x, y, width, height, mime, bytes);
    // The display cannot handle empty pictures; its own imageRect skips them too.
    if (width === 0 || height === 0) return;
    const pending = new PendingPicture();
    const step: RenderStep = { type: 'img', img: pending, x, y, width, height };
    const failed = () => {
      step.img = emptyPicture(width, height);
      pending.loaded();
    };
    const decoded = (picture: DecodedPixels | ImageBitmap) => {
      if (!('rgba' in picture)) {
        step.img = drawablePicture(picture);
      } else if (picture.width !== width || picture.height !== height) {
        // Pixels of another size would be put over the wrong area: such a picture is left out.
        return failed();
      } else {
        step.type = 'blit';
        step.data = new Uint8Array(picture.rgba.buffer, picture.rgba.byteOffset, picture.rgba.byteLength);
        delete step.img;
      }
      pending.loaded();
    };
    // Either way the bytes are copied at once: they are a view into the connection's receive buffer.
    (usePool ? pool.decode(bytes) : bitmap!(new Blob([bytes], { type: mime }))).then(decoded, failed);
    this._renderQPush(step);
  };
  return true;
}
