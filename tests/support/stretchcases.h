// The files of the lossless tests: a small model and its materials and colormap written by the
// project's own writers, and one row per kind of stretch the readers step over, each putting
// data into that stretch alone (the base files hold zeros in every stretch), so that a fault
// that drops or zeroes one stretch fails its row alone. Used through the real converter
// (tests/e2e/lossless_tests.cpp) and through Blender (tests/blender/blender_lossless_tests.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "gamefiles.h"

// Words of a game's own look: small counts, flags and reals, different from call to call.
inline Bytes words(size_t n, uint32_t seed)
{
    Bytes out;
    for (size_t k = 0; out.size() < n; k++) {
        // The value depends on seed and k alone, so a case writes the same bytes on every run. The
        // unsigned products wrap: words(4, 1) starts from 2 * 2654435761 mod 2^32 = 1013904226.
        uint32_t h = (seed + 1) * 2654435761u ^ uint32_t(k) * 40503u;
        // Neither form can be zero: every third value is a count from 1 to 9 (1013904226 % 9 + 1 =
        // 2) and the others have their lowest bit set. A zero would look like the base files' own
        // filling.
        putInt(out, k % 3 == 0 ? int32_t(h % 9 + 1) : int32_t(h | 1));
    }
    // The loop adds whole ints, so a length that is no multiple of 4 is cut here: 37 bytes come
    // from ten ints, 40 bytes.
    out.resize(n);
    return out;
}

// A name field of width bytes whose unused end holds tail instead of zeros, as a reused buffer
// would leave it.
inline Bytes fieldWithTail(const std::string &name, size_t width, const std::string &tail)
{
    Bytes f;
    putName(f, name, width);
    // The byte after the name stays zero, so the name still ends there. For "crate" in 32 bytes,
    // byte 5 is the zero and "box_v2" fills bytes 6 to 11; a tail too long for the field is cut at
    // width.
    for (size_t i = 0; i < tail.size() && name.size() + 1 + i < width; i++)
        f[name.size() + 1 + i] = static_cast<unsigned char>(tail[i]);
    return f;
}

// Two materials, one mesh of a quad (its triangles), a triangle, a face of two corners and a
// face without area; a second mesh on the child node; the root node and a child.
inline ModelDesc baseModel()
{
    // The cases below address these meshes, faces and nodes by index, so a change of order or
    // number here changes what they test.
    ModelDesc m;
    m.name = "crate";
    m.materials = {"crate_side.mat", "crate_top.mat"};
    MeshDesc body;
    body.name = "body";
    body.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}, {2, 0, 0}};
    body.texVertices = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {4, 4}};
    body.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // Face 2 has two corners. Face 3 has three, but vertices 0, 1 and 5 all lie on the x axis, so
    // it encloses nothing.
    body.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, 0), makeFace({0, 1, 4}, {0, 1, 4}, 1),
                  makeFace({2, 3}, {2, 3}, 0), makeFace({0, 1, 5}, {0, 1, 1}, 1)};
    MeshDesc lid;
    lid.name = "lid";
    lid.vertices = {{0, 0, 2}, {1, 0, 2}, {1, 1, 2}};
    lid.texVertices = {{0, 0}, {8, 0}, {8, 8}};
    lid.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    lid.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 1)};
    m.meshes = {body, lid};
    NodeDesc root = makeNode("crate", 0, 1);
    NodeDesc child = makeNode("lid", 1);
    child.parentId = 0;
    child.position = {0, 0, 0.25f};
    m.nodes = {root, child};
    return m;
}

// A square picture of side * side palette indices; first must leave room for four more values in a
// byte.
inline MatDesc baseMaterial(int32_t side, unsigned char first)
{
    MatDesc mat;
    mat.type = 2;
    mat.num = 1;
    mat.width = side;
    mat.height = side;
    // The five values do not divide a row of 8 evenly, so the next row starts at first + 3 and the
    // rows differ. With first 1 and 20 the two materials use indices 1 to 5 and 20 to 24, with
    // none in common.
    for (int32_t i = 0; i < side * side; i++)
        mat.indices.push_back(static_cast<unsigned char>(first + i % 5));
    return mat;
}

