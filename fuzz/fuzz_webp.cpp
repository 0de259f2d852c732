// Fuzz harness of the WebP reader on its own: the declared size read from the container, then,
// for a size the import would go on with, the whole picture decoded under a memory limit. An
// accepted picture fills exactly its declared size; a refusal is one line and gives no pixels.
// (The texture path around it, scaling included, is fuzz_image's, whose seeds hold WebPs too.)
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "import.h"
#include "webpread.h"

namespace {

// Enough for every picture of a few kilobytes the fuzzer makes to be decoded or refused fast.
const size_t fuzzMemory = size_t(128) << 20;

bool oneLine(const std::string &s)
{
    return !s.empty() && s.find('\n') == std::string::npos;
}

}  // namespace

FuzzOutcome fuzzWebp(const unsigned char *data, size_t size)
{
    FuzzOutcome outcome{false, ""};
    Result<WebpSize> header = readWebpSize(data, size);
    if (!header.ok) {
        if (!oneLine(header.problem.what))
            outcome.violation = "a refused header is not one line: " + header.problem.what;
        return outcome;
    }
    const uint32_t width = header.value.width, height = header.value.height;
    if (width == 0 || height == 0 || uint64_t(width) * height > maxDecodedPixels)
        return outcome;  // refused by the image reader before any decode
    Result<std::vector<unsigned char>> decoded = decodeWebp(data, size, width, height, fuzzMemory);
    const std::vector<unsigned char> &rgba = decoded.value;
    outcome.accepted = decoded.ok;
    if (!outcome.accepted) {
        if (!oneLine(decoded.problem.what))
            outcome.violation = "a refusal is not one line: " + decoded.problem.what;
        else if (!rgba.empty())
            outcome.violation = "a refusal gave pixels";
    } else if (rgba.size() != size_t(width) * size_t(height) * 4) {
        outcome.violation = "the pixels do not fill the declared size";
    } else if (webpDecoderMemory(width, height, false, true) > fuzzMemory &&
               webpDecoderMemory(width, height, true, false) > fuzzMemory) {
        outcome.violation = "a picture past the memory limit was decoded";
    }
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("webp", fuzzWebp(data, size));
    return 0;
}
#endif
