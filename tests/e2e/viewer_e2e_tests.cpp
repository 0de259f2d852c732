// The real viewer program, started as a user starts it, on its own Xvfb server, driven by real X
// input events (keys, drags, pop-up menu picks) and judged by the window's pixels, its standard
// output and its exit status. Models, materials and colormaps are made by the format writer in
// the models folder of a temporary working folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "fixtures.h"
#include "gamefiles.h"
#include "read3do.h"
#include "testsupport.h"
#include "xwindow.h"

namespace {

const char *const viewerTitle = "Quorvane Model Viewer";

// The viewer's GL driver keeps memory it never frees; the program's own leaks are checked by the
// in-process tests.
const char *const viewerAsan = "ASAN_OPTIONS=detect_leaks=0";

using Clock = std::chrono::steady_clock;

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The viewer running in the background, its standard output going to a file.
class ViewerProcess : public BackgroundProgram {
public:
    ViewerProcess(const std::string &cwd, const std::vector<std::string> &args,
                  const std::string &outFile)
        : BackgroundProgram(viewerArgv(args), viewerOptions(cwd), outFile), outFile_(outFile)
    {
    }

    std::string output() const
    {
        Bytes b = readBytesFile(outFile_);
        return std::string(b.begin(), b.end());
    }

private:
    static std::vector<std::string> viewerArgv(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = programCommand(VIEWER_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static RunOptions viewerOptions(const std::string &cwd)
    {
        RunOptions options;
        options.cwd = cwd;
        options.env = {viewerAsan};
        return options;
    }

    std::string outFile_;
};

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

bool near(PixelRGBA p, int r, int g, int b, int tolerance = 3)
{
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
}

std::string describe(PixelRGBA p)
{
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// Rows and columns of the viewer's window that lie off the screen, where a capture is black.
// With no window manager the toolkit places the window one pixel above and left of the screen.
int hiddenColumns = 0, hiddenRows = 0;

// The smallest box holding every pixel on the screen that differs from the background.
Box drawnBox(const Image &image, int r, int g, int b)
{
    Box box;
    box.left = image.width;
    box.top = image.height;
    for (int y = hiddenRows; y < image.height; y++)
        for (int x = hiddenColumns; x < image.width; x++)
            if (!near(image.at(x, y), r, g, b, 8)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Colours of the test colormaps; index 0, shown only if transparency fails, is magenta.
const int background[3] = {204, 255, 204};
const int blueBackground[3] = {204, 204, 255};
const int red[3] = {200, 30, 30};
const int blue[3] = {30, 30, 200};
const int green[3] = {30, 160, 30};
const int yellow[3] = {220, 220, 20};
const int cyan[3] = {20, 200, 200};

std::array<colour, 256> palette(const int index1[3])
{
    std::array<colour, 256> p{};
    p[0] = {255, 0, 255};
    p[1] = {(unsigned char)index1[0], (unsigned char)index1[1], (unsigned char)index1[2]};
    p[2] = {(unsigned char)blue[0], (unsigned char)blue[1], (unsigned char)blue[2]};
    p[3] = {(unsigned char)green[0], (unsigned char)green[1], (unsigned char)green[2]};
    return p;
}

// A square standing in the model's x-z plane (x from -0.5 to 0.5, z from 0 to 1) facing +y, with
// one 8 x 8 material of four quadrants: index 1 at low x and low z, 2 at high x and low z, 0
// (transparent) at low x and high z, 3 at high x and high z.
ModelDesc squareModel(const std::string &material)
{
    SquareShape shape;
    shape.materials = {material};
    shape.texels = 8;
    return squareModel(shape);
}

Bytes quadrantMaterial()
{
    MatDesc mat;
    mat.width = 8;
    mat.height = 8;
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++)
            mat.indices.push_back(row < 4 ? (col < 4 ? 1 : 2) : (col < 4 ? 0 : 3));
    return writeMAT(mat);
}

// At rest the square fills columns 150 to 449 and rows 75 to 374 of the 600 x 600 window (one
// unit at distance 5 spans 300 pixels; the orbit centre 0.25 above the origin is the window's
// centre). The fixed orientation puts model z up and model x to the left, so the quadrants show
// as: top left index 3, top right transparent, bottom left index 2, bottom right index 1.
struct Spot {
    int x, y;
};
const Spot topLeft = {225, 150}, topRight = {375, 150}, bottomLeft = {225, 300},
           bottomRight = {375, 300};

class ViewerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<XvfbServer>("1600x1200x24");
        x = std::make_unique<XSession>(server->display());
        ASSERT_EQ(mkdir(work.file("models").c_str(), 0755), 0);
        put("quad.3do", write3do(squareModel("quad.mat")));
        put("quad.mat", quadrantMaterial());
        put("quad.cmp", writeCMP(palette(red)));
    }
    void TearDown() override
    {
        viewer.reset();
        x.reset();
        server.reset();
    }

    void put(const std::string &name, const Bytes &bytes)
    {
        ASSERT_TRUE(writeBytesFile(work.file("models/" + name), bytes));
    }

    // Starts the viewer and waits for its window to show its first frame.
    void start(const std::vector<std::string> &args)
    {
        // The window of a viewer that has just ended may still be on the screen for a moment.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (x->findWindow(viewerTitle, 0) && Clock::now() < deadline)
            pause(20);
        viewer = std::make_unique<ViewerProcess>(work.path(), args, logs.file("stdout.txt"));
        window = x->findWindow(viewerTitle, 20000);
        ASSERT_NE(window, 0ul) << "no window titled " << viewerTitle;
        WindowInfo info = x->windowInfo(window);
        hiddenColumns = info.x < 0 ? -info.x : 0;
        hiddenRows = info.y < 0 ? -info.y : 0;
        // The first frame is drawn once the window is mapped; the centre is never black then.
        frameWhere([](const Image &f) { return f.width > 0 && !near(f.at(300, 300), 0, 0, 0, 0); });
        // Without a window manager wine leaves a new window inactive, and an inactive window
        // gets no keys; a click makes it the active one, as a user's click does. (A left click
        // without motion changes nothing in the viewer.)
        if (windowsPrograms()) {
            int rx, ry;
            x->toRoot(window, 300, 590, rx, ry);
            x->movePointer(rx, ry);
            x->sync();
            pause(50);
            x->click(1);
            x->sync();
            pause(100);
        }
    }

    // Captures the window until check accepts the frame or 10 seconds pass; returns the last.
    Image frameWhere(const std::function<bool(const Image &)> &check)
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        Image frame;
        for (;;) {
            frame = x->capture(window);
            if (check(frame) || Clock::now() >= deadline)
                return frame;
            pause(30);
        }
    }

    // Waits until the pixel at spot has the colour; fails the test with what it has otherwise.
    void expectColour(Spot s, const int c[3], const std::string &what)
    {
        Image f = frameWhere([&](const Image &i) { return near(i.at(s.x, s.y), c[0], c[1], c[2]); });
        EXPECT_TRUE(near(f.at(s.x, s.y), c[0], c[1], c[2]))
            << what << ": at " << s.x << ", " << s.y << " found " << describe(f.at(s.x, s.y));
    }

    // Waits until the drawn box (pixels unlike the background) has the expected edges, each
    // within tolerance; fails the test with the box it has otherwise.
    void expectBox(int left, int top, int right, int bottom, const std::string &what,
                   int tolerance = 2)
    {
        auto fits = [&](const Box &b) {
            return std::abs(b.left - left) <= tolerance && std::abs(b.top - top) <= tolerance &&
                   std::abs(b.right - right) <= tolerance &&
                   std::abs(b.bottom - bottom) <= tolerance;
        };
        Image f = frameWhere([&](const Image &i) {
            return fits(drawnBox(i, background[0], background[1], background[2]));
        });
        Box b = drawnBox(f, background[0], background[1], background[2]);
        EXPECT_TRUE(fits(b)) << what << ": drawn box " << b.left << ", " << b.top << " to "
                             << b.right << ", " << b.bottom;
    }

    void keys(const std::string &keysym, int times)
    {
        int rx, ry;
        x->toRoot(window, 300, 300, rx, ry);
        x->movePointer(rx, ry);
        for (int i = 0; i < times; i++)
            x->tapKey(keysym);
        x->sync();
    }

    // A drag as a user makes one: the button goes down at a point of the window, the pointer
    // moves in small steps (it may leave the window while the button is held), the button goes
    // up. Points are in window coordinates.
    void press(int button, int wx, int wy)
    {
        int rx, ry;
        x->toRoot(window, wx, wy, rx, ry);
        x->movePointer(rx, ry);
        x->sync();
        pause(50);
        x->pressButton(button);
        x->sync();
        pointerX = wx;
        pointerY = wy;
    }
    void moveTo(int wx, int wy)
    {
        for (int step = 1; step <= 20; step++) {
            int rx, ry;
            x->toRoot(window, pointerX + (wx - pointerX) * step / 20,
                      pointerY + (wy - pointerY) * step / 20, rx, ry);
            x->movePointer(rx, ry);
            pause(5);
        }
        x->sync();
        pointerX = wx;
        pointerY = wy;
    }
    void release(int button)
    {
        pause(50);
        x->releaseButton(button);
        x->sync();
    }
    void drag(int button, int fromX, int fromY, int toX, int toY)
    {
        press(button, fromX, fromY);
        moveTo(toX, toY);
        release(button);
    }

    // The pop-up menus on the screen now. The X toolkit's menus are override-redirect windows;
    // the Windows toolkit's are top-level windows of their own title, which wine shows as
    // ordinary X windows (and wine keeps an override-redirect window of its own).
    std::vector<WindowInfo> openMenus()
    {
        std::vector<WindowInfo> menus;
        for (const WindowInfo &w : x->topWindows())
            if (windowsPrograms() ? w.title == "freeglut menu" : w.overrideRedirect)
                menus.push_back(w);
        return menus;
    }

    // Waits for a menu that is not among known to show.
    WindowInfo newMenu(const std::vector<WindowInfo> &known)
    {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            for (const WindowInfo &w : openMenus()) {
                bool old = false;
                for (const WindowInfo &k : known)
                    old = old || k.id == w.id;
                if (!old)
                    return w;
            }
            pause(20);
        }
        return WindowInfo();
    }

