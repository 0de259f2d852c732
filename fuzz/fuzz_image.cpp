// Fuzz harness of the texture decoder, called as the import calls it: the header read and
// checked, the size fitted to the largest material, the pixels decoded at that size. An image
// accepted must come out at the fitted size of what its header declares, with every pixel
// there; a refusal must be one line and give no pixels.
#include <cstdint>
#include <string>

#include "harness.h"
#include "imagereader.h"
#include "import.h"

FuzzOutcome fuzzImage(const unsigned char *data, size_t size)
{
    ImageLimits limits;
    limits.maxPixels = maxDecodedPixels;
    Result<DecodedTexture> decoded = decodeTexture(data, size, limits, maxMaterialPixels);
    const ImageHeader &header = decoded.value.header;
    const RgbaImage &image = decoded.value.image;
    const std::string &error = decoded.problem.what;
    FuzzOutcome outcome{decoded.ok, ""};
    if (!decoded.ok) {
        if (error.empty() || error.find('\n') != std::string::npos)
            outcome.violation = "a refusal is not one line: " + error;
        else if (!image.pixels.empty() || image.width != 0 || image.height != 0)
            outcome.violation = "a refusal gave pixels";
        return outcome;
    }
    int width, height;
    fitPixels(header.width, header.height, maxMaterialPixels, width, height);
    if (image.width != width || image.height != height || width < 1 || height < 1)
        outcome.violation = "the image is not at the fitted size of its header";
    else if (size_t(width) * size_t(height) > maxMaterialPixels)
        outcome.violation = "the image is larger than a material can be";
    else if (image.pixels.size() != size_t(width) * size_t(height) * 4)
        outcome.violation = "the pixels do not fill the image";
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("image", fuzzImage(data, size));
    return 0;
}
#endif
