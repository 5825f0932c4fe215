/* A remote screen that changes 60 times a second, for counting the pictures a VNC viewer draws of it.
 * Puts a moving picture into a rectangle of the root window of its X display (an Xvnc) with MIT-SHM:
 * each frame is a window into a larger tile of grainy colour fields and hard-edged bands (as a photograph or
 * a video gives), shifted by a few pixels, so that every pixel of the rectangle changes every frame and no
 * two frames repeat. Each frame carries its number in two stamps, so that a picture torn between two frames
 * can be told from a whole one.
 *
 *   screen_changer X Y W H [FPS]
 *
 * Runs until it is ended by a signal; prints "ready WxH" once the first frame is on the screen.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

/* The frame's number, in two stamps (top left and bottom right of the rectangle): a row of black and white
 * cells, one for each bit, lowest first. A viewer's picture holds one whole frame when both stamps read the
 * same number (screen_probe's "frames"). */
enum { kStampBits = 16, kStampCell = 16 };

static void stamp(Display *display, Window root, GC gc, int x, int y, long frame) {
  for (int i = 0; i < kStampBits; i++) {
    XSetForeground(display, gc, (frame >> i) & 1 ? 0xffffff : 0x000000);
    XFillRectangle(display, root, gc, x + i * kStampCell, y, kStampCell, kStampCell);
  }
}

static int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: screen_changer X Y W H [FPS]\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  double fps = argc > 5 ? atof(argv[5]) : 60;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  int major, minor;
  Bool pixmaps;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    fprintf(stderr, "the X server lacks MIT-SHM\n");
    return 1;
  }
  int s = DefaultScreen(display);
  Window root = RootWindow(display, s);
  /* The tile is twice the rectangle each way; a frame is the rectangle at a moving offset into it. */
  int tw = 2 * w, th = 2 * h;
  XShmSegmentInfo shm;
  XImage *tile = XShmCreateImage(display, DefaultVisual(display, s), DefaultDepth(display, s), ZPixmap, NULL, &shm, tw, th);
  if (!tile || tile->bits_per_pixel != 32) {
    fprintf(stderr, "needs a 32-bit visual\n");
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, (size_t)tile->bytes_per_line * th, IPC_CREAT | 0600);
  shm.shmaddr = tile->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = True;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, NULL);
  uint32_t seed = 1;
  for (int j = 0; j < th; j++) {
    uint32_t *row = (uint32_t *)(tile->data + (size_t)j * tile->bytes_per_line);
    for (int i = 0; i < tw; i++) {
      double u = (double)i / tw, v = (double)j / th;
      int r = (int)(127 + 127 * sin(6.283 * (2 * u + v)));
      int g = (int)(127 + 127 * sin(6.283 * (3 * v - u) + 1));
      int b = (int)(127 + 127 * sin(6.283 * (u + v) * 4 + 2));
      /* Hard-edged bands every 37 columns and rows, as text and window edges give. */
      if ((i / 37 + j / 37) % 5 == 0) r = 255 - r, g = 255 - g;
      /* Grain of a fixed pseudo-random sequence, so that each run shows the same pictures. */
      seed = seed * 1103515245u + 12345u;
      int grain = (int)((seed >> 16) % 65) - 32;
      r = clamp(r + grain), g = clamp(g + grain), b = clamp(b + grain);
      row[i] = (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
    }
  }
  GC gc = XCreateGC(display, root, 0, NULL);
  setvbuf(stdout, NULL, _IOLBF, 0);
  long period = (long)(1e9 / fps);
  struct timespec beat;
  clock_gettime(CLOCK_MONOTONIC, &beat);
  for (long frame = 0;; frame++) {
    /* A step that no short cycle repeats: 7 and 5 pixels a frame across a tile of w by h steps. */
    int ox = (int)((frame * 7) % w), oy = (int)((frame * 5) % h);
    XShmPutImage(display, root, gc, tile, ox, oy, x, y, w, h, False);
    stamp(display, root, gc, x, y, frame);
    stamp(display, root, gc, x + w - kStampBits * kStampCell, y + h - kStampCell, frame);
    XSync(display, False);
    if (frame == 0) printf("ready %dx%d\n", w, h);
    beat.tv_nsec += period;
    while (beat.tv_nsec >= 1000000000L) beat.tv_sec++, beat.tv_nsec -= 1000000000L;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    /* A beat missed (the machine was busy) is not made up. */
    if (t.tv_sec > beat.tv_sec || (t.tv_sec == beat.tv_sec && t.tv_nsec > beat.tv_nsec))
      beat = t;
    else
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &beat, NULL);
  }
}