    // Moves the pointer to (toX, toY) in root coordinates in small steps, so that menus see it
    // pass.
    void glide(int fromX, int fromY, int toX, int toY)
    {
        for (int step = 1; step <= 10; step++) {
            x->movePointer(fromX + (toX - fromX) * step / 10, fromY + (toY - fromY) * step / 10);
            pause(10);
        }
        x->sync();
    }

    // Picks an entry of the pop-up menu as a user does. path holds the entry's position in each
    // menu from the main menu on, counts the number of entries of those menus; every entry but
    // the last opens a sub-menu, to the right of its entry.
    //
    // By default the menu is opened with a click of the right button, the pointer is moved over
    // the entries (the sub-menus open as it passes) and the last entry is clicked with the left
    // button. With holdRight the right button stays down from the opening and goes up over the
    // entry, which the toolkit honours for entries of the main menu only.
    void pickMenu(const std::vector<int> &path, const std::vector<int> &counts,
                  bool holdRight = false)
    {
        int rx, ry;
        x->toRoot(window, 40, 40, rx, ry);
        x->movePointer(rx, ry);
        x->sync();
        pause(50);
        x->pressButton(3);
        x->sync();
        if (!holdRight) {
            pause(50);
            x->releaseButton(3);
            x->sync();
        }
        std::vector<WindowInfo> open;
        WindowInfo menu = newMenu(open);
        ASSERT_NE(menu.id, 0ul) << "no menu showed";
        int px = rx, py = ry;
        for (size_t level = 0; level < path.size(); level++) {
            // Entries are of equal height, inside a border of 2 pixels at the top and bottom.
            int entryHeight = (menu.height - 4) / counts[level];
            int ex = menu.x + 30;
            int ey = menu.y + 2 + path[level] * entryHeight + entryHeight / 2;
            if (level == 0) {
                // Straight to the entry: passing other entries would open their sub-menus.
                x->movePointer(ex, ey);
            } else {
                // Sideways from the parent entry into the sub-menu, then over to the entry.
                glide(px, py, ex, py);
                x->movePointer(ex, ey);
            }
            pause(30);
            x->movePointer(ex + 2, ey);
            x->sync();
            px = ex + 2;
            py = ey;
            if (level + 1 < path.size()) {
                open.push_back(menu);
                menu = newMenu(open);
                ASSERT_NE(menu.id, 0ul) << "no sub-menu showed at level " << level + 1;
            }
        }
        pause(100);
        if (holdRight) {
            x->releaseButton(3);
        } else {
            x->click(1);
        }
        x->sync();
        // The menus close once the pick is carried out.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!openMenus().empty() && Clock::now() < deadline)
            pause(20);
        EXPECT_TRUE(openMenus().empty()) << "the menu stayed open";
    }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XSession> x;
    TempDir work;  // the viewer's working folder, with models/ in it
    TempDir logs;
    std::unique_ptr<ViewerProcess> viewer;
    unsigned long window = 0;
    int pointerX = 0, pointerY = 0;
};

const int mainMenuItems = 14;
const int colourItems = 5;

// Positions in the main menu.
const int groupNinePlace = 4, groupEightPlace = 5, groupSevenPlace = 8, backgroundPlace = 12,
          exitPlace = 13;

TEST_F(ViewerE2E, StartsLightGreenWithoutAModelUnlessTwoNamesAreGiven)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{}, ""},
        {{"quad.3do"}, ""},
        {{"quad.3do", "quad.cmp", "extra"}, ""},
        {{"absent.3do", "quad.cmp"}, "\aFile models/absent.3do could not be opened.\n"},
        // Not regular files: the viewer neither blocks in the open nor reads without end.
        {{"fifo.3do", "quad.cmp"}, "\aFile models/fifo.3do could not be opened.\n"},
        {{"zero.3do", "quad.cmp"}, "\aFile models/zero.3do could not be opened.\n"},
        // "--help" is the usage text only on its own; anywhere else it is an argument as before.
        {{"-sync", "--help"}, ""},
        {{"--help", "quad.cmp"}, "\aFile models/--help could not be opened.\n"},
    };
    ASSERT_EQ(mkfifo(work.file("models/fifo.3do").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", work.file("models/zero.3do").c_str()), 0);
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        SCOPED_TRACE("arguments: " + name);
        start(c.args);
        WindowInfo info = x->windowInfo(window);
        EXPECT_EQ(info.width, 600);
        EXPECT_EQ(info.height, 600);
        Image f = frameWhere([](const Image &i) { return near(i.at(300, 300), 204, 255, 204); });
        Box b = drawnBox(f, background[0], background[1], background[2]);
        EXPECT_LT(b.right, b.left) << "something drawn at " << b.left << ", " << b.top;

        // Under wine the Windows toolkit's menu does not follow the pointer while the right
        // button is held, so there the entry is clicked, as the Windows user's guide says.
        pickMenu({exitPlace}, {mainMenuItems}, !windowsPrograms());
        EXPECT_EQ(viewer->wait(10000), std::optional<int>(0));
        EXPECT_EQ(viewer->output(), programText(c.out));
        viewer.reset();
    }
}

