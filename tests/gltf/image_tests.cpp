// The texture decoder (libpng and libjpeg-turbo behind the signature check) on pictures made by
// the project's own encoders and on the other formats a stranger's glTF may hold, then the same
// table through the real converter's import: refused images end with status 1, one line naming
// the image, and no file written.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "gltfexport.h"
#include "imagereader.h"
#include "imagewrite.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes withTail(Bytes b, size_t n, unsigned char fill = 0x55)
{
    b.insert(b.end(), n, fill);
    return b;
}

// A picture of four quadrants in distinct colours, RGB.
std::vector<unsigned char> quadrantsRgb(int w, int h)
{
    std::vector<unsigned char> px;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px.insert(px.end(), {static_cast<unsigned char>(x < w / 2 ? 220 : 30),
                                 static_cast<unsigned char>(y < h / 2 ? 200 : 40), 60});
    return px;
}

std::vector<unsigned char> rgbaOf(const std::vector<unsigned char> &rgb, unsigned char alpha = 255)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], alpha});
    return out;
}

Bytes goodPng()
{
    return pngBytes(16, 8, rgbaOf(quadrantsRgb(16, 8)));
}

Bytes goodJpeg()
{
    return jpegBytes(16, 16, quadrantsRgb(16, 16), 95);
}

// The quadrants of quadrantsRgb as a four-channel JPEG, in the inverted CMYK of the Adobe
// programs: each channel holds 255 - (1 - colour / 255) * 255 with the black channel at 255,
// which is the RGB colour itself.
Bytes cmykJpeg(bool ycck)
{
    std::vector<unsigned char> rgb = quadrantsRgb(16, 16), cmyk;
    for (size_t i = 0; i < rgb.size(); i += 3)
        cmyk.insert(cmyk.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return jpegBytesCmyk(16, 16, cmyk, ycck);
}

// A 16-bit grey PNG whose samples are 0xAB00 + x: 8 bits keep 0xAB.
Bytes sixteenBitPng(int w, int h)
{
    std::vector<unsigned char> rows;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            rows.insert(rows.end(), {0xAB, static_cast<unsigned char>(x)});
    return pngBytesRaw(w, h, 16, PNG_COLOR_TYPE_GRAY, false, rows);
}

// Finds the first marker 0xFF, m in a JPEG; its position or npos.
size_t markerAt(const Bytes &jpeg, unsigned char m)
{
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == m)
            return i;
    return std::string::npos;
}

// The first Huffman table's sixteen counts all set to 255: their sum passes the 256 codes a
// table may have.
Bytes jpegWithBadHuffmanCounts()
{
    Bytes j = goodJpeg();
    size_t at = markerAt(j, 0xC4);
    // FF C4, length (2), class and id (1), then the 16 counts.
    for (size_t i = 0; i < 16; i++)
        j[at + 5 + i] = 255;
    return j;
}

Bytes manyScanJpeg(int side)
{
    std::vector<unsigned char> grey(size_t(side) * size_t(side));
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = static_cast<unsigned char>(i * 37 % 251);
    return jpegBytesOfManyScans(side, side, grey);
}

void setBigEndian(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<unsigned char>(v >> 24), b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8), b[at + 3] = static_cast<unsigned char>(v);
}

// A PNG whose header declares width x height (its checksum then no longer matches, but the
// declared size is refused before anything else is read).
Bytes pngDeclaring(uint32_t width, uint32_t height)
{
    Bytes p = goodPng();
    setBigEndian(p, 16, width);
    setBigEndian(p, 20, height);
    return p;
}

// A good PNG with one more chunk after its header: declaring `declared` bytes, of which only
// `present` follow (with its checksum when they are all there).
Bytes pngWithChunk(const char *name, uint32_t declared, uint32_t present)
{
    Bytes p = goodPng();
    const size_t afterHeader = 8 + 8 + 13 + 4;
    Bytes chunk(8);
    setBigEndian(chunk, 0, declared);
    memcpy(chunk.data() + 4, name, 4);
    for (uint32_t i = 0; i < present; i++)
        chunk.push_back(static_cast<unsigned char>('a' + i % 26));
    if (present == declared) {
        chunk.resize(chunk.size() + 4);
        setBigEndian(chunk, chunk.size() - 4,
                     uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 8))));
    } else {
        p.resize(afterHeader);  // the file ends inside the chunk
    }
    p.insert(p.begin() + long(afterHeader), chunk.begin(), chunk.end());
    return p;
}

