// The real snapshot program on the real viewer, on a private Xvfb screen larger than the window
// and with no window manager, as a user of the run script meets it: the pointer starting outside
// the window, the window placed by nobody (at -1,-1, partly off the screen), and another program
// holding the keyboard or the pointer.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pngread.h"
#include "samplemodels.h"
#include "testsupport.h"
#include "xwindow.h"

namespace fs = std::filesystem;

namespace {

const char *const viewerTitle = "Quorvane Model Viewer";
const int side = 600;

// The pixels of a and b whose largest channel difference is over 24 (the rasterisers of the
// viewer's window and of converter render may put a few edge pixels apart).
int differingPixels(const PngImage &a, const PngImage &b)
{
    if (a.rgba.size() != b.rgba.size())
        return -1;
    int count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = 0;
        for (size_t k = 0; k < 3; k++)
            worst = std::max(worst, std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])));
        count += worst > 24;
    }
    return count;
}

class SnapshotInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(work.file("models").c_str(), 0755), 0);
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(work.file("models/" + f.name), f.bytes));
        server = std::make_unique<XvfbServer>("1280x1024x24");
        x = std::make_unique<XSession>(server->display());
    }

    void TearDown() override
    {
        if (viewer)
            viewer->stop(SIGTERM);
    }

    // The real viewer in the work folder with these arguments; the id of its window.
    unsigned long startViewer(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {VIEWER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions options;
        options.cwd = work.path();
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        viewer = std::make_unique<BackgroundProgram>(argv, options, work.file("viewer.txt"));
        return x->findWindow(viewerTitle, 20000);
    }

    RunResult snapshot(const std::string &png, const std::vector<std::string> &inputs)
    {
        std::vector<std::string> argv = {SNAPSHOT_PATH, work.file(png)};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        return runProgram(argv);
    }

    PngImage read(const std::string &png)
    {
        PngImage image;
        Result<PngImage> imageRead = readPng(work.file(png));
        EXPECT_TRUE(imageRead.ok) << imageRead.problem.path << " " << imageRead.problem.what;
        image = std::move(imageRead.value);
        return image;
    }

    // converter render of guard_captain turned by pivot degrees, as 'a' turns the viewer.
    PngImage render(const std::string &png, int pivot)
    {
        RunResult r = runProgram({CONVERTER_PATH, "render", work.file("models/guard_captain.3do"),
                                  work.file("models/captain.cmp"), work.file(png), "--pivot",
                                  std::to_string(pivot)});
        EXPECT_EQ(r.status, 0) << r.err;
        return read(png);
    }

    TempDir work;
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XSession> x;
    std::unique_ptr<BackgroundProgram> viewer;
};

// Another client on the display with a small window of its own, far from the viewer's.
class OtherClient {
public:
    explicit OtherClient(const std::string &display)
    {
        dpy = XOpenDisplay(display.c_str());
        if (!dpy)
            return;
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1200, 1000, 10, 10, 0, 0, 0);
        XMapWindow(dpy, window);
        XSync(dpy, False);
    }
    ~OtherClient()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    bool grabKeyboard()
    {
        return XGrabKeyboard(dpy, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
               GrabSuccess;
    }
    bool grabPointer()
    {
        return XGrabPointer(dpy, window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                            None, None, CurrentTime) == GrabSuccess;
    }

    Display *dpy = nullptr;
    Window window = 0;
};

}  // namespace

// On a 1280 x 1024 screen the pointer starts in its middle, outside the 600 x 600 viewer: each of
// the seven keys must still turn the view, to the picture converter render draws at 35 degrees.
TEST_F(SnapshotInput, KeysArriveWhenThePointerStartsOutsideTheWindow)
{
    unsigned long window = startViewer({"guard_captain.3do", "captain.cmp"});
    ASSERT_NE(window, 0ul);
    x->movePointer(1100, 900);
    x->sync();
    ASSERT_FALSE(x->pointerInside(window));

    RunResult still = snapshot("still.png", {});
    EXPECT_EQ(still.status, 0) << still.out;
    x->movePointer(1100, 900);
    x->sync();
    RunResult turned = snapshot("turned.png", {"a", "a", "a", "a", "a", "a", "a"});
    EXPECT_EQ(turned.status, 0) << turned.out;
    EXPECT_EQ(turned.out, "Saved " + work.file("turned.png") + " (600 x 600)\n");

    PngImage a = read("still.png"), b = read("turned.png");
    ASSERT_EQ(b.width, side);
    ASSERT_EQ(b.height, side);
    EXPECT_LE(differingPixels(a, render("r0.png", 0)), 200);
    EXPECT_LE(differingPixels(b, render("r35.png", 35)), 200) << "not every key turned the view";
    // One key fewer is far from it, so the comparison counts the keys.
    EXPECT_GT(differingPixels(b, render("r30.png", 30)), 2000);
}

