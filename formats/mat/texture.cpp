#include "texture.h"

#include <cstdint>
#include <cstring>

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