// "--help" or "-h" alone prints the usage text before the toolkit starts: it ends with status 0
// where no display can be opened, which the toolkit refuses for any other command line.
TEST(ViewerHelp, PrintsItsUsageWithoutOpeningAWindow)
{
    TempDir work;
    RunOptions options;
    options.cwd = work.path();
    options.env = {viewerAsan, "DISPLAY="};
    options.timeoutSeconds = 60;
    for (const char *option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        RunResult r = runProgram({VIEWER_PATH, option}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: viewer [toolkit options] [MODEL.3do COLORMAP.cmp]\n", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("middle button down to move the model away"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--HELP"}, {"-h", "-h"}, {"--help", "x.cmp"}}) {
        std::vector<std::string> argv = {VIEWER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        RunResult r = runProgram(argv, options);
        EXPECT_NE(r.status, 0) << "started without a display: " << r.out;
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << r.out;
    }
}

TEST_F(ViewerE2E, CommandLineModelStandsUprightMirroredWithIndexZeroTransparent)
{
    // Options that the toolkit takes for itself do not count toward the two names.
    const std::vector<std::string> argsList[] = {{"quad.3do", "quad.cmp"},
                                                 {"-sync", "quad.3do", "quad.cmp"}};
    for (const std::vector<std::string> &args : argsList) {
        SCOPED_TRACE(args[0]);
        start(args);
        expectColour(topLeft, green, "index 3 at model +x, +z");
        expectColour(topRight, background, "index 0 is transparent");
        expectColour(bottomLeft, blue, "index 2 at model +x, low z");
        expectColour(bottomRight, red, "index 1 at model -x, low z");
        expectBox(150, 75, 449, 374, "the square at rest");
        viewer.reset();
    }
}

