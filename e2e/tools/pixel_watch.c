// Watches a few pixels of an X window as the X server holds them and prints a line whenever one
// changes: the time (ms since the epoch) after the reads, the time before the reads that came
// before them (the change fell between the two) and every pixel as RRGGBB. This is when a change
// is on the screen, which the page's own clock cannot tell.
//
//   pixel_watch WINDOW X Y [X Y ...]
//
// Points are relative to the window. Ends when its input closes; exits 1 when the window goes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

enum { MAX_POINTS = 16 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int gone(Display* display, XErrorEvent* error) {
  (void)display;
  fprintf(stderr, "pixel_watch: X error %d: the window is gone\n", error->error_code);
  exit(1);
}

int main(int argc, char** argv) {
  const int count = (argc - 2) / 2;
  if (argc < 4 || argc % 2 != 0 || count > MAX_POINTS) {
    fprintf(stderr, "usage: pixel_watch WINDOW X Y [X Y ...] (at most %d points)\n", MAX_POINTS);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "pixel_watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(gone);
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  int x[MAX_POINTS], y[MAX_POINTS];
  unsigned long seen[MAX_POINTS];
  for (int i = 0; i < count; i++) {
    x[i] = atoi(argv[2 + 2 * i]);
    y[i] = atoi(argv[3 + 2 * i]);
    seen[i] = ~0UL;
  }
  double last_started = now_ms();
  for (;;) {
    const double started = now_ms();
    int changed = 0;
    for (int i = 0; i < count; i++) {
      XImage* image = XGetImage(display, window, x[i], y[i], 1, 1, AllPlanes, ZPixmap);
      if (!image) return 1;
      const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
      XDestroyImage(image);
      if (pixel != seen[i]) changed = 1;
      seen[i] = pixel;
    }
    if (changed) {
      printf("%.1f %.1f", now_ms(), last_started);
      for (int i = 0; i < count; i++) printf(" %06lx", seen[i]);
      printf("\n");
      fflush(stdout);
    }
    last_started = started;
    struct pollfd input = {0, POLLIN, 0};
    if (poll(&input, 1, 1) > 0) {
      char buffer[64];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
