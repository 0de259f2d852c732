// Colormaps, materials and the textures built from them, on files made by the format writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gamefiles.h"
#include "readcmp.h"
#include "readfiles.h"
#include "readmat.h"
#include "testsupport.h"
#include "texture.h"


namespace {

// The parsers get a copy of the bytes in a buffer of exactly their size, so that the sanitizer
// sees any read past the end.
std::unique_ptr<unsigned char[]> exactCopy(const Bytes &bytes)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

Result<MatPtr> parseMatExact(const Bytes &bytes)
{
    auto copy = exactCopy(bytes);
    return parseMAT(copy.get(), bytes.size());
}

// The notes parseMAT gives, and the ones it should give: the non-texture note alone when the type
// word was read and is not 2, else none.
std::vector<std::string> notesOf(const Result<MatPtr> &r)
{
    std::vector<std::string> lines;
    for (const Problem &note : r.notes)
        lines.push_back(note.what);
    return lines;
}

std::vector<std::string> typeNotes(bool nonTexture)
{
    return nonTexture ? std::vector<std::string>{nonTextureNote} : std::vector<std::string>{};
}

CmpPtr parseCmpExact(const Bytes &bytes)
{
    auto copy = exactCopy(bytes);
    return parseCMP(copy.get(), bytes.size()).value;
}

// Every entry differs from every other in each of its three bytes.
std::array<colour, 256> rampPalette()
{
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>((i * 7 + 3) & 255)};
    return p;
}

MatDesc matDesc(int32_t width, int32_t height, Bytes indices, int32_t num = 0, int32_t type = 2)
{
    MatDesc m;
    m.type = type;
    m.num = num;
    m.width = width;
    m.height = height;
    m.indices = std::move(indices);
    return m;
}

Bytes countingIndices(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(i * 37 + 1);
    return b;
}

}  // namespace

// Where the size and the pixels lie depends on the count of skipped entries; a negative count
// skips nothing. The writer's offsets are checked too, so that reader and writer cannot agree on a
// wrong layout.
struct LayoutCase {
    const char *name;
    int32_t num;
    size_t widthAt, heightAt, pixelsAt;
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class MatLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MatLayout, SizeAndPixelsAreReadFromTheirOffsets)
{
    const LayoutCase &c = GetParam();
    MatDesc desc = matDesc(3, 2, countingIndices(6), c.num);
    Bytes bytes = writeMAT(desc);
    ASSERT_EQ(bytes.size(), c.pixelsAt + 6);
    EXPECT_EQ(peekInt(bytes, c.widthAt), 3);
    EXPECT_EQ(peekInt(bytes, c.heightAt), 2);
    EXPECT_TRUE(std::equal(desc.indices.begin(), desc.indices.end(), bytes.begin() + long(c.pixelsAt)));
    bytes.insert(bytes.end(), 40, 0xEE);  // after the pixels: not read

    Result<MatPtr> r = parseMatExact(bytes);
    ASSERT_TRUE(r.ok) << r.problem.what;
    MatPtr mat = std::move(r.value);
    EXPECT_EQ(notesOf(r), typeNotes(false));
    EXPECT_EQ(r.problem.what, "");
    EXPECT_EQ(mat->width, 3);
    EXPECT_EQ(mat->height, 2);
    EXPECT_EQ(Bytes(mat->indices, mat->indices + 6), desc.indices);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatLayout,
                         ::testing::Values(LayoutCase{"no_entries", 0, 76, 80, 100},
                                           LayoutCase{"three_entries", 3, 196, 200, 220},
                                           LayoutCase{"negative_count", -4, 76, 80, 100},
                                           LayoutCase{"one_entry", 1, 116, 120, 140}),
                         [](const auto &p) { return std::string(p.param.name); });

