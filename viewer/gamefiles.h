// Writers of the game's file formats: 3DO models, MAT materials, CMP colormaps and LAB archives,
// byte for byte as the readers expect them, skipped stretches included. The converter writes its
// files with these, and the tests, the fuzz seeds, the benchmarks and the sample data are all
// made with them.
//
// The descriptions hold what goes into a file, not what a reader makes of it, so that a test can
// also write files that a reader must refuse: counts are written as given, flags may differ from
// the ids they announce, and a file can be cut short afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "structs.h"

using Bytes = std::vector<unsigned char>;

// Little-endian field writers, for the layouts below and for tests that patch a field.
void putInt(Bytes &out, int32_t value);
void putFloat(Bytes &out, float value);
void putFill(Bytes &out, size_t count, unsigned char fill);
// A name field of width bytes: the name, then zero bytes. A name of width bytes or more is cut to
// width bytes and so has no terminating zero.
void putName(Bytes &out, const std::string &name, size_t width);
void patchInt(Bytes &bytes, size_t offset, int32_t value);
int32_t peekInt(const Bytes &bytes, size_t offset);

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

struct MatDesc {
    int32_t type = 2;
    int32_t num = 0;  // entries of 40 bytes before the size; max(num, 0) of them are written
    int32_t width = 0;
    int32_t height = 0;
    Bytes indices;    // written as given, whatever width and height say
};

Bytes writeMAT(const MatDesc &mat, unsigned char fill = 0x5A);

// 64 header bytes, then the 256 colours.
Bytes writeCMP(const std::array<colour, 256> &pallette, unsigned char fill = 0x3C);

struct LabMember {
    std::string name;  // raw bytes; written with a terminating zero
    Bytes data;
};

// Header, one 16-byte directory entry per member, the name directory, then the members' data
// back to back in member order.
Bytes writeLab(const std::vector<LabMember> &members);

// The same archive's header, directory and name directory alone, for members of the given names
// and sizes whose data is then appended back to back in member order by the caller (so that
// large members need not be held in memory). False when an offset would not fit the format's
// signed 32-bit fields.
bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out);

// A directory entry as written, for archives whose entries point where the layout does not allow.
struct LabEntry {
    int32_t nameOffset;
    int32_t dataOffset;
    int32_t size;
};

// Header with fileCount, then the given entries, name directory and whatever follows it.
Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest);

// Writes bytes to path, replacing the file; returns false when it cannot.
bool writeBytesFile(const std::string &path, const Bytes &bytes);
Bytes readBytesFile(const std::string &path);
