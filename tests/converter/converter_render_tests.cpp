// converter render, run without any display, against the real viewer's window on a private Xvfb
// server showing the same sample model: at the start, after a turn and a lift of the picture by
// keys, and after a zoom. The pictures must agree pixel for pixel within a small tolerance.
//
// Run against the Windows build (scripts/test-windows.sh), converter.exe draws under wine into a
// bitmap through WGL, which wine hands to Mesa's software renderer: the test shows the Windows
// program's own path (its GL context, camera and read-back) against the Linux viewer, but not
// the rasterisation of a Windows GPU driver, which wine cannot provide.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gamefiles.h"
#include "pngread.h"
#include "samplemodels.h"
#include "testsupport.h"
#include "xwindow.h"

namespace {

const char *const viewerTitle = "Quorvane Model Viewer";
const int side = 600;

using Clock = std::chrono::steady_clock;

// How far two pictures of side x side pixels are apart: the pixels whose largest channel
// difference is over 24, and the mean channel difference. Rows and columns that lie off the
// screen in the capture are left out.
struct Difference {
    int differing = 0;
    double mean = 0;
};

Difference compare(const Image &window, const PngImage &render, int skipColumns, int skipRows)
{
    Difference d;
    long total = 0, count = 0;
    for (int y = skipRows; y < side; y++)
        for (int x = skipColumns; x < side; x++) {
            PixelRGBA w = window.at(x, y);
            const unsigned char *r = render.rgba.data() + (size_t(y) * side + size_t(x)) * 4;
            int worst = 0;
            for (int k = 0; k < 3; k++) {
                int diff = std::abs(int((&w.r)[k]) - int(r[k]));
                total += diff;
                worst = std::max(worst, diff);
            }
            count += 3;
            d.differing += worst > 24;
        }
    d.mean = double(total) / double(count);
    return d;
}

// What both programs are given: the view reached by keys in the viewer, and the same view as
// options of converter render.
struct View {
    std::string label;
    std::string keys;  // keysyms tapped in the viewer since the previous view, one per character
    float pivot;
    float distance;
    double height;
};

std::string keysym(char c)
{
    return c == ' ' ? "space" : std::string(1, c);
}

std::string number(double value)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    return text;
}

class ConverterRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(work.file("models").c_str(), 0755), 0);
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(work.file("models/" + f.name), f.bytes));
    }

    // converter render of the model with the view, without DISPLAY in its environment.
    PngImage render(const std::string &model, const std::string &cmp, const View &v)
    {
        std::string out = work.file("render.png");
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY"};
        for (const std::string &a : programCommand(CONVERTER_PATH))
            argv.push_back(a);
        argv.insert(argv.end(), {"render", work.file("models/" + model), work.file("models/" + cmp),
                                 out, "--pivot", number(v.pivot), "--distance", number(v.distance),
                                 "--height", number(v.height)});
        RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        PngImage png;
        Result<PngImage> pngRead = readPng(out);
        EXPECT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        EXPECT_EQ(png.width, side);
        EXPECT_EQ(png.height, side);
        return png;
    }

    // The viewer on the model, taken through views one after another by its keys; each view's
    // window is compared with the converter's picture of the same view.
    void compareWithViewer(const std::string &model, const std::string &cmp,
                           const std::vector<View> &views)
    {
        XvfbServer server("1024x768x24");
        XSession x(server.display());
        RunOptions options;
        options.cwd = work.path();
        // The viewer's GL driver keeps memory it never frees; not the converter's concern here.
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        BackgroundProgram viewer({VIEWER_PATH, model, cmp}, options, work.file("viewer.txt"));
        unsigned long window = x.findWindow(viewerTitle, 20000);
        ASSERT_NE(window, 0ul);
        WindowInfo info = x.windowInfo(window);
        int skipColumns = info.x < 0 ? -info.x : 0;
        int skipRows = info.y < 0 ? -info.y : 0;
        int rx, ry;
        x.toRoot(window, side / 2, side / 2, rx, ry);
        x.movePointer(rx, ry);

        PngImage previous;
        for (const View &v : views) {
            PngImage picture = render(model, cmp, v);
            ASSERT_EQ(picture.rgba.size(), size_t(side) * side * 4);
            for (char c : v.keys)
                x.tapKey(keysym(c));
            x.sync();
            // The viewer redraws after each key; wait until its window shows the last one.
            auto deadline = Clock::now() + std::chrono::seconds(10);
            Image frame;
            Difference d;
            for (;;) {
                frame = x.capture(window);
                if (frame.width == side && frame.height == side) {
                    d = compare(frame, picture, skipColumns, skipRows);
                    if ((d.differing <= 200 && d.mean <= 0.5) || Clock::now() >= deadline)
                        break;
                } else if (Clock::now() >= deadline) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_EQ(frame.width, side) << v.label;
            // A few hundred pixels along the edges may be rasterised apart; nothing more.
            EXPECT_LE(d.differing, 200) << model << ", " << v.label;
            EXPECT_LE(d.mean, 0.5) << model << ", " << v.label;
            if (HasFailure()) {
                savePNG(frame, work.file("viewer-window.png"));
                return;
            }
            printf("%s, %s: %d pixels differ by more than 24, mean difference %.4f\n",
                   model.c_str(), v.label.c_str(), d.differing, d.mean);
            // Each view must really change the picture, or the comparison proves nothing.
            if (!previous.rgba.empty()) {
                size_t changed = 0;
                for (size_t i = 0; i < picture.rgba.size(); i += 4)
                    changed += picture.rgba[i] != previous.rgba[i] ||
                               picture.rgba[i + 1] != previous.rgba[i + 1];
                EXPECT_GT(changed, 2000u) << v.label;
            }
            previous = picture;
        }
        EXPECT_EQ(viewer.wait(0), std::nullopt) << "the viewer ended";
        viewer.stop(SIGTERM);
    }

    TempDir work;
};

// The views: the start; seven 'a' (pivot 35) and five 'w' (the picture 0.05 higher); then ten '2'
// (nearer by 0.1 each, in single precision as the viewer steps it).
std::vector<View> turnAndZoom()
{
    double height = 0;
    for (int i = 0; i < 5; i++)
        height = height + 0.01;
    float distance = 5.0f;
    for (int i = 0; i < 10; i++)
        distance = float(distance - 0.1);
    return {{"start", "", 0.0f, 5.0f, 0.0},
            {"turned and lifted", "aaaaaaawwwww", 35.0f, 5.0f, height},
            {"zoomed", "2222222222", 35.0f, distance, height}};
}

TEST_F(ConverterRender, WithoutADisplayDrawsWhatTheViewersWindowShows)
{
    compareWithViewer("ranger_vell.3do", "vell.cmp", turnAndZoom());
}

TEST_F(ConverterRender, AMachineWithSeeThroughPartsToo)
{
    compareWithViewer("drone_hornet.3do", "hive.cmp", turnAndZoom());
}

}  // namespace