// Any type word other than 2 is reported, and the material is read with the same layout.
TEST(ParseMat, OtherTypesAreReadWithTheSameLayout)
{
    for (int32_t type : {0, 1, 3, -1, 0x7fffffff}) {
        SCOPED_TRACE("type " + std::to_string(type));
        MatDesc desc = matDesc(2, 2, {9, 8, 7, 6}, 2, type);
        Result<MatPtr> r = parseMatExact(writeMAT(desc));
        ASSERT_TRUE(r.ok) << r.problem.what;
        MatPtr mat = std::move(r.value);
        EXPECT_EQ(notesOf(r), typeNotes(true));
        EXPECT_EQ(mat->width, 2);
        EXPECT_EQ(mat->height, 2);
        EXPECT_EQ(Bytes(mat->indices, mat->indices + 4), desc.indices);
    }
}

// A side of 0 gives an image without pixels; the other side may be anything.
TEST(ParseMat, EmptyImagesHaveNoPixels)
{
    const std::pair<int32_t, int32_t> sizes[] = {{0, 0}, {0, 5}, {7, 0}, {0, 0x7fffffff}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Result<MatPtr> r = parseMatExact(writeMAT(matDesc(w, h, {})));
        ASSERT_TRUE(r.ok) << r.problem.what;
        MatPtr mat = std::move(r.value);
        EXPECT_EQ(mat->width, w);
        EXPECT_EQ(mat->height, h);
        EXPECT_EQ(mat->indices, nullptr);

        CmpPtr cmp(parseCmpExact(writeCMP(rampPalette())));
        TexturePtr tex(makeTEXTURE(cmp.get(), mat.get()));
        EXPECT_EQ(tex->width, w);
        EXPECT_EQ(tex->height, h);
        EXPECT_EQ(tex->pixels, nullptr);
    }
}

struct RefusedCase {
    const char *name;
    MatDesc desc;
    const char *error;          // expected in the message
    int32_t entryCount = 0;     // when not 0, patched in after writing, with no entries written
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class MatRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(MatRefused, GivesWhatIsWrong)
{
    const RefusedCase &c = GetParam();
    Bytes bytes = writeMAT(c.desc);
    if (c.entryCount != 0)
        patchInt(bytes, 12, c.entryCount);
    Result<MatPtr> r = parseMatExact(bytes);
    EXPECT_EQ(r.value.get(), nullptr);
    EXPECT_NE(r.problem.what.find(c.error), std::string::npos) << "message: " << r.problem.what;
    EXPECT_EQ(notesOf(r), typeNotes(c.desc.type != 2));
}

// 23170 x 23170 pixels take 2147395600 bytes as a texture, the largest square that fits a signed
// 32-bit count; one more column does not fit. Sizes the file cannot hold are refused before
// anything is allocated for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatRefused,
    ::testing::Values(
        RefusedCase{"pixels_cut_short", matDesc(4, 4, countingIndices(15)),
                    "file ends inside the pixel indices: 16 bytes needed, 15 left (byte 100)"},
        RefusedCase{"pixels_cut_short_after_entries", matDesc(2, 3, countingIndices(1), 3),
                    "6 bytes needed, 1 left (byte 220)"},
        RefusedCase{"huge_size_in_small_file", matDesc(20000, 20000, countingIndices(4)),
                    "file ends inside the pixel indices: 400000000 bytes needed, 4 left"},
        RefusedCase{"largest_size_that_fits_but_is_missing", matDesc(23170, 23170, {}),
                    "536848900 bytes needed, 0 left"},
        RefusedCase{"byte_count_just_too_large", matDesc(23171, 23170, {}),
                    "image of 23171 x 23170 pixels is too large: its texture would take "
                    "2147488280 bytes, more than 2147483647"},
        RefusedCase{"pixel_count_overflows_32_bits", matDesc(65536, 65536, countingIndices(16)),
                    "image of 65536 x 65536 pixels is too large"},
        RefusedCase{"widest_image", matDesc(0x7fffffff, 2, {}), "is too large"},
        RefusedCase{"largest_sides", matDesc(0x7fffffff, 0x7fffffff, countingIndices(4)),
                    "image of 2147483647 x 2147483647 pixels is too large: its texture would take "
                    "18446744056529682436 bytes"},
        RefusedCase{"negative_width", matDesc(-1, 4, countingIndices(4)),
                    "image width -1 is negative (byte 84)"},
        RefusedCase{"negative_height", matDesc(4, -2, countingIndices(4)),
                    "image height -2 is negative"},
        RefusedCase{"both_sides_negative", matDesc(-3, -3, countingIndices(9)),
                    "image width -3 is negative"},
        RefusedCase{"entries_run_past_the_file", matDesc(1, 1, {5}),
                    "entry count 1000 does not fit in the 25 bytes left (byte 76)", 1000},
        RefusedCase{"one_entry_more_than_the_file_holds", matDesc(1, 1, {5}, 2),
                    "entry count 3 does not fit in the 105 bytes left (byte 76)", 3},
        RefusedCase{"entry_count_at_the_limit", matDesc(1, 1, {5}),
                    "entry count 2147483647 does not fit", 0x7fffffff},
        RefusedCase{"non_texture_cut_short", matDesc(2, 2, countingIndices(3), 0, 0),
                    "file ends inside the pixel indices"}),
    [](const auto &p) { return std::string(p.param.name); });

