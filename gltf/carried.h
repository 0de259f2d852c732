// What the export carries for the way back, beside what glTF says: the bytes of the game's files
// that glTF has no place for, as strings in the extras (gltfextras.h), which Blender keeps as
// Custom Properties and writes back.
//
// Every carried string is base64 (standard alphabet, "=" padding) of a zlib stream (RFC 1950)
// of a blob. In a blob all integers are int32 little-endian and all reals float32 as the game's
// file holds them (their bits: negative zeros and every other value kept). In Python:
//   raw = zlib.decompress(base64.b64decode(text)); struct.unpack_from("<i", raw, offset)
//
// Mesh blob, in the extras of each glTF mesh under "data":
//   0   4  "QVm1"
//   4   4  version, 1
//   8   4  B, the length of the mesh block
//   12  B  the mesh block exactly as in the 3DO file: name field (32), header (16), V, T, F,
//          V vertices x y z, T texture vertices u v (texels), 8 * V bytes, F face blocks
//          (20 bytes, n, 40 bytes, normal x y z, n vertex indices, n texture-vertex indices,
//          material index), V normals x y z, 36 bytes
//   then 4 F again, and F int32: per face the glTF primitive its triangles went to, -1 for a
//          face that drew nothing (fewer than three corners, or no area)
//   then 4 S, and S bytes: per face with n >= 3 in order, per fan triangle (c0, cj, cj+1),
//          j = 1 ... n - 2, 1 when it was written, 0 when left out (it covers nothing)
// The triangles of glTF primitive p are, in order, the written fan triangles of the faces whose
// primitive is p, faces in order: that is the polygon structure an editor can rebuild.
//
// Node blob, in the extras of each glTF node made for a model node, under "data":
//   0 "QVn1", 4 version 1, 8 B, 12 the node block exactly as in the 3DO file (name field (64),
//   12 bytes, mesh id, 4 bytes, hasParent, 4 bytes, hasChild, hasSibling, pivot, position,
//   pitch, yaw, roll, 48 bytes, then the ids whose flags are set)
//
// Model blob, in the extras of the root node under "data":
//   0 "QVr1", 4 version 1, 8 the file's first 4 bytes, 12 M, 16 M material name fields (32
//   each, as stored), then the model's name field (32), the 4 bytes after it, the 4 bytes after
//   the last mesh, the model's mesh count and node count, then
//   4 U, U times (index, length, mesh block): meshes no glTF mesh holds (no node draws them, or
//   none of their faces draws anything), then
//   4 N, N times (index, length, node block): nodes not reached from node 0, then
//   4 L and the L bytes after the last node.
//
// Material blob, in the extras of each glTF material under "data": the MAT file whole. Colormap
// blob, in the root node's extras under "colormap": the CMP file whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "result.h"
#include "structs.h"

// base64 of raw compressed with zlib.
std::string packCarried(const Bytes &raw);
// The blob of a carried string; not ok, with one line in problem.what, when the text is not
// base64 of a zlib stream or the blob would pass limit bytes.
Result<Bytes> unpackCarried(const std::string &text, size_t limit);
// The same through zlib's stream alone, which unpackCarried takes for what it does not inflate
// whole: the two give the same for every text (the carried fuzz target compares them).
Result<Bytes> unpackCarriedByStream(const std::string &text, size_t limit);

// The blocks of the 3DO file straight from the records, as write3do lays them out.
void putMeshRecord(Bytes &out, const MESH *mesh);
void putNodeRecord(Bytes &out, const NODE *node);

// The mesh blob: primitives per face, written per fan triangle (as in the layout above).
Bytes meshBlob(const MESH *mesh, const std::vector<int32_t> &primitives, const std::vector<unsigned char> &written);
// packCarried(meshBlob(...)), made without holding the blob: it goes to zlib in pieces as it is
// written (a mesh of a million faces has a blob of over 100 MB).
std::string packMeshBlob(const MESH *mesh, const std::vector<int32_t> &primitives,
                         const std::vector<unsigned char> &written);
// The same in two steps, so that the head of the blob (the mesh block, nearly all of it) can be
// packed on one thread while another works out the tail: packMeshHead packs the head,
// packMeshTail the tail, ends the stream and gives the string. The stream between them belongs
// to the PackedMeshPtr; dropped without packMeshTail, it is freed.
struct PackedMesh;
struct PackedMeshFree {
    void operator()(PackedMesh *packed) const;
};
using PackedMeshPtr = std::unique_ptr<PackedMesh, PackedMeshFree>;
PackedMeshPtr packMeshHead(const MESH *mesh);
std::string packMeshTail(PackedMeshPtr packed, const std::vector<int32_t> &primitives,
                         const std::vector<unsigned char> &written);
Bytes nodeBlob(const NODE *node);
Bytes modelBlob(const MODL *model, const std::vector<char> &meshHeld, const std::vector<char> &nodeHeld);

// The blobs read back: each block through the 3DO reader's own block readers, so that every
// count is checked against what the blob holds. The records returned belong to the caller
// (freeMESH, freeNODE, freeCarriedModel). Not ok, with one line in problem.what and no record
// held, for a blob that is damaged.
struct CarriedMesh {
    MESH *mesh = nullptr;
    std::vector<int32_t> primitives;      // per face
    std::vector<unsigned char> written;   // per fan triangle of the faces with three or more corners
};
Result<CarriedMesh> readMeshBlob(const Bytes &blob);
Result<NODE *> readNodeBlob(const Bytes &blob);

struct CarriedModel {
    Bytes header, nameField, geosetHeader, nodeHeader, trailing;
    std::vector<Bytes> materialFields;
    int32_t numMeshes = 0, numNodes = 0;
    std::vector<std::pair<int32_t, MESH *>> meshes;  // meshes no glTF mesh holds, by index
    std::vector<std::pair<int32_t, NODE *>> nodes;   // nodes not reached, by index
};
Result<CarriedModel> readModelBlob(const Bytes &blob);
void freeCarriedModel(CarriedModel &model);
