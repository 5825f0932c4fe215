/* What a person sees: presses keys through the X server's XTEST extension and watches a rectangle of the
 * screen (root window coordinates) by copying it out of the X server's framebuffer with XShmGetImage every
 * ~0.3 ms. A process that stays and takes one command a line on stdin, so that no program start sits in a
 * measured time; each command answers with one line on stdout.
 *
 *   glyph KEYSYM X Y W H [TIMEOUT_MS]
 *     (X, Y, W, H) is the cell the key's echo lands in (the cursor's cell). Presses and releases the key and
 *     waits until that cell holds ink that is not a solid block: a glyph, and neither the cursor's block
 *     nor the empty cell a blinking cursor alternates with. The background is the commonest colour of the
 *     cell to the right (empty before the echo). Answers
 *       glyph MS first MS ink N polls N gap MS maxgap MS at WALL_MS
 *     (glyph: press to the first poll showing the glyph; first: press to the first change of the two cells
 *     at all; gap / maxgap: mean and longest time between two polls; at: the wall-clock time just before
 *     the press), or "timeout ..." with the same fields.
 *   burst KEYS INTERVAL_MS SPAN_MS X Y W H
 *     Presses the keys of KEYS (one keysym a character) INTERVAL_MS apart and counts, over SPAN_MS from the
 *     first press, every distinct change of the rectangle's pixels once. Answers
 *       updates N pressed N polls N gap MS maxgap MS at MS,MS,...
 *   blank X Y W H TIMEOUT_MS
 *     Waits until the rectangle holds no glyph (only the background and at most a solid block, the cursor);
 *     answers "blank MS" or "timeout MS ink N".
 *   count SPAN_MS X Y W H
 *     The same count without keys.
 *   frames SPAN_MS X Y W H RW RH
 *     The whole frames of screen_changer shown in the rectangle, which shows its RW by RH remote rectangle
 *     scaled to W by H: over SPAN_MS, every poll reads the frame numbers of the changer's two stamps (top
 *     left and bottom right), and a picture whose two stamps agree on a number not seen before counts once.
 *     Answers
 *       frames N torn N skipped N polls N gap MS maxgap MS longest MS
 *     (torn: polls whose stamps disagree; skipped: frame numbers never shown whole between the first and the
 *     last counted; longest: the longest time between two counted frames, from the first poll).
 *   key KEYSYM
 *     Presses and releases one key; answers "ok MS" with the wall-clock time just before the press.
 *   colors X Y W H
 *     The rectangle's commonest colours with their counts, to check that a rectangle is where it is meant to be.
 *
 * Times are in milliseconds. Errors answer "error TEXT".
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

static Display *display;
static Window root;
static int screen_width, screen_height;

static const long kPeriodNs = 300000;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Sleeps until the next poll of a steady ~0.3 ms beat; a beat missed (the machine was busy) is not made up. */
static void next_beat(struct timespec *beat) {
  beat->tv_nsec += kPeriodNs;
  if (beat->tv_nsec >= 1000000000L) {
    beat->tv_sec += 1;
    beat->tv_nsec -= 1000000000L;
  }
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  if (t.tv_sec > beat->tv_sec || (t.tv_sec == beat->tv_sec && t.tv_nsec > beat->tv_nsec)) {
    *beat = t;
    return;
  }
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, beat, NULL);
}

typedef struct {
  XImage *image;
  XShmSegmentInfo shm;
  int x, y, w, h;
} Grab;

