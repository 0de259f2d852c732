// snapshot: captures a window of the X display in $DISPLAY to a PNG file, as a user would take a
// screenshot after setting up the view.
//
//     snapshot [--title TITLE] [--timeout SECONDS] <png file> [input...]
//     snapshot --help
//
// Waits for a window with the title (by default "Quorvane Model Viewer") and for its first
// frame, moves it wholly onto the screen when it is not (a window that no window manager placed
// can sit at -1,-1), then moves the pointer into it, gives it the input focus and sends the
// input to it in order through XTest, each once the window has redrawn after the one before.
// Each input is a key by its keysym name ("a", "space", "1"), or "drag:DX,DY", a left-button
// drag from the middle of the window by DX, DY pixels. The capture is the window's own area of
// the screen. Ends with status 0 when the picture is saved; 1, with one line, when no such
// window shows, an input does not reach it or it does not redraw after one, or the file cannot
// be written; 2 on a wrong command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "xwindow.h"

namespace {

// True for a capture whose middle is all black: what the server shows of a window before its
// program has drawn into it (the edges may hold a border).
bool neverDrawn(const Image &image)
{
    for (int y = image.height / 4; y < image.height * 3 / 4; y++)
        for (int x = image.width / 4; x < image.width * 3 / 4; x++) {
            PixelRGBA p = image.at(x, y);
            if (p.r || p.g || p.b)
                return false;
        }
    return image.width > 0;
}

// "drag:DX,DY" into its two numbers; false for anything else.
bool parseDrag(const std::string &input, int &dx, int &dy)
{
    const std::string prefix = "drag:";
    if (input.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string rest = input.substr(prefix.size());
    size_t comma = rest.find(',');
    if (comma == std::string::npos)
        return false;
    char *end = nullptr;
    dx = int(strtol(rest.c_str(), &end, 10));
    if (end != rest.c_str() + comma)
        return false;
    const char *second = rest.c_str() + comma + 1;
    dy = int(strtol(second, &end, 10));
    return *second != '\0' && *end == '\0';
}

// A window that the program has drawn at least once, and then left alone for quietMs; false
// when that does not happen within timeoutMs.
bool waitForStillPicture(XSession &x, unsigned long window, int quietMs, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return ms.count() > 0 ? int(ms.count()) : 0;
    };
    // A window that is still all black has not drawn its first frame yet (a busy machine, a
    // large model).
    while (neverDrawn(x.capture(window))) {
        if (left() == 0)
            return false;
        x.waitForDrawing(std::min(left(), 100));
    }
    return x.waitForQuiet(quietMs, left());
}

// Puts the window wholly on the screen, gives it the pointer and the focus, and sends it the
// inputs one by one, each only once the window has redrawn after the one before: a key must
// reach the window and make it redraw, a drag must move the view at every step. The viewer
// redraws after every key and every motion with a button held, so an input that does not show
// did not arrive. Returns what went wrong, or an empty string.
std::string sendInput(XSession &x, unsigned long window, const std::string &title,
                      const std::vector<std::string> &inputs, int timeoutMs)
{
    const std::string named = "the window titled \"" + title + "\"";
    const std::string seconds = std::to_string(timeoutMs / 1000) + " seconds";
    x.watch(window);
    WindowInfo info = x.windowInfo(window);
    if (info.width > x.screenWidth() || info.height > x.screenHeight())
        return "The window titled \"" + title + "\" (" + std::to_string(info.width) + " x " +
               std::to_string(info.height) + ") is larger than the screen";
    // Without a window manager a window may sit partly off the screen, where it cannot be read.
    // Moved onto it, the parts that were off it show once the program has drawn them: the next
    // change of its pixels after the move's own (the server's copy of what was on the screen).
    if (!x.onScreen(window)) {
        if (!x.moveOntoScreen(window, timeoutMs))
            return "Could not move " + named + " onto the screen";
        x.forgetDrawing();
        if (!x.waitForDrawing(timeoutMs))
            return "The window titled \"" + title + "\" did not redraw within " + seconds +
                   " after it was moved onto the screen";
    }
    if (!waitForStillPicture(x, window, 200, timeoutMs))
        return "The window titled \"" + title + "\" did not finish drawing within " + seconds;

    info = x.windowInfo(window);
    int midX, midY;
    x.toRoot(window, info.width / 2, info.height / 2, midX, midY);
    if (!inputs.empty()) {
        x.movePointer(midX, midY);
        x.sync();
        if (!x.pointerInside(window))
            return "Could not move the pointer into " + named + " (another window covers it)";
        if (!x.focusWindow(window))
            return "Could not give " + named + " the input focus";
    }
    for (const std::string &input : inputs) {
        int dx, dy;
        if (parseDrag(input, dx, dy)) {
            if (x.pointerHeldElsewhere(window))
                return "Another program holds the pointer, so " + input + " cannot reach " + named;
            x.movePointer(midX, midY);
            x.sync();
            if (!x.pointerInside(window))
                return "Could not move the pointer into " + named + " for " + input;
            x.pressButton(1);
            x.sync();
            // Each step is one motion event and one redraw; a step that does not move the
            // pointer makes no event.
            const int steps = 20;
            int lastX = midX, lastY = midY;
            for (int k = 1; k <= steps; k++) {
                int toX = midX + dx * k / steps, toY = midY + dy * k / steps;
                if (toX == lastX && toY == lastY)
                    continue;
                x.movePointer(toX, toY);
                x.sync();
                lastX = toX;
                lastY = toY;
                if (!x.waitForDrawing(timeoutMs)) {
                    x.releaseButton(1);
                    x.sync();
                    return "The window titled \"" + title + "\" did not redraw during " + input +
                           " within " + seconds;
                }
            }
            x.releaseButton(1);
            x.sync();
        } else {
            unsigned code = x.keyCode(input);
            if (x.keyboardHeldElsewhere(window))
                return "Another program holds the keyboard, so the key " + input +
                       " cannot reach " + named;
            x.tapKey(input);
            x.sync();
            if (!x.waitForKeyPress(code, timeoutMs))
                return "The key " + input + " did not reach " + named;
            if (!x.waitForDrawing(timeoutMs))
                return "The window titled \"" + title + "\" did not redraw after the key " +
                       input + " within " + seconds;
        }
        x.waitForQuiet(30, timeoutMs);
    }
    // Let the last redraw reach the screen.
    if (!x.waitForQuiet(200, timeoutMs))
        return "The window titled \"" + title + "\" kept redrawing for " + seconds;
    return "";
}

int usage()
{
    printf("usage: snapshot [--title TITLE] [--timeout SECONDS] <png file> [key | drag:DX,DY]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string title = "Quorvane Model Viewer";
    int timeoutSeconds = 20;
    int i = 1;
    for (; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printf("usage: snapshot [--title TITLE] [--timeout SECONDS] <png file> [key | drag:DX,DY]...\n"
                   "Waits for the window titled TITLE (default \"Quorvane Model Viewer\") on $DISPLAY\n"
                   "for at most SECONDS (default 20), moves it onto the screen if it is not, gives it the\n"
                   "pointer and the focus, sends it the keys (by keysym name) and left-button drags from\n"
                   "its middle, each once it has redrawn after the one before, then saves it as PNG.\n"
                   "Exit status: 0 when saved; 1 when no window showed, an input did not reach it or it\n"
                   "did not redraw after one, or the file could not be written; 2 for a wrong command\n"
                   "line.\n");
            if (fflush(stdout) != 0 || ferror(stdout)) {
                fputs("snapshot: standard output: cannot write\n", stderr);
                return 1;
            }
            return 0;
        }
        if (arg == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (arg == "--timeout" && i + 1 < argc)
            timeoutSeconds = atoi(argv[++i]);
        else if (arg.size() > 1 && arg[0] == '-') {
            printf("snapshot: unknown option %s, or one without its value\n", arg.c_str());
            return usage();
        } else
            break;
    }
    if (i >= argc || timeoutSeconds <= 0)
        return usage();
    std::string pngPath = argv[i++];
    std::vector<std::string> inputs(argv + i, argv + argc);
    for (const std::string &input : inputs) {
        int dx, dy;
        if (input.compare(0, 5, "drag:") == 0 && !parseDrag(input, dx, dy))
            return usage();
    }

    try {
        XSession x;
        unsigned long window = x.findWindow(title, timeoutSeconds * 1000);
        if (!window) {
            printf("No window titled \"%s\" showed within %d seconds\n", title.c_str(), timeoutSeconds);
            return 1;
        }
        std::string failure = sendInput(x, window, title, inputs, timeoutSeconds * 1000);
        if (!failure.empty()) {
            printf("%s\n", failure.c_str());
            return 1;
        }
        Image image = x.capture(window);
        if (image.width == 0) {
            printf("The window titled \"%s\" went away before it was captured\n", title.c_str());
            return 1;
        }
        if (!savePNG(image, pngPath)) {
            printf("Could not write %s\n", pngPath.c_str());
            return 1;
        }
        printf("Saved %s (%d x %d)\n", pngPath.c_str(), image.width, image.height);
    } catch (const std::exception &e) {
        printf("%s\n", e.what());
        return 1;
    }
    return 0;
}
