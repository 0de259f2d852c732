// converter gallery on the sample data, its page opened in headless Chromium: the page's own
// script counts, once the page has loaded, the thumbnails it has and those the browser shows, and
// Chromium's dump of the page's DOM carries the counts. Rows with missing files are listed as
// missing, a damaged model fails its row only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue.h"
#include "gamefiles.h"
#include "pngread.h"
#include "read3do.h"
#include "samplemodels.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Headless Chromium's DOM of a page after it has loaded, in a fresh profile that reaches for
// nothing on the network.
std::string dumpDom(const std::string &page, const TempDir &work)
{
    static int runs = 0;
    std::string profile = work.file("profile-" + std::to_string(++runs));
    fs::create_directory(profile);
    std::vector<std::string> argv = {CHROMIUM_PATH,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile};
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0)
        argv.push_back("--no-sandbox");
    argv.push_back("--dump-dom");
    argv.push_back("file://" + fs::absolute(page).string());
    RunOptions options;
    options.timeoutSeconds = 120;
    RunResult r = runProgram(argv, options);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The value of attribute name on the page's body element; "" when it has none.
std::string bodyAttribute(const std::string &dom, const std::string &name)
{
    size_t body = dom.find("<body");
    if (body == std::string::npos)
        return "";
    std::string tag = dom.substr(body, dom.find('>', body) - body);
    size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos)
        return "";
    size_t start = at + name.size() + 3;
    return tag.substr(start, tag.find('"', start) - start);
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string stem(const char *file)
{
    std::string s = file;
    return s.substr(0, s.size() - 4);
}

class ConverterGallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(work.file("models"));
        for (const SampleFile &f : makeSampleFiles())
            ASSERT_TRUE(writeBytesFile(work.file("models/" + f.name), f.bytes));
    }

    RunResult gallery()
    {
        return runConverter({"gallery", work.file("models"), work.file("out")});
    }

    TempDir work;
};

