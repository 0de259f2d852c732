#include "gltfmeshopt.h"

#include <cstdint>

#include "gltfreader.h"

#include <meshoptimizer.h>

namespace {

// The fewest compressed bytes meshoptimizer's decoders accept for a decoded size, as they check
// it themselves; checked here first so that no claim larger than its bytes is allocated:
// - vertices: a header byte, every byte of each vertex in groups of 16 with two header bits per
//   group (so one byte at least per 64 decoded bytes), and a tail of the last vertex, 32 bytes
//   at least;
// - triangles: a header byte, one code byte per triangle and a 16-byte table;
// - index sequences: a header byte, one byte per index and a 4-byte tail.
bool fitsCompressedSize(const MeshoptView &m)
{
    switch (m.mode) {
    case MeshoptView::attributes:
        // byteLength lies within its buffer, so 64 times it cannot overflow.
        return m.byteLength >= 1 + m.byteStride && uint64_t(m.count) * m.byteStride <= uint64_t(m.byteLength) * 64;
    case MeshoptView::triangles:
        return m.byteLength >= 17 && m.count / 3 <= m.byteLength - 17;
    case MeshoptView::indices:
        return m.byteLength >= 5 && m.count <= m.byteLength - 5;
    }
    return false;
}

}  // namespace

Result<Nothing> decodeMeshoptViews(tinygltf::Model &g, const std::vector<MeshoptView> &views, size_t &budget)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    for (const MeshoptView &m : views) {
        std::string at = "buffer view " + std::to_string(m.view);
        if (m.view < 0 || size_t(m.view) >= g.bufferViews.size() || m.buffer < 0 ||
            size_t(m.buffer) >= g.buffers.size()) {
            error = at + ": its EXT_meshopt_compression names a view or buffer that does not exist";
            return result;
        }
        const std::vector<unsigned char> &source = g.buffers[size_t(m.buffer)].data;
        if (m.byteLength > source.size() || m.byteOffset > source.size() - m.byteLength) {
            error = at + ": its " + std::to_string(m.byteLength) + " compressed bytes at offset " +
                    std::to_string(m.byteOffset) + " run past the end of buffer " +
                    std::to_string(m.buffer) + " (" + std::to_string(source.size()) + " bytes)";
            return result;
        }
        // count * byteStride fits in size_t: checked when the record was read.
        size_t decodedSize = m.count * m.byteStride;
        if (decodedSize > budget) {
            error = at + ": its " + std::to_string(decodedSize) +
                    " decoded bytes pass what is left of the import's limit for decoded geometry (" +
                    std::to_string(budget) + " bytes)";
            return result;
        }
        if (!fitsCompressedSize(m)) {
            error = at + ": " + std::to_string(m.count) + " elements of " + std::to_string(m.byteStride) +
                    " bytes cannot come from its " + std::to_string(m.byteLength) +
                    " compressed bytes: they are cut short or claim too much";
            return result;
        }
        std::vector<unsigned char> decoded(decodedSize);
        const unsigned char *bytes = source.data() + m.byteOffset;
        int status = -1;
        if (m.mode == MeshoptView::attributes)
            status = meshopt_decodeVertexBuffer(decoded.data(), m.count, m.byteStride, bytes, m.byteLength);
        else if (m.mode == MeshoptView::triangles)
            status = meshopt_decodeIndexBuffer(decoded.data(), m.count, m.byteStride, bytes, m.byteLength);
        else
            status = meshopt_decodeIndexSequence(decoded.data(), m.count, m.byteStride, bytes, m.byteLength);
        if (status != 0) {
            error = at + ": its compressed bytes are damaged or cut short (the decoder's status " +
                    std::to_string(status) + ")";
            return result;
        }
        // The strides each filter takes were checked with the record.
        if (m.filter == MeshoptView::octahedral)
            meshopt_decodeFilterOct(decoded.data(), m.count, m.byteStride);
        else if (m.filter == MeshoptView::quaternion)
            meshopt_decodeFilterQuat(decoded.data(), m.count, m.byteStride);
        else if (m.filter == MeshoptView::exponential)
            meshopt_decodeFilterExp(decoded.data(), m.count, m.byteStride);
        budget -= decodedSize;

        tinygltf::Buffer buffer;
        buffer.data = std::move(decoded);
        g.buffers.push_back(std::move(buffer));
        tinygltf::BufferView &view = g.bufferViews[size_t(m.view)];
        view.buffer = int(g.buffers.size() - 1);
        view.byteOffset = 0;
        view.byteLength = decodedSize;
    }
    result.ok = true;
    return result;
}
