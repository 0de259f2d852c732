// The writer of 3DO models, byte for byte as the model reader expects them, skipped stretches
// included. The description holds what goes into the file, not what a reader makes of it, so that
// a test can also write models that the reader must refuse: counts are written as given, flags
// may differ from the ids they announce, and a file can be cut short afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "values.h"

struct FaceDesc {
    std::vector<int32_t> vertexIndices;
    std::vector<int32_t> texVertexIndices;  // same length as vertexIndices
    int32_t materialIndex = 0;
    vertex normal = {0, 0, 0};
};

struct MeshDesc {
    std::string name;
    std::vector<vertex> vertices;
    std::vector<texVertex> texVertices;
    std::vector<FaceDesc> faces;
    std::vector<vertex> normals;  // one per vertex; when empty, zero normals are written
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
};

struct ModelDesc {
    std::string name;
    std::vector<std::string> materials;
    std::vector<MeshDesc> meshes;
    std::vector<NodeDesc> nodes;
    int32_t geosets = 1;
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

// Skipped stretches are filled with fill, so a reader that uses them shows it.
Bytes write3do(const ModelDesc &model, unsigned char fill = 0xA5, ModelLayout *layout = nullptr);
