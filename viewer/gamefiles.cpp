/*
 * Builds files in memory by appending fields to a growing byte vector, so a block's offset is the
 * vector's size when the block begins. Small writers for integers, floats, fills and names make up
 * the face, mesh and node writers, which write3do calls in file order while noting offsets that
 * patchInt can later use. Archives work in two steps: writeLabDirectory computes offsets from
 * names and sizes, then the members' data must follow in that same order. Only the last two
 * functions touch the disk.
 */
#include "gamefiles.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

void putInt(Bytes &out, int32_t value)
{
    // Shifting the unsigned form gives the same byte order on any host: 258 becomes 02 01 00 00,
    // and -1 becomes FF FF FF FF.
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putFloat(Bytes &out, float value)
{
    int32_t bits;
    // Copies the bit pattern rather than converting the value, so 1.0f is written as 00 00 80 3F
    // and negative zero keeps its sign.
    memcpy(&bits, &value, sizeof bits);
    putInt(out, bits);
}

void putFill(Bytes &out, size_t count, unsigned char fill)
{
    out.insert(out.end(), count, fill);
}

void putName(Bytes &out, const std::string &name, size_t width)
{
    size_t len = name.size() < width ? name.size() : width;
    out.insert(out.end(), name.begin(), name.begin() + long(len));
    putFill(out, width - len, 0);
}

// Overwrites four bytes in place, so later offsets stay valid. An offset too near the end makes
// at() throw std::out_of_range, after any bytes that did fit have been changed.
void patchInt(Bytes &bytes, size_t offset, int32_t value)
{
    uint32_t v = uint32_t(value);
    for (size_t i = 0; i < 4; i++)
        bytes.at(offset + i) = static_cast<unsigned char>(v >> (8 * i));
}

int32_t peekInt(const Bytes &bytes, size_t offset)
{
    uint32_t v = 0;
    // Widening to unsigned before the shift keeps a top byte of 0x80 or more out of the sign bit
    // of an int.
    for (size_t i = 0; i < 4; i++)
        v |= uint32_t(bytes.at(offset + i)) << (8 * i);
    return int32_t(v);
}

FaceDesc makeFace(std::vector<int32_t> vertexIndices, std::vector<int32_t> texVertexIndices,
                  int32_t materialIndex, vertex normal)
{
    FaceDesc f;
    f.vertexIndices = std::move(vertexIndices);
    f.texVertexIndices = std::move(texVertexIndices);
    f.materialIndex = materialIndex;
    f.normal = normal;
    return f;
}

// Leaves parentId at -1 and the flags unset, so putNode writes a parent flag of 0 and no parent id
// unless the caller sets them.
NodeDesc makeNode(const std::string &name, int32_t meshId, int32_t childId, int32_t siblingId)
{
    NodeDesc n;
    n.name = name;
    n.meshId = meshId;
    n.childId = childId;
    n.siblingId = siblingId;
    return n;
}

static void putVertex(Bytes &out, const vertex &v)
{
    putFloat(out, v.x);
    putFloat(out, v.y);
    putFloat(out, v.z);
}

// Takes 80 + 8n bytes for n corners when both index lists have n entries: a triangle takes 104.
// The corner count comes from vertexIndices alone.
static void putFace(Bytes &out, const FaceDesc &face, unsigned char fill)
{
    putFill(out, 20, fill);
    putInt(out, int32_t(face.vertexIndices.size()));
    putFill(out, 40, fill);
    putVertex(out, face.normal);
    for (int32_t i : face.vertexIndices)
        putInt(out, i);
    for (int32_t i : face.texVertexIndices)
        putInt(out, i);
    putInt(out, face.materialIndex);
}

// Appends to faces the absolute offset in out of each face block, not one relative to the mesh.
static void putMesh(Bytes &out, const MeshDesc &mesh, unsigned char fill, std::vector<size_t> &faces)
{
    putName(out, mesh.name, 32);
    putFill(out, 16, fill);
    putInt(out, int32_t(mesh.vertices.size()));
    putInt(out, int32_t(mesh.texVertices.size()));
    putInt(out, int32_t(mesh.faces.size()));
    for (const vertex &v : mesh.vertices)
        putVertex(out, v);
    for (const texVertex &t : mesh.texVertices) {
        putFloat(out, t.u);
        putFloat(out, t.v);
    }
    putFill(out, 8 * mesh.vertices.size(), fill);
    for (const FaceDesc &face : mesh.faces) {
        faces.push_back(out.size());
        putFace(out, face, fill);
    }
    // Writes exactly one normal per vertex whatever the length of normals: missing ones become
    // zero and surplus ones are dropped, so the trailer stays where the vertex count puts it.
    for (size_t i = 0; i < mesh.vertices.size(); i++)
        putVertex(out, i < mesh.normals.size() ? mesh.normals[i] : vertex{0, 0, 0});
    putFill(out, 36, fill);
}

static void putNode(Bytes &out, const NodeDesc &node, unsigned char fill)
{
    // An explicit flag wins over the id. With hasChild set to 1 and childId -1, the -1 is written;
    // with hasChild set to 0 and childId 3, the id is left out and the block is 4 bytes shorter.
    int32_t hasParent = node.hasParent.value_or(node.parentId != -1);
    int32_t hasChild = node.hasChild.value_or(node.childId != -1);
    int32_t hasSibling = node.hasSibling.value_or(node.siblingId != -1);
    putName(out, node.name, 64);
    putFill(out, 12, fill);
    putInt(out, node.meshId);
    putFill(out, 4, fill);
    putInt(out, hasParent);
    putFill(out, 4, fill);
    putInt(out, hasChild);
    putInt(out, hasSibling);
    putVertex(out, node.pivot);
    putVertex(out, node.position);
    putFloat(out, node.pitch);
    putFloat(out, node.yaw);
    putFloat(out, node.roll);
    putFill(out, 48, fill);
    if (hasParent != 0)
        putInt(out, node.parentId);
    if (hasChild != 0)
        putInt(out, node.childId);
    if (hasSibling != 0)
        putInt(out, node.siblingId);
}

Bytes write3do(const ModelDesc &model, unsigned char fill, ModelLayout *layout)
{
    ModelLayout local;
    ModelLayout &at = layout ? *layout : local;
    // Clears offsets from an earlier call, since the lists below are only appended to.
    at = ModelLayout();
    Bytes out;
    putFill(out, 4, fill);
    putInt(out, int32_t(model.materials.size()));
    for (const std::string &m : model.materials)
        putName(out, m, 32);
    putName(out, model.name, 32);
    putFill(out, 4, fill);
    putInt(out, model.geosets);
    at.meshCount = out.size();
    putInt(out, int32_t(model.meshes.size()));
    for (const MeshDesc &mesh : model.meshes) {
        at.meshes.push_back(out.size());
        at.faces.emplace_back();
        putMesh(out, mesh, fill, at.faces.back());
    }
    putFill(out, 4, fill);
    at.nodeCount = out.size();
    putInt(out, int32_t(model.nodes.size()));
    for (const NodeDesc &node : model.nodes) {
        at.nodes.push_back(out.size());
        putNode(out, node, fill);
    }
    return out;
}

Bytes writeMAT(const MatDesc &mat, unsigned char fill)
{
    Bytes out;
    putFill(out, 8, fill);
    putInt(out, mat.type);
    putInt(out, mat.num);
    putFill(out, 60, fill);
    // A negative num is still written in the header above, but must not reach the size_t
    // conversion, which would turn it into a huge count.
    if (mat.num > 0)
        putFill(out, 40 * size_t(mat.num), fill);
    putInt(out, mat.width);
    putInt(out, mat.height);
    putFill(out, 16, fill);
    out.insert(out.end(), mat.indices.begin(), mat.indices.end());
    return out;
}

Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill)
{
    Bytes out;
    putFill(out, 64, fill);
    for (const colour &c : pallette) {
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }
    return out;
}