// Every prefix of a material is refused, each in a buffer of exactly its size. The type word is
// complete from 12 bytes on, and a type other than 2 is reported from then on.
TEST(ParseMat, EveryPrefixIsRefused)
{
    for (int32_t type : {2, 0}) {
        SCOPED_TRACE("type " + std::to_string(type));
        Bytes whole = writeMAT(matDesc(3, 2, countingIndices(6), 2, type));
        Result<MatPtr> full = parseMatExact(whole);
        ASSERT_TRUE(full.ok) << full.problem.what;
        full.value.reset();
        for (size_t len = 0; len < whole.size(); len++) {
            Result<MatPtr> r = parseMatExact(Bytes(whole.begin(), whole.begin() + long(len)));
            ASSERT_EQ(r.value.get(), nullptr) << "prefix of " << len << " bytes";
            ASSERT_NE(r.problem.what, "");
            ASSERT_EQ(notesOf(r), typeNotes(type != 2 && len >= 12)) << "prefix of " << len << " bytes";
        }
    }
}

#ifdef QV_ALLOCATION_HOOKS
namespace {

// The largest block allocated while recording, as the sanitizer's allocation hook reports it.
std::atomic<bool> recording{false};
std::atomic<size_t> largestAllocation{0};

void noteAllocation(const volatile void *, size_t size)
{
    if (recording && size > largestAllocation)
        largestAllocation = size;
}

void noteRelease(const volatile void *) {}

}  // namespace
#endif

// A size that the file cannot hold is refused without allocating it: a small damaged file must
// not make the reader ask for half a gigabyte.
TEST(ParseMat, DeclaredSizeIsNotAllocatedBeforeThePixelsAreFound)
{
#ifdef QV_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
    ASSERT_TRUE(installed);
    Bytes bytes = writeMAT(matDesc(23170, 23170, countingIndices(64)));
    auto copy = exactCopy(bytes);
    largestAllocation = 0;
    recording = true;
    Result<MatPtr> r = parseMAT(copy.get(), bytes.size());
    recording = false;
    EXPECT_EQ(r.value.get(), nullptr);
    EXPECT_NE(r.problem.what.find("536848900 bytes needed, 64 left"), std::string::npos) << r.problem.what;
    EXPECT_LT(largestAllocation.load(), size_t(4096));
#else
    GTEST_SKIP() << "needs the allocation hooks of the sanitizer build";
#endif
}