// A drag from a pointer outside the window: the view tilts as it does when the pointer starts
// inside it.
TEST_F(SnapshotInput, DragsArriveWhenThePointerStartsOutsideTheWindow)
{
    unsigned long window = startViewer({"guard_captain.3do", "captain.cmp"});
    ASSERT_NE(window, 0ul);
    x->movePointer(1100, 900);
    x->sync();
    RunResult still = snapshot("still.png", {});
    ASSERT_EQ(still.status, 0) << still.out;
    x->movePointer(1100, 900);
    x->sync();
    RunResult dragged = snapshot("dragged.png", {"drag:50,0"});
    EXPECT_EQ(dragged.status, 0) << dragged.out;
    // 50 pixels to the right turn the view by -10 degrees of pivot.
    EXPECT_LE(differingPixels(read("dragged.png"), render("r-10.png", -10)), 200);
    EXPECT_GT(differingPixels(read("dragged.png"), read("still.png")), 2000);
}

// With another program holding the keyboard or the pointer, an input cannot reach the viewer:
// snapshot says so in one line, ends with status 1 and writes no picture.
TEST_F(SnapshotInput, FailsWithOneLineWhenAnInputCannotReachTheWindow)
{
    struct Case {
        const char *name;
        bool (OtherClient::*grab)();
        std::vector<std::string> inputs;
        std::string line;
    };
    const std::string named = "the window titled \"Quorvane Model Viewer\"";
    const Case cases[] = {
        {"keyboard held", &OtherClient::grabKeyboard, {"a", "a"},
         "Another program holds the keyboard, so the key a cannot reach " + named + "\n"},
        {"pointer held", &OtherClient::grabPointer, {"drag:0,40"},
         "Another program holds the pointer, so drag:0,40 cannot reach " + named + "\n"},
    };
    ASSERT_NE(startViewer({"guard_captain.3do", "captain.cmp"}), 0ul);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OtherClient other(server->display());
        ASSERT_NE(other.dpy, nullptr);
        ASSERT_TRUE((other.*c.grab)());
        RunResult r = snapshot("held.png", c.inputs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.line);
        EXPECT_FALSE(fs::exists(work.file("held.png")));
    }
}

// The viewer without a model shows its light green background (0.8, 1, 0.8) in every pixel; a
// capture of its own area has that colour in every corner and along every edge, whether the
// window was placed by -geometry or left where no window manager placed it (partly off the
// screen, which snapshot then puts right).
TEST_F(SnapshotInput, CapturesTheWindowsOwnPixelsToEveryEdge)
{
    const std::vector<std::vector<std::string>> placings = {{}, {"-geometry", "+0+0"}};
    for (const auto &args : placings) {
        SCOPED_TRACE(args.empty() ? "placed by nobody" : "-geometry +0+0");
        unsigned long window = startViewer(args);
        ASSERT_NE(window, 0ul);
        RunResult r = snapshot("empty.png", {});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(x->onScreen(window));
        PngImage shot = read("empty.png");
        ASSERT_EQ(shot.width, side);
        ASSERT_EQ(shot.height, side);
        const int corners[4][2] = {{0, 0}, {side - 1, 0}, {0, side - 1}, {side - 1, side - 1}};
        for (const auto &corner : corners) {
            const unsigned char *p =
                &shot.rgba[(size_t(corner[1]) * side + size_t(corner[0])) * 4];
            EXPECT_EQ(int(p[0]), 204) << corner[0] << "," << corner[1];
            EXPECT_EQ(int(p[1]), 255) << corner[0] << "," << corner[1];
            EXPECT_EQ(int(p[2]), 204) << corner[0] << "," << corner[1];
        }
        int other = 0;
        for (size_t i = 0; i < shot.rgba.size(); i += 4)
            other += !(shot.rgba[i] == 204 && shot.rgba[i + 1] == 255 && shot.rgba[i + 2] == 204);
        EXPECT_EQ(other, 0) << "pixels not of the background";
        viewer->stop(SIGTERM);
        viewer.reset();
    }
}
