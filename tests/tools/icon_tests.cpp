// The application icon: the file in the tree is what icongen draws today, and icoutils' own
// reader (icotool) takes it apart into the pictures drawIcon makes, at every size, with the
// transparency of its mask.
#include <gtest/gtest.h>

#include <filesystem>

#include "bytes.h"
#include "icon.h"
#include "pngread.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

Bytes fileBytes(const std::string &path)
{
    Bytes b = readBytesFile(path);
    EXPECT_FALSE(b.empty()) << path;
    return b;
}

TEST(Icon, TheTreesIconFileIsWhatIcongenWrites)
{
    TempDir dir;
    RunResult r = runProgram({ICONGEN_PATH, dir.file("q.ico")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fileBytes(dir.file("q.ico")), fileBytes(QV_ICON_FILE))
        << "the icon was redrawn: write it again with icongen " << QV_ICON_FILE;
    EXPECT_FALSE(fs::exists(dir.file("q.ico.tmp")));

    RunResult wrong = runProgram({ICONGEN_PATH});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "usage: icongen <icon file>\n");
    RunResult unwritable = runProgram({ICONGEN_PATH, dir.file("none/q.ico")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.out, "icongen: could not write " + dir.file("none/q.ico") + "\n");
}

TEST(Icon, IcotoolReadsBackEverySizeAsDrawn)
{
    TempDir dir;
    RunResult list = runProgram({"/usr/bin/icotool", "--list", QV_ICON_FILE});
    ASSERT_EQ(list.status, 0) << list.err;
    std::string expected;
    int index = 1;
    for (int size : iconSizes) {
        std::string n = std::to_string(size);
        expected += "--icon --index=" + std::to_string(index++) + " --width=" + n + " --height=" + n +
                    " --bit-depth=32 --palette-size=0\n";
    }
    EXPECT_EQ(list.out, expected);

    RunResult x = runProgram({"/usr/bin/icotool", "--extract", "--output=" + dir.path(), QV_ICON_FILE});
    ASSERT_EQ(x.status, 0) << x.err;
    index = 1;
    for (int size : iconSizes) {
        SCOPED_TRACE(size);
        std::string n = std::to_string(size);
        std::string png = dir.file("quorvane_" + std::to_string(index++) + "_" + n + "x" + n + "x32.png");
        PngImage image;
        Result<PngImage> imageRead = readPng(png);
        ASSERT_TRUE(imageRead.ok) << imageRead.problem.path << " " << imageRead.problem.what;
        image = std::move(imageRead.value);
        ASSERT_EQ(image.width, size);
        ASSERT_EQ(image.height, size);
        std::vector<unsigned char> drawn = drawIcon(size);
        // A fully transparent pixel has no colour to compare.
        for (size_t i = 0; i < drawn.size(); i += 4) {
            if (drawn[i + 3] == 0) {
                EXPECT_EQ(image.rgba[i + 3], 0) << "pixel " << i / 4;
                continue;
            }
            EXPECT_EQ(std::vector<unsigned char>(image.rgba.begin() + long(i), image.rgba.begin() + long(i) + 4),
                      std::vector<unsigned char>(drawn.begin() + long(i), drawn.begin() + long(i) + 4))
                << "pixel " << i / 4;
            if (HasFailure())
                return;
        }
    }
}

// The cube fills the middle and leaves the corners clear, at every size; a larger size draws
// the same shape, so the pixels at the same place agree in coverage.
TEST(Icon, CubeInTheMiddleCornersClear)
{
    for (int size : iconSizes) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> rgba = drawIcon(size);
        ASSERT_EQ(rgba.size(), size_t(size) * size * 4);
        auto alpha = [&](int x, int y) { return rgba[(size_t(y) * size + x) * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(size - 1, 0), 0);
        EXPECT_EQ(alpha(0, size - 1), 0);
        EXPECT_EQ(alpha(size - 1, size - 1), 0);
        EXPECT_EQ(alpha(size / 2, size / 2), 255);
        EXPECT_EQ(alpha(size / 4, size / 2), 255);
        EXPECT_EQ(alpha(size * 3 / 4, size / 2), 255);
        // The top face is lit most: brighter than the right side.
        const unsigned char *top = &rgba[(size_t(size) / 4 * size + size_t(size) / 2) * 4];
        const unsigned char *right = &rgba[(size_t(size) * 3 / 4 * size + size_t(size) * 3 / 4) * 4];
        EXPECT_GT(top[0] + top[1] + top[2], right[0] + right[1] + right[2]);
        // Some pixels lie on the edge of the cube and are partly covered.
        int partial = 0;
        for (size_t i = 3; i < rgba.size(); i += 4)
            partial += rgba[i] > 0 && rgba[i] < 255;
        EXPECT_GT(partial, size);
    }
    EXPECT_EQ(drawIcon(32), drawIcon(32));
}

}  // namespace