static int grab_open(Grab *g, int x, int y, int w, int h) {
  memset(g, 0, sizeof *g);
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > screen_width || y + h > screen_height) return 0;
  int s = DefaultScreen(display);
  g->image = XShmCreateImage(display, DefaultVisual(display, s), DefaultDepth(display, s), ZPixmap, NULL, &g->shm, w, h);
  if (!g->image || g->image->bits_per_pixel != 32) return 0;
  g->shm.shmid = shmget(IPC_PRIVATE, (size_t)g->image->bytes_per_line * h, IPC_CREAT | 0600);
  if (g->shm.shmid < 0) return 0;
  g->shm.shmaddr = g->image->data = shmat(g->shm.shmid, NULL, 0);
  g->shm.readOnly = False;
  if (!XShmAttach(display, &g->shm)) return 0;
  XSync(display, False);
  /* Gone with the last detach, also when this process ends without one. */
  shmctl(g->shm.shmid, IPC_RMID, NULL);
  g->x = x, g->y = y, g->w = w, g->h = h;
  return 1;
}

static void grab_close(Grab *g) {
  if (!g->image) return;
  XShmDetach(display, &g->shm);
  XSync(display, False);
  shmdt(g->shm.shmaddr);
  g->image->data = NULL;
  XDestroyImage(g->image);
  g->image = NULL;
}

static int grab(Grab *g) { return XShmGetImage(display, root, g->image, g->x, g->y, AllPlanes); }

static inline uint32_t pixel(const Grab *g, int x, int y) {
  return ((const uint32_t *)(g->image->data + (size_t)y * g->image->bytes_per_line))[x] & 0xffffff;
}

static size_t grab_bytes(const Grab *g) { return (size_t)g->image->bytes_per_line * g->h; }

static int by_value(const void *a, const void *b) {
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return x < y ? -1 : x > y;
}

/* The colours of columns [x0, x1) of a grab, sorted, so that each colour's pixels stand together. */
static uint32_t *sorted_colours(const Grab *g, int x0, int x1, size_t *n) {
  *n = (size_t)(x1 - x0) * g->h;
  uint32_t *c = malloc(*n * sizeof *c), *p = c;
  for (int y = 0; y < g->h; y++)
    for (int x = x0; x < x1; x++) *p++ = pixel(g, x, y);
  qsort(c, *n, sizeof *c, by_value);
  return c;
}

/* The commonest colour of columns [x0, x1) of a grab. */
static uint32_t commonest(const Grab *g, int x0, int x1) {
  size_t n;
  uint32_t *c = sorted_colours(g, x0, x1, &n), best = c[0];
  size_t best_count = 0;
  for (size_t i = 0, j; i < n; i = j) {
    for (j = i; j < n && c[j] == c[i]; j++) {}
    if (j - i > best_count) best = c[i], best_count = j - i;
  }
  free(c);
  return best;
}

/* Ink in columns [0, w) that is not a solid block: the count of its pixels (not the background), or 0 when
 * there are too few of them or they are nearly all of one colour across their bounding box, as a block
 * cursor is. A glyph is not: a bitmap glyph leaves background inside its box, an antialiased one shades. */
static int glyph_ink(const Grab *g, int w, uint32_t background) {
  int ink = 0, left = w, right = -1, top = g->h, bottom = -1;
  uint32_t colour = 0;
  int colour_count = 0;
  for (int y = 0; y < g->h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t c = pixel(g, x, y);
      if (c == background) continue;
      ink++;
      if (x < left) left = x;
      if (x > right) right = x;
      if (y < top) top = y;
      if (y > bottom) bottom = y;
      /* The commonest ink colour, found by majority vote. */
      if (!colour_count) colour = c;
      colour_count += c == colour ? 1 : -1;
    }
  if (ink < 6) return 0;
  int same = 0;
  for (int y = top; y <= bottom; y++)
    for (int x = left; x <= right; x++) same += pixel(g, x, y) == colour;
  int box = (right - left + 1) * (bottom - top + 1);
  return same * 10 < box * 9 ? ink : 0;
}

static KeyCode keycode(const char *name) {
  KeySym sym = XStringToKeysym(name);
  return sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
}

static void press(KeyCode code) {
  XTestFakeKeyEvent(display, code, True, 0);
  XTestFakeKeyEvent(display, code, False, 0);
  XFlush(display);
}

