// Launches a program and reports, on one JSON line, when its top-level window
// maps and when that window first shows the page's dark background. Both times
// are milliseconds since the launch. The same observer runs for every program
// it is given, so the figures compare like with like.
//
// usage: paintwatch [--timeout MS] -- PROGRAM [ARGS...]
//
// After printing, it waits until its standard input closes or gives a line,
// then ends the program's whole process group (SIGTERM, grace, SIGKILL).
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static long window_pid(Display* dpy, Window w) {
    Atom prop = XInternAtom(dpy, "_NET_WM_PID", True);
    if (prop == None) return -1;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
        pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    return pid;
}

// The page background of both pages is a dark grey (#15171a / #121417): every
// channel between 10 and 40. Unpainted areas are black, white or light grey.
static int dark_page_pixel(Display* dpy, Window w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return r >= 10 && r <= 40 && g >= 10 && g <= 40 && b >= 10 && b <= 40;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static void end_group(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 40; i++) {
        if (waitpid(pid, NULL, WNOHANG) == pid) break;
        usleep(50000);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

int main(int argc, char** argv) {
    double timeout = 30000;
    int i = 1;
    for (; i < argc; i++) {
        if (!strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = atof(argv[++i]);
        else if (!strcmp(argv[i], "--")) { i++; break; }
        else break;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: paintwatch [--timeout MS] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "paintwatch: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // The program's own output goes nowhere: this one's is the answer.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    double t0 = now_ms();
    int rc = posix_spawnp(&pid, argv[i], &fa, &attr, argv + i, environ);
    if (rc != 0) {
        fprintf(stderr, "paintwatch: cannot start %s: %s\n", argv[i], strerror(rc));
        return 2;
    }

    Window win = 0;
    int w = 0, h = 0;
    double t_map = -1, t_paint = -1;
    while (now_ms() - t0 < timeout) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && !win && !ev.xmap.override_redirect) {
                Window cand = ev.xmap.window;
                XWindowAttributes wa;
                if (window_pid(dpy, cand) == pid && XGetWindowAttributes(dpy, cand, &wa) && wa.width >= 100 &&
                    wa.height >= 100) {
                    t_map = now_ms() - t0;
                    win = cand;
                    w = wa.width;
                    h = wa.height;
                }
            }
        }
        if (win && dark_page_pixel(dpy, win, w / 2, h - 8) && dark_page_pixel(dpy, win, 8, h / 2) &&
            dark_page_pixel(dpy, win, w - 8, h / 3)) {
            t_paint = now_ms() - t0;
            break;
        }
        if (waitpid(pid, NULL, WNOHANG) == pid) {
            pid = 0;
            break;
        }
        usleep(2000);
    }
    if (t_map < 0) printf("{\"pid\":%d,\"map_ms\":null,\"paint_ms\":null}\n", (int)pid);
    else if (t_paint < 0) printf("{\"pid\":%d,\"map_ms\":%.1f,\"paint_ms\":null}\n", (int)pid, t_map);
    else printf("{\"pid\":%d,\"map_ms\":%.1f,\"paint_ms\":%.1f}\n", (int)pid, t_map, t_paint);
    fflush(stdout);

    // Hold the program until told (or until the caller goes away).
    char line[64];
    if (pid > 0) {
        (void)!fgets(line, sizeof line, stdin);
        end_group(pid);
    }
    XCloseDisplay(dpy);
    return t_paint < 0 ? 1 : 0;
}
