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

// Colormap file: 0 header (64), 64 the 256 colours as red, green, blue bytes, entry 0 first,
// 832 further tables. The header and the tables are kept as they are.
const size_t cmpPaletteOffset = 64;
const size_t cmpPaletteBytes = 256 * 3;

CMP *parseCMP(const unsigned char *data, size_t size)
{
    CMP *cmp = createCMP();
    cmp->size = size;
    if (size > 0)
        memcpy(cmp->header, data, size < cmpPaletteOffset ? size : cmpPaletteOffset);
    if (size > cmpPaletteOffset + cmpPaletteBytes) {
        cmp->numTables = size - cmpPaletteOffset - cmpPaletteBytes;
        cmp->tables = static_cast<unsigned char *>(allocZeroed(cmp->numTables, "readCMP"));
        memcpy(cmp->tables, data + cmpPaletteOffset + cmpPaletteBytes, cmp->numTables);
    }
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
//   100 + 40N width * height pixel indices, row after row, then further images. What the
//   texture does not use is kept in the record as it is.
MatResult parseMAT(const unsigned char *data, size_t size)
{
    Cursor c = makeCursor(data, size);
    MatResult result = {nullptr, false, ""};

    skipBytes(c, 8, "the file header");
    int32_t type = getInt(c, "the material type");
    result.nonTexture = !c.failed && type != 2;
    int32_t num = getInt(c, "the entry count");
    skipBytes(c, 60, "the material header");
    const unsigned char *entries = c.p;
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
    const unsigned char *sizeTail = c.p;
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
    // Everything else as it is: the header, the entries, the bytes after the size and whatever
    // follows the first image (a material may hold several).
    memcpy(mat->header, data, 76);
    if (num > 0) {
        mat->numEntries = num;
        mat->entries = static_cast<unsigned char *>(allocZeroed(size_t(num) * 40, "readMAT"));
        memcpy(mat->entries, entries, size_t(num) * 40);
    }
    memcpy(mat->sizeTail, sizeTail, 16);
    const unsigned char *after = c.p + size_t(numPixels);
    if (after < c.end) {
        mat->numAfter = size_t(c.end - after);
        mat->after = static_cast<unsigned char *>(allocZeroed(mat->numAfter, "readMAT"));
        memcpy(mat->after, after, mat->numAfter);
    }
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
// the table. The table holds each entry's bytes in memory order, so a store of an entry writes
// red, green, blue, alpha on any byte order.
//
// On x86 (SSE2 is part of every 64-bit x86), eight indices are read as one 64-bit word and their
// eight entries go out as two 16-byte stores: the loop is then bound by the table loads, not by
// a store per texel. x86 is little-endian, so index k of the word is its byte k, and lane k of a
// vector lies at byte 4k of the store. (GCC would otherwise turn the lookups into vector
// gathers, which are slower than the loads on the processors measured.)
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
const bool sseTexels = true;
#else
const bool sseTexels = false;
#endif

static size_t buildTexelsWide(const uint32_t *table, const unsigned char *indices, unsigned char *pixels,
                              size_t count)
{
    size_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; k + 8 <= count; k += 8) {
        uint64_t word;
        memcpy(&word, indices + k, 8);
        uint32_t lo = uint32_t(word), hi = uint32_t(word >> 32);
        __m128i a = _mm_set_epi32(int(table[lo >> 24]), int(table[(lo >> 16) & 255]),
                                  int(table[(lo >> 8) & 255]), int(table[lo & 255]));
        __m128i b = _mm_set_epi32(int(table[hi >> 24]), int(table[(hi >> 16) & 255]),
                                  int(table[(hi >> 8) & 255]), int(table[hi & 255]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 4 * k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pixels + 4 * k + 16), b);
    }
#else
    (void)table;
    (void)indices;
    (void)pixels;
    (void)count;
#endif
    return k;
}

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
    size_t k = sseTexels ? buildTexelsWide(table, indices, pixels, count) : 0;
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