typedef struct {
  long polls;
  double last, sum, max;
} Beats;

static void beat_seen(Beats *b, double t) {
  if (b->polls) {
    double gap = t - b->last;
    b->sum += gap;
    if (gap > b->max) b->max = gap;
  }
  b->last = t;
  b->polls++;
}

static double beat_mean(const Beats *b) { return b->polls > 1 ? b->sum / (b->polls - 1) : 0; }

static void cmd_glyph(const char *name, int x, int y, int w, int h, double timeout) {
  KeyCode code = keycode(name);
  if (!code) {
    printf("error no key for %s\n", name);
    return;
  }
  Grab g;
  if (!grab_open(&g, x, y, 2 * w, h)) {
    printf("error the rectangle %d,%d %dx%d (and its right neighbour) is not on the screen\n", x, y, w, h);
    grab_close(&g);
    return;
  }
  grab(&g);
  uint32_t background = commonest(&g, w, 2 * w);
  if (glyph_ink(&g, w, background)) {
    printf("error the cell holds a glyph before the key\n");
    grab_close(&g);
    return;
  }
  size_t bytes = grab_bytes(&g);
  unsigned char *before = malloc(bytes);
  memcpy(before, g.image->data, bytes);
  Beats beats = {0};
  double first = -1, found = -1;
  int ink = 0;
  struct timespec beat;
  clock_gettime(CLOCK_MONOTONIC, &beat);
  double wall = wall_ms();
  double t0 = now_ms();
  press(code);
  for (;;) {
    grab(&g);
    double t = now_ms();
    beat_seen(&beats, t);
    if (first < 0 && memcmp(before, g.image->data, bytes) != 0) first = t - t0;
    if (first >= 0 && (ink = glyph_ink(&g, w, background)) > 0) {
      found = t - t0;
      break;
    }
    if (t - t0 > timeout) break;
    next_beat(&beat);
  }
  char firsttext[32];
  if (first >= 0)
    snprintf(firsttext, sizeof firsttext, "%.3f", first);
  else
    snprintf(firsttext, sizeof firsttext, "-");
  if (found >= 0)
    printf("glyph %.3f", found);
  else
    printf("timeout %.0f", timeout);
  printf(" first %s ink %d polls %ld gap %.3f maxgap %.3f at %.3f\n", firsttext, ink, beats.polls, beat_mean(&beats), beats.max, wall);
  free(before);
  grab_close(&g);
}

static void cmd_blank(int x, int y, int w, int h, double timeout) {
  Grab g;
  if (!grab_open(&g, x, y, w, h)) {
    printf("error the rectangle %d,%d %dx%d is not on the screen\n", x, y, w, h);
    grab_close(&g);
    return;
  }
  struct timespec beat;
  clock_gettime(CLOCK_MONOTONIC, &beat);
  double t0 = now_ms(), t;
  int ink;
  do {
    grab(&g);
    t = now_ms();
    ink = glyph_ink(&g, w, commonest(&g, 0, w));
    if (ink) next_beat(&beat);
  } while (ink && t - t0 < timeout);
  if (ink)
    printf("timeout %.0f ink %d\n", timeout, ink);
  else
    printf("blank %.3f\n", t - t0);
  grab_close(&g);
}