TEST_F(ViewerE2E, KeysAndDragsMoveTheView)
{
    start({"quad.3do", "quad.cmp"});
    expectBox(150, 75, 449, 374, "at rest");

    // 0.01 per press is 3 pixels at distance 5.
    keys("w", 20);
    expectBox(150, 15, 449, 314, "20 presses of w");
    keys("space", 1);
    expectBox(150, 75, 449, 374, "space");
    keys("s", 10);
    expectBox(150, 105, 449, 404, "10 presses of s");
    keys("space", 1);

    // 36 steps of 5 degrees turn the square round: its back shows the picture mirrored.
    keys("a", 36);
    expectColour(topRight, green, "turned by 180 degrees");
    expectColour(topLeft, background, "turned by 180 degrees");
    keys("d", 36);
    expectColour(topLeft, green, "turned back");
    expectColour(topRight, background, "turned back");

    // At distance 6 one unit spans 300 * 5 / 6 = 250 pixels.
    keys("1", 10);
    expectBox(175, 113, 424, 362, "10 presses of 1");
    keys("2", 10);
    expectBox(150, 75, 449, 374, "10 presses of 2");

    // A left drag of 900 pixels to the right, beyond the window, turns the view by 180 degrees;
    // two drags of 450 pixels to the left turn it back.
    drag(1, 20, 500, 920, 500);
    expectColour(topRight, green, "dragged 900 pixels right");
    expectColour(topLeft, background, "dragged 900 pixels right");
    drag(1, 500, 500, 50, 500);
    drag(1, 500, 500, 50, 500);
    expectColour(topLeft, green, "dragged back");
    expectColour(topRight, background, "dragged back");

    // Down 650 pixels would tilt by 130 degrees, but the tilt stops at 90, where the square is
    // seen edge-on; 450 pixels up in the same drag then bring it back to 0 exactly, as at rest.
    press(1, 300, 20);
    moveTo(300, 670);
    Image edgeOn = frameWhere([](const Image &i) {
        return drawnBox(i, background[0], background[1], background[2]).height() < 10;
    });
    EXPECT_LT(drawnBox(edgeOn, background[0], background[1], background[2]).height(), 10)
        << "seen from above, the square is at most a thin line";
    moveTo(300, 220);
    release(1);
    expectBox(150, 75, 449, 374, "tilt clamped at 90, then back to 0");

    // A middle drag of 100 pixels down moves the view 1 farther; back up brings it back.
    drag(2, 300, 100, 300, 200);
    expectBox(175, 113, 424, 362, "middle drag down");
    drag(2, 300, 200, 300, 100);
    expectBox(150, 75, 449, 374, "middle drag up");
}

