// The writer of 3DO models, byte for byte as the model reader expects them, skipped stretches
// included. The description holds what goes into the file, not what a reader makes of it, so that
// a test can also write models that the reader must refuse: counts are written as given, flags
// may differ from the ids they announce, and a file can be cut short afterwards.
//
// The stretches a reader steps over are written from the description when it holds them (a
// model read from a file keeps them, writeback.h) and filled with the fill byte when it does
// not: each is used only when it has exactly its stretch's length. A name field given whole is
// written as stored with the name put over its start, so that the bytes after the name's zero
// stay what they were when the name is unchanged or shorter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "values.h"

// A stretch of N bytes in a face block, held in the face itself (a model may have a million
// faces: two blocks on the heap for each would be two million allocations). It is empty or
// holds all N bytes; bytes of another length leave it empty, which the writer takes alike: it
// writes the fill byte there.
template <size_t N>
struct FaceStretch {
    unsigned char bytes[N] = {};
    bool held = false;

    FaceStretch() = default;
    FaceStretch(const Bytes &from) { assign(from.data(), from.data() + from.size()); }
    FaceStretch &operator=(const Bytes &from)
    {
        assign(from.data(), from.data() + from.size());
        return *this;
    }
    void assign(const unsigned char *first, const unsigned char *last)
    {
        held = last - first == ptrdiff_t(N);
        if (held)
            memcpy(bytes, first, N);
    }
    size_t size() const { return held ? N : 0; }
    bool empty() const { return !held; }
    const unsigned char *data() const { return bytes; }
    const unsigned char *begin() const { return bytes; }
    const unsigned char *end() const { return bytes + size(); }
};

struct FaceDesc {
    std::vector<int32_t> vertexIndices;
    std::vector<int32_t> texVertexIndices;  // same length as vertexIndices
    int32_t materialIndex = 0;
    vertex normal = {0, 0, 0};
    FaceStretch<20> header;  // 20 bytes before the corner count
    FaceStretch<40> fields;  // 40 bytes after it
};

struct MeshDesc {
    std::string name;
    std::vector<vertex> vertices;
    std::vector<texVertex> texVertices;
    std::vector<FaceDesc> faces;
    std::vector<vertex> normals;  // one per vertex; when empty, zero normals are written
    Bytes nameField = {};   // 32
    Bytes header = {};      // 16 after the name
    Bytes vertexData = {};  // 8 per vertex after the texture vertices
    Bytes trailer = {};     // 36 after the normals
};

struct NodeDesc {
    std::string name;
    int32_t meshId = -1;
    vertex pivot = {0, 0, 0};
    vertex position = {0, 0, 0};
    float pitch = 0, yaw = 0, roll = 0;
    int32_t parentId = -1, childId = -1, siblingId = -1;
    // Presence flags as written; unset, a flag is 1 when its id is not -1 and 0 otherwise.
    // An id is written exactly when its flag is not 0.
    std::optional<int32_t> hasParent, hasChild, hasSibling;
    Bytes nameField = {};  // 64
    Bytes header = {};     // 12 after the name
    Bytes field80 = {};    // 4 after the mesh id
    Bytes field88 = {};    // 4 after hasParent
    Bytes trailer = {};    // 48 after roll
};

struct ModelDesc {
    std::string name;
    std::vector<std::string> materials;
    std::vector<MeshDesc> meshes;
    std::vector<NodeDesc> nodes;
    int32_t geosets = 1;
    Bytes header = {};                     // 4 at the start
    std::vector<Bytes> materialFields = {};  // per material its 32-byte name field
    Bytes nameField = {};                  // 32
    Bytes geosetHeader = {};               // 4 after the model's name
    Bytes nodeHeader = {};                 // 4 after the last mesh
    Bytes trailing = {};                   // after the last node, written as given
};

// Short forms for the faces and nodes that tests and tools build most.
FaceDesc makeFace(std::vector<int32_t> vertexIndices, std::vector<int32_t> texVertexIndices,
                  int32_t materialIndex, vertex normal = {0, 0, 1});
NodeDesc makeNode(const std::string &name, int32_t meshId, int32_t childId = -1,
                  int32_t siblingId = -1);

// Offsets of the blocks in a written model, for tests that damage one field.
struct ModelLayout {
    size_t meshCount;                            // offset of the mesh count
    std::vector<size_t> meshes;                  // start of each mesh block
    std::vector<std::vector<size_t>> faces;      // start of each face block, per mesh
    size_t nodeCount;                            // offset of the node count
    std::vector<size_t> nodes;                   // start of each node block
};

// The blocks on their own, as write3do lays them out (a face from its start, a mesh with its
// faces, a node with its links).
void putFaceBlock(Bytes &out, const FaceDesc &face, unsigned char fill = 0xA5);
void putMeshBlock(Bytes &out, const MeshDesc &mesh, unsigned char fill = 0xA5);
void putNodeBlock(Bytes &out, const NodeDesc &node, unsigned char fill = 0xA5);
// A name field of width bytes from field as stored (when it has width bytes) with name put over
// its start, else from name alone (putName).
void putNameField(Bytes &out, const std::string &name, const Bytes &field, size_t width);

// Skipped stretches the description does not hold are filled with fill, so a reader that uses
// them shows it.
Bytes write3do(const ModelDesc &model, unsigned char fill = 0xA5, ModelLayout *layout = nullptr);
