// Fuzz harness of the AVIF reader on its own: the container parsed for the declared size, then,
// for a size the import would go on with, the first picture decoded under a memory limit and
// converted to RGBA. An accepted picture fills exactly its declared size; a refusal is one line
// and gives no pixels. (The texture path around it is fuzz_image's, whose seeds hold AVIFs too.)
#include <cstdint>
#include <string>
#include <vector>

#include "avifread.h"
#include "harness.h"
#include "import.h"

namespace {

const size_t fuzzMemory = size_t(128) << 20;

bool oneLine(const std::string &s)
{
    return !s.empty() && s.find('\n') == std::string::npos;
}

}  // namespace

FuzzOutcome fuzzAvif(const unsigned char *data, size_t size)
{
    FuzzOutcome outcome{false, ""};
    if (!isAvif(data, size))
        return outcome;  // not handed to libavif
    Result<AvifHeader> read = readAvifHeader(data, size);
    if (!read.ok) {
        if (!oneLine(read.problem.what))
            outcome.violation = "a refused container is not one line: " + read.problem.what;
        return outcome;
    }
    const AvifHeader &header = read.value;
    uint64_t pixels = uint64_t(header.width) * header.height;
    if (pixels == 0 || pixels > maxDecodedPixels)
        return outcome;  // refused by the image reader before any decode
    Result<std::vector<unsigned char>> decoded =
        decodeAvif(data, size, header.width, header.height, fuzzMemory);
    const std::vector<unsigned char> &rgba = decoded.value;
    outcome.accepted = decoded.ok;
    if (!outcome.accepted) {
        if (!oneLine(decoded.problem.what))
            outcome.violation = "a refusal is not one line: " + decoded.problem.what;
        else if (!rgba.empty())
            outcome.violation = "a refusal gave pixels";
    } else if (rgba.size() != size_t(header.width) * size_t(header.height) * 4) {
        outcome.violation = "the pixels do not fill the declared size";
    } else if (header.decoderMemory > fuzzMemory) {
        outcome.violation = "a picture past the memory limit was decoded";
    }
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("avif", fuzzAvif(data, size));
    return 0;
}
#endif