TEST_F(ViewerE2E, MenuPicksSwitchModelsAndBackgroundThenExit)
{
    // Rows 54 (group 9, fifth in the main menu) and 44 (the last of group 7, ninth), each with
    // its own colormap; row 45 (group 8, sixth) is absent.
    put(characterNames[54][0], write3do(squareModel("quad.mat")));
    put(characterNames[54][1], writeCMP(palette(yellow)));
    put(characterNames[44][0], write3do(squareModel("quad.mat")));
    put(characterNames[44][1], writeCMP(palette(cyan)));
    ASSERT_STRNE(characterNames[54][1], characterNames[44][1]);

    start({});
    expectColour(bottomRight, background, "no model at start");

    pickMenu({groupNinePlace, 0}, {mainMenuItems, 2});
    expectColour(bottomRight, yellow, "row 54 with its colormap");
    expectColour(topLeft, green, "row 54");

    pickMenu({groupSevenPlace, 13}, {mainMenuItems, 14});
    expectColour(bottomRight, cyan, "row 44 with its colormap");

    pickMenu({backgroundPlace, 2}, {mainMenuItems, colourItems});
    expectColour(topRight, blueBackground, "blue background through the transparent texels");
    expectColour({10, 10}, blueBackground, "blue background");
    expectColour(bottomRight, cyan, "the model stays");

    pickMenu({groupEightPlace, 0}, {mainMenuItems, 9});
    expectColour(bottomRight, blueBackground, "the absent row 45 leaves no model");

    pickMenu({exitPlace}, {mainMenuItems});
    EXPECT_EQ(viewer->wait(10000), std::optional<int>(0));
    EXPECT_EQ(viewer->output(), programText("\aFile models/" + std::string(characterNames[45][0]) +
                                            " could not be opened.\n"));
}

