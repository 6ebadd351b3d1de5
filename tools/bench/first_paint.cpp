// Starts a program and watches a region of the X screen until a given colour shows there: the time
// from the start to the window's first change of the region ("shown") and to the colour ("marked").
// Used by startup.mjs, which gives both terminals a shell prompt painted in a colour nothing else on
// the screen has, so the colour's arrival is the prompt's arrival on screen (bare_view.cpp's page
// shows the same colour, for the web view's own floor).
//
//   veltrona_bench_first_paint X Y W H RRGGBB TIMEOUT_MS -- program args...
//
// DISPLAY names the screen. Prints one line "shown_ms marked_ms pid" (a time of -1 when it never came)
// and leaves the program running, in a session of its own, for the caller to measure and end.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool near(unsigned long pixel, int r, int g, int b) {
    int pr = (pixel >> 16) & 0xff, pg = (pixel >> 8) & 0xff, pb = pixel & 0xff;
    return std::abs(pr - r) <= 8 && std::abs(pg - g) <= 8 && std::abs(pb - b) <= 8;
}

}  // namespace

int main(int argc, char** argv) {
    int sep = 1;
    while (sep < argc && std::strcmp(argv[sep], "--") != 0) ++sep;
    if (sep != 7 || sep + 1 >= argc) {
        std::fprintf(stderr, "usage: %s X Y W H RRGGBB TIMEOUT_MS -- program args...\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned w = std::strtoul(argv[3], nullptr, 10), h = std::strtoul(argv[4], nullptr, 10);
    const unsigned long rgb = std::strtoul(argv[5], nullptr, 16);
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    const double timeout = std::atof(argv[6]);

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(d);
    auto grab = [&] { return XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap); };
    XImage* before = grab();
    if (!before) {
        std::fprintf(stderr, "cannot read the screen\n");
        return 2;
    }
    std::vector<unsigned long> initial(std::size_t(w) * h);
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i) initial[std::size_t(j) * w + i] = XGetPixel(before, i, j);
    XDestroyImage(before);

    const double t0 = now_ms();
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        setsid();
        // Its output is not ours to pass on: the caller reads our one line up to the end of the stream.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execvp(argv[sep + 1], argv + sep + 1);
        _exit(127);
    }

    double shown = -1, marked = -1;
    // A block of cells in the colour, not one stray pixel of anti-aliasing, counts as the prompt.
    const unsigned kMinPixels = 40;
    while (now_ms() - t0 < timeout) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // it ended early: nothing more will come
        XImage* img = grab();
        double t = now_ms() - t0;
        if (img) {
            unsigned hits = 0;
            bool changed = false;
            for (unsigned j = 0; j < h; ++j)
                for (unsigned i = 0; i < w; ++i) {
                    unsigned long p = XGetPixel(img, i, j);
                    if (p != initial[std::size_t(j) * w + i]) changed = true;
                    if (near(p, r, g, b)) ++hits;
                }
            XDestroyImage(img);
            if (changed && shown < 0) shown = t;
            if (hits >= kMinPixels) {
                marked = t;
                break;
            }
        }
        usleep(2000);
    }
    std::printf("%.1f %.1f %d\n", shown, marked, int(pid));
    std::fflush(stdout);
    XCloseDisplay(d);
    return 0;
}
