// Fuzz harness of the Draco decoding core (the one the converter's decoder program runs in its
// limited process): a stream in, its geometry or a refusal out, and the frames the program would
// write read back by the import's reader of them. The libFuzzer target links an allocation limit
// of its own (allocationlimit.cpp), standing in for the program's memory limit: a stream that
// claims more must end as out of memory, not as a finding.
#include <cstdint>
#include <new>
#include <string>

#include "dracodecode.h"
#include "dracoframes.h"
#include "harness.h"

FuzzOutcome fuzzDraco(const unsigned char *data, size_t size)
{
    DracoDecoded d = decodeDracoStream(data, size);
    FuzzOutcome outcome{d.status == DracoDecoded::decoded, ""};
    if (d.status == DracoDecoded::outOfMemory)
        return outcome;
    if (d.status == DracoDecoded::damaged) {
        if (d.error.empty() || d.error.find('\n') != std::string::npos)
            outcome.violation = "a refusal is not one line: " + d.error;
        return outcome;
    }
    const DracoGeometry &g = d.geometry;
    if (g.indices.size() % 3 != 0)
        return {true, "the triangles' corners are no multiple of three"};
    for (uint32_t index : g.indices)
        if (index >= g.points)
            return {true, "a corner names a point past the points"};
    for (const DracoAttribute &a : g.attributes)
        if (dracoComponentSize(a.componentType) == 0 || a.components < 1 || a.components > 16 ||
            a.values.size() != size_t(g.points) * size_t(a.components) * dracoComponentSize(a.componentType))
            return {true, "attribute " + std::to_string(a.id) + " does not hold one value per point"};
    // What the decoder program writes, the import reads back as it was. The frames and their
    // reading hold the geometry twice more: past the allocation limit, the program would end
    // as out of memory there too.
    Bytes frames;
    Result<DracoFrames> read;
    try {
        frames = writeDracoGeometryFrames(g);
        read = readDracoFrames(frames.data(), frames.size());
        if (!read.ok)
            return {true, "the frames of a decoded stream are refused: " + read.problem.what};
    } catch (const std::bad_alloc &) {
        return outcome;
    }
    const DracoGeometry &back = read.value.geometry;
    if (read.value.refused || back.points != g.points || back.indices != g.indices || back.attributes.size() != g.attributes.size())
        return {true, "the frames of a decoded stream read back as other geometry"};
    for (size_t i = 0; i < g.attributes.size(); i++)
        if (back.attributes[i].values != g.attributes[i].values || back.attributes[i].id != g.attributes[i].id)
            return {true, "attribute " + std::to_string(g.attributes[i].id) + " reads back other values"};
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("draco", fuzzDraco(data, size));
    return 0;
}
#endif
