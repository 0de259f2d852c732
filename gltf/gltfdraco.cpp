/*
 * Turns Draco-compressed primitives into ordinary ones by editing the model in place. The entry
 * function walks the meshes, reads each extension record, and skips a primitive whose own
 * accessors suffice. Otherwise the stream goes through the caller's decoder, the frame reader and
 * the accessor builder, in that order. Decoded output is charged to one byte budget shared by the
 * whole walk. The walk stops at the first failure, and primitives converted before it stay
 * converted.
 */
#include "gltfdraco.h"

#include <algorithm>
#include <climits>
#include <map>

#include "accessors.h"
#include "dracoframes.h"
#include "gltfextensions.h"
#include "gltfreader.h"

namespace {

const char *const dracoName = "KHR_draco_mesh_compression";

// The extension's record of one primitive: the buffer view of its stream and, per attribute
// name, the stream's id of that attribute.
struct DracoRecord {
    // Stays -1 until readRecord fills it; a record that function accepts holds an index inside
    // g.bufferViews.
    int view = -1;
    std::map<std::string, uint32_t> attributes;
};

// Leaves out untouched on failure. Negatives are refused here because callers cast the result to
// size_t or uint32_t, where -1 would become a huge index.
bool wholeNumber(const tinygltf::Value &v, int &out)
{
    if (!v.IsInt() || v.GetNumberAsInt() < 0)
        return false;
    out = v.GetNumberAsInt();
    return true;
}

Result<DracoRecord> readRecord(const tinygltf::Value &record, const tinygltf::Model &g)
{
    Result<DracoRecord> result;
    DracoRecord &out = result.value;
    std::string &error = result.problem.what;
    std::string at = std::string("its ") + dracoName;
    if (!record.IsObject()) {
        error = at + " is no object";
        return result;
    }
    if (!record.Has("bufferView") || !wholeNumber(record.Get("bufferView"), out.view)) {
        error = at + " has no bufferView that is a whole number from 0 on";
        return result;
    }
    if (size_t(out.view) >= g.bufferViews.size()) {
        error = at + " names buffer view " + std::to_string(out.view) + ", which does not exist";
        return result;
    }
    // A missing key gives tinygltf's null value, which is no object, so the test below covers
    // absent and mistyped attributes alike.
    const tinygltf::Value &attributes = record.Get("attributes");
    if (!attributes.IsObject() || attributes.Keys().empty()) {
        error = at + " has no attributes";
        return result;
    }
    for (const std::string &name : attributes.Keys()) {
        int id = -1;
        if (!wholeNumber(attributes.Get(name), id)) {
            error = at + ": its attribute " + name + " has no id that is a whole number from 0 on";
            return result;
        }
        out.attributes[name] = uint32_t(id);
    }
    result.ok = true;
    return result;
}

// Whether the primitive must be decoded to be read: the file requires the extension, or one of
// the accessors the stream stands for has no data of its own.
bool needsDecoding(const tinygltf::Model &g, const tinygltf::Primitive &p, const DracoRecord &record)
{
    if (std::find(g.extensionsRequired.begin(), g.extensionsRequired.end(), dracoName) != g.extensionsRequired.end())
        return true;
    // An index outside the accessor list counts as not plain. That sends the primitive to
    // decoding, where useGeometry reports a bad attribute accessor instead of it being read here.
    auto plain = [&](int accessor) {
        return accessor >= 0 && size_t(accessor) < g.accessors.size() && g.accessors[size_t(accessor)].bufferView >= 0;
    };
    for (const auto &entry : record.attributes) {
        auto a = p.attributes.find(entry.first);
        if (a == p.attributes.end() || !plain(a->second))
            return true;
    }
    // An index of -1 means the primitive has no indices and asks for no decoding. Indices removed
    // before the read look the same, which is why the caller tests indicesTakenOff first.
    return p.indices >= 0 && !plain(p.indices);
}

std::string megabytes(uint64_t bytes)
{
    // The shift divides by 1048576 and rounds down: 1572864 bytes give "1 MB".
    return std::to_string(bytes >> 20) + " MB";
}

// A new accessor like `like` (its type, name and bounds) over the whole of a new buffer view of
// bytes appended to buffer `buffer`.
int addAccessor(tinygltf::Model &g, int buffer, const Bytes &bytes, const tinygltf::Accessor &like, int componentType,
                bool normalized, size_t count)
{
    // Rounding up adds at most 3 zero bytes: a buffer of 10 bytes grows to 12, one of 12 stays.
    // The view's offset must be taken after this and before the bytes are appended.
    std::vector<unsigned char> &data = g.buffers[size_t(buffer)].data;
    // Each view starts on a multiple of 4, as accessors of 4-byte components need.
    data.resize((data.size() + 3) / 4 * 4);
    tinygltf::BufferView view;
    view.buffer = buffer;
    view.byteOffset = data.size();
    view.byteLength = bytes.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    g.bufferViews.push_back(view);
    tinygltf::Accessor a = like;
    a.bufferView = int(g.bufferViews.size() - 1);
    a.byteOffset = 0;
    a.componentType = componentType;
    a.normalized = normalized;
    a.count = count;
    // The decoded values are complete, so sparse replacements inherited from the copied accessor
    // must not be applied over them.
    a.sparse.isSparse = false;
    g.accessors.push_back(a);
    return int(g.accessors.size() - 1);
}

// Gives primitive p the decoded geometry: an accessor per attribute the stream stands for, and
// its triangles as indices.
Result<Nothing> useGeometry(tinygltf::Model &g, tinygltf::Primitive &p, const DracoRecord &record,
                            const DracoGeometry &geometry)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    bool triangles = p.mode == TINYGLTF_MODE_TRIANGLES || p.mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
                     p.mode == TINYGLTF_MODE_TRIANGLE_FAN;
    // A stream with neither points nor triangles passes. Primitives drawn as points or lines are
    // not held to this test.
    if (triangles && geometry.indices.empty() && geometry.points > 0) {
        error = "its Draco stream holds points without triangles, but the primitive draws triangles";
        return result;
    }
    // Every accessor must exist and fit what was decoded before anything is added.
    std::map<std::string, const DracoAttribute *> decodedOf;
    for (const auto &entry : record.attributes) {
        auto a = p.attributes.find(entry.first);
        if (a == p.attributes.end() || a->second < 0 || size_t(a->second) >= g.accessors.size()) {
            error = "its Draco stream's attribute " + entry.first + " has no accessor in the primitive";
            return result;
        }
        const tinygltf::Accessor &accessor = g.accessors[size_t(a->second)];
        // If several decoded attributes share the id, the last one is taken.
        const DracoAttribute *found = nullptr;
        for (const DracoAttribute &d : geometry.attributes)
            if (d.id == entry.second)
                found = &d;
        if (!found) {
            error = "its Draco stream holds no attribute " + std::to_string(entry.second) + " (" + entry.first + ")";
            return result;
        }
        if (accessor.count != geometry.points) {
            error = "its Draco stream decodes to " + std::to_string(geometry.points) + " points, but the accessor of " +
                    entry.first + " counts " + std::to_string(accessor.count);
            return result;
        }
        if (gltfimport::componentCount(accessor.type) != found->components) {
            error = "its Draco stream's " + entry.first + " has " + std::to_string(found->components) +
                    " components, but its accessor has " + std::to_string(gltfimport::componentCount(accessor.type));
            return result;
        }
        // The pointer leads into geometry, which the caller keeps alive until this function
        // returns.
        decodedOf[entry.first] = found;
    }

