// The texture decoder (libpng, libjpeg-turbo, libwebp and libavif behind the signature check) on pictures made by
// the project's own encoders and on the other formats a stranger's glTF may hold, then the same
// table through the real converter's import: refused images end with status 1, one line naming
// the image, and no file written.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "gltfexport.h"
#include "imagereader.h"
#include "avifread.h"
#include "imagewrite.h"
#include "testsupport.h"
#include "webpread.h"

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

// A picture of gradients in every channel, alpha among them, for the WebP and AVIF rows.
std::vector<unsigned char> gradientsRgba(int w, int h, bool alpha)
{
    std::vector<unsigned char> px;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            px.insert(px.end(), {static_cast<unsigned char>(x * 255 / (w - 1)), static_cast<unsigned char>(y * 255 / (h - 1)),
                                 static_cast<unsigned char>((x + y) * 255 / (w + h - 2)),
                                 static_cast<unsigned char>(alpha ? 255 - x * 200 / (w - 1) : 255)});
    return px;
}

Bytes goodWebp()
{
    return webpBytes(16, 8, rgbaOf(quadrantsRgb(16, 8)), true);
}

Bytes goodAvif()
{
    return avifBytes(16, 8, rgbaOf(quadrantsRgb(16, 8)), false, false);
}

void setLittleEndian(Bytes &b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[at + size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// The lossless WebP in an extended container whose canvas (VP8X) declares width x height:
// "RIFF", its length, "WEBP", then the VP8X chunk (flags, 3 reserved bytes, width - 1 and
// height - 1 in 24 bits each) before the picture's own chunk.
Bytes webpDeclaring(uint32_t width, uint32_t height)
{
    Bytes inner = goodWebp();
    Bytes b = text("RIFF....WEBPVP8X");
    b.insert(b.end(), {10, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    setLittleEndian(b, 24, width - 1, 3);
    setLittleEndian(b, 27, height - 1, 3);
    b.insert(b.end(), inner.begin() + 12, inner.end());
    setLittleEndian(b, 4, uint32_t(b.size() - 8), 4);
    return b;
}

// The AVIF with its picture's spatial extents (the "ispe" property: version and flags, then
// width and height, big-endian) declaring width x height.
Bytes avifDeclaring(uint32_t width, uint32_t height)
{
    Bytes a = goodAvif();
    static const char ispe[] = "ispe";
    auto at = std::search(a.begin(), a.end(), ispe, ispe + 4);
    size_t i = size_t(at - a.begin()) + 8;
    setBigEndian(a, i, width);
    setBigEndian(a, i + 4, height);
    return a;
}

// An ISO media file type box of brand "mp42" with the rest of an AVIF after it.
Bytes otherBrand()
{
    Bytes a = goodAvif();
    uint32_t length = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
    for (size_t i = 8; i + 4 <= length; i += 4)
        if (i != 12)
            memcpy(a.data() + i, "mp42", 4);
    return a;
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
    {"16-bit PGM", [] { return withTail(text("P5\n4 4\n65535\n"), 32); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"8-bit PPM", [] { return withTail(text("P6\n4 4\n255\n"), 48); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"HDR", [] { return withTail(text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n"), 64); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"truncated TGA", truncatedTga, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"BMP", bmp, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"GIF", [] { return withTail(text("GIF89a\x04\x00\x04\x00\x80\x00\x00"), 40); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"PSD", [] { Bytes b = text("8BPS"); b.insert(b.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3}); return withTail(b, 60); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
    {"KTX2 bytes", [] { return withTail(text("\xABKTX 20\xBB\r\n\x1A\n"), 80); }, "image/ktx2", "is no PNG, JPEG, WebP or AVIF picture"},
    {"empty", [] { return Bytes(); }, "image/png", "is no PNG, JPEG, WebP or AVIF picture"},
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
    {"lossless WebP", goodWebp, "image/webp", nullptr},
    {"lossy WebP with alpha", [] { return webpBytes(24, 16, gradientsRgba(24, 16, true), false, 80); }, "image/webp", nullptr},
    {"WebP under the mime type image/png", goodWebp, "image/png", nullptr},
    {"WebP in an extended container", [] { return webpDeclaring(16, 8); }, "image/webp", nullptr},
    {"AVIF", goodAvif, "image/avif", nullptr},
    {"lossless AVIF with alpha", [] { return avifBytes(24, 16, gradientsRgba(24, 16, true), true, true); }, "image/avif", nullptr},
    {"AVIF under the mime type image/jpeg", goodAvif, "image/jpeg", nullptr},
    {"WebP cut in its stream", [] { Bytes w = goodWebp(); w.resize(w.size() - 12); return w; }, "image/webp", "is a damaged WebP (the file is cut short)"},
    {"WebP cut in its header", [] { Bytes w = goodWebp(); w.resize(24); return w; }, "image/webp", "is a damaged WebP (its header is cut short)"},
    {"WebP whose canvas is not its picture's size", [] { return webpDeclaring(17, 8); }, "image/webp", "is a damaged WebP"},
    {"WebP declaring 100000 x 100000", [] { return webpDeclaring(100000, 100000); }, "image/webp", "declares 100000x100000 pixels"},
    {"RIFF file of another kind", [] { Bytes w = goodWebp(); memcpy(w.data() + 8, "WAVE", 4); return w; }, "image/webp", "is no PNG, JPEG, WebP or AVIF picture"},
    {"AVIF cut in its AV1 data", [] { Bytes a = goodAvif(); a.resize(a.size() - 10); return a; }, "image/avif", "is a damaged AVIF"},
    {"AVIF cut in its boxes", [] { Bytes a = goodAvif(); a.resize(60); return a; }, "image/avif", "is a damaged AVIF"},
    {"AVIF declaring 9000 x 9000", [] { return avifDeclaring(9000, 9000); }, "image/avif", "declares 9000x9000 pixels"},
    {"AVIF declaring 100000 x 100000", [] { return avifDeclaring(100000, 100000); }, "image/avif", "is an AVIF whose size passes libavif's limit"},
    {"ISO media file of another brand", otherBrand, "image/avif", "is no PNG, JPEG, WebP or AVIF picture"},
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
    Result<DecodedTexture> decoded = decodeTexture(copy.get(), bytes.size(), limits, maxPixels);
    out = std::move(decoded.value.image);
    error = decoded.problem.what;
    return decoded.ok;
}

// decodeImage at width x height, its pixels into out and its refusal into error.
bool decodeInto(const Bytes &bytes, int width, int height, const ImageLimits &limits, RgbaImage &out,
                std::string &error)
{
    Result<RgbaImage> decoded = decodeImage(bytes.data(), bytes.size(), width, height, limits);
    out = std::move(decoded.value);
    error = decoded.problem.what;
    return decoded.ok;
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

TEST(ImageDecoder, EveryPrefixOfEachKindIsRefused)
{
    for (const Bytes &full : {goodPng(), goodJpeg(), sixteenBitPng(5, 3), goodWebp(), goodAvif(),
                              webpBytes(9, 5, gradientsRgba(9, 5, true), false)}) {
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
        ASSERT_TRUE(decodeInto(png, 2, 1, ImageLimits(), image, error)) << error;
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
    ASSERT_TRUE(decodeInto(png, 10, 7, ImageLimits(), image, error)) << error;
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
    ASSERT_TRUE(decodeInto(jpeg, 8, 8, ImageLimits(), image, error)) << error;
    for (auto [x, y] : {std::pair<int, int>{1, 1}, {6, 1}, {1, 6}, {6, 6}}) {
        const unsigned char *q = &image.pixels[size_t(y * 8 + x) * 4];
        EXPECT_NEAR(q[0], x < 4 ? 220 : 30, 10) << x << "," << y;
        EXPECT_NEAR(q[1], y < 4 ? 200 : 40, 10) << x << "," << y;
        EXPECT_NEAR(q[2], 60, 10);
        EXPECT_EQ(q[3], 255);
    }
}

// Lossless WebP and AVIF give back the encoded pixels exactly; lossy ones come within a few
// levels of them (the colours of a lossy AVIF's 4:2:0 planes within more).
TEST(ImageDecoder, WebpAndAvifPixelsComeOutAsEncoded)
{
    struct Kind {
        const char *name;
        Bytes bytes;
        bool alpha;
        int tolerance;  // 0: exact
    };
    const int w = 33, h = 21;
    std::vector<unsigned char> opaque = gradientsRgba(w, h, false), clear = gradientsRgba(w, h, true);
    const Kind kinds[] = {
        {"lossless WebP", webpBytes(w, h, clear, true), true, 0},
        {"lossy WebP", webpBytes(w, h, opaque, false, 95), false, 12},
        {"lossy WebP with alpha", webpBytes(w, h, clear, false, 95), true, 12},
        {"lossless AVIF", avifBytes(w, h, clear, true, true), true, 0},
        {"lossy AVIF", avifBytes(w, h, opaque, false, false, 90), false, 16},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::vector<unsigned char> &source = k.alpha ? clear : opaque;
        RgbaImage image;
        std::string error;
        ASSERT_TRUE(decodeExact(k.bytes, 1 << 20, image, error)) << error;
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        if (k.tolerance == 0) {
            EXPECT_EQ(image.pixels, source);
            continue;
        }
        int worst = 0;
        for (size_t i = 0; i < source.size(); i++)
            worst = std::max(worst, std::abs(int(image.pixels[i]) - int(source[i])));
        EXPECT_LE(worst, k.tolerance);
        EXPECT_GT(worst, 0) << "a lossy picture came out exact";
    }
    // Brought down to 11 x 7 as it is decoded, a lossless picture gives the box means of its
    // pixels, as a PNG of the same pixels does.
    RgbaImage fromWebp, fromPng;
    std::string error;
    Bytes webp = webpBytes(w, h, clear, true), png = pngBytes(w, h, clear);
    ASSERT_TRUE(decodeInto(webp, 11, 7, ImageLimits(), fromWebp, error)) << error;
    ASSERT_TRUE(decodeInto(png, 11, 7, ImageLimits(), fromPng, error)) << error;
    EXPECT_EQ(fromWebp.pixels, fromPng.pixels);
}

// What the decoders need besides the file is counted before they start: a picture whose count
// passes the memory left is refused with one line, and what a decode really takes from the heap
// stays within its count.
TEST(ImageDecoder, WebpAndAvifDecodersAreHeldToTheMemoryLeft)
{
    const int side = 1024;
    std::vector<unsigned char> px = gradientsRgba(side, side, true);
    struct Big {
        const char *name;
        Bytes bytes;
        uint64_t counted;
        const char *refusal;  // followed by the megabytes left
    };
    const Big cases[] = {
        {"lossless WebP", webpBytes(side, side, px, true), webpDecoderMemory(side, side, true, true),
         "is a WebP of 1024x1024 pixels"},
        {"lossy WebP", webpBytes(side, side, px, false, 70), webpDecoderMemory(side, side, false, true),
         "is a WebP of 1024x1024 pixels"},
        {"lossless AVIF", avifBytes(side, side, px, true, true), avifDecoderMemory(side, side, 8, 8, true),
         "is an AVIF of 1024x1024 pixels"},
        {"lossy AVIF", avifBytes(side, side, px, false, false, 60), avifDecoderMemory(side, side, 8, 2, false),
         "is an AVIF of 1024x1024 pixels"},
    };
    for (const Big &c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image;
        std::string error;
        ImageLimits limits;
        limits.maxMemory = size_t(c.counted - 1);
        EXPECT_FALSE(decodeInto(c.bytes, 256, 256, limits, image, error));
        EXPECT_EQ(error, std::string(c.refusal) + " that needs more than the " +
                             std::to_string(limits.maxMemory >> 20) + " MB left for its decoder");
        limits.maxMemory = size_t(c.counted);
#ifdef QV_ALLOCATION_HOOKS
        bool ok = false;
        size_t peak = peakHeapDuring([&] {
            ok = decodeInto(c.bytes, 256, 256, limits, image, error);
        });
        ASSERT_TRUE(ok) << error;
        EXPECT_LE(peak, c.counted + size_t(256) * 256 * 4) << peak;
        std::cout << c.name << ": peak heap " << peak << " of " << c.counted << " bytes counted\n";
#else
        EXPECT_TRUE(decodeInto(c.bytes, 256, 256, limits, image, error)) << error;
#endif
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
            ok = decodeInto(c.bytes, 512, 512, ImageLimits(), image, error);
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
        const char *expected = c.refusal;
        std::string refusal = expected ? expected : "";
        bool limit = refusal.compare(0, 9, "declares ") == 0 || refusal.find("scans") != std::string::npos ||
                     refusal.find("passes") != std::string::npos;
        if (expected && !limit) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.substr(0, in.size() + 21), "converter: " + in + ": image 0 ") << r.err;
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(": its materials are drawn in their base colour instead\n"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(fs::exists(dir.file("plain/model.3do")));
        }
        r = runConverter({"import", in, dir.file("out"), "--strict"});
        if (!expected) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(dir.file("out/model.3do")));
            EXPECT_TRUE(fs::exists(dir.file("out/skin.mat")));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, in.size() + 21), "converter: " + in + ": image 0 ") << r.err;
        EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out")));
    }
}

// A file that requires EXT_texture_avif imports, and so does one that only uses it, with a PNG as
// the texture's fallback: both from the AVIF, on every build.
TEST(ImportCommandImages, AvifTexturesRequiredOrWithAPngFallback)
{
    Bytes png = goodPng(), avif = goodAvif();
    for (bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "used");
        Bytes glb = glbWithImage(png, "image/png");
        uint32_t length = uint32_t(glb[12]) | uint32_t(glb[13]) << 8 | uint32_t(glb[14]) << 16 | uint32_t(glb[15]) << 24;
        json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + long(length));
        Bytes bin(glb.begin() + 28 + long(length), glb.end());
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", avif.size()}});
        bin.insert(bin.end(), avif.begin(), avif.end());
        while (bin.size() % 4)
            bin.push_back(0);
        doc["buffers"][0]["byteLength"] = bin.size();
        doc["images"].push_back({{"bufferView", 3}, {"mimeType", "image/avif"}});
        doc["textures"][0]["extensions"]["EXT_texture_avif"] = {{"source", 1}};
        doc["extensionsUsed"] = {"EXT_texture_avif"};
        if (required)
            doc["extensionsRequired"] = {"EXT_texture_avif"};
        TempDir dir;
        std::string in = dir.file("model.glb");
        ASSERT_TRUE(writeBytesFile(in, packGlb(doc.dump(), bin)));
        RunResult r = runConverter({"import", in, dir.file("out"), "--strict"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The material is the one the AVIF alone makes.
        std::string alone = dir.file("alone.glb");
        ASSERT_TRUE(writeBytesFile(alone, glbWithImage(avif, "image/avif")));
        RunResult a = runConverter({"import", alone, dir.file("alone"), "--strict"});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_TRUE(fs::exists(dir.file("out/skin.mat")));
        EXPECT_EQ(readBytesFile(dir.file("out/skin.mat")), readBytesFile(dir.file("alone/skin.mat")));
    }
}
