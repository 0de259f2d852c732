// The faces of an imported mesh from its triangles: as the export's face structure in the mesh's
// extras describes them, when the triangles are still the ones written, or else by merging equal
// vertices and joining the triangles back into polygons (polygons.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "carried.h"
#include "gamefiles.h"
#include "gltfreader.h"
#include "transforms.h"

namespace gltfimport {

// One corner of a glTF triangle: its position as the file holds it and with the node's scale
// baked in, its texture coordinate as the file holds it and in texels of its material, its
// normal.
struct Corner {
    vertex raw;
    vertex position;
    texVertex uv;
    texVertex texel;
    vertex normal;
};

// The three corners of one triangle of a primitive.
struct TriangleCorners {
    const Corner *corners;
    const std::array<uint32_t, 3> *at;
    const Corner &operator[](size_t c) const { return corners[(*at)[c]]; }
};

// A primitive's triangles, each by the positions of its corners in the list of the primitive's
// corners (one per glTF vertex): a vertex shared by several triangles is held once.
struct PrimitiveTriangles {
    int32_t primitive;      // position in the glTF mesh's primitives
    int32_t material;       // the model's material
    int32_t width, height;  // of its texture
    std::vector<Corner> corners;
    std::vector<std::array<uint32_t, 3>> triangles;
    TriangleCorners triangle(size_t t) const { return {corners.data(), &triangles[t]}; }
};

// The mesh as the face structure in extras (the export's object, or null) describes it, when the
// triangles are still the ones written (the positions check matches) and every triangle falls
// where the structure says; its loose vertices get bake. False, with mesh untouched, when any of
// that does not hold, or when the mesh would take more than byteLimit bytes of the 3DO file (96
// per mesh, 32 per vertex, 8 per texture vertex, 80 + 8 per corner per face), which is checked
// before anything is allocated for it.
bool rebuildFromStructure(const tinygltf::Value *extras, const Mat4 &bake,
                          const std::vector<PrimitiveTriangles> &primitives, size_t byteLimit,
                          MeshDesc &mesh);

// The mesh as the export's carried blob describes it (carried.h), when every primitive still
// begins with the triangles the blob gives it and every corner of one vertex lies at one place:
// every face, drawn or not, with its stored stretches, every vertex with its stored bytes, the
// mesh's own stretches. What did not move keeps its stored bits and normals; a vertex that moved
// gets the glTF's normal (or, without one, the mean of its faces' normals) and a face with a
// corner that moved a normal computed from its corners. Triangles after those (faces added in
// an editor, which writes them after the others of their material) become new faces after the
// carried ones, joined into polygons: a corner at the place of one of the mesh's vertices uses
// it, others are new vertices after the carried ones. New faces take the stretches of the
// mesh's first face, new vertices the 8 bytes of its first vertex; both get computed normals.
// When a primitive holds fewer triangles than the blob gives it (faces removed), a carried face
// is kept only where the triangles at its place have its corners where they were; the others
// are removed, with the vertices only they used (the others numbered on in their order).
// False, with mesh untouched, when the triangles do not fit the blob (a vertex's corners at
// different places).
bool rebuildFromCarried(const CarriedMesh &carried, const Mat4 &bake,
                        const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh);

// What a mesh rebuilt from its triangles takes from the carried one it replaces: the mesh's own
// stretches, and for every face the stretches of the carried mesh's first face and for every
// vertex the bytes of its vertex 0 (the neighbours new records take theirs from).
void takeCarriedStretches(const CarriedMesh &carried, MeshDesc &mesh);

// The mesh from its triangles alone: equal positions and equal texture vertices merged, the
// triangles of each material joined into the polygons they were cut from.
void rebuildFromTriangles(const std::vector<PrimitiveTriangles> &primitives, MeshDesc &mesh);

}  // namespace gltfimport
