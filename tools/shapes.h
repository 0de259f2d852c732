// Simple solids added to a mesh under construction: flat panels, boxes, cylinders, cones and
// spheres, each with vertices, vertex normals, face normals and texture vertices.
//
// Texture vertices are in texels of the solid's material: a surface maps its material once
// across each of its sides (a panel, a box side, a cylinder's mantle, a sphere all round),
// times the skin's repeat counts. Seen from outside, u runs to the right and v upward (row 0 of a
// material image lies at the bottom), so an image is never shown mirrored.
//
// Models stand with z up and face +y, toward the viewer's camera at rest; the viewer shows model
// +x on the screen's left.
#pragma once

#include <cstdint>

#include "gamefiles.h"

// Which material covers a solid, the size of its image in texels and how often it repeats.
struct Skin {
    int32_t material = 0;
    float width = 1, height = 1;
    float repeatU = 1, repeatV = 1;
};

// The direction a panel faces, and the axis a cylinder runs along.
enum class Facing { front, back, plusX, minusX, top, bottom };  // +y, -y, +x, -x, +z, -z
enum class Axis { x, y, z };

// A rectangle of width by height units centred on centre, seen from the facing side.
void addPanel(MeshDesc &mesh, const Skin &skin, vertex centre, Facing facing, float width, float height);

// An axis-aligned box of size (x, y, z) centred on centre; each side carries the whole skin.
// With a front skin, the +y side carries that one instead (a visor, a grille, a windscreen).
void addBox(MeshDesc &mesh, const Skin &skin, vertex centre, vertex size, const Skin *frontSkin = nullptr);

// A cylinder from base along +axis for length units, radius radius0 at the base and radius1 at
// the far end, with flat caps where a radius is not 0 (and caps is set); a cap shows the skin as
// a disc. The seam of the mantle lies at the back, so the middle of the image faces front (up for
// Axis::y). Without caps a short cylinder is a ring.
void addCylinder(MeshDesc &mesh, const Skin &skin, vertex base, Axis axis, float length, float radius0,
                 float radius1, int sides = 10, bool caps = true);

// A cone: a cylinder whose far end comes to a point.
void addCone(MeshDesc &mesh, const Skin &skin, vertex base, Axis axis, float length, float radius,
             int sides = 10);

// An ellipsoid with the given radii along x, y and z; the middle of the image faces front and
// row 0 lies at the bottom pole.
void addSphere(MeshDesc &mesh, const Skin &skin, vertex centre, vertex radii, int slices = 10,
               int stacks = 6);

// Joins the vertices of a mesh that lie at the same place with the same normal (a sphere's poles,
// the seam of a mantle) and texture vertices with the same coordinates, to within 1e-5; faces keep
// their corners. The first of each set of joined entries is kept, in order.
void mergeVertices(MeshDesc &mesh);
