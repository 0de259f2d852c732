// The gallery page's 3D view in headless Chromium, driven as a user drives it: the page of the
// sample data opened as a local file, a thumbnail clicked, the model dragged, Escape pressed, a
// link with a model's name opened. Chromium runs in a network namespace of its own that has no
// network at all, only a loopback device that is down, so the page shows what it shows from its
// folder alone: as root through unshare -n, otherwise in a user namespace too (unshare -rn),
// which a process in a chroot may not make. The browser is driven through its DevTools protocol
// over a pair of pipes (--remote-debugging-pipe: JSON messages, each ended by a NUL byte), which
// also reports every console error, uncaught exception and failed load.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "gamefiles.h"
#include "pngread.h"
#include "read3do.h"
#include "samplemodels.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One headless Chromium with one page, offline, driven over the DevTools pipe.
class Browser {
public:
    Browser(const TempDir &work, int width, int height) : work_(work)
    {
        int toBrowser[2], fromBrowser[2];
        if (pipe(toBrowser) != 0 || pipe(fromBrowser) != 0)
            return;
        std::string profile = work.file("profile");
        fs::create_directories(profile);
        std::vector<std::string> argv = {"unshare", geteuid() == 0 ? "-n" : "-rn", CHROMIUM_PATH,
                                         "--headless",
                                         // Chromium runs as root (the namespace's or the
                                         // system's), which its sandbox refuses.
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--use-angle=swiftshader",
                                         "--enable-unsafe-swiftshader",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--hide-scrollbars",
                                         "--window-size=" + std::to_string(width) + "," +
                                             std::to_string(height),
                                         "--user-data-dir=" + profile,
                                         "--remote-debugging-pipe",
                                         "about:blank"};
        pid_ = fork();
        if (pid_ == 0) {
            // The protocol's descriptors: 3 is what the browser reads, 4 what it writes.
            dup2(toBrowser[0], 3);
            dup2(fromBrowser[1], 4);
            int devnull = ::open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            for (int fd = 5; fd < 1024; fd++)
                close(fd);
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(&a[0]);
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(toBrowser[0]);
        close(fromBrowser[1]);
        out_ = toBrowser[1];
        in_ = fromBrowser[0];
        json target = call("Target.createTarget", {{"url", "about:blank"}}, false);
        json attached = call("Target.attachToTarget",
                             {{"targetId", target.value("targetId", "")}, {"flatten", true}},
                             false);
        session_ = attached.value("sessionId", "");
        for (const char *domain : {"Runtime.enable", "Log.enable", "Page.enable"})
            call(domain);
        call("Emulation.setDeviceMetricsOverride",
             {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    }

    ~Browser()
    {
        if (out_ >= 0)
            close(out_);
        if (in_ >= 0)
            close(in_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool started() const { return !session_.empty(); }

    // Sends one command (to the page unless toPage is false) and returns its result; a protocol
    // error fails the test and gives an empty object.
    json call(const std::string &method, const json &params = json::object(), bool toPage = true)
    {
        json message = {{"id", ++lastId_}, {"method", method}, {"params", params}};
        if (toPage)
            message["sessionId"] = session_;
        std::string text = message.dump() + '\0';
        if (out_ < 0 || write(out_, text.data(), text.size()) != ssize_t(text.size())) {
            ADD_FAILURE() << "cannot send " << method;
            return json::object();
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            json reply;
            if (!next(reply, deadline)) {
                ADD_FAILURE() << "no answer to " << method;
                return json::object();
            }
            if (reply.contains("id") && reply["id"] == lastId_) {
                if (reply.contains("error")) {
                    ADD_FAILURE() << method << ": " << reply["error"].dump();
                    return json::object();
                }
                return reply.value("result", json::object());
            }
            noteEvent(reply);
        }
    }

    // The value of a script expression in the page.
    json evaluate(const std::string &expression)
    {
        json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        if (r.contains("exceptionDetails"))
            ADD_FAILURE() << expression << ": " << r["exceptionDetails"].dump();
        return r.contains("result") ? r["result"].value("value", json()) : json();
    }

    // Waits until expression is true in the page; false after 60 s.
    bool waitFor(const std::string &expression)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (evaluate("(function () { try { return !!(" + expression +
                         "); } catch (e) { return false; } })()") == true)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void open(const std::string &url) { call("Page.navigate", {{"url", url}}); }

    void mouse(const char *type, double x, double y, int buttons)
    {
        json params = {{"type", type}, {"x", x}, {"y", y}, {"buttons", buttons}};
        if (std::string(type) != "mouseMoved") {
            params["button"] = "left";
            params["clickCount"] = 1;
        } else if (buttons) {
            params["button"] = "left";
        }
        call("Input.dispatchMouseEvent", params);
    }

    void click(double x, double y)
    {
        mouse("mouseMoved", x, y, 0);
        mouse("mousePressed", x, y, 1);
        mouse("mouseReleased", x, y, 0);
    }

    // A drag with the left button from (x, y) by (dx, dy), in steps as a hand moves.
    void drag(double x, double y, double dx, double dy)
    {
        mouse("mouseMoved", x, y, 0);
        mouse("mousePressed", x, y, 1);
        for (int step = 1; step <= 10; step++)
            mouse("mouseMoved", x + dx * step / 10, y + dy * step / 10, 1);
        mouse("mouseReleased", x + dx, y + dy, 0);
    }

    void key(const char *name, int code)
    {
        for (const char *type : {"keyDown", "keyUp"})
            call("Input.dispatchKeyEvent", {{"type", type},
                                            {"key", name},
                                            {"code", name},
                                            {"windowsVirtualKeyCode", code},
                                            {"nativeVirtualKeyCode", code}});
    }

    // The page's pixels in the rectangle of the element a selector finds, as a PNG read back
    // (the clip is in the page's coordinates, the element's box in the window's).
    PngImage shot(const std::string &selector)
    {
        json box = evaluate("(function () { var r = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return [r.left + scrollX, r.top + scrollY, "
                            "r.width, r.height]; })()");
        PngImage image;
        if (!box.is_array() || box.size() != 4)
            return image;
        json r = call("Page.captureScreenshot",
                      {{"format", "png"},
                       {"clip",
                        {{"x", box[0]}, {"y", box[1]}, {"width", box[2]}, {"height", box[3]},
                         {"scale", 1}}}});
        std::vector<unsigned char> png = decodeBase64(r.value("data", ""));
        std::string path = work_.file("shot-" + std::to_string(++shots_) + ".png");
        if (!writeBytesFile(path, png)) {
            ADD_FAILURE() << "screenshot: " << path << " cannot be written";
            return image;
        }
        Result<PngImage> shot = readPng(path);
        if (!shot.ok)
            ADD_FAILURE() << "screenshot: " << shot.problem.path << " " << shot.problem.what;
        return shot.ok ? shot.value : image;
    }

    // Every console error, uncaught exception and failed load so far.
    const std::vector<std::string> &errors()
    {
        // Events that came after the last answer.
        json event;
        while (next(event, std::chrono::steady_clock::now()))
            noteEvent(event);
        return errors_;
    }

private:
    // The next message, or false when none has come by deadline.
    bool next(json &message, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            size_t end = buffer_.find('\0');
            if (end != std::string::npos) {
                message = json::parse(buffer_.substr(0, end), nullptr, false);
                buffer_.erase(0, end + 1);
                return !message.is_discarded();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p = {in_, POLLIN, 0};
            int ready = poll(&p, 1, int(std::max<int64_t>(0, left.count())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char chunk[65536];
            ssize_t n = read(in_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, size_t(n));
        }
    }

    void noteEvent(const json &event)
    {
        std::string method = event.value("method", "");
        const json params = event.value("params", json::object());
        if (method == "Runtime.consoleAPICalled" && params.value("type", "") == "error")
            errors_.push_back("console: " + params.value("args", json::array()).dump());
        else if (method == "Runtime.exceptionThrown")
            errors_.push_back("exception: " + params.value("exceptionDetails", json()).dump());
        else if (method == "Log.entryAdded" &&
                 params.value("entry", json::object()).value("level", "") == "error")
            errors_.push_back("log: " + params["entry"].dump());
    }

    const TempDir &work_;
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    int lastId_ = 0;
    int shots_ = 0;
    std::string session_;
    std::string buffer_;
    std::vector<std::string> errors_;
};

int rowOf(const std::string &model)
{
    for (int r = 0; r < numCharacters; r++)
        if (fs::path(characterNames[r][0]).stem().string() == model)
            return r;
    return -1;
}

bool isBackground(const unsigned char *p)
{
    return p[0] == 204 && p[1] == 255 && p[2] == 204;
}

// Pixels that are not the background in the middle third of a picture.
size_t drawnInTheMiddle(const PngImage &image)
{
    size_t n = 0;
    for (int y = image.height / 3; y < image.height * 2 / 3; y++)
        for (int x = image.width / 3; x < image.width * 2 / 3; x++)
            n += !isBackground(image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4);
    return n;
}

class GalleryView : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = new TempDir;
        fs::create_directory(work_->file("models"));
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(work_->file("models/" + f.name), f.bytes));
        RunResult r = runProgram({CONVERTER_PATH, "gallery", work_->file("models"),
                                  work_->file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("no 3D view"), std::string::npos) << r.err;
    }

    static void TearDownTestSuite()
    {
        delete work_;
        work_ = nullptr;
    }

    static std::string pageUrl(const std::string &hash = "")
    {
        return "file://" + fs::absolute(work_->file("out/index.html")).string() + hash;
    }

    // The picture converter render makes of the model at the viewer's first view, at a size.
    static PngImage rendered(const std::string &model, int width, int height)
    {
        int row = rowOf(model);
        std::string out = work_->file("render-" + model + ".png");
        RunResult r = runProgram({CONVERTER_PATH, "render",
                                  work_->file(std::string("models/") + characterNames[row][0]),
                                  work_->file(std::string("models/") + characterNames[row][1]),
                                  out, "--size",
                                  std::to_string(width) + "x" + std::to_string(height)});
        EXPECT_EQ(r.status, 0) << r.err;
        PngImage image;
        Result<PngImage> imageRead = readPng(out);
        EXPECT_TRUE(imageRead.ok) << imageRead.problem.path << " " << imageRead.problem.what;
        image = std::move(imageRead.value);
        return image;
    }

    static TempDir *work_;
    TempDir browserWork;
};

TempDir *GalleryView::work_ = nullptr;

// The page at rest: every thumbnail shown, the groups and their models in the pop-up menu's
// order, and no model's data loaded before it is opened.
TEST_F(GalleryView, TheGridListsTheGroupsInTheMenusOrderAndLoadsNoModelData)
{
    Browser browser(browserWork, 1000, 800);
    ASSERT_TRUE(browser.started());
    browser.open(pageUrl());
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-thumbnails-shown') === '76'"));
    EXPECT_EQ(browser.evaluate("document.body.getAttribute('data-view')"), "grid");

    json sections = browser.evaluate(
        "Array.prototype.map.call(document.querySelectorAll('main section'), function (s) {"
        "  return [s.querySelector('h2').textContent].concat(Array.prototype.map.call("
        "    s.querySelectorAll('.model .name'), function (n) { return n.textContent; })); })");
    ASSERT_TRUE(sections.is_array());
    ASSERT_EQ(sections.size(), size_t(numGroups));
    for (int i = 0; i < numGroups; i++) {
        const CharacterGroup &group = characterGroups[groupMenuOrder[i]];
        json expected = {group.title};
        for (int r = group.firstRow; r < group.firstRow + group.numRows; r++)
            expected.push_back(fs::path(characterNames[r][0]).stem().string());
        EXPECT_EQ(sections[size_t(i)], expected) << i;
    }
    // The order the menu has: groups 1, 2, 3, 4, 9, 8, 5, 6, 7, 10, 11, 12.
    EXPECT_EQ(sections[4][0], "Cloud Barges");
    EXPECT_EQ(sections[5][0], "Grazers and Fen Creatures");
    EXPECT_EQ(sections[6][0], "Sand Rovers");

    json loaded = browser.evaluate(
        "Array.prototype.map.call(document.scripts, function (e) { return e.src; })"
        ".filter(function (n) { return n; }).map(function (n) { return n.split('/').pop(); })");
    EXPECT_EQ(loaded, json({"three.min.js", "GLTFLoader.js", "OrbitControls.js"}));
    EXPECT_TRUE(browser.errors().empty()) << json(browser.errors()).dump(1);
}

// A thumbnail clicked shows its model in the view; a drag turns it; its first view is what
// converter render draws at the same size; Escape goes back to the grid. With a 3DO model drawn
// by Mesa through the converter and by Chromium's SwiftShader through three.js, the two pictures
// differ at a few edges of faces and where texels are filtered: at least 99.5 % of the pixels
// differ by at most 16 in each of red, green and blue, and the pixels the model covers agree in
// number within 1 %.
TEST_F(GalleryView, AClickedThumbnailShowsItsModelAsRenderDrawsItAndTurnsWithADrag)
{
    for (const char *model : {"ranger_vell", "lamp_child", "tower_spire"}) {
        SCOPED_TRACE(model);
        Browser browser(browserWork, 900, 760);
        ASSERT_TRUE(browser.started());
        browser.open(pageUrl());
        ASSERT_TRUE(
            browser.waitFor("document.body.getAttribute('data-thumbnails-shown') === '76'"));
        std::string thumb = std::string(".model[data-model=\"") + model + "\"] a.open img";
        json box = browser.evaluate(
            "(function () { var e = document.querySelector('" + thumb +
            "'); e.scrollIntoView(); var r = e.getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        ASSERT_TRUE(box.is_array());
        EXPECT_EQ(browser.evaluate("document.scripts.length"), 5);
        browser.click(box[0].get<double>(), box[1].get<double>());
        ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'shown'"))
            << browser.evaluate("document.getElementById('view-message').textContent");
        EXPECT_EQ(browser.evaluate("location.hash"), std::string("#") + model);
        EXPECT_EQ(browser.evaluate("document.getElementById('view-name').textContent"), model);

        PngImage first = browser.shot("#view-canvas canvas");
        ASSERT_GT(first.width, 300);
        ASSERT_GT(first.height, 300);
        EXPECT_GT(drawnInTheMiddle(first), 500u);

        PngImage reference = rendered(model, first.width, first.height);
        ASSERT_EQ(reference.width, first.width);
        ASSERT_EQ(reference.height, first.height);
        size_t close = 0, total = size_t(first.width) * size_t(first.height);
        for (size_t i = 0; i < total; i++) {
            int worst = 0;
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, std::abs(int(first.rgba[i * 4 + size_t(c)]) -
                                                 int(reference.rgba[i * 4 + size_t(c)])));
            close += worst <= 16;
        }
        EXPECT_GE(double(close) / double(total), 0.995);
        double coveredView = double(modelPixels(first)), coveredRender = double(modelPixels(reference));
        EXPECT_NEAR(coveredView / coveredRender, 1.0, 0.01)
            << coveredView << " pixels in the view, " << coveredRender << " in render's";

        // A drag across the middle turns the model.
        json middle = browser.evaluate(
            "(function () { var r = document.querySelector('#view-canvas canvas')"
            ".getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        ASSERT_TRUE(middle.is_array());
        browser.drag(middle[0].get<double>(), middle[1].get<double>(), 160, 40);
        PngImage turned = browser.shot("#view-canvas canvas");
        ASSERT_EQ(turned.rgba.size(), first.rgba.size());
        EXPECT_GT(differentPixels(first, turned), total / 100);
        EXPECT_GT(drawnInTheMiddle(turned), 500u);

        browser.key("Escape", 27);
        ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'grid'"));
        EXPECT_EQ(browser.evaluate("document.getElementById('view').hidden"), true);
        EXPECT_EQ(browser.evaluate("location.hash"), "");
        EXPECT_TRUE(browser.errors().empty()) << json(browser.errors()).dump(1);
    }
}

// A link that names a model opens the page on that model, with its group, its counts and the
// files it is made of; the back button goes to the grid.
TEST_F(GalleryView, ALinkWithAModelsNameOpensItAndTheButtonGoesBack)
{
    const std::string model = "drone_queen";
    int row = rowOf(model);
    Bytes bytes = readBytesFile(work_->file(std::string("models/") + characterNames[row][0]));
    Result<ModelPtr> parsed = parse3do(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.ok);
    int vertices = 0, faces = 0;
    for (int32_t i = 0; i < parsed.value->numMeshes; i++) {
        vertices += parsed.value->meshes[i]->numVerts;
        faces += parsed.value->meshes[i]->numFaces;
    }
    std::string counts = std::to_string(parsed.value->numNodes) + " nodes, " +
                         std::to_string(parsed.value->numMeshes) + " meshes, " +
                         std::to_string(vertices) + " vertices, " + std::to_string(faces) +
                         " faces, " + std::to_string(parsed.value->numMaterials) + " materials";
    std::string files = std::string("Made of ") + characterNames[row][0] + ", " +
                        characterNames[row][1];
    for (int32_t i = 0; i < parsed.value->numMaterials; i++)
        if (files.find(parsed.value->materials[i]) == std::string::npos)
            files += std::string(", ") + parsed.value->materials[i];
    parsed.value.reset();

    Browser browser(browserWork, 800, 700);
    ASSERT_TRUE(browser.started());
    browser.open(pageUrl("#" + model));
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'shown'"));
    EXPECT_EQ(browser.evaluate("document.getElementById('view-name').textContent"), model);
    EXPECT_EQ(browser.evaluate("document.getElementById('view-group').textContent"),
              "Hive Drones");
    EXPECT_EQ(browser.evaluate("document.getElementById('view-counts').textContent"), counts);
    EXPECT_EQ(browser.evaluate("document.getElementById('view-files').textContent"), files);
    EXPECT_GT(drawnInTheMiddle(browser.shot("#view-canvas canvas")), 200u);
    // Only its own data script was loaded.
    EXPECT_EQ(browser.evaluate("Array.prototype.map.call(document.scripts, function (e) {"
                               " return e.src.split('/').pop(); }).filter(function (n) {"
                               " return /_/.test(n); })"),
              json({model + ".js"}));

    json button = browser.evaluate(
        "(function () { var r = document.getElementById('view-back').getBoundingClientRect();"
        " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    browser.click(button[0].get<double>(), button[1].get<double>());
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'grid'"));
    EXPECT_EQ(browser.evaluate("document.getElementById('view').hidden"), true);
    // And the browser's own back button returns to the model.
    browser.evaluate("history.back()");
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'shown'"));
    EXPECT_TRUE(browser.errors().empty()) << json(browser.errors()).dump(1);
}

// Without three.js where the converter looks for it, the gallery still writes its grid, says in
// one line why the page has no 3D view, and the page loads without an error; a model opened says
// what the view needs.
TEST_F(GalleryView, WithoutThreeJsTheGridIsWrittenAndTheViewSaysWhatItNeeds)
{
    TempDir work;
    fs::create_directory(work.file("models"));
    for (const SampleFile &f : makeSampleFiles())
        ASSERT_TRUE(writeBytesFile(work.file("models/" + f.name), f.bytes));
    RunOptions options;
    options.env = {"QV_THREE_DIR=" + work.file("nowhere")};
    RunResult r =
        runProgram({CONVERTER_PATH, "gallery", work.file("models"), work.file("out")}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("gallery: 76 written, 0 missing, 0 failed"), std::string::npos);
    EXPECT_NE(r.err.find("\ngallery: no 3D view in the page: " + work.file("nowhere") +
                         "/three.min.js: "),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work.file("out/three")));
    EXPECT_TRUE(fs::exists(work.file("out/index.html")));

    Browser browser(browserWork, 800, 700);
    ASSERT_TRUE(browser.started());
    browser.open("file://" + fs::absolute(work.file("out/index.html")).string() + "#relic_orb");
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'unavailable'"));
    EXPECT_NE(browser.evaluate("document.getElementById('view-message').textContent")
                  .get<std::string>()
                  .find("relic_orb.glb"),
              std::string::npos);
    browser.key("Escape", 27);
    ASSERT_TRUE(browser.waitFor("document.body.getAttribute('data-view') === 'grid'"));
    // Counted once the page has loaded, which may come after the view's first state.
    EXPECT_TRUE(browser.waitFor("document.body.getAttribute('data-thumbnails-shown') === '76'"));
    EXPECT_TRUE(browser.errors().empty()) << json(browser.errors()).dump(1);
}

}  // namespace
