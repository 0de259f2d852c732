// Fuzz harness of the MAT reader: parseMAT, then the texture built from what it returns. The
// material's size, its type flag and its pixels are checked against the input's own bytes, and
// every texel against the palette.
#include <cstdint>
#include <memory>

#include "bytes.h"
#include "harness.h"
#include "readmat.h"
#include "texture.h"

namespace {

int32_t intAt(const unsigned char *data, size_t offset)
{
    return loadI32(data + offset);
}

// Every entry distinct in each channel, so a texel taken from the wrong entry shows.
CmpPtr testPalette()
{
    CmpPtr cmp(createCMP());
    for (int i = 0; i < 256; i++)
        cmp->pallette[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                            static_cast<unsigned char>(i ^ 0x5A)};
    return cmp;
}

std::string checkTexture(const CMP *cmp, const MAT *mat, const TEXTURE *tex)
{
    if (tex->width != mat->width || tex->height != mat->height)
        return "texture size differs from the material's";
    size_t count = size_t(mat->width) * size_t(mat->height);
    if (count > 0 && !tex->pixels)
        return "texture without pixels";
    for (size_t k = 0; k < count; k++) {
        unsigned char m = mat->indices[k];
        const colour &c = cmp->pallette[m];
        const unsigned char *p = tex->pixels + 4 * k;
        if (p[0] != c.red || p[1] != c.green || p[2] != c.blue || p[3] != (m == 0 ? 0 : 255))
            return "texel " + std::to_string(k) + " does not match its index";
    }
    return "";
}

}  // namespace

FuzzOutcome fuzzMAT(const unsigned char *data, size_t size)
{
    Result<MatPtr> result = parseMAT(data, size);
    if (!result.ok)
        return {false, result.problem.what.empty() ? "refused without saying why" : ""};
    const MAT *mat = result.value.get();
    if (!mat)
        return {true, "accepted without a material"};

    // An accepted material holds its whole header: type at 8, entry count at 12, then the size
    // after the skipped entries and the pixels 24 bytes later.
    if (size < 100)
        return {true, "accepted from " + std::to_string(size) + " bytes, shorter than a header"};
    if (result.notes.size() != (intAt(data, 8) != 2 ? 1u : 0u))
        return {true, "the notes do not match the type word"};
    int32_t num = intAt(data, 12);
    uint64_t sizeAt = 76 + 40 * uint64_t(num > 0 ? num : 0);
    if (sizeAt + 24 > size)
        return {true, "accepted though the skipped entries run past the input"};
    if (mat->width != intAt(data, size_t(sizeAt)) || mat->height != intAt(data, size_t(sizeAt) + 4))
        return {true, "size differs from the file's"};
    if (mat->width < 0 || mat->height < 0)
        return {true, "negative size accepted"};
    uint64_t count = uint64_t(mat->width) * uint64_t(mat->height);
    if (count * 4 > uint64_t(INT32_MAX))
        return {true, "texture byte count does not fit 32 bits"};
    if (sizeAt + 24 + count > size)
        return {true, "accepted though the pixels run past the input"};
    if (count > 0 && !mat->indices)
        return {true, "pixels missing"};
    for (uint64_t k = 0; k < count; k++)
        if (mat->indices[k] != data[sizeAt + 24 + k])
            return {true, "pixel " + std::to_string(k) + " differs from the file's"};

    CmpPtr cmp = testPalette();
    TexturePtr tex(makeTEXTURE(cmp.get(), mat));
    return {true, checkTexture(cmp.get(), mat, tex.get())};
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("mat", fuzzMAT(data, size));
    return 0;
}
#endif