    // One buffer per primitive takes all its attributes and indices. Appending at the end keeps
    // the buffer numbers of existing views valid.
    g.buffers.push_back(tinygltf::Buffer());
    int buffer = int(g.buffers.size() - 1);
    // Attributes of the primitive that the record does not name keep their accessors.
    for (const auto &entry : decodedOf) {
        const DracoAttribute &d = *entry.second;
        // A reference, so the assignment below redirects this primitive alone; another primitive
        // sharing the old accessor still finds it unchanged.
        int &accessor = p.attributes[entry.first];
        // Copied because addAccessor appends to g.accessors, which can move its elements.
        const tinygltf::Accessor like = g.accessors[size_t(accessor)];
        // A float is never normalised; integers keep what their accessor says.
        accessor = addAccessor(g, buffer, d.values, like, d.componentType, like.normalized && d.componentType != 5126,
                               geometry.points);
    }
    if (!geometry.indices.empty()) {
        Bytes bytes(geometry.indices.size() * 4);
        for (size_t i = 0; i < geometry.indices.size(); i++)
            storeU32(&bytes[i * 4], geometry.indices[i]);
        tinygltf::Accessor like;
        like.type = TINYGLTF_TYPE_SCALAR;
        p.indices = addAccessor(g, buffer, bytes, like, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, false,
                                geometry.indices.size());
        // The indices list separate triangles, so a strip or fan must change mode: 0 1 2 2 1 3 is
        // two triangles here but would be four as a strip.
        p.mode = TINYGLTF_MODE_TRIANGLES;
    } else {
        // Without indices the points are drawn in their stored order.
        p.indices = -1;
    }
    result.ok = true;
    return result;
}

