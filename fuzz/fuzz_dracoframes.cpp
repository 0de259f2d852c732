// Fuzz harness of the import's reading of the Draco decoder's output: the frames are outside
// input like the file they came from. What is accepted must be whole (every corner names a
// point, every attribute one value per point) and write back to the same bytes; a refusal is
// one line and leaves no geometry.
#include <cstdint>
#include <string>

#include "dracoframes.h"
#include "harness.h"

FuzzOutcome fuzzDracoFrames(const unsigned char *data, size_t size)
{
    Result<DracoFrames> read = readDracoFrames(data, size);
    const DracoGeometry &g = read.value.geometry;
    const std::string &error = read.problem.what;
    FuzzOutcome outcome{read.ok && !read.value.refused, ""};
    if (!read.ok) {
        if (error.empty() || error.find('\n') != std::string::npos)
            outcome.violation = "a refusal is not one line: " + error;
        else if (g.points != 0 || !g.indices.empty() || !g.attributes.empty())
            outcome.violation = "a refusal left geometry";
        return outcome;
    }
    if (read.value.refused) {
        for (char c : read.value.why)
            if (c < 0x20 || c > 0x7e)
                return {false, "the decoder's reason holds a byte that is not printable"};
        return outcome;
    }
    for (uint32_t index : g.indices)
        if (index >= g.points)
            return {true, "a corner names a point past the points"};
    for (const DracoAttribute &a : g.attributes)
        if (a.values.size() != size_t(g.points) * size_t(a.components) * dracoComponentSize(a.componentType))
            return {true, "attribute " + std::to_string(a.id) + " does not hold one value per point"};
    Bytes again = writeDracoGeometryFrames(g);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data))
        return {true, "accepted frames do not write back to the same bytes"};
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("dracoframes", fuzzDracoFrames(data, size));
    return 0;
}
#endif
