// What a glTF mesh cannot say about a 3DO mesh, carried beside it in the mesh's extras so that the
// import can give the mesh back as it was: which polygon each triangle was cut from, which
// vertex and texture vertex each corner is (glTF keeps one vertex per position and texture
// coordinate pair, and editors renumber them), the few vertices no triangle reaches, and the
// texture vertices in texels (glTF's coordinates, divided by the texture's size and turned
// upside down, do not always give back the same bits).
//
// The export fans each polygon c0 ... c(n-1) into the triangles (c0, cj, cj+1), j = 1 ... n-2,
// leaving out those that cover nothing, and writes them primitive by primitive (one per
// material), polygons in the mesh's order. An editor that keeps the triangles of each primitive in
// order, as Blender's glTF exporter does, keeps the structure valid; a check over the positions
// tells the import whether the triangles are still the ones written.
//
// Text forms, as they stand in the extras (all numbers in decimal, separated by one space):
//   faces            one entry per polygon that wrote a triangle, entries separated by ",":
//                    "p n v0 t0 v1 t1 ... v(n-1) t(n-1)", p the primitive, n the corners, each
//                    corner a vertex and a texture vertex; when not every triangle of the fan was
//                    written, " : j ..." follows with the j of each written one, increasing.
//   vertices         "i x y z" per vertex that no written triangle reaches, separated by ","
//   textureVertices  "u v" (in texels) per texture vertex of the mesh, in order, separated by ","
//   check            16 hexadecimal digits: the positions check below
//
// Whatever the text says is outside input: the reader checks every count and index, and no
// vertex index may pass the number of corners and loose entries that name one (a vertex list
// with a hole could not be rebuilt), so nothing it returns makes a caller allocate more than the
// text describes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "structs.h"

struct FaceRecord {
    int32_t primitive = 0;              // position among the glTF mesh's primitives
    std::vector<int32_t> vertices;      // per corner: position in the mesh's vertex list
    std::vector<int32_t> texVertices;   // per corner: position in the mesh's texture-vertex list
    std::vector<int32_t> triangles;     // j of each triangle written; empty: all of the fan
};

struct FaceStructure {
    std::vector<FaceRecord> faces;
    std::vector<std::pair<int32_t, vertex>> vertices;  // reached by no written triangle
    std::vector<texVertex> texVertices;                // all of them
    int32_t numVertices = 0;  // one more than the largest vertex index named
};

// The j of the triangles (c0, cj, cj+1) that face writes, in order: its own list, or the full fan.
std::vector<int32_t> writtenTriangles(const FaceRecord &face);

std::string writeFaceList(const std::vector<FaceRecord> &faces);
std::string writeLooseVertices(const std::vector<std::pair<int32_t, vertex>> &vertices);
std::string writeTexVertices(const texVertex *texVertices, int32_t count);

// The three texts back into structure, or a one-line problem naming what is wrong (its path
// left empty: the texts are about the glTF being read) and no structure.
// Read, every face has at least three corners and writes at least one triangle, its j are
// increasing and within 1 ... n-2, every texture-vertex index is below the number of texture
// vertices listed, and every vertex index is below numVertices, one more than the largest
// vertex index named, which is at most the number of corners and loose vertices together.
Result<FaceStructure> readFaceStructure(const std::string &faces, const std::string &vertices,
                                        const std::string &texVertices);

// FNV-1a over the triangles of a glTF mesh as written: per primitive its triangle count as a
// 32-bit little-endian number, then x, y, z of each corner as the bits of a float (0 for -0).
struct PositionCheck {
    uint64_t hash = 14695981039346656037ull;

    void addCount(uint32_t count);
    void addPosition(float x, float y, float z);
    std::string text() const;  // 16 lowercase hexadecimal digits
};