TEST_F(ViewerE2E, UnreadableColormapOrMaterialEndsWithStatusOne)
{
    put("lost.3do", write3do(squareModel("lost.mat")));
    put("escape.3do", write3do(squareModel("../outside.mat")));
    ASSERT_TRUE(writeBytesFile(work.file("outside.mat"), quadrantMaterial()));
    put("deep.3do", write3do(squareModel("sub/quad.mat")));
    ASSERT_EQ(mkdir(work.file("models/sub").c_str(), 0755), 0);
    put("sub/quad.mat", quadrantMaterial());
    // The terminal escape that sets a window title, as a material name; the file is there.
    put("title.3do", write3do(squareModel("\x1B]0;pwned\x07.mat")));
    put("\x1B]0;pwned\x07.mat", quadrantMaterial());
    put("accent.3do", write3do(squareModel("caf\xC3\xA9.mat")));
    for (const char *name : {"fifo.cmp", "fifo.mat"})
        ASSERT_EQ(mkfifo(work.file("models/" + std::string(name)).c_str(), 0600), 0);
    for (const char *name : {"zero.cmp", "zero.mat"})
        ASSERT_EQ(symlink("/dev/zero", work.file("models/" + std::string(name)).c_str()), 0);
    put("fifomat.3do", write3do(squareModel("fifo.mat")));
    put("zeromat.3do", write3do(squareModel("zero.mat")));
    // A model cut short: one line naming the file and what is wrong, in the reader's words.
    Bytes whole = write3do(squareModel("quad.mat"));
    Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    put("cut.3do", cut);
    Result<ModelPtr> verdict = parse3do(cut.data(), cut.size());
    ASSERT_FALSE(verdict.ok);
    ASSERT_NE(verdict.problem.what, geosetsProblem);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    std::vector<Case> cases = {
        {{"quad.3do", "missing.cmp"}, "Could not open models/missing.cmp\n"},
        {{"lost.3do", "quad.cmp"}, "Could not open models/lost.mat\n"},
        // A material name from the model file never leads out of the models folder.
        {{"escape.3do", "quad.cmp"}, "Could not open models/../outside.mat\n"},
        {{"deep.3do", "quad.cmp"}, "Could not open models/sub/quad.mat\n"},
        // Control bytes of a name never reach the terminal; other bytes outside printable ASCII
        // are shown escaped as well.
        {{"title.3do", "quad.cmp"}, "Could not open models/\\x1B]0;pwned\\x07.mat\n"},
        {{"accent.3do", "quad.cmp"}, "Could not open models/caf\\xC3\\xA9.mat\n"},
        // Only regular files are read.
        {{"quad.3do", "fifo.cmp"}, "Could not open models/fifo.cmp\n"},
        {{"quad.3do", "zero.cmp"}, "Could not open models/zero.cmp\n"},
        {{"fifomat.3do", "quad.cmp"}, "Could not open models/fifo.mat\n"},
        {{"zeromat.3do", "quad.cmp"}, "Could not open models/zero.mat\n"},
        {{"cut.3do", "quad.cmp"}, "models/cut.3do: damaged model file: " + verdict.problem.what + "\n"},
    };
    // On Windows a device name is no file (CON is the console), a trailing dot names another
    // file, and < > : " | ? * are refused: such material names are refused like the others.
    if (windowsPrograms()) {
        const std::pair<const char *, const char *> refused[] = {
            {"tocon.3do", "CON.mat"}, {"toaux.3do", "aux.x.mat"}, {"tolpt.3do", "lpt1.mat"},
            {"todot.3do", "quad.mat."}, {"tocolon.3do", "c:quad.mat"}, {"tostar.3do", "q*.mat"},
        };
        for (auto [model, material] : refused) {
            put(model, write3do(squareModel(material)));
            cases.push_back({{model, "quad.cmp"}, "Could not open models/" + std::string(material) + "\n"});
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunOptions options;
        options.cwd = work.path();
        options.env = {viewerAsan};
        options.timeoutSeconds = 60;
        std::vector<std::string> argv = programCommand(VIEWER_PATH);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, programText(c.out));
    }
}

}  // namespace
