// noVNC draws each JPEG rectangle of an update (Tight's photo encoding, which a server picks for any area
// with many colours) through an <img> whose source is a data: URL of the picture's base64 text. In WebKitGTK
// every such load is a resource load whose whole address, some 0.5 MB for a full screen, is copied to the UI
// process and back in its load notifications: a remote screen that changes all over then costs ~300 ms of
// processor time a frame and is drawn a few times a second. The same bytes decoded by createImageBitmap from a
// Blob skip all of that, and go through the display's render queue in their place, so that the rectangles
// are still drawn in the order they came, each update whole before the next.

// The part of noVNC's display (core/display.js) this relies on: its render queue holds drawing steps in
// order, and a step {type: 'img'} waits until its image is `complete`, asking it for a 'load' event (called
// with the image as `this`) when it is not; once drawn, the image's `src` is cleared.
interface RenderStep {
  type: 'img';
  img: unknown;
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

// Makes `client` (noVNC's RFB) decode its JPEG rectangles with createImageBitmap. Says whether it did: a
// noVNC whose display no longer looks as above, or an engine without createImageBitmap, keeps its own way.
export function decodeJpegRectsAsBitmaps(client: object): boolean {
  const display = (client as { _display?: unknown })._display;
  if (!isNoVncDisplay(display) || typeof createImageBitmap !== 'function') return false;
  display.imageRect = function (x, y, width, height, mime, bytes) {
    // The display cannot handle empty pictures; its own imageRect skips them too.
    if (width === 0 || height === 0) return;
    const pending = new PendingPicture();
    const step: RenderStep = { type: 'img', img: pending, x, y, width, height };
    // The Blob copies the bytes at once: they are a view into the connection's receive buffer.
    createImageBitmap(new Blob([bytes], { type: mime })).then(
      (bitmap) => {
        step.img = drawablePicture(bitmap);
        pending.loaded();
      },
      () => {
        step.img = emptyPicture(width, height);
        pending.loaded();
      },
    );
    this._renderQPush(step);
  };
  return true;
}
