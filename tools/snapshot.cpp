// snapshot: captures a window of the X display in $DISPLAY to a PNG file, as a user would take a
// screenshot after setting up the view.
//
//     snapshot [--title TITLE] [--timeout SECONDS] <png file> [input...]
//     snapshot --help
//
// Waits for a window with the title (by default "Quorvane Model Viewer"), then sends the input
// to it in order through XTest, and captures the window once it has redrawn. Each input is a
// key by its keysym name ("a", "space", "1"), or "drag:DX,DY", a left-button drag from the
// middle of the window by DX, DY pixels. Ends with status 0 when the picture is saved, 1 when no
// such window shows or the file cannot be written, 2 on a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "xwindow.h"

namespace {

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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

int usage()
{
    printf("usage: snapshot [--title TITLE] [--timeout SECONDS] <png file> [key | drag:DX,DY]...\n");
    return 2;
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
                   "for at most SECONDS (default 20), sends it the keys (by keysym name) and left-button\n"
                   "drags from its middle, then saves it as PNG. Exit status: 0 when saved, 1 when no\n"
                   "window showed or the file could not be written, 2 for a wrong command line.\n");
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
        // Give the program time to load its model and draw its first frame.
        pause(700);
        WindowInfo info = x.windowInfo(window);
        int midX, midY;
        x.toRoot(window, info.width / 2, info.height / 2, midX, midY);
        for (const std::string &input : inputs) {
            int dx, dy;
            if (parseDrag(input, dx, dy))
                x.drag(1, midX, midY, midX + dx, midY + dy, 20, 10);
            else
                x.tapKey(input);
            x.sync();
            pause(60);
        }
        // Let the last redraw reach the screen. A window that is still all black has not drawn
        // its first frame yet (a busy machine, a large model): wait for it, within the timeout.
        pause(500);
        Image image = x.capture(window);
        for (int waited = 0; waited < timeoutSeconds * 1000 && neverDrawn(image); waited += 100) {
            pause(100);
            image = x.capture(window);
        }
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