// A TGA header (type 2: true colour, 64 x 64, 24 bits) with only a few bytes of its pixels.
Bytes truncatedTga()
{
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0};
    return withTail(b, 100);
}

Bytes bmp()
{
    Bytes b = text("BM");
    putInt(b, 14 + 40 + 16 * 3);
    putInt(b, 0);
    putInt(b, 14 + 40);
    putInt(b, 40);
    putInt(b, 4);
    putInt(b, 4);
    b.insert(b.end(), {1, 0, 24, 0});
    putInt(b, 0);
    putInt(b, 16 * 3);
    putInt(b, 2835);
    putInt(b, 2835);
    putInt(b, 0);
    putInt(b, 0);
    return withTail(b, 48, 0x80);
}

struct Case {
    const char *name;
    std::function<Bytes()> bytes;
    const char *mime;
    const char *refusal;  // nullptr: decoded
};

const Case cases[] = {
    {"PNG", goodPng, "image/png", nullptr},
    {"JPEG", goodJpeg, "image/jpeg", nullptr},
    {"PNG under the mime type image/ktx2", goodPng, "image/ktx2", nullptr},
    {"JPEG under the mime type image/png", goodJpeg, "image/png", nullptr},
    {"CMYK JPEG", [] { return cmykJpeg(false); }, "image/jpeg", nullptr},
    {"YCCK JPEG", [] { return cmykJpeg(true); }, "image/jpeg", nullptr},
    {"16-bit PNG", [] { return sixteenBitPng(8, 8); }, "image/png", nullptr},
    {"interlaced PNG", [] { return pngBytesRaw(9, 7, 8, PNG_COLOR_TYPE_RGBA, true, rgbaOf(quadrantsRgb(9, 7))); }, "image/png", nullptr},
    {"16-bit PGM", [] { return withTail(text("P5\n4 4\n65535\n"), 32); }, "image/png", "is neither a PNG nor a JPEG"},
    {"8-bit PPM", [] { return withTail(text("P6\n4 4\n255\n"), 48); }, "image/png", "is neither a PNG nor a JPEG"},
    {"HDR", [] { return withTail(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n"), 64); }, "image/png", "is neither a PNG nor a JPEG"},
    {"truncated TGA", truncatedTga, "image/png", "is neither a PNG nor a JPEG"},
    {"BMP", bmp, "image/png", "is neither a PNG nor a JPEG"},
    {"GIF", [] { return withTail(text("GIF89a\x04\x00\x04\x00\x80\x00\x00"), 40); }, "image/png", "is neither a PNG nor a JPEG"},
    {"PSD", [] { Bytes b = text("8BPS"); b.insert(b.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3}); return withTail(b, 60); }, "image/png", "is neither a PNG nor a JPEG"},
    {"KTX2 bytes", [] { return withTail(text("\xABKTX 20\xBB\r\n\x1A\n"), 80); }, "image/ktx2", "is neither a PNG nor a JPEG"},
    {"empty", [] { return Bytes(); }, "image/png", "is neither a PNG nor a JPEG"},
    {"JPEG with Huffman counts past 256", jpegWithBadHuffmanCounts, "image/jpeg", "is a damaged JPEG (Bogus Huffman table definition)"},
    {"JPEG cut in its scan", [] { Bytes j = goodJpeg(); j.resize(markerAt(j, 0xDA) + 40); return j; }, "image/jpeg", "is a damaged JPEG (Premature end of JPEG file)"},
    {"JPEG cut in its header", [] { Bytes j = goodJpeg(); j.resize(40); return j; }, "image/jpeg", "is a damaged JPEG"},
    {"PNG cut in its pixels", [] { Bytes p = goodPng(); p.resize(p.size() - 30); return p; }, "image/png", "is a damaged PNG"},
    {"PNG cut in its header", [] { Bytes p = goodPng(); p.resize(20); return p; }, "image/png", "is a damaged PNG (its header is cut short)"},
    {"PNG of 0 pixels", [] { Bytes p = goodPng(); p[16] = p[17] = p[18] = p[19] = 0; return p; }, "image/png", "is a PNG of no pixels"},
    {"PNG with a damaged checksum", [] { Bytes p = goodPng(); p[29] ^= 1; return p; }, "image/png", "is a damaged PNG (IHDR: CRC error)"},
    {"PNG declaring 8193 x 8192", [] { return pngDeclaring(8193, 8192); }, "image/png", "declares 8193x8192 pixels"},
    {"PNG declaring 8000 x 8000 in 100 bytes", [] { return pngDeclaring(8000, 8000); }, "image/png", "declares 8000x8000 pixels, more than its"},
    {"JPEG of 190 scans", [] { return manyScanJpeg(32); }, "image/jpeg", "is a JPEG of more than 100 scans"},
    {"PNG whose text chunk claims 2 GB of a 60-byte file", [] { return pngWithChunk("iTXt", 0x7FFFFFF0, 20); }, "image/png", "is a damaged PNG (the file is cut short)"},
    {"PNG with a text chunk of 100 KB", [] { return pngWithChunk("zTXt", 100000, 100000); }, "image/png", nullptr},
};

bool oneLine(const std::string &s)
{
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

// Decodes a copy of exactly the image's size, so that a read past its end shows.
bool decodeExact(const Bytes &bytes, size_t maxPixels, RgbaImage &out, std::string &error,
                 const ImageLimits &limits = ImageLimits())
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    ImageHeader header;
    return decodeTexture(copy.get(), bytes.size(), limits, maxPixels, header, out, error);
}

}  // namespace

TEST(ImageDecoder, EachKindOfImageIsDecodedByItsSignatureOrRefusedWithOneLine)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image;
        std::string error;
        bool ok = decodeExact(c.bytes(), 1 << 20, image, error);
        if (!c.refusal) {
            EXPECT_TRUE(ok) << error;
            EXPECT_GT(image.width, 0);
            EXPECT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height) * 4);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_TRUE(oneLine(error)) << error;
        EXPECT_TRUE(image.pixels.empty());
        EXPECT_EQ(image.width, 0);
    }
}