// A colormap never fails: the palette bytes present from offset 64 are copied, the rest stay 0,
// and nothing after offset 832 is read.
TEST(ParseCmp, CopiesThePaletteBytesPresentAndZeroesTheRest)
{
    Bytes whole = writeCMP(rampPalette());
    ASSERT_EQ(whole.size(), 832u);
    Bytes longer = whole;
    longer.insert(longer.end(), 1000, 0xEE);
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"exactly 832 bytes", whole},
        {"bytes after the palette", longer},
        {"ends inside entry 33", Bytes(whole.begin(), whole.begin() + 64 + 100)},
        {"ends before the last byte", Bytes(whole.begin(), whole.begin() + 831)},
        {"ends where the palette starts", Bytes(whole.begin(), whole.begin() + 64)},
        {"ends inside the header", Bytes(whole.begin(), whole.begin() + 10)},
        {"empty", Bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CmpPtr cmp = parseCmpExact(c.bytes);
        for (size_t i = 0; i < 768; i++) {
            const colour &e = cmp->pallette[i / 3];
            unsigned char got = i % 3 == 0 ? e.red : i % 3 == 1 ? e.green : e.blue;
            unsigned char want = 64 + i < c.bytes.size() ? c.bytes[64 + i] : 0;
            ASSERT_EQ(got, want) << "palette byte " << i;
        }
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(cmp->alpha[i], 0);
    }
}

TEST(ParseCmp, LastEntryComesFromTheLastThreeBytes)
{
    std::array<colour, 256> p = {};
    p[255] = {11, 22, 33};
    Bytes bytes = writeCMP(p);
    EXPECT_EQ(bytes[829], 11);
    EXPECT_EQ(bytes[830], 22);
    EXPECT_EQ(bytes[831], 33);
    CmpPtr cmp = parseCmpExact(bytes);
    EXPECT_EQ(cmp->pallette[255].red, 11);
    EXPECT_EQ(cmp->pallette[255].green, 22);
    EXPECT_EQ(cmp->pallette[255].blue, 33);
    EXPECT_EQ(cmp->pallette[254].red, 0);
}

TEST(BuildTexturePixels, TwoPixelExample)
{
    std::array<colour, 256> p = {};
    p[0] = {10, 20, 30};
    p[5] = {200, 100, 50};
    CmpPtr cmp = parseCmpExact(writeCMP(p));
    Result<MatPtr> r = parseMatExact(writeMAT(matDesc(2, 1, {0, 5})));
    ASSERT_TRUE(r.ok) << r.problem.what;
    MatPtr mat = std::move(r.value);
    unsigned char pixels[8];
    buildTexturePixels(cmp.get(), mat.get(), pixels);
    EXPECT_EQ(Bytes(pixels, pixels + 8), Bytes({10, 20, 30, 0, 200, 100, 50, 255}));
}

// Every index takes its own palette entry, in the material's pixel order; only index 0 is
// transparent, whatever colour the palette holds for it.
TEST(BuildTexturePixels, EveryIndexTakesItsEntryAndOnlyZeroIsTransparent)
{
    CmpPtr cmp = parseCmpExact(writeCMP(rampPalette()));
    Bytes indices(256);
    for (size_t i = 0; i < 256; i++)
        indices[i] = static_cast<unsigned char>(255 - i);  // 255 first, 0 last
    Result<MatPtr> r = parseMatExact(writeMAT(matDesc(16, 16, indices)));
    ASSERT_TRUE(r.ok) << r.problem.what;
    MatPtr mat = std::move(r.value);
    std::vector<unsigned char> pixels(256 * 4);
    buildTexturePixels(cmp.get(), mat.get(), pixels.data());
    for (size_t k = 0; k < 256; k++) {
        const colour &want = cmp->pallette[indices[k]];
        ASSERT_EQ(pixels[4 * k], want.red) << "pixel " << k;
        ASSERT_EQ(pixels[4 * k + 1], want.green) << "pixel " << k;
        ASSERT_EQ(pixels[4 * k + 2], want.blue) << "pixel " << k;
        ASSERT_EQ(pixels[4 * k + 3], indices[k] == 0 ? 0 : 255) << "pixel " << k;
    }
    EXPECT_EQ(pixels[0], 255);  // index 255 takes the last entry (255, 0, 252)
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[2], 252);
    EXPECT_EQ(pixels[3], 255);
}