static void cmd_count(const char *keys, double interval, double span, int x, int y, int w, int h) {
  size_t nkeys = keys ? strlen(keys) : 0;
  KeyCode *codes = calloc(nkeys + 1, sizeof *codes);
  for (size_t i = 0; i < nkeys; i++) {
    char name[2] = {keys[i], 0};
    if (!(codes[i] = keycode(name))) {
      printf("error no key for %s\n", name);
      free(codes);
      return;
    }
  }
  Grab g;
  if (!grab_open(&g, x, y, w, h)) {
    printf("error the rectangle %d,%d %dx%d is not on the screen\n", x, y, w, h);
    grab_close(&g);
    free(codes);
    return;
  }
  grab(&g);
  size_t bytes = grab_bytes(&g);
  unsigned char *last = malloc(bytes);
  memcpy(last, g.image->data, bytes);
  size_t cap = 256, updates = 0, pressed = 0;
  double *at = malloc(cap * sizeof *at);
  Beats beats = {0};
  struct timespec beat;
  clock_gettime(CLOCK_MONOTONIC, &beat);
  double t0 = now_ms();
  for (;;) {
    double t = now_ms();
    while (pressed < nkeys && t - t0 >= pressed * interval) {
      press(codes[pressed++]);
      t = now_ms();
    }
    grab(&g);
    t = now_ms();
    beat_seen(&beats, t);
    if (memcmp(last, g.image->data, bytes) != 0) {
      memcpy(last, g.image->data, bytes);
      if (updates == cap) at = realloc(at, (cap *= 2) * sizeof *at);
      at[updates++] = t - t0;
    }
    if (t - t0 >= span) break;
    next_beat(&beat);
  }
  printf("updates %zu pressed %zu polls %ld gap %.3f maxgap %.3f at ", updates, pressed, beats.polls, beat_mean(&beats), beats.max);
  for (size_t i = 0; i < updates; i++) printf("%s%.1f", i ? "," : "", at[i]);
  printf("%s\n", updates ? "" : "-");
  free(at);
  free(last);
  free(codes);
  grab_close(&g);
}

enum { kStampBits = 16, kStampCell = 16 };