// A four-channel JPEG comes out in the colours the usual readers show: each quadrant the colour
// of the RGB picture it was made from.
TEST(ImageDecoder, CmykAndYcckJpegsComeOutInTheirColours)
{
    const std::vector<unsigned char> rgb = quadrantsRgb(16, 16);
    for (bool ycck : {false, true}) {
        SCOPED_TRACE(ycck ? "YCCK" : "CMYK");
        RgbaImage image;
        std::string error;
        ASSERT_TRUE(decodeExact(cmykJpeg(ycck), 1 << 20, image, error)) << error;
        ASSERT_EQ(image.width, 16);
        ASSERT_EQ(image.height, 16);
        for (int y : {3, 12})
            for (int x : {3, 12}) {
                size_t at = size_t(y * 16 + x);
                for (size_t k = 0; k < 3; k++)
                    EXPECT_NEAR(image.pixels[at * 4 + k], rgb[at * 3 + k], 6) << x << "," << y << " channel " << k;
                EXPECT_EQ(image.pixels[at * 4 + 3], 255);
            }
    }
}

TEST(ImageDecoder, EveryPrefixOfAPngAndOfAJpegIsRefused)
{
    for (const Bytes &full : {goodPng(), goodJpeg(), sixteenBitPng(5, 3)}) {
        RgbaImage image;
        std::string error;
        ASSERT_TRUE(decodeExact(full, 1 << 20, image, error)) << error;
        for (size_t n = 0; n < full.size(); n++) {
            Bytes cut(full.begin(), full.begin() + long(n));
            ASSERT_FALSE(decodeExact(cut, 1 << 20, image, error)) << n;
            EXPECT_TRUE(oneLine(error)) << n << ": " << error;
        }
    }
}

