// Fuzz harness of the face structure's reader: the input is the three texts of a mesh's extras
// ("faces", "vertices", "textureVertices"), separated by newlines. What the reader accepts must
// keep its promises: at least three corners and one triangle per face, triangles within the fan,
// every index inside the counts it reports, and those counts no larger than the text allows.
#include <cstdint>
#include <string>

#include "facestructure.h"
#include "harness.h"

FuzzOutcome fuzzFaceStructure(const unsigned char *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int k = 0; k < 3; k++) {
        size_t end = k < 2 ? text.find('\n', start) : std::string::npos;
        parts[k] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) {
            start = text.size();
            continue;
        }
        start = end + 1;
    }
    Result<FaceStructure> read = readFaceStructure(parts[0], parts[1], parts[2]);
    const std::string &error = read.problem.what;
    if (!read.ok)
        return {false, error.empty() || error.find('\n') != std::string::npos ? "refused without one line" : ""};
    const FaceStructure &out = read.value;
    const int32_t numVertices = out.numVertices;
    size_t corners = 0;
    for (const FaceRecord &f : out.faces) {
        if (f.vertices.size() < 3 || f.vertices.size() != f.texVertices.size())
            return {true, "a face of fewer than three corners, or lists of two lengths"};
        corners += f.vertices.size();
        for (size_t k = 0; k < f.vertices.size(); k++)
            if (f.vertices[k] < 0 || f.vertices[k] >= numVertices || f.texVertices[k] < 0 ||
                size_t(f.texVertices[k]) >= out.texVertices.size())
                return {true, "an index outside the counts"};
        std::vector<int32_t> written = writtenTriangles(f);
        if (written.empty())
            return {true, "a face that writes no triangle"};
        for (size_t k = 0; k < written.size(); k++)
            if (written[k] < 1 || size_t(written[k]) + 1 >= f.vertices.size() ||
                (k > 0 && written[k] <= written[k - 1]))
                return {true, "triangles outside the fan or out of order"};
    }
    for (const auto &v : out.vertices)
        if (v.first < 0 || v.first >= numVertices)
            return {true, "a loose vertex outside the count"};
    if (size_t(numVertices) > corners + out.vertices.size())
        return {true, "more vertices than the text names"};
    return {true, ""};
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("facestructure", fuzzFaceStructure(data, size));
    return 0;
}
#endif