// Takes fileCount separately from entries, so the two may disagree; the name directory's length is
// taken from its real size.
Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest)
{
    const unsigned char tag[8] = {'Q', 'V', 'L', 'A', 'B', 0, 0, 1};
    Bytes out(tag, tag + 8);
    putInt(out, fileCount);
    putInt(out, int32_t(nameDirectory.size()));
    for (const LabEntry &e : entries) {
        putInt(out, e.nameOffset);
        putInt(out, e.dataOffset);
        putInt(out, e.size);
        putInt(out, 0);
    }
    out.insert(out.end(), nameDirectory.begin(), nameDirectory.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out)
{
    Bytes nameDirectory;
    for (const std::string &name : names) {
        nameDirectory.insert(nameDirectory.end(), name.begin(), name.end());
        nameDirectory.push_back(0);
    }
    // Every name offset and data offset, and the last member's end, must fit a signed 32-bit
    // field: the data offsets are the largest and grow with each member.
    const uint64_t limit = uint64_t(INT32_MAX);
    // Data starts after the 16-byte header, the entries and the names. For names "a" and "bc" with
    // sizes 10 and 5 that is 16 + 32 + 5 = 53, giving data offsets 53 and 63 and name offsets 0
    // and 2.
    uint64_t dataOffset = 16 + 16 * uint64_t(names.size()) + nameDirectory.size();
    if (names.size() != sizes.size() || dataOffset > limit)
        return false;
    std::vector<LabEntry> entries;
    size_t nameOffset = 0;
    for (size_t i = 0; i < names.size(); i++) {
        // The size is compared first so that limit - sizes[i] cannot wrap around. On failure out
        // is left untouched, because it is assigned only after the loop.
        if (sizes[i] > limit || dataOffset > limit - sizes[i])
            return false;
        entries.push_back({int32_t(nameOffset), int32_t(dataOffset), int32_t(sizes[i])});
        nameOffset += names[i].size() + 1;
        dataOffset += sizes[i];
    }
    out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes());
    return true;
}

Bytes writeLab(const std::vector<LabMember> &members)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (const LabMember &m : members) {
        names.push_back(m.name);
        sizes.push_back(m.data.size());
    }
    Bytes out;
    writeLabDirectory(names, sizes, out);
    for (const LabMember &m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

bool writeBytesFile(const std::string &path, const Bytes &bytes)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "wb"), fclose);
    if (!f)
        return false;
    // An empty vector skips the write, yet the file has already been created or emptied by the
    // open.
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // Closing flushes buffered bytes, so a write error may show only here. release() hands over
    // the stream so that the deleter does not close it again.
    return fclose(f.release()) == 0;
}

Bytes readBytesFile(const std::string &path)
{
    Bytes bytes;
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "rb"), fclose);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f)
        return bytes;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f.get())) > 0)
        bytes.insert(bytes.end(), block, block + got);
    return bytes;
}
