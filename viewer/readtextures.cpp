#include "readtextures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "files.h"
#include "names.h"
#include "read3do.h"

// Colormap file: 0 skipped (64), 64 the 256 colours as red, green, blue bytes, entry 0 first.
// Nothing after offset 832 is read.
const size_t cmpPaletteOffset = 64;
const size_t cmpPaletteBytes = 256 * 3;

CMP *parseCMP(const unsigned char *data, size_t size)
{
    CMP *cmp = createCMP();
    if (size <= cmpPaletteOffset)
        return cmp;
    size_t have = size - cmpPaletteOffset;
    if (have > cmpPaletteBytes)
        have = cmpPaletteBytes;
    const unsigned char *p = data + cmpPaletteOffset;
    for (size_t i = 0; i < have; i++) {
        colour &entry = cmp->pallette[i / 3];
        switch (i % 3) {
        case 0: entry.red = p[i]; break;
        case 1: entry.green = p[i]; break;
        default: entry.blue = p[i]; break;
        }
    }
    return cmp;
}

// Material file, for N entries:
//   0 skipped (8), 8 type, 12 N, 16 skipped (60), 76 N entries of 40 bytes (none when N <= 0),
//   76 + 40N width, 80 + 40N height, 84 + 40N skipped (16),
//   100 + 40N width * height pixel indices, row after row. Nothing after them is read.
MatResult parseMAT(const unsigned char *data, size_t size)
{
    Cursor c = makeCursor(data, size);
    MatResult result = {nullptr, false, ""};

    skipBytes(c, 8, "the file header");
    int32_t type = getInt(c, "the material type");
    result.nonTexture = !c.failed && type != 2;
    int32_t num = getInt(c, "the entry count");
    skipBytes(c, 60, "the material header");
    if (num > 0 && countFits(c, num, 40, "entry count"))
        skipBytes(c, size_t(num) * 40, "the skipped entries");

    int32_t width = getInt(c, "the image width");
    int32_t height = getInt(c, "the image height");
    if (!c.failed && width < 0)
        failCursor(c, "image width " + std::to_string(width) + " is negative");
    if (!c.failed && height < 0)
        failCursor(c, "image height " + std::to_string(height) + " is negative");
    // The texture takes 4 bytes per pixel, and its byte count must fit a signed 32-bit integer.
    // Any two 32-bit sides multiply without overflow in 64 bits, and four times the product of
    // two sides that are not negative fits in 64 unsigned bits.
    int64_t numPixels = int64_t(width) * int64_t(height);
    if (!c.failed && numPixels > INT32_MAX / 4)
        failCursor(c, "image of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large: its texture would take " +
                          std::to_string(uint64_t(numPixels) * 4) + " bytes, more than " +
                          std::to_string(INT32_MAX));
    skipBytes(c, 16, "the image header");
    // The pixels must all be in the file before their buffer is sized by the declared count.
    if (!need(c, size_t(numPixels), "the pixel indices")) {
        result.error = c.error;
        return result;
    }

    MAT *mat = createMAT();
    mat->width = width;
    mat->height = height;
    mat->indices = static_cast<unsigned char *>(allocZeroed(size_t(numPixels), "readMAT"));
    if (numPixels > 0)
        memcpy(mat->indices, c.p, size_t(numPixels));
    result.mat = mat;
    return result;
}

static size_t pixelCount(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    return size_t(width) * size_t(height);
}

// The four bytes of every index are made once, into a table; then each texel is one load from
// the table and one 4-byte store. The table holds each entry's bytes in memory order, so the
// store writes red, green, blue, alpha on any byte order.
void buildTexturePixels(const CMP *cmp, const MAT *mat, unsigned char *pixels)
{
    uint32_t table[256];
    for (int i = 0; i < 256; i++) {
        const colour &c = cmp->pallette[i];
        const unsigned char rgba[4] = {c.red, c.green, c.blue, static_cast<unsigned char>(i == 0 ? 0 : 255)};
        memcpy(&table[i], rgba, 4);
    }
    size_t count = pixelCount(mat->width, mat->height);
    const unsigned char *indices = mat->indices;
    // Eight indices are loaded before their eight stores, since the compiler must assume that
    // a store into pixels may change the indices.
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const unsigned char *in = indices + k;
        uint32_t t0 = table[in[0]], t1 = table[in[1]], t2 = table[in[2]], t3 = table[in[3]];
        uint32_t t4 = table[in[4]], t5 = table[in[5]], t6 = table[in[6]], t7 = table[in[7]];
        unsigned char *out = pixels + 4 * k;
        memcpy(out, &t0, 4);
        memcpy(out + 4, &t1, 4);
        memcpy(out + 8, &t2, 4);
        memcpy(out + 12, &t3, 4);
        memcpy(out + 16, &t4, 4);
        memcpy(out + 20, &t5, 4);
        memcpy(out + 24, &t6, 4);
        memcpy(out + 28, &t7, 4);
    }
    for (; k < count; k++)
        memcpy(pixels + 4 * k, &table[indices[k]], 4);
}

// Reads up to limit bytes of a file. A file that cannot be opened or is not a regular file (a
// FIFO would block, a device never end) prints "Could not open <path>", one that cannot be read
// "<path>: could not read the <kind> file"; both end the process.
static std::vector<unsigned char> readFileBytes(const char *filename, size_t limit, const char *kind)
{
    std::unique_ptr<FILE, int (*)(FILE *)> ifp(openRegularFile(filename).file, fclose);
    if (!ifp) {
        printf("Could not open %s\n", escapeName(filename).c_str());
        exit(1);
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    while (bytes.size() < limit) {
        size_t want = limit - bytes.size() < sizeof block ? limit - bytes.size() : sizeof block;
        size_t got = fread(block, 1, want, ifp.get());
        if (got == 0)
            break;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (ferror(ifp.get())) {
        printf("%s: could not read the %s file\n", escapeName(filename).c_str(), kind);
        exit(1);
    }
    return bytes;
}

CMP *readCMP(const char *filename)
{
    std::vector<unsigned char> bytes =
        readFileBytes(filename, cmpPaletteOffset + cmpPaletteBytes, "colormap");
    return parseCMP(bytes.data(), bytes.size());
}

MAT *readMAT(const char *filename)
{
    std::vector<unsigned char> bytes = readFileBytes(filename, SIZE_MAX, "material");
    MatResult result = parseMAT(bytes.data(), bytes.size());
    if (result.nonTexture)
        printf("Non-texure mat file.\n");
    if (!result.mat) {
        printf("%s: damaged material file: %s\n", escapeName(filename).c_str(), result.error.c_str());
        exit(1);
    }
    return result.mat;
}

TEXTURE *makeTEXTURE(const CMP *cmp, const MAT *mat)
{
    TEXTURE *tex = createTEXTURE();
    tex->width = mat->width;
    tex->height = mat->height;
    size_t count = pixelCount(mat->width, mat->height);
    tex->pixels = static_cast<unsigned char *>(allocZeroed(count * 4, "makeTexture"));
    buildTexturePixels(cmp, mat, tex->pixels);
    return tex;
}
