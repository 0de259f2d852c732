/*
 * Turns simple solids into the vertices, normals, texture vertices and faces of one mesh. Panels,
 * cylinder mantles and ellipsoids each hand a small function to a shared grid builder, which asks
 * it for points and joins them into quads; boxes are made of panels, a cone is a cylinder, and
 * caps are added as single polygons. The adders only append, and number their corners from the
 * current list lengths, so solids can follow one another in any order. Merging rewrites those
 * lists and the faces' indices together, so an index noted before a merge may no longer hold.
 */
#include "shapes.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>

namespace {

const float pi = 3.14159265358979f;

vertex operator+(vertex a, vertex b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vertex operator-(vertex a, vertex b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vertex operator*(vertex a, float k) { return {a.x * k, a.y * k, a.z * k}; }

vertex cross(vertex a, vertex b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A vector of length 0 has no direction, so it becomes straight up instead of being divided by 0.
vertex normalised(vertex a)
{
    float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return len > 0 ? a * (1 / len) : vertex{0, 0, 1};
}

// Positions and normals are pushed in pairs, since one index serves both lists; mergeVertices
// relies on their equal length.
int32_t addVertex(MeshDesc &mesh, vertex position, vertex normal)
{
    mesh.vertices.push_back(position);
    mesh.normals.push_back(normal);
    return int32_t(mesh.vertices.size() - 1);
}

int32_t addTexVertex(MeshDesc &mesh, float u, float v)
{
    mesh.texVertices.push_back({u, v});
    return int32_t(mesh.texVertices.size() - 1);
}

// A grid of (columns + 1) x (rows + 1) points made by place(s, t) for s and t from 0 to 1, joined
// into columns x rows quads; s runs along u, t along v. place returns a point and its normal.
void addGrid(MeshDesc &mesh, const Skin &skin, int columns, int rows,
             const std::function<void(float s, float t, vertex &point, vertex &normal)> &place)
{
    // Texture vertices have their own starting index because the two lists can differ in length,
    // for instance after a merge.
    int32_t firstVertex = int32_t(mesh.vertices.size());
    int32_t firstTex = int32_t(mesh.texVertices.size());
    for (int j = 0; j <= rows; j++) {
        for (int i = 0; i <= columns; i++) {
            // Both counts must be at least 1, as they are divisors here. The last column is a
            // separate set of points even where a surface closes on itself, so that the seam can
            // carry both u = 0 and the full u.
            float s = float(i) / float(columns), t = float(j) / float(rows);
            vertex point, normal;
            place(s, t, point, normal);
            addVertex(mesh, point, normalised(normal));
            // With a 64 texel wide skin and repeatU 2, u runs from 0 to 128.
            addTexVertex(mesh, s * skin.width * skin.repeatU, t * skin.height * skin.repeatV);
        }
    }
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < columns; i++) {
            // Corners run counter-clockwise when s x t points outward. With 3 columns a row has 4
            // points, so the quad at i = 1, j = 1 gets corners 5, 6, 10, 9.
            int32_t corner[4] = {j * (columns + 1) + i, j * (columns + 1) + i + 1,
                                 (j + 1) * (columns + 1) + i + 1, (j + 1) * (columns + 1) + i};
            FaceDesc face;
            for (int32_t c : corner) {
                face.vertexIndices.push_back(firstVertex + c);
                face.texVertexIndices.push_back(firstTex + c);
            }
            const std::vector<vertex> &v = mesh.vertices;
            // The normal comes from the quad's two diagonals, not two edges: at a cone's tip or a
            // sphere's pole one edge shrinks to nothing and its cross product would vanish, while
            // the diagonals still span the face.
            face.normal =
                normalised(cross(v[size_t(firstVertex + corner[2])] - v[size_t(firstVertex + corner[0])],
                                 v[size_t(firstVertex + corner[3])] - v[size_t(firstVertex + corner[1])]));
            face.materialIndex = skin.material;
            mesh.faces.push_back(face);
        }
    }
}

// The directions of a panel's u and v and its normal, such that u x v is the normal.
void panelAxes(Facing facing, vertex &u, vertex &v, vertex &normal)
{
    switch (facing) {
    case Facing::front: u = {-1, 0, 0}; v = {0, 0, 1}; break;
    case Facing::back: u = {1, 0, 0}; v = {0, 0, 1}; break;
    case Facing::plusX: u = {0, 1, 0}; v = {0, 0, 1}; break;
    case Facing::minusX: u = {0, -1, 0}; v = {0, 0, 1}; break;
    case Facing::top: u = {-1, 0, 0}; v = {0, -1, 0}; break;
    case Facing::bottom: u = {-1, 0, 0}; v = {0, 1, 0}; break;
    }
    // For front, (-1, 0, 0) x (0, 0, 1) gives (0, 1, 0), which is +y. The same order of u and v
    // makes addGrid wind the panel counter-clockwise from outside, so flipping one of them would
    // turn the face over as well as mirror its image.
    normal = cross(u, v);
}

// The axis of a cylinder and two directions across it, e1 x e2 = axis, and the angle at which
// the mantle's seam lies.
void cylinderAxes(Axis axis, vertex &a, vertex &e1, vertex &e2, float &seam)
{
    // The seam angle is measured from e1 toward e2. For Axis::z, -pi / 2 points along -e2, the
    // back, and half a turn later the middle of the image is at +y; for Axis::y, -pi points down,
    // which puts the middle on top.
    switch (axis) {
    case Axis::x: a = {1, 0, 0}; e1 = {0, 1, 0}; e2 = {0, 0, 1}; seam = -pi; break;
    case Axis::y: a = {0, 1, 0}; e1 = {0, 0, 1}; e2 = {1, 0, 0}; seam = -pi; break;
    case Axis::z: a = {0, 0, 1}; e1 = {1, 0, 0}; e2 = {0, 1, 0}; seam = -pi / 2; break;
    }
}

// A flat cap of a cylinder: one polygon with the skin shown as a disc. Seen from outside, the
// image's u runs along e1 on the far cap and along e2 on the base cap.
void addCap(MeshDesc &mesh, const Skin &skin, vertex centre, vertex e1, vertex e2, vertex normal,
            float radius, int sides, bool farEnd)
{
    FaceDesc face;
    face.normal = normal;
    face.materialIndex = skin.material;
    for (int k = 0; k < sides; k++) {
        // Corners go round so that the polygon winds counter-clockwise seen from outside.
        float angle = 2 * pi * float(farEnd ? k : sides - k) / float(sides);
        float c = std::cos(angle), s = std::sin(angle);
        face.vertexIndices.push_back(addVertex(mesh, centre + e1 * (c * radius) + e2 * (s * radius), normal));
        // Maps the circle from -1..1 to 0..1 of the image: at angle 0 the far cap takes u = width
        // and v = height / 2. Swapping the two for the base cap keeps its image unmirrored, and
        // the repeat counts play no part.
        float along1 = 0.5f + 0.5f * c, along2 = 0.5f + 0.5f * s;
        if (farEnd)
            face.texVertexIndices.push_back(addTexVertex(mesh, along1 * skin.width, along2 * skin.height));
        else
            face.texVertexIndices.push_back(addTexVertex(mesh, along2 * skin.width, along1 * skin.height));
    }
    mesh.faces.push_back(face);
}

}  // namespace

void addPanel(MeshDesc &mesh, const Skin &skin, vertex centre, Facing facing, float width, float height)
{
    vertex u, v, normal;
    panelAxes(facing, u, v, normal);
    // One quad is enough for a flat side; subtracting 0.5 centres it, so a width of 2 runs from -1
    // to 1 along u.
    addGrid(mesh, skin, 1, 1, [&](float s, float t, vertex &point, vertex &n) {
        point = centre + u * ((s - 0.5f) * width) + v * ((t - 0.5f) * height);
        n = normal;
    });
}

// Each side has its own four vertices, since a corner needs three different normals for the edges
// to look sharp. A box of size (2, 4, 6) gets a plusX panel 4 wide and 6 high.
void addBox(MeshDesc &mesh, const Skin &skin, vertex centre, vertex size, const Skin *frontSkin)
{
    vertex h = size * 0.5f;
    addPanel(mesh, frontSkin ? *frontSkin : skin, centre + vertex{0, h.y, 0}, Facing::front, size.x, size.z);
    addPanel(mesh, skin, centre + vertex{0, -h.y, 0}, Facing::back, size.x, size.z);
    addPanel(mesh, skin, centre + vertex{h.x, 0, 0}, Facing::plusX, size.y, size.z);
    addPanel(mesh, skin, centre + vertex{-h.x, 0, 0}, Facing::minusX, size.y, size.z);
    addPanel(mesh, skin, centre + vertex{0, 0, h.z}, Facing::top, size.x, size.y);
    addPanel(mesh, skin, centre + vertex{0, 0, -h.z}, Facing::bottom, size.x, size.y);
}

void addCylinder(MeshDesc &mesh, const Skin &skin, vertex base, Axis axis, float length, float radius0,
                 float radius1, int sides, bool caps)
{
    vertex a, e1, e2;
    float seam;
    cylinderAxes(axis, a, e1, e2, seam);
    addGrid(mesh, skin, sides, 1, [&](float s, float t, vertex &point, vertex &normal) {
        float angle = seam + 2 * pi * s;
        vertex radial = e1 * std::cos(angle) + e2 * std::sin(angle);
        float r = radius0 + (radius1 - radius0) * t;
        point = base + a * (t * length) + radial * r;
        // Tilts the normal by the slope of the side. For length 2 and radius 1 down to 0, the side
        // runs along 2a - radial and the normal is 2 radial + a, whose dot product is 0. It does
        // not depend on r, so it stays defined at a cone's tip.
        normal = radial * length + a * (radius0 - radius1);
    });
    if (caps && radius0 > 0)
        addCap(mesh, skin, base, e1, e2, a * -1, radius0, sides, false);
    if (caps && radius1 > 0)
        addCap(mesh, skin, base + a * length, e1, e2, a, radius1, sides, true);
}

void addCone(MeshDesc &mesh, const Skin &skin, vertex base, Axis axis, float length, float radius, int sides)
{
    // The far radius of 0 suppresses the far cap, while the default for caps still closes the
    // base.
    addCylinder(mesh, skin, base, axis, length, radius, 0, sides);
}

void addSphere(MeshDesc &mesh, const Skin &skin, vertex centre, vertex radii, int slices, int stacks)
{
    addGrid(mesh, skin, slices, stacks, [&](float s, float t, vertex &point, vertex &normal) {
        // Starts at -y, so s = 0.5 faces +y, and climbs from the bottom pole to the top one.
        float around = 2 * pi * s - pi / 2, up = pi * t - pi / 2;
        vertex unit = {std::cos(up) * std::cos(around), std::cos(up) * std::sin(around), std::sin(up)};
        point = centre + vertex{unit.x * radii.x, unit.y * radii.y, unit.z * radii.z};
        // Dividing by the radii, not multiplying, keeps the normal perpendicular to a stretched
        // ellipsoid; hence no radius may be 0.
        normal = {unit.x / radii.x, unit.y / radii.y, unit.z / radii.z};
    });
}

namespace {

// Rounds to a whole number of 1e-5 steps, giving the maps exact keys: 0.123456 becomes 12346, and
// tiny values of either sign become 0. The product is taken in double because a texel coordinate
// such as 256 gives 25600000, beyond the whole numbers a float holds exactly.
long snap(float value)
{
    return std::lround(double(value) * 1e5);
}

}  // namespace

void mergeVertices(MeshDesc &mesh)
{
    std::map<std::array<long, 6>, int32_t> places;
    std::vector<int32_t> vertexMap(mesh.vertices.size());
    std::vector<vertex> vertices, normals;
    for (size_t i = 0; i < mesh.vertices.size(); i++) {
        const vertex &p = mesh.vertices[i], &n = mesh.normals[i];
        // The normal is part of the key, so corners of a box and points at a cone's tip stay apart
        // where their normals differ.
        std::array<long, 6> key = {snap(p.x), snap(p.y), snap(p.z), snap(n.x), snap(n.y), snap(n.z)};
        // emplace leaves an existing entry alone, so it->second is either the new index just
        // offered or that of the first equal vertex.
        auto [it, fresh] = places.emplace(key, int32_t(vertices.size()));
        if (fresh) {
            vertices.push_back(p);
            normals.push_back(n);
        }
        vertexMap[i] = it->second;
    }
    std::map<std::array<long, 2>, int32_t> coordinates;
    std::vector<int32_t> texMap(mesh.texVertices.size());
    std::vector<texVertex> texVertices;
    for (size_t i = 0; i < mesh.texVertices.size(); i++) {
        const texVertex &t = mesh.texVertices[i];
        auto [it, fresh] = coordinates.emplace(std::array<long, 2>{snap(t.u), snap(t.v)}, int32_t(texVertices.size()));
        if (fresh)
            texVertices.push_back(t);
        texMap[i] = it->second;
    }
    // Faces are renumbered only once both maps are complete. A quad at a sphere's pole may then
    // name one vertex twice, but keeps four corners with their separate texture vertices.
    for (FaceDesc &face : mesh.faces) {
        for (int32_t &v : face.vertexIndices)
            v = vertexMap[size_t(v)];
        for (int32_t &t : face.texVertexIndices)
            t = texMap[size_t(t)];
    }
    mesh.vertices = vertices;
    mesh.normals = normals;
    mesh.texVertices = texVertices;
}