// 256 colours that are all different, since red is the index itself: entry 100 is (100, 155, 188),
// as 700 & 255 = 188.
inline std::array<colour, 256> basePalette()
{
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>((i * 7) & 255)};
    return p;
}

// Everything one case writes to disk. A new Files starts from the base contents, so a case's
// changes do not reach the next one as long as each gets its own.
struct Files {
    ModelDesc model = baseModel();
    MatDesc side = baseMaterial(8, 1), top = baseMaterial(8, 20);
    Bytes cmpHeader, cmpTables;
};

// put changes a Files in place, and name tells which stretch a failure belongs to.
struct StretchCase {
    const char *name;
    std::function<void(Files &)> put;
};

// The seeds given to words differ from row to row, so bytes that end up in another row's stretch
// are not mistaken for the right ones. The lengths are those of the stretches themselves.
inline const StretchCase stretchCases[] = {
    {"model header", [](Files &f) { f.model.header = words(4, 1); }},
    {"model name field tail", [](Files &f) { f.model.nameField = fieldWithTail("crate", 32, "box_v2"); }},
    {"material name field tail",
     [](Files &f) { f.model.materialFields = {fieldWithTail("crate_side.mat", 32, "old"), Bytes()}; }},
    {"after the model name", [](Files &f) { f.model.geosetHeader = words(4, 2); }},
    {"after the last mesh", [](Files &f) { f.model.nodeHeader = words(4, 3); }},
    {"trailing bytes", [](Files &f) { f.model.trailing = words(37, 4); }},
    {"mesh name field tail", [](Files &f) { f.model.meshes[0].nameField = fieldWithTail("body", 32, "shell"); }},
    {"mesh header", [](Files &f) { f.model.meshes[0].header = words(16, 5); }},
    {"per-vertex bytes", [](Files &f) { f.model.meshes[0].vertexData = words(8 * 6, 6); }},
    {"mesh trailer", [](Files &f) { f.model.meshes[1].trailer = words(36, 7); }},
    {"vertex normals", [](Files &f) {
         // Negative zero compares equal to zero but has another bit pattern, and (0.1, 0.2, 0.3)
         // is not of unit length, so computing or normalising the normals afresh would not give
         // these bytes back.
         f.model.meshes[0].normals = {{-0.0f, 0, 1}, {0.6f, 0, 0.8f}, {0, -0.0f, -1}, {0.1f, 0.2f, 0.3f},
                                      {0, 1, -0.0f}, {1, 0, 0}};
     }},
    {"face header", [](Files &f) { f.model.meshes[0].faces[0].header = words(20, 8); }},
    {"face fields", [](Files &f) { f.model.meshes[0].faces[1].fields = words(40, 9); }},
    {"face normal", [](Files &f) { f.model.meshes[0].faces[0].normal = {-0.0f, 0.25f, 0.75f}; }},
    {"face of two corners", [](Files &f) {
         // Two corners make no triangle, so this face's data cannot travel with drawn geometry.
         f.model.meshes[0].faces[2].header = words(20, 10);
         f.model.meshes[0].faces[2].normal = {1, 2, 3};
     }},
    {"face without area", [](Files &f) { f.model.meshes[0].faces[3].fields = words(40, 11); }},
    {"node name field tail", [](Files &f) { f.model.nodes[1].nameField = fieldWithTail("lid", 64, "cover_left"); }},
    {"node header", [](Files &f) { f.model.nodes[0].header = words(12, 12); }},
    {"node field after the mesh id", [](Files &f) { f.model.nodes[1].field80 = words(4, 13); }},
    {"node field after hasParent", [](Files &f) { f.model.nodes[1].field88 = words(4, 14); }},
    {"node trailer", [](Files &f) { f.model.nodes[0].trailer = words(48, 15); }},
    {"presence flag values", [](Files &f) {
         // Both values are non-zero and so still mean yes, but a reader that keeps only true or
         // false would write 1 in their place.
         f.model.nodes[0].hasChild = 7;
         f.model.nodes[1].hasParent = -2;
     }},
    {"node position and angles bits", [](Files &f) {
         // Values whose exact bits are easily lost: a negative zero, and decimals that a float
         // holds only approximately.
         f.model.nodes[1].position = {-0.0f, 0.1f, 0.3f};
         f.model.nodes[1].yaw = -0.0f;
         f.model.nodes[1].pitch = 12.345678f;
     }},
    {"pivot of a node without a mesh", [](Files &f) {
         // Mesh id -1 means no mesh, so this pivot moves nothing that is drawn.
         NodeDesc extra = makeNode("socket", -1);
         extra.parentId = 0;
         extra.pivot = {0.5f, -0.0f, 2};
         // The base model has nodes 0 and 1, so the node pushed next gets index 2. This link makes
         // it reachable from the root.
         f.model.nodes[1].siblingId = 2;
         f.model.nodes.push_back(extra);
     }},
    {"many vertices no face uses", [](Files &f) {
         // Each added vertex gets a normal too, which keeps the two lists of one length. The mesh
         // grows from 6 to 306 vertices.
         MeshDesc &m = f.model.meshes[0];
         for (int v = 0; v < 300; v++) {
             m.vertices.push_back({0.01f * float(v), 0.5f, -0.02f * float(v % 13)});
             m.normals.push_back({0, float(v % 2), float(1 - v % 2)});
         }
         // Made after the loop, because its length follows the final count: 8 bytes for each of
         // 306 vertices, 2448 in all.
         m.vertexData = words(8 * m.vertices.size(), 25);
     }},
    {"many faces without area", [](Files &f) {
         MeshDesc &m = f.model.meshes[0];
         for (int k = 0; k < 2000; k++) {
             // Corners 0 and 0 coincide, so no face here has area whatever the third one is. The
             // remainders keep the indices inside the mesh's 6 vertices, 5 texture vertices and 2
             // materials.
             FaceDesc flat = makeFace({0, 0, k % 6}, {0, 0, k % 5}, k % 2);
             // Headers use seeds 100 to 2099 and fields 5000 to 6999, so the two ranges do not
             // meet and faces that change places show.
             flat.header = words(20, uint32_t(100 + k));
             flat.fields = words(40, uint32_t(5000 + k));
             m.faces.push_back(flat);
         }
     }},
    {"mesh without faces", [](Files &f) {
         // Node 1 still refers to this mesh, so it is in use though it has nothing to draw.
         f.model.meshes[1].faces.clear();
         f.model.meshes[1].header = words(16, 16);
     }},
    {"mesh no node uses", [](Files &f) {
         // A copy of the lid under a new name and header; it becomes mesh 2, which no node's mesh
         // id names.
         MeshDesc spare = f.model.meshes[1];
         spare.name = "spare";
         spare.header = words(16, 17);
         f.model.meshes.push_back(spare);
     }},
    {"node not reached", [](Files &f) {
         // It becomes node 2 but no child or sibling id leads to it, so a walk from the root does
         // not meet it.
         NodeDesc stray = makeNode("stray", 1);
         stray.trailer = words(48, 18);
         f.model.nodes.push_back(stray);
     }},
    {"material header", [](Files &f) { f.side.header = words(76, 19); }},
    {"material entries", [](Files &f) {
         // The count has to match the data: two entries share the 80 bytes, 40 each.
         f.top.num = 2;
         f.top.entries = words(80, 20);
     }},
    {"material size tail", [](Files &f) { f.side.sizeTail = words(16, 21); }},
    {"further images", [](Files &f) {
         f.top.num = 2;
         // The second image's width and height, 4 by 4. The 32 bytes that follow are a 16-byte
         // size tail and its 16 pixels.
         putInt(f.top.after, 4);
         putInt(f.top.after, 4);
         Bytes rest = words(16 + 16, 22);
         f.top.after.insert(f.top.after.end(), rest.begin(), rest.end());
     }},
    {"colormap header", [](Files &f) { f.cmpHeader = words(64, 23); }},
    {"colormap tables", [](Files &f) { f.cmpTables = words(64 * 256, 24); }},
};
