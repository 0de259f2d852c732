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

// With AVX-512 VBMI (checked on the processor at run time), 64 indices at a time never touch the
// table in memory: the red, green and blue columns of the palette sit in twelve registers, two
// byte permutes of 128 entries each and a blend by the index's top bit look up one colour of all
// 64, alpha is 255 wherever the index is not 0, and unpacking the four colours into texels with
// a transpose of the 16-byte lanes puts them in their order for four 64-byte stores.
//
// Not in the Windows build: GCC for 64-bit Windows cannot align its stack to the 64 bytes that
// spilled AVX-512 registers take, and moves them as if it had.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#include <immintrin.h>
#define QV_VBMI_TEXELS 1
// GCC 12's AVX-512 headers start some results from a deliberately undefined register, which its
// flow analysis then reports as maybe uninitialized once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) static size_t
buildTexelsVbmi(const CMP *cmp, const unsigned char *indices, unsigned char *pixels, size_t count)
{
    alignas(64) unsigned char column[3][256];
    for (int i = 0; i < 256; i++) {
        column[0][i] = cmp->pallette[i].red;
        column[1][i] = cmp->pallette[i].green;
        column[2][i] = cmp->pallette[i].blue;
    }
    __m512i t[3][4];
    for (int c = 0; c < 3; c++)
        for (int q = 0; q < 4; q++)
            t[c][q] = _mm512_load_si512(column[c] + 64 * q);
    size_t k = 0;
    for (; k + 64 <= count; k += 64) {
        __m512i idx = _mm512_loadu_si512(indices + k);
        __mmask64 high = _mm512_movepi8_mask(idx);
        __m512i rgb[3];
        for (int c = 0; c < 3; c++)
            rgb[c] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t[c][0], idx, t[c][1]),
                                            _mm512_permutex2var_epi8(t[c][2], idx, t[c][3]));
        __m512i alpha = _mm512_maskz_set1_epi8(_mm512_test_epi8_mask(idx, idx), char(-1));
        __m512i rgLo = _mm512_unpacklo_epi8(rgb[0], rgb[1]), rgHi = _mm512_unpackhi_epi8(rgb[0], rgb[1]);
        __m512i baLo = _mm512_unpacklo_epi8(rgb[2], alpha), baHi = _mm512_unpackhi_epi8(rgb[2], alpha);
        // v[j] holds texels 16 l + 4 j .. 16 l + 4 j + 3 in its lane l.
        __m512i v0 = _mm512_unpacklo_epi16(rgLo, baLo), v1 = _mm512_unpackhi_epi16(rgLo, baLo);
        __m512i v2 = _mm512_unpacklo_epi16(rgHi, baHi), v3 = _mm512_unpackhi_epi16(rgHi, baHi);
        __m512i a = _mm512_shuffle_i64x2(v0, v1, 0x44), b = _mm512_shuffle_i64x2(v2, v3, 0x44);
        __m512i c = _mm512_shuffle_i64x2(v0, v1, 0xEE), d = _mm512_shuffle_i64x2(v2, v3, 0xEE);
        _mm512_storeu_si512(pixels + 4 * k, _mm512_shuffle_i64x2(a, b, 0x88));
        _mm512_storeu_si512(pixels + 4 * k + 64, _mm512_shuffle_i64x2(a, b, 0xDD));
        _mm512_storeu_si512(pixels + 4 * k + 128, _mm512_shuffle_i64x2(c, d, 0x88));
        _mm512_storeu_si512(pixels + 4 * k + 192, _mm512_shuffle_i64x2(c, d, 0xDD));
    }
    return k;
}

static bool hasVbmi()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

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
    size_t k = 0;
#ifdef QV_VBMI_TEXELS
    if (hasVbmi())
        k = buildTexelsVbmi(cmp, indices, pixels, count);
#endif
    if (sseTexels)
        k += buildTexelsWide(table, indices + k, pixels + 4 * k, count - k);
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
