// The viewer's start-up against a bare GLUT window: each program is started on a private Xvfb
// server, and the time from the start of the process to its first frame on the screen (the
// middle pixel of its window turning the viewer's light green) is taken, in interleaved rounds;
// the best round of each is kept. The viewer starts without a model, as from its menu.
//
// startup VIEWER BARE_GLUT [rounds] [--rows]
//   --rows: tab-separated rows for scripts/bench.sh (path, size, value, unit, reference,
//   reference value, target operator, target ratio) instead of readable lines.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport.h"
#include "xwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from the start of program to its first frame, or a negative value when no frame
// showed within ten seconds.
double timeToFirstFrame(XSession &x, const std::string &program, const std::string &title)
{
    auto start = Clock::now();
    auto deadline = start + std::chrono::seconds(10);
    BackgroundProgram running({program}, RunOptions());
    double ms = -1;
    unsigned long window = 0;
    while (Clock::now() < deadline) {
        if (!window) {
            for (const WindowInfo &w : x.topWindows())
                if (w.title == title)
                    window = w.id;
            if (!window)
                continue;
        }
        WindowInfo info = x.windowInfo(window);
        Image pixel = x.captureArea(info.x + info.width / 2, info.y + info.height / 2, 1, 1);
        if (pixel.width == 1 && pixel.rgba[0] == 204 && pixel.rgba[1] == 255 && pixel.rgba[2] == 204) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    running.stop(SIGKILL);
    return ms;
}

}  // namespace

int main(int argc, char **argv)
{
    bool rows = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rows") == 0)
            rows = true;
        else
            args.push_back(argv[i]);
    }
    if (args.size() < 2 || args.size() > 3) {
        fprintf(stderr, "usage: startup VIEWER BARE_GLUT [rounds] [--rows]\n");
        return 2;
    }
    int rounds = args.size() == 3 ? atoi(args[2].c_str()) : 5;
    XvfbServer server;
    XSession x(server.display());
    std::vector<double> viewer, bare;
    for (int r = 0; r < rounds; r++) {
        // Interleaved, and in turn which goes first.
        for (int k = 0; k < 2; k++) {
            bool viewerNow = (r + k) % 2 == 0;
            double ms = viewerNow ? timeToFirstFrame(x, args[0], "Quorvane Model Viewer")
                                  : timeToFirstFrame(x, args[1], "bare GLUT window");
            if (ms < 0) {
                fprintf(stderr, "startup: %s showed no frame\n", viewerNow ? args[0].c_str() : args[1].c_str());
                return 1;
            }
            (viewerNow ? viewer : bare).push_back(ms);
        }
    }
    double v = *std::min_element(viewer.begin(), viewer.end());
    double b = *std::min_element(bare.begin(), bare.end());
    if (rows)
        printf("viewer start-up to its first frame\twithout a model\t%.1f\tms\tbare GLUT window\t%.1f\t<=\t1.3\n", v, b);
    else
        printf("viewer %.1f ms, bare GLUT window %.1f ms to the first frame: ratio %.2f\n", v, b, v / b);
    return 0;
}