// Images whose texel count is not a multiple of the builder's strides (64 texels where the
// processor has the byte permutes, then 8): every texel gets its colour, and not one byte is
// written past the last texel (a heap buffer of exactly the texture's size, so the sanitizer
// sees a stray store, and guard bytes without it).
TEST(BuildTexturePixels, EveryImageSizeIsFilledToItsLastTexelAndNoFurther)
{
    CmpPtr cmp = parseCmpExact(writeCMP(rampPalette()));
    const struct {
        int32_t width, height;
    } sizes[] = {{1, 1}, {7, 1}, {8, 1}, {9, 1}, {3, 5}, {17, 3}, {1, 23}, {64, 65}, {63, 1}, {65, 1}, {67, 3}, {128, 3}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        size_t count = size_t(size.width) * size_t(size.height);
        Bytes indices(count);
        for (size_t k = 0; k < count; k++)
            indices[k] = static_cast<unsigned char>((k * 37 + 11) % 256);
        indices[count - 1] = 0;  // the last texel transparent, and one inside a block of eight
        indices[count / 2] = 0;
        Result<MatPtr> r = parseMatExact(writeMAT(matDesc(size.width, size.height, indices)));
        ASSERT_TRUE(r.ok) << r.problem.what;
        MatPtr mat = std::move(r.value);
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[count * 4]);
        buildTexturePixels(cmp.get(), mat.get(), pixels.get());
        for (size_t k = 0; k < count; k++) {
            const colour &want = cmp->pallette[indices[k]];
            ASSERT_EQ(Bytes(pixels.get() + 4 * k, pixels.get() + 4 * k + 4),
                      Bytes({want.red, want.green, want.blue,
                             static_cast<unsigned char>(indices[k] == 0 ? 0 : 255)}))
                << "texel " << k;
        }
        std::vector<unsigned char> guarded(count * 4 + 64, 0xEE);
        buildTexturePixels(cmp.get(), mat.get(), guarded.data());
        EXPECT_EQ(Bytes(guarded.begin(), guarded.begin() + long(count * 4)),
                  Bytes(pixels.get(), pixels.get() + count * 4));
        EXPECT_EQ(Bytes(guarded.begin() + long(count * 4), guarded.end()), Bytes(64, 0xEE));
    }
}

// readCMP, readMAT and makeTEXTURE as the viewer calls them, on files in a temporary folder. The
// messages go to standard output.
class TextureFiles : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    std::string put(const std::string &name, const Bytes &bytes)
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(writeBytesFile(path, bytes));
        return path;
    }
    TempDir dir;
    // The child of a death test runs the test again from the start, in a folder of its own, so
    // messages are matched up to the folder's name.
    const std::string inDir = "/[^\n]*/qvtest[^/\n]*/";
};

TEST_F(TextureFiles, MissingFilesEndTheProcess)
{
    std::string cmpPath = dir.file("absent.cmp");
    std::string matPath = dir.file("absent.mat");
    EXPECT_EXIT_PRINTING(readCMP(cmpPath.c_str()), 1, "(^|\n)Could not open " + inDir + "absent\\.cmp\n$");
    EXPECT_EXIT_PRINTING(readMAT(matPath.c_str()), 1, "(^|\n)Could not open " + inDir + "absent\\.mat\n$");
}

