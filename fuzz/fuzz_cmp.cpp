// Fuzz harness of the CMP reader: parseCMP, checked entry by entry against the input, then a
// texture of all 256 indices built with the colormap.
#include <cstdint>
#include <memory>

#include "harness.h"
#include "readcmp.h"
#include "texture.h"

namespace {

// The colours start at byte 64; those the input does not hold stay 0.
std::string checkPalette(const CMP *cmp, const unsigned char *data, size_t size)
{
    for (size_t i = 0; i < 256; i++) {
        const unsigned char got[3] = {cmp->pallette[i].red, cmp->pallette[i].green,
                                      cmp->pallette[i].blue};
        for (size_t k = 0; k < 3; k++) {
            size_t at = 64 + 3 * i + k;
            unsigned char want = at < size ? data[at] : 0;
            if (got[k] != want)
                return "entry " + std::to_string(i) + " differs from the file's";
        }
        if (cmp->alpha[i] != 0)
            return "alpha table changed";
    }
    return "";
}

// A 16 x 16 material holding every index once, through the texture builder.
std::string checkTexture(const CMP *cmp)
{
    MatPtr mat(createMAT());
    mat->width = 16;
    mat->height = 16;
    mat->indices = static_cast<unsigned char *>(allocZeroed(256, "fuzzCMP"));
    for (int k = 0; k < 256; k++)
        mat->indices[k] = static_cast<unsigned char>(255 - k);
    TexturePtr tex(makeTEXTURE(cmp, mat.get()));
    if (tex->width != 16 || tex->height != 16 || !tex->pixels)
        return "texture of the wrong size";
    for (int k = 0; k < 256; k++) {
        const colour &c = cmp->pallette[255 - k];
        const unsigned char *p = tex->pixels + 4 * k;
        if (p[0] != c.red || p[1] != c.green || p[2] != c.blue || p[3] != (k == 255 ? 0 : 255))
            return "texel " + std::to_string(k) + " does not match its colour";
    }
    return "";
}

}  // namespace

FuzzOutcome fuzzCMP(const unsigned char *data, size_t size)
{
    Result<CmpPtr> read = parseCMP(data, size);
    if (!read.ok || !read.value)
        return {false, "no colormap returned"};
    const CmpPtr &cmp = read.value;
    std::string error = checkPalette(cmp.get(), data, size);
    if (error.empty())
        error = checkTexture(cmp.get());
    return {true, error};
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("cmp", fuzzCMP(data, size));
    return 0;
}
#endif