/* The number a stamp of screen_changer shows, read at the centres of its cells along one grabbed row. */
static long read_stamp(const Grab *g, double scale_x, int left) {
  long n = 0;
  for (int i = 0; i < kStampBits; i++) {
    int px = (int)((left + i * kStampCell + kStampCell / 2) * scale_x);
    if (px >= g->w) px = g->w - 1;
    uint32_t c = pixel(g, px, 0);
    int luma = (int)(((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255));
    if (luma > 3 * 128) n |= 1L << i;
  }
  return n;
}

static void cmd_frames(double span, int x, int y, int w, int h, int rw, int rh) {
  double sx = (double)w / rw, sy = (double)h / rh;
  /* One row through the middle of each stamp. */
  Grab top, bottom;
  int top_y = y + (int)(kStampCell / 2 * sy), bottom_y = y + (int)((rh - kStampCell / 2) * sy);
  int bottom_left = rw - kStampBits * kStampCell;
  if (!grab_open(&top, x, top_y, w, 1) || !grab_open(&bottom, x, bottom_y, w, 1)) {
    printf("error the rectangle %d,%d %dx%d is not on the screen\n", x, y, w, h);
    grab_close(&top);
    grab_close(&bottom);
    return;
  }
  long frames = 0, torn = 0, last = -1, first = -1, span_seen = 0;
  double last_at = 0, longest = 0;
  Beats beats = {0};
  struct timespec beat;
  clock_gettime(CLOCK_MONOTONIC, &beat);
  double t0 = now_ms();
  for (;;) {
    grab(&top);
    grab(&bottom);
    double t = now_ms();
    beat_seen(&beats, t);
    long a = read_stamp(&top, sx, 0), b = read_stamp(&bottom, sx, bottom_left);
    if (a != b) {
      torn++;
    } else if (a != last) {
      if (first < 0) first = a;
      /* Frame numbers go up by one a frame, modulo the stamp's 16 bits. */
      if (last >= 0) span_seen += (a - last + (1L << kStampBits)) % (1L << kStampBits);
      if (t - (frames ? last_at : t0) > longest) longest = t - (frames ? last_at : t0);
      last = a, last_at = t, frames++;
    }
    if (t - t0 >= span) break;
    next_beat(&beat);
  }
  long skipped = frames > 1 ? span_seen - (frames - 1) : 0;
  printf("frames %ld torn %ld skipped %ld polls %ld gap %.3f maxgap %.3f longest %.1f\n", frames, torn, skipped < 0 ? 0 : skipped, beats.polls,
         beat_mean(&beats), beats.max, longest);
  grab_close(&top);
  grab_close(&bottom);
}

static void cmd_colors(int x, int y, int w, int h) {
  Grab g;
  if (!grab_open(&g, x, y, w, h)) {
    printf("error the rectangle %d,%d %dx%d is not on the screen\n", x, y, w, h);
    grab_close(&g);
    return;
  }
  grab(&g);
  enum { kTop = 4 };
  uint32_t colour[kTop] = {0};
  size_t count[kTop] = {0}, n;
  uint32_t *c = sorted_colours(&g, 0, w, &n);
  for (size_t i = 0, j; i < n; i = j) {
    for (j = i; j < n && c[j] == c[i]; j++) {}
    for (int k = 0; k < kTop; k++) {
      if (j - i <= count[k]) continue;
      memmove(colour + k + 1, colour + k, (kTop - k - 1) * sizeof *colour);
      memmove(count + k + 1, count + k, (kTop - k - 1) * sizeof *count);
      colour[k] = c[i], count[k] = j - i;
      break;
    }
  }
  free(c);
  printf("colors");
  for (int k = 0; k < kTop && count[k]; k++) printf(" %06x:%zu", colour[k], count[k]);
  printf("\n");
  grab_close(&g);
}

int main(void) {
  display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  int event, error, major, minor;
  Bool pixmaps;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor) || !XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    fprintf(stderr, "the X server lacks XTEST or MIT-SHM\n");
    return 1;
  }
  root = DefaultRootWindow(display);
  screen_width = DisplayWidth(display, DefaultScreen(display));
  screen_height = DisplayHeight(display, DefaultScreen(display));
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready %dx%d\n", screen_width, screen_height);
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    char word[16], name[2048];
    int x, y, w, h, rw, rh;
    double a, b;
    if (sscanf(line, "%15s", word) != 1) continue;
    if (!strcmp(word, "glyph") && sscanf(line, "%*s %63s %d %d %d %d %lf", name, &x, &y, &w, &h, &a) >= 5) {
      cmd_glyph(name, x, y, w, h, sscanf(line, "%*s %*s %*d %*d %*d %*d %lf", &a) == 1 ? a : 2000);
    } else if (!strcmp(word, "burst") && sscanf(line, "%*s %2047s %lf %lf %d %d %d %d", name, &a, &b, &x, &y, &w, &h) == 7) {
      cmd_count(name, a, b, x, y, w, h);
    } else if (!strcmp(word, "blank") && sscanf(line, "%*s %d %d %d %d %lf", &x, &y, &w, &h, &a) == 5) {
      cmd_blank(x, y, w, h, a);
    } else if (!strcmp(word, "count") && sscanf(line, "%*s %lf %d %d %d %d", &b, &x, &y, &w, &h) == 5) {
      cmd_count(NULL, 0, b, x, y, w, h);
    } else if (!strcmp(word, "frames") && sscanf(line, "%*s %lf %d %d %d %d %d %d", &b, &x, &y, &w, &h, &rw, &rh) == 7) {
      cmd_frames(b, x, y, w, h, rw, rh);
    } else if (!strcmp(word, "key") && sscanf(line, "%*s %63s", name) == 1) {
      KeyCode code = keycode(name);
      if (!code) {
        printf("error no key for %s\n", name);
        continue;
      }
      double at = wall_ms();
      press(code);
      XSync(display, False);
      printf("ok %.3f\n", at);
    } else if (!strcmp(word, "colors") && sscanf(line, "%*s %d %d %d %d", &x, &y, &w, &h) == 4) {
      cmd_colors(x, y, w, h);
    } else {
      printf("error unknown command: %s", line);
      if (!strchr(line, '\n')) printf("\n");
    }
  }
  XCloseDisplay(display);
  return 0;
}