// Only regular files are read: a FIFO (which would block the open), a device that never ends and
// a folder are refused like a file that cannot be opened.
TEST_F(TextureFiles, FilesThatAreNotRegularEndTheProcess)
{
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    for (const char *name : {"fifo", "zero", "folder"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        EXPECT_EXIT_PRINTING(readCMP(path.c_str()), 1,
                             "(^|\n)Could not open " + inDir + name + "\n$");
        EXPECT_EXIT_PRINTING(readMAT(path.c_str()), 1,
                             "(^|\n)Could not open " + inDir + name + "\n$");
    }
}

TEST_F(TextureFiles, DamagedMaterialEndsTheProcessNamingTheFile)
{
    std::string path = put("cut.mat", writeMAT(matDesc(4, 4, countingIndices(10))));
    EXPECT_EXIT_PRINTING(readMAT(path.c_str()), 1,
                         "(^|\n)" + inDir +
                             "cut\\.mat: damaged material file: file ends inside the pixel indices: 16 bytes "
                             "needed, 10 left \\(byte 100\\)\n$");
    std::string huge = put("huge.mat", writeMAT(matDesc(100000, 100000, countingIndices(4))));
    EXPECT_EXIT_PRINTING(readMAT(huge.c_str()), 1,
                         "(^|\n)" + inDir + "huge\\.mat: damaged material file: image of 100000 x 100000 "
                                           "pixels is too large[^\n]*\n$");
}

TEST_F(TextureFiles, NonTextureMessageComesBeforeTheDamage)
{
    std::string path = put("cut0.mat", writeMAT(matDesc(4, 4, countingIndices(3), 0, 0)));
    EXPECT_EXIT_PRINTING(readMAT(path.c_str()), 1,
                         "(^|\n)Non-texure mat file\\.\n" + inDir + "cut0\\.mat: damaged material file: [^\n]*\n$");
}

TEST_F(TextureFiles, NonTextureMaterialIsReportedOnceAndRead)
{
    std::string path = put("type0.mat", writeMAT(matDesc(2, 1, {3, 4}, 3, 0)));
    testing::internal::CaptureStdout();
    MatPtr mat(readMAT(path.c_str()));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Non-texure mat file.\n");
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->width, 2);
    EXPECT_EQ(mat->height, 1);
    EXPECT_EQ(mat->indices[1], 4);
}

TEST_F(TextureFiles, ShortColormapFileKeepsZeros)
{
    Bytes whole = writeCMP(rampPalette());
    std::string path = put("short.cmp", Bytes(whole.begin(), whole.begin() + 64 + 30));
    testing::internal::CaptureStdout();
    CmpPtr cmp(readCMP(path.c_str()));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cmp->pallette[9].red, 9);
    EXPECT_EQ(cmp->pallette[9].blue, (9 * 7 + 3) & 255);
    EXPECT_EQ(cmp->pallette[10].red, 0);
    EXPECT_EQ(cmp->pallette[255].green, 0);
}

// One colormap serves every material of a model, and each material can be freed as soon as its
// texture is built: the viewer's order of calls.
TEST_F(TextureFiles, OneColormapServesEveryMaterial)
{
    Bytes longCmp = writeCMP(rampPalette());
    longCmp.insert(longCmp.end(), 100000, 0x77);
    std::string cmpPath = put("ramp.cmp", longCmp);
    const MatDesc descs[] = {matDesc(2, 2, {0, 1, 2, 255}), matDesc(3, 1, {7, 0, 7}, 5),
                             matDesc(0, 9, {})};
    std::vector<std::string> paths;
    for (size_t i = 0; i < 3; i++)
        paths.push_back(put("m" + std::to_string(i) + ".mat", writeMAT(descs[i])));

    testing::internal::CaptureStdout();
    CmpPtr cmp(readCMP(cmpPath.c_str()));
    std::vector<TexturePtr> textures;
    for (const std::string &path : paths) {
        MAT *mat = readMAT(path.c_str());
        textures.emplace_back(makeTEXTURE(cmp.get(), mat));
        if (mat->indices)
            memset(mat->indices, 0xCC, size_t(mat->width) * size_t(mat->height));
        freeMAT(mat);
    }
    cmp.reset();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::array<colour, 256> ramp = rampPalette();
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE("material " + std::to_string(i));
        const TEXTURE *tex = textures[i].get();
        ASSERT_EQ(tex->width, descs[i].width);
        ASSERT_EQ(tex->height, descs[i].height);
        for (size_t k = 0; k < descs[i].indices.size(); k++) {
            unsigned char m = descs[i].indices[k];
            Bytes want = {ramp[m].red, ramp[m].green, ramp[m].blue,
                          static_cast<unsigned char>(m ? 255 : 0)};
            EXPECT_EQ(Bytes(tex->pixels + 4 * k, tex->pixels + 4 * k + 4), want) << "pixel " << k;
        }
    }
}