TEST_F(ConverterGallery, AllSampleModelsShowInChromiumWithEveryThumbnailLoaded)
{
    RunResult r = gallery();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // One progress line rewritten in place, then the summary and where the page is.
    EXPECT_NE(r.err.find("\rgallery: 76/76 relic_idol"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gallery: 76 written, 0 missing, 0 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gallery: " + work.file("out") + "/index.html\n"), std::string::npos)
        << r.err;

    for (int row = 0; row < numCharacters; row++) {
        std::string name = stem(characterNames[row][0]);
        PngImage png;
        Result<PngImage> pngRead = readPng(work.file("out/" + name + ".png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        EXPECT_EQ(png.width, 256);
        EXPECT_EQ(png.height, 256);
        // The model is in the picture: many pixels are not the background.
        size_t drawn = 0;
        for (size_t i = 0; i < png.rgba.size(); i += 4)
            drawn += !(png.rgba[i] == 204 && png.rgba[i + 1] == 255 && png.rgba[i + 2] == 204);
        EXPECT_GT(drawn, 1000u) << name;
        Bytes glb = readBytesFile(work.file("out/" + name + ".glb"));
        ASSERT_GE(glb.size(), 12u) << name;
        EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
        // Its data script for the page's 3D view hands the same bytes on, in base64.
        Bytes script = readBytesFile(work.file("out/" + name + ".js"));
        std::string text(script.begin(), script.end());
        std::string head = "galleryModel({\"model\":\"" + name + "\",";
        EXPECT_EQ(text.substr(0, head.size()), head);
        size_t data = text.find("\"glb\":\"");
        ASSERT_NE(data, std::string::npos) << name;
        data += 7;
        EXPECT_EQ(text.substr(text.find('"', data)), "\"});\n");
        EXPECT_TRUE(decodeBase64(text.substr(data, text.find('"', data) - data)) == glb) << name;
    }
    // three.js beside the page, as Debian installs it, with its licence.
    for (const char *file : {"three.min.js", "GLTFLoader.js", "OrbitControls.js", "copyright"})
        EXPECT_TRUE(fs::is_regular_file(work.file(std::string("out/three/") + file))) << file;
    EXPECT_TRUE(readBytesFile(work.file("out/three/three.min.js")) ==
                readBytesFile("/usr/share/javascript/three/three.min.js"));

    std::string dom = dumpDom(work.file("out/index.html"), work);
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails"), "76") << dom.substr(0, 2000);
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails-shown"), "76");
    EXPECT_EQ(occurrences(dom, "<section>"), size_t(numGroups));
    for (const CharacterGroup &group : characterGroups)
        EXPECT_NE(dom.find(std::string("<h2>") + group.title + "</h2>"), std::string::npos)
            << group.title;
    // The groups in the pop-up menu's order, each model in its group's section in catalogue
    // order, with its picture and its link.
    size_t at = 0;
    for (int g : groupMenuOrder) {
        const CharacterGroup &group = characterGroups[g];
        at = dom.find(std::string("<h2>") + group.title + "</h2>", at);
        ASSERT_NE(at, std::string::npos);
        for (int row = group.firstRow; row < group.firstRow + group.numRows; row++) {
            std::string name = stem(characterNames[row][0]);
            size_t img = dom.find("<img src=\"" + name + ".png\"", at);
            ASSERT_NE(img, std::string::npos) << name;
            size_t next = dom.find("<h2>", at + 1);
            EXPECT_TRUE(next == std::string::npos || img < next)
                << name << " outside " << group.title;
            EXPECT_NE(dom.find("<a href=\"" + name + ".glb\">", img), std::string::npos) << name;
            at = img;
        }
    }
}

// Every sample thumbnail is framed to its model, small and large alike: the bounding box of its
// drawn pixels spans at least 60 % of the picture's width or height, its middle lies within 10 %
// of the picture's middle on both axes, and it touches no edge (a model cut off by the frame
// would fill it for the wrong reason). And a thumbnail is what render --fit draws at its angle.
TEST_F(ConverterGallery, EverySampleThumbnailIsFramedToItsModel)
{
    RunResult r = gallery();
    ASSERT_EQ(r.status, 0) << r.err;
    const int side = 256;
    for (int row = 0; row < numCharacters; row++) {
        std::string name = stem(characterNames[row][0]);
        SCOPED_TRACE(name);
        PngImage png;
        Result<PngImage> pngRead = readPng(work.file("out/" + name + ".png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        ASSERT_EQ(png.width, side);
        ASSERT_EQ(png.height, side);
        int x0 = side, y0 = side, x1 = -1, y1 = -1;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                const unsigned char *p = png.rgba.data() + (size_t(y) * side + size_t(x)) * 4;
                if (p[0] == 204 && p[1] == 255 && p[2] == 204)
                    continue;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        ASSERT_GE(x1, 0) << "nothing drawn";
        double width = double(x1 - x0 + 1) / side, height = double(y1 - y0 + 1) / side;
        EXPECT_GE(std::max(width, height), 0.6) << width << " x " << height;
        EXPECT_LE(std::abs((x0 + x1 + 1) / 2.0 - side / 2.0), 0.1 * side) << x0 << ".." << x1;
        EXPECT_LE(std::abs((y0 + y1 + 1) / 2.0 - side / 2.0), 0.1 * side) << y0 << ".." << y1;
        EXPECT_TRUE(x0 > 0 && y0 > 0 && x1 < side - 1 && y1 < side - 1)
            << x0 << "," << y0 << " " << x1 << "," << y1;
    }
    for (const char *name : {"skarrow_pup", "lamp_child", "tower_spire"}) {
        int row = 0;
        while (stem(characterNames[row][0]) != name)
            row++;
        RunResult fit = runProgram({CONVERTER_PATH, "render",
                                    work.file(std::string("models/") + characterNames[row][0]),
                                    work.file(std::string("models/") + characterNames[row][1]),
                                    work.file("fit.png"), "--size", "256x256", "--pivot", "35",
                                    "--azimuth", "10", "--fit"});
        ASSERT_EQ(fit.status, 0) << fit.err;
        PngImage thumbnail, render;
        Result<PngImage> thumbnailRead = readPng(work.file("out/" + std::string(name) + ".png"));
        ASSERT_TRUE(thumbnailRead.ok) << thumbnailRead.problem.path << " " << thumbnailRead.problem.what;
        thumbnail = std::move(thumbnailRead.value);
        Result<PngImage> renderRead = readPng(work.file("fit.png"));
        ASSERT_TRUE(renderRead.ok) << renderRead.problem.path << " " << renderRead.problem.what;
        render = std::move(renderRead.value);
        EXPECT_TRUE(thumbnail.rgba == render.rgba) << name;
    }
}

// The workers convert the models in any order, but what the gallery writes does not depend on
// how many there are: every file byte for byte, and standard error too (the progress line, a
// failed row's message in its place, the summary), with a damaged model and a missing one.
TEST_F(ConverterGallery, WritesTheSameFilesAndMessagesWhateverTheNumberOfJobs)
{
    Bytes tower = readBytesFile(work.file("models/tower_ruin.3do"));
    ASSERT_TRUE(writeBytesFile(work.file("models/tower_ruin.3do"),
                               Bytes(tower.begin(), tower.begin() + 300)));
    fs::remove(work.file("models/skarrow_pup.3do"));
    std::map<std::string, std::map<std::string, Bytes>> outputs;
    std::map<std::string, RunResult> results;
    for (const char *jobs : {"1", "3", "8", ""}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::string run = work.file(std::string("run") + jobs);
        fs::create_directory(run);
        std::vector<std::string> argv = {CONVERTER_PATH, "gallery", work.file("models"), "out"};
        if (*jobs) {
            argv.push_back("--jobs");
            argv.push_back(jobs);
        }
        RunOptions options;
        options.cwd = run;
        RunResult r = runProgram(argv, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        results[jobs] = r;
        for (const auto &entry : fs::directory_iterator(run + "/out"))
            outputs[jobs][entry.path().filename().string()] =
                entry.is_regular_file() ? readBytesFile(entry.path().string()) : Bytes();
        // A thumbnail, a glTF binary and a data script per model, the page and three.js's folder.
        EXPECT_EQ(outputs[jobs].size(), size_t(3 * (numCharacters - 2) + 2));
    }
    EXPECT_NE(results["1"].err.find("\nconverter: " + work.file("models/tower_ruin.3do") + ": "),
              std::string::npos)
        << results["1"].err;
    for (const char *jobs : {"3", "8", ""}) {
        EXPECT_EQ(results[jobs].err, results["1"].err) << "--jobs " << jobs;
        EXPECT_TRUE(outputs[jobs] == outputs["1"]) << "--jobs " << jobs;
    }
}

TEST_F(ConverterGallery, RefusesAWrongNumberOfJobs)
{
    for (const char *jobs : {"0", "65", "-1", "x", "", "2x", "100"}) {
        RunResult r = runProgram(
            {CONVERTER_PATH, "gallery", work.file("models"), work.file("out"), "--jobs", jobs});
        EXPECT_EQ(r.status, 2) << jobs;
        EXPECT_NE(r.err.find("usage: converter gallery"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work.file("out"))) << jobs;
    }
}

TEST_F(ConverterGallery, AThumbnailThatDoesNotLoadIsCounted)
{
    ASSERT_EQ(gallery().status, 0);
    // A picture that is not there, and one that is not a picture.
    fs::remove(work.file("out/ranger_vell.png"));
    ASSERT_TRUE(writeBytesFile(work.file("out/relic_orb.png"), Bytes(100, 'x')));
    std::string dom = dumpDom(work.file("out/index.html"), work);
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails"), "76");
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails-shown"), "74");
}

TEST_F(ConverterGallery, RowsWithMissingFilesAreListedAndADamagedModelFailsOnlyItsRow)
{
    fs::remove(work.file("models/ranger_oska.3do"));  // a model
    fs::remove(work.file("models/heavy.cmp"));        // the colormap of strider_heavy
    // A material of the grazers, which share it.
    Bytes grazer = readBytesFile(work.file("models/grazer_cow.3do"));
    Result<ModelPtr> parsed = parse3do(grazer.data(), grazer.size());
    ASSERT_TRUE(parsed.ok);
    std::string material = parsed.value->materials[0];
    parsed.value.reset();
    fs::remove(work.file("models/" + material));
    Bytes tower = readBytesFile(work.file("models/tower_ruin.3do"));
    ASSERT_TRUE(writeBytesFile(work.file("models/tower_ruin.3do"),
                               Bytes(tower.begin(), tower.begin() + 300)));

    RunResult r = gallery();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("\nconverter: " + work.file("models/tower_ruin.3do") + ": damaged model file: "),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work.file("out/ranger_oska.png")));
    EXPECT_FALSE(fs::exists(work.file("out/strider_heavy.glb")));
    EXPECT_FALSE(fs::exists(work.file("out/tower_ruin.png")));
    EXPECT_TRUE(fs::exists(work.file("out/relic_idol.glb")));

    int missing = 0;
    for (int row = 0; row < numCharacters; row++) {
        // The removed model reads as no bytes, which no model is.
        const std::string path = work.file(std::string("models/") + characterNames[row][0]);
        Bytes model = fs::exists(path) ? readBytesFile(path) : Bytes();
        Result<ModelPtr> m = parse3do(model.data(), model.size());
        bool uses = false;
        if (m.value.get()) {
            for (int32_t i = 0; i < m.value->numMaterials; i++)
                uses = uses || material == m.value->materials[i];
        }
        std::string name = stem(characterNames[row][0]);
        bool gone = name == "ranger_oska" || name == "strider_heavy" || uses;
        missing += gone;
        EXPECT_EQ(fs::exists(work.file("out/" + name + ".png")), !gone && name != "tower_ruin")
            << name;
    }
    EXPECT_GE(missing, 4);
    int shown = numCharacters - missing - 1;
    EXPECT_NE(r.err.find("gallery: " + std::to_string(shown) + " written, " +
                         std::to_string(missing) + " missing, 1 failed"),
              std::string::npos)
        << r.err;

    std::string dom = dumpDom(work.file("out/index.html"), work);
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails"), std::to_string(shown));
    EXPECT_EQ(bodyAttribute(dom, "data-thumbnails-shown"), std::to_string(shown));
    EXPECT_NE(dom.find("missing: ranger_oska.3do"), std::string::npos);
    EXPECT_NE(dom.find("missing: heavy.cmp"), std::string::npos);
    EXPECT_NE(dom.find("missing: " + material), std::string::npos);
    EXPECT_NE(dom.find("not converted: damaged model file"), std::string::npos);
}

}  // namespace
