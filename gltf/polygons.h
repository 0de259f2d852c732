// Triangles back into the polygons they were cut from, for meshes that come without their face
// structure (from an editor that dropped it, or from another tool).
//
// glTF holds only triangles, and an editor writes a vertex for every distinct position, texture
// coordinate and normal. The 3DO keeps positions and texture vertices in lists of their own and
// draws polygons, so the import first merges equal positions and equal texture vertices within a
// mesh (exactly equal: an editor that keeps a position keeps its bits), and then joins
// neighbouring triangles back into polygons:
// - two triangles join across an edge they share, with the same vertex and the same texture
//   vertex at both of its ends (the texture runs on across it);
// - the joined triangle lies in the polygon's plane (its far corner within 1e-5 of the polygon's
//   size of it), facing the same way;
// - its texture vertex is where the polygon's one affine texture map puts it (within 1e-3
//   texels, and 1e-5 of the coordinates' size), so the texture is not bent; or the triangle
//   goes on with the fan from the polygon's first corner, which is how a polygon is drawn, so
//   that the triangles drawn stay the same (a trapezoid textured as a rectangle, as on cones and
//   spheres, comes back whole); once such a triangle is in, only the fan goes on;
// - the polygon stays strictly convex: every corner turns the same way, by more than 1e-5 in
//   sine, so corners in a line keep apart the faces they belong to.
// A fan of a convex polygon comes back as that polygon, its corners in their order from the
// fan's first corner. Triangles that cover nothing (a corner twice, or no area) are left out.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "flathash.h"
#include "structs.h"

namespace gltfimport {

struct PolygonCorner {
    int32_t vertex;     // position in the mesh's vertices
    int32_t texVertex;  // position in the mesh's texture vertices
};

// The triangles of one material, in order, joined as above; each polygon lists its corners in
// the order they go round, and the polygons follow the order of their first triangle.
std::vector<std::vector<PolygonCorner>>
joinTriangles(const std::vector<std::array<PolygonCorner, 3>> &triangles,
              const std::vector<vertex> &positions, const std::vector<texVertex> &texVertices);

// One index per distinct value of a mesh's vertices (or texture vertices): equal bits are one
// value, and -0 is 0. Each merge keeps its own list; the keys are the values' bits, in a table
// an input cannot flood.
struct VertexMerge {
    std::vector<vertex> list;
    FlatIndex byBits;

    int32_t indexOf(const vertex &v);  // appends v when it is new
};

struct TexVertexMerge {
    std::vector<texVertex> list;
    FlatIndex byBits;

    int32_t indexOf(const texVertex &t);
};

}  // namespace gltfimport