TEST(ImageDecoder, PixelsOfEveryBitDepthAndColourTypeComeOutAsRgba)
{
    struct Pixels {
        const char *name;
        int depth, type;
        bool interlaced;
        Bytes rows;        // 3 x 2 pixels as the format stores them
        Bytes palette;
        Bytes expected;    // RGBA
    };
    const Pixels table[] = {
        {"grey 1 bit", 1, PNG_COLOR_TYPE_GRAY, false, {0xA0, 0x40}, {},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey 4 bits", 4, PNG_COLOR_TYPE_GRAY, false, {0x0F, 0x80, 0x12, 0x30}, {},
         {0, 0, 0, 255, 255, 255, 255, 255, 136, 136, 136, 255, 17, 17, 17, 255, 34, 34, 34, 255, 51, 51, 51, 255}},
        {"grey 16 bits", 16, PNG_COLOR_TYPE_GRAY, false, {0x12, 0xFF, 0x34, 0x00, 0x56, 0x80, 1, 2, 3, 4, 5, 6}, {},
         {0x12, 0x12, 0x12, 255, 0x34, 0x34, 0x34, 255, 0x56, 0x56, 0x56, 255, 1, 1, 1, 255, 3, 3, 3, 255, 5, 5, 5, 255}},
        {"grey and alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {10, 0, 20, 128, 30, 255, 40, 1, 50, 2, 60, 3}, {},
         {10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255, 40, 40, 40, 1, 50, 50, 50, 2, 60, 60, 60, 3}},
        {"RGB", 8, PNG_COLOR_TYPE_RGB, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {},
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
        {"RGBA 16 bits interlaced", 16, PNG_COLOR_TYPE_RGBA, true,
         {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0,
          13, 0, 14, 0, 15, 0, 16, 0, 17, 0, 18, 0, 19, 0, 20, 0, 21, 0, 22, 0, 23, 0, 24, 0}, {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {"palette 2 bits", 2, PNG_COLOR_TYPE_PALETTE, false, {0x18, 0xE4}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120},
         {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255, 70, 80, 90, 255, 40, 50, 60, 255}},
    };
    for (const Pixels &p : table) {
        SCOPED_TRACE(p.name);
        Bytes png = pngBytesRaw(3, 2, p.depth, p.type, p.interlaced, p.rows, p.palette);
        RgbaImage image;
        std::string error;
        ASSERT_TRUE(decodeExact(png, 1 << 20, image, error)) << error;
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        EXPECT_EQ(image.pixels, p.expected);
    }
}

// Each output pixel is the mean of its box of source pixels, colours weighted by alpha; PNG and
// interlaced PNG give the same; a JPEG scaled in its own decoder comes close to its full size
// scaled by the box.
TEST(ImageDecoder, ScalingDownAveragesEachBoxWeightedByAlpha)
{
    // 4 x 2 -> 2 x 1: boxes of 2 x 2.
    Bytes rgba = {100, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 255, 30, 20, 10, 255,
                  50, 0, 0, 255, 0, 0, 0, 0, 10, 20, 30, 255, 30, 20, 10, 255};
    for (bool interlaced : {false, true}) {
        Bytes png = pngBytesRaw(4, 2, 8, PNG_COLOR_TYPE_RGBA, interlaced, rgba);
        RgbaImage image;
        std::string error;
        ASSERT_TRUE(decodeImage(png.data(), png.size(), 2, 1, ImageLimits(), image, error)) << error;
        EXPECT_EQ(image.pixels, (Bytes{75, 0, 0, 128, 20, 20, 20, 255})) << interlaced;
    }
    // 97 x 61 -> 10 x 7: boxes of uneven sizes still tile the picture.
    std::vector<unsigned char> big;
    for (int y = 0; y < 61; y++)
        for (int x = 0; x < 97; x++)
            big.insert(big.end(), {static_cast<unsigned char>(x * 2), static_cast<unsigned char>(y * 4), 77, 255});
    Bytes png = pngBytes(97, 61, big);
    RgbaImage image;
    std::string error;
    ASSERT_TRUE(decodeImage(png.data(), png.size(), 10, 7, ImageLimits(), image, error)) << error;
    for (int oy = 0; oy < 7; oy++)
        for (int ox = 0; ox < 10; ox++) {
            int x0 = ox * 97 / 10, x1 = (ox + 1) * 97 / 10, y0 = oy * 61 / 7, y1 = (oy + 1) * 61 / 7;
            double red = (x0 + x1 - 1) / 2.0 * 2, green = (y0 + y1 - 1) / 2.0 * 4;
            const unsigned char *q = &image.pixels[size_t(oy * 10 + ox) * 4];
            EXPECT_NEAR(q[0], red, 0.51) << ox << "," << oy;
            EXPECT_NEAR(q[1], green, 0.51) << ox << "," << oy;
            EXPECT_EQ(q[2], 77);
            EXPECT_EQ(q[3], 255);
        }
    // A JPEG of 64 x 64 quadrants brought to 8 x 8 (libjpeg's 1/8 scale): each quadrant's colour.
    Bytes jpeg = jpegBytes(64, 64, quadrantsRgb(64, 64), 95);
    ASSERT_TRUE(decodeImage(jpeg.data(), jpeg.size(), 8, 8, ImageLimits(), image, error)) << error;
    for (auto [x, y] : {std::pair<int, int>{1, 1}, {6, 1}, {1, 6}, {6, 6}}) {
        const unsigned char *q = &image.pixels[size_t(y * 8 + x) * 4];
        EXPECT_NEAR(q[0], x < 4 ? 220 : 30, 10) << x << "," << y;
        EXPECT_NEAR(q[1], y < 4 ? 200 : 40, 10) << x << "," << y;
        EXPECT_NEAR(q[2], 60, 10);
        EXPECT_EQ(q[3], 255);
    }
}

TEST(ImageDecoder, TheScansOfAJpegAreCountedAgainstTheLimit)
{
    Bytes jpeg = manyScanJpeg(32);
    RgbaImage image;
    std::string error;
    ImageLimits limits;
    limits.maxScans = 189;
    EXPECT_FALSE(decodeExact(jpeg, 1 << 20, image, error, limits));
    EXPECT_EQ(error, "is a JPEG of more than 189 scans");
    limits.maxScans = 190;
    EXPECT_TRUE(decodeExact(jpeg, 1 << 20, image, error, limits)) << error;
}

// What a decode may hold: a picture brought down while it is decoded needs one source row and
// one row of sums, never its full RGBA copy; a 16-bit picture never needs its 16-bit rows whole.
TEST(ImageDecoder, ALargePictureScaledDownNeverNeedsItsFullCopy)
{
#ifdef QV_ALLOCATION_HOOKS
    struct Big {
        const char *name;
        Bytes bytes;
    };
    const int side = 4096;
    Bytes oneBit(pngRowBytes(side, 1, PNG_COLOR_TYPE_GRAY) * side, 0x5A);
    Bytes sixteen(pngRowBytes(side, 16, PNG_COLOR_TYPE_GRAY) * side, 0x33);
    std::vector<unsigned char> rgb(size_t(2048) * 2048 * 3, 90);
    const Big cases[] = {
        {"1-bit grey PNG", pngBytesRaw(side, side, 1, PNG_COLOR_TYPE_GRAY, false, oneBit)},
        {"16-bit grey PNG", pngBytesRaw(side, side, 16, PNG_COLOR_TYPE_GRAY, false, sixteen)},
        {"JPEG", jpegBytes(2048, 2048, rgb, 80)},
    };
    const size_t output = size_t(512) * 512 * 4;
    for (const Big &c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image;
        std::string error;
        bool ok = false;
        size_t peak = peakHeapDuring([&] {
            ok = decodeImage(c.bytes.data(), c.bytes.size(), 512, 512, ImageLimits(), image, error);
        });
        ASSERT_TRUE(ok) << error;
        // The full RGBA copy of the 4096 x 4096 pictures alone would be 64 MiB.
        EXPECT_LT(peak, output + (size_t(2) << 20)) << peak;
        std::cout << c.name << ": peak heap " << peak << " bytes\n";
    }
#else
    GTEST_SKIP() << "needs the allocation hooks of the sanitizer build";
#endif
}

// libpng allocates and clears a buffer of the length a text, profile or palette chunk claims
// before reading it, and a length past its limit is only a warning to it: the decoder passes
// such chunks over unread, so that a few bytes claiming gigabytes cost nothing.
TEST(ImageDecoder, AChunkClaimingMoreThanTheFileHoldsIsNeverAllocated)
{
#ifdef QV_ALLOCATION_HOOKS
    for (const char *name : {"iTXt", "zTXt", "tEXt", "iCCP", "sPLT", "pCAL", "sCAL", "eXIf", "quXx"}) {
        SCOPED_TRACE(name);
        Bytes bytes = pngWithChunk(name, 0x7FFFFFF0, 16);
        RgbaImage image;
        std::string error;
        bool ok = true;
        size_t peak = peakHeapDuring([&] { ok = decodeExact(bytes, 1 << 20, image, error); });
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("is a damaged PNG (the file is cut short)"), std::string::npos) << error;
        EXPECT_LT(peak, size_t(1) << 20) << peak;
    }
#else
    GTEST_SKIP() << "needs the allocation hooks of the sanitizer build";
#endif
}

namespace {

// A .glb of one textured triangle whose image, in the binary chunk, is image with the mime
// type given.
Bytes glbWithImage(const Bytes &image, const std::string &mime)
{
    Bytes bin;
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        putFloat(bin, f);
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 1.f})
        putFloat(bin, f);
    size_t imageAt = bin.size();
    bin.insert(bin.end(), image.begin(), image.end());
    while (bin.size() % 4)
        bin.push_back(0);
    json primitive = {{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"material", 0}};
    json material = {{"name", "skin"},
                     {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}};
    json doc;
    doc["asset"] = {{"version", "2.0"}};
    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", {0}}}});
    doc["nodes"] = json::array({{{"name", "n"}, {"mesh", 0}}});
    doc["meshes"] = json::array({{{"primitives", json::array({primitive})}}});
    doc["materials"] = json::array({material});
    doc["textures"] = json::array({{{"source", 0}}});
    doc["images"] = json::array({{{"bufferView", 2}, {"mimeType", mime}}});
    doc["accessors"] = json::array(
        {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}},
         {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}}});
    doc["bufferViews"] = json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 36}},
                                      {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 24}},
                                      {{"buffer", 0}, {"byteOffset", imageAt}, {"byteLength", image.size()}}});
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return packGlb(doc.dump(), bin);
}

}  // namespace

// The table through the real program: with --strict a refused image ends the import with status 1
// and one line naming the file and the image, and nothing is written; without it, bytes that are
// no picture it reads leave the material in its base colour with that line, while a picture past
// a limit is still refused. An image of either kind is read whatever its mime type says.
TEST(ImportCommandImages, EachKindOfImageThroughTheRealConverter)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string in = dir.file("model.glb");
        ASSERT_TRUE(writeBytesFile(in, glbWithImage(c.bytes(), c.mime)));
        RunResult r = runConverter({"import", in, dir.file("plain")});
        std::string refusal = c.refusal ? c.refusal : "";
        bool limit = refusal.compare(0, 9, "declares ") == 0 || refusal.find("scans") != std::string::npos;
        if (c.refusal && !limit) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.substr(0, in.size() + 21), "converter: " + in + ": image 0 ") << r.err;
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(": its materials are drawn in their base colour instead\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(fs::exists(dir.file("plain/model.3do")));
        }
        r = runConverter({"import", in, dir.file("out"), "--strict"});
        if (!c.refusal) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(dir.file("out/model.3do")));
            EXPECT_TRUE(fs::exists(dir.file("out/skin.mat")));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, in.size() + 21), "converter: " + in + ": image 0 ") << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out")));
    }
}
