// Fuzz harness of the readers of what the export carries in the extras (carried.h): the input's
// first byte chooses the blob (mesh, node, model) or the text form (base64 of zlib), the rest is
// that blob or text. What a reader accepts must keep its promises: every corner of a carried mesh
// names a vertex and a texture vertex of the mesh, one primitive per face, one byte per fan
// triangle; a text unpacks to no more than its limit, and to what zlib's stream alone makes of it.
#include <cstdint>
#include <string>

#include "carried.h"
#include "harness.h"

FuzzOutcome fuzzCarried(const unsigned char *data, size_t size)
{
    if (size == 0)
        return {false, ""};
    Bytes blob(data + 1, data + size);
    auto refused = [](const Problem &problem) {
        const std::string &error = problem.what;
        return FuzzOutcome{false, error.empty() || error.find('\n') != std::string::npos ? "refused without one line" : ""};
    };
    switch (data[0] % 4) {
    case 0: {
        Result<CarriedMesh> read = readMeshBlob(blob);
        if (!read.ok)
            return refused(read.problem);
        const CarriedMesh &m = read.value;
        const MESH *mesh = m.mesh;
        std::string violation;
        size_t fans = 0;
        for (int32_t f = 0; f < mesh->numFaces && violation.empty(); f++) {
            const FACE *face = mesh->faces[f];
            fans += face->numVerts >= 3 ? size_t(face->numVerts) - 2 : 0;
            for (int32_t j = 0; j < face->numVerts; j++)
                if (face->vertexIndices[j] < 0 || face->vertexIndices[j] >= mesh->numVerts ||
                    face->texVertexIndices[j] < 0 || face->texVertexIndices[j] >= mesh->numTexVerts)
                    violation = "a corner outside the mesh's lists";
        }
        if (violation.empty() && (m.primitives.size() != size_t(mesh->numFaces) || m.written.size() != fans))
            violation = "primitives or written triangles that do not match the faces";
        freeMESH(m.mesh);
        return {true, violation};
    }
    case 1: {
        Result<NODE *> node = readNodeBlob(blob);
        if (!node.ok)
            return refused(node.problem);
        freeNODE(node.value);
        return {true, ""};
    }
    case 2: {
        Result<CarriedModel> read = readModelBlob(blob);
        if (!read.ok)
            return refused(read.problem);
        CarriedModel &model = read.value;
        std::string violation;
        if (model.header.size() != 4 || model.nameField.size() != 32)
            violation = "a model stretch of the wrong length";
        freeCarriedModel(model);
        return {true, violation};
    }
    default: {
        // The limit from the input's second byte too, so that blobs meet it at every size.
        const size_t limit = size > 1 && data[1] % 2 ? size_t(data[1]) * 64 : size_t(1) << 20;
        const std::string text(blob.begin(), blob.end());
        Result<Bytes> raw = unpackCarried(text, limit);
        Result<Bytes> streamed = unpackCarriedByStream(text, limit);
        if (raw.ok != streamed.ok || raw.problem.what != streamed.problem.what ||
            (raw.ok && raw.value != streamed.value))
            return {raw.ok, "libdeflate and zlib's stream unpack it differently"};
        if (!raw.ok)
            return refused(raw.problem);
        return {true, raw.value.size() > limit ? "unpacked past its limit" : ""};
    }
    }
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("carried", fuzzCarried(data, size));
    return 0;
}
#endif