Result<Nothing> decodePrimitive(tinygltf::Model &g, tinygltf::Primitive &p, const DracoRecord &record,
                                const DracoDecoder &decoder, size_t &budget)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    Result<gltfimport::ViewBytes> view = gltfimport::viewBytes(g, record.view);
    if (!view.ok) {
        error = view.problem.what;
        return result;
    }
    const unsigned char *stream = view.value.data;
    size_t length = view.value.length;
    std::string what = "the Draco stream in buffer view " + std::to_string(record.view) + " (" +
                       std::to_string(length) + " bytes)";
    DracoRun run = decoder(stream, length, budget);
    switch (run.ending) {
    case DracoRun::outOfMemory:
        error = what + " needs more than the " + megabytes(dracoMemoryLimit) + " its decoder may use";
        return result;
    case DracoRun::outOfTime:
        error = what + " takes more than the " + std::to_string(dracoTimeLimit) + " s its decoder may take";
        return result;
    case DracoRun::failed:
        error = what + ": " + run.error;
        return result;
    case DracoRun::finished:
        break;
    }
    // Checked although the decoder was given the same limit: with a longer output the subtraction
    // below would wrap around to a huge budget.
    if (run.output.size() > budget) {
        error = what + " decodes to more than the " + std::to_string(budget) +
                " bytes left of the import's limit for decoded geometry";
        return result;
    }
    Result<DracoFrames> frames = readDracoFrames(run.output.data(), run.output.size());
    if (!frames.ok) {
        error = frames.problem.what;
        return result;
    }
    // Here the output was readable and itself says that the stream was refused, so the message
    // names the stream; a failed read above keeps its own text.
    if (frames.value.refused) {
        error = what + " is damaged: " + frames.value.why;
        return result;
    }
    // Charged before the geometry is checked against the primitive, so output that useGeometry
    // then refuses counts too.
    budget -= run.output.size();
    // Frees the raw output before useGeometry makes further copies, which lowers peak memory. The
    // frames must therefore hold no pointers into it.
    run.output = Bytes();
    return useGeometry(g, p, record, frames.value.geometry);
}

}  // namespace

Result<Nothing> decodeDracoPrimitives(tinygltf::Model &g, const DracoDecoder &decoder,
                                      const std::set<std::pair<int, int>> &indicesTakenOff, size_t &budget)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    // The INT_MAX bound keeps the cast to int in the indicesTakenOff lookup exact.
    for (size_t m = 0; m < g.meshes.size() && m < size_t(INT_MAX); m++) {
        tinygltf::Mesh &mesh = g.meshes[m];
        for (size_t k = 0; k < mesh.primitives.size(); k++) {
            // This reference stays valid through decoding, which adds buffers, views and accessors
            // but no meshes or primitives.
            tinygltf::Primitive &p = mesh.primitives[k];
            auto found = p.extensions.find(dracoName);
            if (found == p.extensions.end())
                continue;
            std::string at = "mesh " + std::to_string(m) + " primitive " + std::to_string(k) + ": ";
            // Read before deciding on decoding, so a malformed record refuses the file even when
            // the primitive's plain accessors would do.
            Result<DracoRecord> read = readRecord(found->second, g);
            if (!read.ok) {
                error = at + read.problem.what;
                return result;
            }
            const DracoRecord &record = read.value;
            if (!indicesTakenOff.count({int(m), int(k)}) && !needsDecoding(g, p, record))
                continue;
            // Tested only once a primitive needs decoding, so a file with plain data throughout
            // can be read without a decoder.
            if (!decoder) {
                error = unreadExtensionProblem(dracoName);
                return result;
            }
            Result<Nothing> decoded = decodePrimitive(g, p, record, decoder, budget);
            if (!decoded.ok) {
                error = at + decoded.problem.what;
                return result;
            }
        }
    }
    // Also reached when no primitive carries the extension; the model and budget are then
    // unchanged.
    result.ok = true;
    return result;
}
