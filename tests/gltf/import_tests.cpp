// The import's core on glTF files built in the test: transforms, baking, pivots, texels, colours,
// names, and damaged or hostile input refused with one line and no files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include "facestructure.h"
#include "gamefiles.h"
#include "gltfexport.h"
#include "imagewrite.h"
#include "import.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "fixtures.h"
#include "names.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- building glTF files ----------------------------------------------------------------------

std::string base64(const Bytes &b)
{
    // Base64 as RFC 4648 defines it, in one line without breaks. Data: URIs built by the tests use
    // it, so its output has to decode to exactly the bytes given; an empty input gives an empty
    // string.
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < b.size(); i += 3) {
        // Three bytes are packed into the low 24 bits of v and read out as four groups of six
        // bits. Bytes past the end count as 0: the single byte 0x4D gives v = 0x4D0000, whose
        // first two groups are 19 and 16, so the text is "TQ==".
        uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                     (i + 2 < b.size() ? b[i + 2] : 0);
        s += t[v >> 18 & 63];
        s += t[v >> 12 & 63];
        // The third character needs a second input byte and the fourth a third one. Where the byte
        // is absent a '=' stands instead, which keeps the length a multiple of four.
        s += i + 1 < b.size() ? t[v >> 6 & 63] : '=';
        s += i + 2 < b.size() ? t[v & 63] : '=';
    }
    return s;
}

// A glTF document with one binary buffer, grown as accessors and images are added.
struct Gltf {
    // The lists exist from the start, so that each helper can push to its list and return size() -
    // 1 as the new item's index. The buffers member is absent here because its length is known
    // only once everything has been added; withBuffer fills it in on a copy.
    json doc = {{"asset", {{"version", "2.0"}}}, {"scenes", {{{"nodes", json::array()}}}}, {"scene", 0},
                {"nodes", json::array()}, {"meshes", json::array()}, {"accessors", json::array()},
                {"bufferViews", json::array()}, {"materials", json::array()}, {"textures", json::array()},
                {"images", json::array()}};
    // The bytes of buffer 0. Tests that damage a file write into it directly, at the byteOffset of
    // the view they want to hit, so bytes already added never move.
    Bytes bin;

    // Appends bytes to the buffer and returns the index of the buffer view that covers them. Every
    // accessor and every embedded picture made by the other helpers passes through here.
    int view(const Bytes &bytes)
    {
        // glTF wants component data aligned to the component's size, and four bytes serve every
        // type used here. Padding goes in before the offset is taken: with 5 bytes held, three
        // zeros follow and the new view starts at 8.
        while (bin.size() % 4)
            bin.push_back(0);
        // The offset is the buffer's size before the insertion, so this record has to be made
        // before the bytes are appended.
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}});
        bin.insert(bin.end(), bytes.begin(), bytes.end());
        return int(doc["bufferViews"].size()) - 1;
    }

    // Adds a tightly packed accessor of 32-bit floats and returns its index. The bytes are copied
    // as they lie in memory, which is glTF's little-endian layout on a little-endian machine.
    int floats(const std::vector<float> &values, const char *type)
    {
        Bytes b(values.size() * 4);
        memcpy(b.data(), values.data(), b.size());
        // Only VEC3 and VEC2 are told apart: any other type would be counted as pairs. That is why
        // the tests push their VEC4 and MAT4 accessors by hand, with the count written out.
        size_t per = std::string(type) == "VEC3" ? 3 : 2;
        doc["accessors"].push_back({{"bufferView", view(b)}, {"componentType", 5126},
                                    {"count", values.size() / per}, {"type", type}});
        return int(doc["accessors"].size()) - 1;
    }

    // An accessor of little-endian integers of a component type from 5120 to 5123.
    int integers(const std::vector<int> &values, int componentType, const char *type, bool normalized)
    {
        // Component types 5120 and 5121 are the signed and unsigned byte, 5122 and 5123 the signed
        // and unsigned short, so one comparison settles the width.
        size_t size = componentType <= 5121 ? 1 : 2;
        Bytes b;
        for (int v : values)
            for (size_t k = 0; k < size; k++)
                b.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * k)));
        size_t per = std::string(type) == "VEC3" ? 3 : 2;
        // No byteStride is written, so elements follow each other without a gap: a VEC3 of bytes
        // takes 3 bytes and one of shorts 6. The reader has to step by that size.
        doc["accessors"].push_back({{"bufferView", view(b)}, {"componentType", componentType},
                                    {"count", values.size() / per}, {"type", type}, {"normalized", normalized}});
        return int(doc["accessors"].size()) - 1;
    }

    int indices(const std::vector<uint32_t> &values)
    {
        // Indices are always written as 32-bit unsigned integers (5125), whatever their values, so
        // the damage tests can change an index by writing to its first byte.
        Bytes b(values.size() * 4);
        memcpy(b.data(), values.data(), b.size());
        doc["accessors"].push_back({{"bufferView", view(b)}, {"componentType", 5125},
                                    {"count", values.size()}, {"type", "SCALAR"}});
        return int(doc["accessors"].size()) - 1;
    }

    // A textured material over a PNG held in the buffer.
    int texturedMaterial(const std::string &name, int w, int h, const std::vector<unsigned char> &rgba,
                         const std::string &alphaMode = "MASK")
    {
        // Image, texture and material are pushed in this order, each one naming the last item of
        // the list before it. Called again, the helper makes a new image and a new texture even
        // for the same pixels; a test that wants one picture shared writes the records itself.
        doc["images"].push_back({{"bufferView", view(pngBytes(w, h, rgba))}, {"mimeType", "image/png"}});
        doc["textures"].push_back({{"source", doc["images"].size() - 1}});
        doc["materials"].push_back({{"name", name}, {"alphaMode", alphaMode},
                                    {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", doc["textures"].size() - 1}}}}}});
        return int(doc["materials"].size()) - 1;
    }

    int solidMaterial(const std::string &name, std::vector<double> rgba)
    {
        // The four numbers become the base colour factor, in glTF's range of 0 to 1. With no
        // texture and no alphaMode the material is opaque by glTF's default.
        doc["materials"].push_back({{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", rgba}}}});
        return int(doc["materials"].size()) - 1;
    }

    // A mesh of one triangle list with positions and texture coordinates.
    int mesh(const std::string &name, const std::vector<float> &pos, const std::vector<float> &uv,
             const std::vector<uint32_t> &idx, int material, int mode = 4)
    {
        // Accessors are added in a fixed order: positions, then texture coordinates, then indices.
        // On a fresh Gltf these get numbers 0, 1 and 2, and tests that damage "accessor 0" or
        // "view 2" rely on it. Without texture coordinates the indices move up to number 1.
        json prim = {{"attributes", {{"POSITION", floats(pos, "VEC3")}}}, {"mode", mode}};
        if (!uv.empty())
            prim["attributes"]["TEXCOORD_0"] = floats(uv, "VEC2");
        // An empty index list leaves the member out, and glTF then takes the vertices in the order
        // they are stored. An empty member would instead name an accessor of no elements.
        if (!idx.empty())
            prim["indices"] = indices(idx);
        if (material >= 0)
            prim["material"] = material;
        doc["meshes"].push_back({{"name", name}, {"primitives", {prim}}});
        return int(doc["meshes"].size()) - 1;
    }

    // Adds a node and hooks it up: to the scene's roots when parent is -1, otherwise to the
    // children of a node that must already be in the list. A parent therefore has a lower index
    // than its children, unless a test rewires them afterwards.
    int node(json n, int parent = -1)
    {
        doc["nodes"].push_back(n);
        int index = int(doc["nodes"].size()) - 1;
        if (parent < 0)
            doc["scenes"][0]["nodes"].push_back(index);
        else
            doc["nodes"][size_t(parent)]["children"].push_back(index);
        return index;
    }

    json withBuffer(const std::string &uri) const
    {
        // Works on a copy, so one Gltf can be written as .glb and as .gltf in turn, and damaged or
        // extended in between. An empty uri leaves the buffer without one, which in a .glb means
        // the file's binary chunk.
        json d = doc;
        d["buffers"] = {{{"byteLength", bin.size()}}};
        if (!uri.empty())
            d["buffers"][0]["uri"] = uri;
        // glTF allows no empty top-level lists, so those that nothing was added to are dropped. A
        // model with solid colours only, for example, goes out without textures and images.
        for (const char *empty : {"materials", "textures", "images", "meshes", "accessors", "bufferViews"})
            if (d[empty].empty())
                d.erase(empty);
        return d;
    }

    Bytes gltfText() const
    {
        // The text form carries its buffer inside itself as a data: URI, so it can be imported
        // with a reader that has no files to give.
        std::string text = withBuffer("data:application/octet-stream;base64," + base64(bin)).dump();
        return Bytes(text.begin(), text.end());
    }

    Bytes glb() const
    {
        return glbOf(withBuffer(""), bin);
    }

    // A .glb of any document and binary chunk.
    static Bytes glbOf(const json &document, const Bytes &binary)
    {
        // The document and the chunk are taken as given and not brought into agreement, which lets
        // a test pack a document whose lengths and offsets no longer match its bytes.
        return packGlb(document.dump(), binary);
    }
};

// A unit square in the plane z = 0, its corners running counter-clockwise seen from +z: (0,0),
// (1,0), (1,1), (0,1).
const std::vector<float> quadPos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// v is 1 at the square's lower edge and 0 at its upper edge, since glTF counts v downwards from
// the picture's first row. Corner 0 therefore shows the picture's bottom left.
const std::vector<float> quadUv = {0, 1, 1, 1, 1, 0, 0, 0};
// Both triangles name their corners so that the vertices first appear as 0, 1, 2, 3. The import
// numbers vertices by first use, so the model's vertices stay in the order of quadPos and can be
// compared one by one.
const std::vector<uint32_t> quadIdx = {0, 1, 2, 0, 2, 3};

std::vector<unsigned char> fourColours(int w, int h)
{
    // Red depends on the half the column lies in and green on the half the row lies in, which
    // makes a flipped or mirrored picture show up as wrong colours. For 8 x 4, texel (5, 1) is
    // (20, 180, 90). Only the texel at column 0 of the first row has alpha 0.
    std::vector<unsigned char> px;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char r = x < w / 2 ? 200 : 20, g = y < h / 2 ? 180 : 40;
            px.insert(px.end(), {r, g, 90, static_cast<unsigned char>(x == 0 && y == 0 ? 0 : 255)});
        }
    return px;
}

UriFileReader noFiles()
{
    // Answers each URI with the same problem and never touches the disk, so an import given this
    // reader can use nothing but what the file itself holds.
    return [](const std::string &) {
        Result<std::vector<unsigned char>> none;
        none.problem.what = "no files";
        return none;
    };
}

Result<ImportedFiles> importBytes(const Bytes &b, const std::string &name = "thing", const CMP *cmp = nullptr,
                                  const UriFileReader &reader = noFiles(), bool strict = false)
{
    // Only the name, the colormap and strictness are set; the budget and the scale keep the
    // defaults of ImportOptions. Tests of those two call importGltf themselves.
    ImportOptions options;
    options.name = name;
    options.colormap = cmp;
    options.strict = strict;
    return importGltf(b.data(), b.size(), options, reader);
}

// The import's notes as the lines the converter prints after the glTF's name.
std::vector<std::string> noteLines(const Result<ImportedFiles> &r)
{
    std::vector<std::string> lines;
    for (const Problem &note : r.notes)
        lines.push_back(note.what);
    return lines;
}

const ImportedFile *fileNamed(const Result<ImportedFiles> &r, const std::string &name)
{
    // Compares names exactly, letter case included, and returns nullptr when there is none. The
    // pointer leads into r.value, so r has to outlive it and its list must not change meanwhile.
    for (const ImportedFile &f : r.value)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The model written, read back through the project's reader with its validation.
ModelPtr modelOf(const Result<ImportedFiles> &r)
{
    // A failed import is recorded as a failure here, but the test goes on until its own ASSERT on
    // the returned pointer stops it. Every caller has to make that check before using the model.
    EXPECT_TRUE(r.ok) << r.problem.what;
    if (!r.ok || r.value.empty())
        return nullptr;
    // The model is expected as the first file of the import; its materials and colormap follow and
    // are looked up by name.
    Result<ModelPtr> m = parse3do(r.value[0].bytes.data(), r.value[0].bytes.size());
    EXPECT_TRUE(m.ok) << m.problem.what;
    // m.value is a member and not a local variable, so the return would not move it by itself.
    return std::move(m.value);
}

MatPtr matOf(const Result<ImportedFiles> &r, const std::string &name)
{
    // Both a material that was not written and one that the reader refuses are recorded as
    // failures naming it, and callers test the pointer before they read indices.
    const ImportedFile *f = fileNamed(r, name);
    EXPECT_TRUE(f) << name;
    if (!f)
        return nullptr;
    Result<MatPtr> m = parseMAT(f->bytes.data(), f->bytes.size());
    EXPECT_TRUE(m.ok) << m.problem.what;
    return std::move(m.value);
}

// ---- matrices as the renderer composes them ----------------------------------------------------

struct M4 {
    // Row by row, for column vectors: a translation sits in elements 3, 7 and 11, and element row
    // * 4 + column is the general rule. glTF stores its matrices the other way round, so each
    // reading or writing of one swaps the indices.
    double m[16];
};

M4 mul(const M4 &a, const M4 &b)
{
    // The sum is accumulated in place, so r has to start at zero. With column vectors the right
    // operand acts first: mul(a, b) applied to a point is a applied to the result of b.
    M4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
                r.m[i * 4 + j] += a.m[i * 4 + k] * b.m[k * 4 + j];
    return r;
}

M4 ident()
{
    M4 r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

M4 translate(double x, double y, double z)
{
    M4 r = ident();
    r.m[3] = x, r.m[7] = y, r.m[11] = z;
    return r;
}

// glRotate about a unit axis.
M4 rotate(double degrees, double x, double y, double z)
{
    // The usual axis and angle formula, in degrees, valid only for an axis of length 1. As a check
    // of the sign: 90 degrees about z gives m[1] = -1 and m[4] = 1, so (1, 0, 0) turns to (0, 1,
    // 0).
    double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    M4 r = ident();
    r.m[0] = t * x * x + c, r.m[1] = t * x * y - s * z, r.m[2] = t * x * z + s * y;
    r.m[4] = t * x * y + s * z, r.m[5] = t * y * y + c, r.m[6] = t * y * z - s * x;
    r.m[8] = t * x * z - s * y, r.m[9] = t * y * z + s * x, r.m[10] = t * z * z + c;
    return r;
}

M4 nodeMatrix(const NODE *n)
{
    // Read from the right: a point is rolled about y, then pitched about x, then turned by yaw
    // about z and moved last. The three angles do not commute, so another order here would make
    // correct imports look wrong.
    return mul(translate(n->position.x, n->position.y, n->position.z),
               mul(rotate(n->yaw, 0, 0, 1), mul(rotate(n->pitch, 1, 0, 0), rotate(n->roll, 0, 1, 0))));
}

// Takes the model's axes to glTF's: (x, y, z) becomes (x, z, -y) by the first turn and (-x, z, y)
// by the second. The model's z therefore points up along glTF's y.
const M4 viewerOrientation = mul(rotate(180, 0, 1, 0), rotate(-90, 1, 0, 0));

// Where the viewer puts a vertex of node k's mesh: fixed orientation, node chain, pivot.
M4 meshWorld(const MODL *m, int k)
{
    // The pivot moves the mesh alone and not the node's children, so it enters once, for node k,
    // at the innermost place. The loop then multiplies each ancestor from the left until the
    // parentId of -1 ends it.
    M4 chain = translate(m->nodes[k]->pivot.x, m->nodes[k]->pivot.y, m->nodes[k]->pivot.z);
    for (int n = k; n != -1; n = m->nodes[n]->parentId)
        chain = mul(nodeMatrix(m->nodes[n]), chain);
    return mul(viewerOrientation, chain);
}

M4 fromGltf(const json &node)
{
    M4 t = ident(), r = ident(), s = ident();
    if (node.contains("matrix")) {
        M4 out{};
        // glTF lists a matrix column by column, M4 holds it row by row. Entries 12, 13 and 14 of
        // the list, the translation, thus end up in elements 3, 7 and 11.
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                out.m[row * 4 + c] = node["matrix"][size_t(c * 4 + row)];
        return out;
    }
    if (node.contains("translation"))
        t = translate(node["translation"][0], node["translation"][1], node["translation"][2]);
    if (node.contains("rotation")) {
        // The conversion assumes a unit quaternion in glTF's order x, y, z, w. Any other length
        // would scale the result as well as turn it.
        double x = node["rotation"][0], y = node["rotation"][1], z = node["rotation"][2], w = node["rotation"][3];
        r.m[0] = 1 - 2 * (y * y + z * z), r.m[1] = 2 * (x * y - z * w), r.m[2] = 2 * (x * z + y * w);
        r.m[4] = 2 * (x * y + z * w), r.m[5] = 1 - 2 * (x * x + z * z), r.m[6] = 2 * (y * z - x * w);
        r.m[8] = 2 * (x * z - y * w), r.m[9] = 2 * (y * z + x * w), r.m[10] = 1 - 2 * (x * x + y * y);
    }
    if (node.contains("scale"))
        s.m[0] = node["scale"][0], s.m[5] = node["scale"][1], s.m[10] = node["scale"][2];
    // glTF's order for separate members: scale first, then rotation, then translation. A member
    // that is absent leaves its matrix at the identity, so a node without any gives the identity.
    return mul(t, mul(r, s));
}

void applyM(const M4 &a, double x, double y, double z, double out[3])
{
    // Treats (x, y, z) as a point, so the translation is added. The matrix's last row is left out
    // of account, which is right as long as no projection is involved.
    for (int i = 0; i < 3; i++)
        out[i] = a.m[i * 4] * x + a.m[i * 4 + 1] * y + a.m[i * 4 + 2] * z + a.m[i * 4 + 3];
}

// A quaternion (x, y, z, w) for a turn about a unit axis.
std::vector<double> quat(double degrees, double x, double y, double z)
{
    // Degrees times pi / 360 is half the angle in radians, the angle a quaternion is made of. 180
    // degrees about x gives (1, 0, 0, 0) up to rounding.
    double h = degrees * M_PI / 360;
    return {x * std::sin(h), y * std::sin(h), z * std::sin(h), std::cos(h)};
}

// Every imported vertex, through the viewer's chain, lands where the glTF puts it.
void expectSameWorld(const Gltf &g, const MODL *m, const std::map<std::string, int> &gltfNodeOfMesh)
{
    // Two independent reckonings of the same point are compared: the glTF's own node chain applied
    // to its raw positions, and the viewer's chain applied to the imported vertices. Since only
    // the result counts, it holds equally for transforms kept in nodes and for those baked into
    // vertices.
    for (int k = 0; k < m->numNodes; k++) {
        const NODE *n = m->nodes[k];
        if (n->meshId < 0)
            continue;
        // Nodes are matched by name, so the names of all nodes with a mesh have to be unique and
        // short enough not to be cut. The ASSERT leaves this helper only; the calling test goes
        // on.
        auto found = gltfNodeOfMesh.find(n->name);
        ASSERT_NE(found, gltfNodeOfMesh.end()) << n->name;
        // The glTF world matrix of the node holding the mesh.
        std::vector<int> parents(g.doc["nodes"].size(), -1);
        // glTF records children and no parents, so the way up is rebuilt from the children lists.
        // A value of -1 marks a root and ends the climb below.
        for (size_t p = 0; p < g.doc["nodes"].size(); p++)
            if (g.doc["nodes"][p].contains("children"))
                for (int c : g.doc["nodes"][p]["children"])
                    parents[size_t(c)] = int(p);
        M4 world = ident();
        for (int gn = found->second; gn != -1; gn = parents[size_t(gn)])
            world = mul(fromGltf(g.doc["nodes"][size_t(gn)]), world);
        M4 ours = meshWorld(m, k);
        const MESH *mesh = m->meshes[n->meshId];
        // The imported vertices are in the order of the glTF positions (baked, when they are).
        const json &src = g.doc["meshes"][size_t(int(g.doc["nodes"][size_t(found->second)]["mesh"]))];
        // Works for meshes made by Gltf::mesh: one primitive, positions as packed floats of 12
        // bytes each, starting where the view starts. A stride or an accessor offset would not be
        // honoured here.
        int acc = src["primitives"][0]["attributes"]["POSITION"];
        int viewIndex = g.doc["accessors"][size_t(acc)]["bufferView"];
        size_t off = g.doc["bufferViews"][size_t(viewIndex)]["byteOffset"];
        for (int v = 0; v < mesh->numVerts; v++) {
            float p[3];
            memcpy(p, g.bin.data() + off + size_t(v) * 12, 12);
            double expected[3], got[3];
            applyM(world, p[0], p[1], p[2], expected);
            // The imported vertex already contains whatever was baked into it, and the node chain
            // the rest, so the product of both is what must equal the glTF's world position.
            applyM(ours, mesh->vertices[v].x, mesh->vertices[v].y, mesh->vertices[v].z, got);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(got[i], expected[i], 1e-5) << n->name << " vertex " << v << " axis " << i;
        }
    }
}

// ---- tests ------------------------------------------------------------------------------------

TEST(Import, NodeTransformsComeBackThroughTheRenderersComposition)
{
    struct Case {
        const char *name;
        json node;
    };
    // The slanted axis has length 1, as 0.2304 + 0.36 + 0.4096 shows. The matrix case is a turn of
    // 90 degrees about y with a move to (4, 5, 6): its columns send x to -z and z to x. None of
    // these needs more than a node's position and angles.
    const Case cases[] = {
        {"none", json::object()},
        {"translation", {{"translation", {1.5, -2, 0.25}}}},
        {"about y", {{"rotation", quat(30, 0, 1, 0)}}},
        {"about x, moved", {{"rotation", quat(-70, 1, 0, 0)}, {"translation", {0, 3, 1}}}},
        {"about a slanted axis", {{"rotation", quat(123, 0.48, 0.6, 0.64)}}},
        {"upside down", {{"rotation", quat(180, 1, 0, 0)}}},
        {"matrix", {{"matrix", {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 4, 5, 6, 1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.solidMaterial("paint", {1, 0, 0, 1});
        json n = c.node;
        n["name"] = "body";
        n["mesh"] = g.mesh("box", quadPos, {}, quadIdx, mat);
        int body = g.node(n);
        // The child has a turn and a move of its own, so an error in the parent's angles, or in
        // the order they are composed in, shows at the child's vertices as well.
        json child = {{"name", "arm"}, {"rotation", quat(45, 0, 0, 1)}, {"translation", {0, 1, 0}}};
        child["mesh"] = g.mesh("armmesh", quadPos, {}, quadIdx, mat);
        int arm = g.node(child, body);
        for (const Bytes &bytes : {g.glb(), g.gltfText()}) {
            Result<ImportedFiles> r = importBytes(bytes);
            ModelPtr m = modelOf(r);
            ASSERT_TRUE(m);
            // No note may appear: rotations and moves fit in a node exactly, and a line about
            // baking would mean that they were taken for something else.
            EXPECT_EQ(noteLines(r), std::vector<std::string>());
            ASSERT_EQ(m->numNodes, 2);
            EXPECT_STREQ(m->nodes[0]->name, "body");
            EXPECT_STREQ(m->nodes[1]->name, "arm");
            EXPECT_EQ(m->nodes[0]->childId, 1);
            EXPECT_EQ(m->nodes[1]->parentId, 0);
            expectSameWorld(g, m.get(), {{"body", body}, {"arm", arm}});
        }
    }
}

// The converter's own export: a root carrying the fixed orientation, each node's mesh on a leaf
// child carrying the pivot. Both are taken back off.
TEST(Import, TheFixedOrientationRootAndPivotChildrenAreTakenBackOff)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {0, 1, 0, 1});
    M4 f = viewerOrientation;
    json root = {{"name", "orientation"}, {"matrix", json::array()}};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++)
            root["matrix"].push_back(std::round(f.m[row * 4 + c]));
    int r0 = g.node(root);
    int body = g.node({{"name", "body"}, {"translation", {0, 0, 0.5}}, {"rotation", quat(30, 0, 0, 1)}}, r0);
    // A leaf that has only a translation and a mesh, named after its parent with "_pivot". The
    // import folds it into body: the mesh moves up one node and the translation becomes the pivot.
    int pivot = g.node({{"name", "body_pivot"}, {"translation", {0.1, 0.2, 0.3}},
                        {"mesh", g.mesh("torso", quadPos, {}, quadIdx, mat)}},
                       body);
    int head = g.node({{"name", "head"}, {"translation", {0, 0, 0.4}}, {"rotation", quat(-20, 1, 0, 0)},
                       {"mesh", g.mesh("skull", quadPos, {}, quadIdx, mat)}},
                      body);
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    // Four glTF nodes give two: the orientation root and the pivot leaf both disappear. Body then
    // is a root again and its angles are measured in the model's own axes, so the 30 degrees about
    // z come back as plain yaw.
    ASSERT_EQ(m->numNodes, 2);
    const NODE *b = m->nodes[0];
    EXPECT_STREQ(b->name, "body");
    EXPECT_NEAR(b->position.z, 0.5, 1e-6);
    EXPECT_NEAR(b->yaw, 30, 1e-4);
    EXPECT_NEAR(b->pitch, 0, 1e-4);
    EXPECT_NEAR(b->roll, 0, 1e-4);
    EXPECT_NEAR(b->pivot.x, 0.1, 1e-6);
    EXPECT_NEAR(b->pivot.y, 0.2, 1e-6);
    EXPECT_NEAR(b->pivot.z, 0.3, 1e-6);
    // The mesh keeps its own name, not that of the pivot node it hung on.
    EXPECT_STREQ(m->meshes[b->meshId]->name, "torso");
    EXPECT_STREQ(m->nodes[1]->name, "head");
    EXPECT_NEAR(m->nodes[1]->pitch, -20, 1e-4);
    EXPECT_EQ(b->childId, 1);
    EXPECT_EQ(b->siblingId, -1);
    (void)pivot;
    (void)head;
}

TEST(Import, WhatANodeCannotHoldIsBakedIntoTheVerticesBelowIt)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {0, 0, 1, 1});
    // The arm has no scale of its own, but under a parent scaled by (2, 1, 0.5) its turn of 30
    // degrees about z mixes unequal axes and becomes a shear. That is why it is baked and noted
    // like the body.
    int body = g.node({{"name", "body"}, {"scale", {2, 1, 0.5}}, {"rotation", quat(40, 0, 1, 0)},
                       {"mesh", g.mesh("a", quadPos, {}, quadIdx, mat)}});
    int arm = g.node({{"name", "arm"}, {"translation", {1, 0, 0}}, {"rotation", quat(30, 0, 0, 1)},
                      {"mesh", g.mesh("b", quadPos, {}, quadIdx, mat)}},
                     body);
    // Scaling x by -1 makes the determinant negative, which no combination of the three angles can
    // give, so this too has to go into the vertices.
    int mirror = g.node({{"name", "mirror"}, {"scale", {-1, 1, 1}}, {"mesh", g.mesh("c", quadPos, {}, quadIdx, mat)}});
    // Listed by columns, the second being (0.5, 1, 0): x grows by half of y, so the corner (1, 1,
    // 0) goes to (1.5, 1, 0).
    int shear = g.node({{"name", "shear"}, {"matrix", {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                        {"mesh", g.mesh("d", quadPos, {}, quadIdx, mat)}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(noteLines(r), (std::vector<std::string>{
                           "node \"body\": scale, shear or mirroring baked into the vertices below it",
                           "node \"arm\": scale, shear or mirroring baked into the vertices below it",
                           "node \"mirror\": scale, shear or mirroring baked into the vertices below it",
                           "node \"shear\": scale, shear or mirroring baked into the vertices below it"}));
    // Baking must not move anything: whichever part of a transform went to the vertices and
    // whichever stayed in the node, each corner still lands where the glTF has it.
    expectSameWorld(g, m.get(), {{"body", body}, {"arm", arm}, {"mirror", mirror}, {"shear", shear}});
}

// Texture coordinates in texels of the face's material, v counted from the material's first row,
// which is the picture's bottom row; index 0 exactly where the texel is see-through.
TEST(Import, TexelsAndRowsAsTheViewerSamplesThem)
{
    Gltf g;
    const int w = 8, h = 4;
    int mat = g.texturedMaterial("skin", w, h, fourColours(w, h));
    // Corner 0 at (0.25, 0.75) in an 8 x 4 picture gives u = 0.25 * 8 = 2 and v = (1 - 0.75) * 4 =
    // 1. Corner 2 at (1, 0) gives 8 and 4, the far edges, without being wrapped to 0.
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {0.25f, 0.75f, 1, 1, 1, 0, 0, 0}, quadIdx, mat)}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numMaterials, 1);
    EXPECT_STREQ(m->materials[0], "skin.mat");
    const MESH *mesh = m->meshes[0];
    EXPECT_FLOAT_EQ(mesh->texVertices[0].u, 2);
    EXPECT_FLOAT_EQ(mesh->texVertices[0].v, 1);
    EXPECT_FLOAT_EQ(mesh->texVertices[2].u, 8);
    EXPECT_FLOAT_EQ(mesh->texVertices[2].v, 4);

    MatPtr mt = matOf(r, "skin.mat");
    ASSERT_TRUE(mt);
    ASSERT_EQ(mt->width, w);
    ASSERT_EQ(mt->height, h);
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp = parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()).value;
    std::vector<unsigned char> px = fourColours(w, h);
    for (int row = 0; row < h; row++)
        for (int x = 0; x < w; x++) {
            // The material's row 0 is the picture's last row, so row r is compared with picture
            // row h - 1 - r. In the 4 rows here the see-through texel of picture row 0 is found in
            // material row 3.
            const unsigned char *p = &px[size_t(((h - 1 - row) * w + x) * 4)];
            unsigned char index = mt->indices[row * w + x];
            if (p[3] == 0) {
                EXPECT_EQ(index, 0) << row << "," << x;
                continue;
            }
            ASSERT_NE(index, 0) << row << "," << x;
            // The four colours fit the colormap with room to spare, so they have to come back
            // exactly and not merely close.
            EXPECT_EQ(cmp->pallette[index].red, p[0]);
            EXPECT_EQ(cmp->pallette[index].green, p[1]);
            EXPECT_EQ(cmp->pallette[index].blue, p[2]);
        }
}

// A JPEG texture (held by URI as a data: URI here) is read as well as a PNG.
TEST(Import, JpegTexturesAreRead)
{
    const int side = 16;
    std::vector<unsigned char> px;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            px.insert(px.end(), {static_cast<unsigned char>(x < 8 ? 220 : 30),
                                 static_cast<unsigned char>(y < 8 ? 200 : 40), 60, 255});
    std::vector<unsigned char> rgb;
    // The JPEG encoder takes three channels, so alpha is dropped. The picture is opaque throughout
    // and loses nothing by it.
    for (size_t i = 0; i < px.size(); i += 4)
        rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
    Bytes jpeg = jpegBytes(side, side, rgb, 95);
    Gltf g;
    int mat = g.texturedMaterial("photo", side, side, px, "OPAQUE");
    // Replaces the PNG record made by texturedMaterial; the texture still names image 0 and so now
    // leads to the JPEG. The PNG's bytes stay in the buffer without a user.
    g.doc["images"][0] = {{"uri", "data:image/jpeg;base64," + base64(jpeg)}};
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    Result<ImportedFiles> r = importBytes(g.gltfText());
    MatPtr mt = matOf(r, "photo.mat");
    ASSERT_TRUE(mt);
    ASSERT_EQ(mt->width, side);
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp = parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()).value;
    // The middle of each quadrant, away from the block edges; MAT row 0 is the picture's bottom.
    for (auto [x, y] : {std::pair<int, int>{3, 3}, {12, 3}, {3, 12}, {12, 12}}) {
        const unsigned char *p = &px[size_t((y * side + x) * 4)];
        const colour &c = cmp->pallette[mt->indices[(side - 1 - y) * side + x]];
        // JPEG is lossy, so a tolerance takes the place of equality. The steps between the
        // quadrants, 190 in red and 160 in green, are far beyond 12, so a swapped row or column
        // still fails.
        EXPECT_NEAR(c.red, p[0], 12) << x << "," << y;
        EXPECT_NEAR(c.green, p[1], 12) << x << "," << y;
        EXPECT_NEAR(c.blue, p[2], 12) << x << "," << y;
    }
}

TEST(Import, SeeThroughByTheMaterialsAlphaMode)
{
    struct Case {
        const char *mode;
        double cutoff;
        int clearTexels;  // of alpha 0, 100, 127, 128, 200, 255
    };
    // A texel is see-through when its alpha lies below the cutoff. At 0.5 the limit is 127.5, so
    // 0, 100 and 127 are clear; at 0.8 it is 204 and 128 and 200 join them. OPAQUE ignores alpha
    // altogether, and BLEND is expected to split where MASK does at 0.5.
    const Case cases[] = {{"OPAQUE", 0.5, 0}, {"MASK", 0.5, 3}, {"MASK", 0.8, 5}, {"BLEND", 0.5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.cutoff));
        Gltf g;
        std::vector<unsigned char> px;
        for (unsigned char a : {0, 100, 127, 128, 200, 255})
            px.insert(px.end(), {50, 60, 70, a});
        int mat = g.texturedMaterial("glass", 6, 1, px, c.mode);
        // Written for every mode, also for those to which glTF gives no cutoff, so OPAQUE is seen
        // to disregard it.
        g.doc["materials"][size_t(mat)]["alphaCutoff"] = c.cutoff;
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        Result<ImportedFiles> r = importBytes(g.glb());
        MatPtr mt = matOf(r, "glass.mat");
        ASSERT_TRUE(mt);
        int clear = 0;
        for (int i = 0; i < 6; i++)
            clear += mt->indices[i] == 0;
        EXPECT_EQ(clear, c.clearTexels);
    }
}

TEST(Import, OneColormapOfAtMost255ColoursServesEveryMaterial)
{
    Gltf g;
    // Two 64 x 64 gradients of 4096 colours each: libimagequant chooses the palette.
    std::vector<unsigned char> a, b;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // The second picture's colours cannot coincide with the first's: the first has blue 30
            // throughout, while the second's blue is a multiple of 4. Eight of its 64 columns are
            // see-through and count for nothing, which leaves 4096 + 3584 = 7680 colours, the
            // number in the note.
            a.insert(a.end(), {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4), 30, 255});
            b.insert(b.end(), {40, static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4),
                               static_cast<unsigned char>(x < 8 ? 0 : 255)});
        }
    int ma = g.texturedMaterial("first", 64, 64, a), mb = g.texturedMaterial("second", 64, 64, b);
    g.node({{"name", "n1"}, {"mesh", g.mesh("m1", quadPos, quadUv, quadIdx, ma)}});
    g.node({{"name", "n2"}, {"mesh", g.mesh("m2", quadPos, quadUv, quadIdx, mb)}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(noteLines(r), std::vector<std::string>{"7680 colours reduced to 255, so that one colormap serves every material"});
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp = parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()).value;
    double error = 0;
    int opaque = 0;
    for (auto [name, px] : {std::pair<const char *, std::vector<unsigned char> *>{"first.mat", &a}, {"second.mat", &b}}) {
        MatPtr mt = matOf(r, name);
        ASSERT_TRUE(mt);
        for (int row = 0; row < 64; row++)
            for (int x = 0; x < 64; x++) {
                const unsigned char *p = &(*px)[size_t(((63 - row) * 64 + x) * 4)];
                unsigned char i = mt->indices[row * 64 + x];
                // Has to hold both ways: index 0 is kept for see-through texels, so an opaque
                // texel mapped to it would become a hole, and a see-through one mapped elsewhere
                // would be drawn.
                ASSERT_EQ(i == 0, p[3] == 0);
                if (i == 0)
                    continue;
                const colour &c = cmp->pallette[i];
                error += std::abs(c.red - p[0]) + std::abs(c.green - p[1]) + std::abs(c.blue - p[2]);
                opaque++;
            }
    }
    // Each texel within a few levels per channel of its colour, on average.
    EXPECT_LT(error / opaque / 3, 6.0);
}

TEST(Import, AColormapGivenTakesTheTexelsIndexForIndex)
{
    std::array<colour, 256> pal{};
    for (int i = 0; i < 256; i++)
        pal[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                          static_cast<unsigned char>(i * 7)};
    Bytes cmpBytes = writeCMP(pal);
    CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    std::vector<unsigned char> px;
    std::vector<int> expected;
    for (int i = 0; i < 256; i++) {
        const colour &c = pal[size_t(i)];
        // Entry 0 is the see-through index, so its texel gets alpha 0 and is expected at 0 by that
        // rule. The remaining 255 texels are opaque and must find their own entry.
        px.insert(px.end(), {c.red, c.green, c.blue, static_cast<unsigned char>(i == 0 ? 0 : 255)});
        expected.push_back(i);
    }
    Gltf g;
    int mat = g.texturedMaterial("ramp", 256, 1, px);
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    Result<ImportedFiles> r = importBytes(g.glb(), "thing", cmp.get());
    ASSERT_TRUE(r.ok) << r.problem.what;
    // With a colormap from the caller none is written: the model is to be used with the one given,
    // and the materials' indices refer to it.
    EXPECT_FALSE(fileNamed(r, "thing.cmp"));
    MatPtr mt = matOf(r, "ramp.mat");
    ASSERT_TRUE(mt);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(mt->indices[i], expected[size_t(i)]);
}

TEST(Import, NamesAreCutToTheirFieldsAndMadeUniqueWithANote)
{
    Gltf g;
    std::string longNode(80, 'n');
    int m1 = g.solidMaterial("a_material_name_that_is_far_too_long", {1, 1, 1, 1});
    // Differs from the first name only in case and in its end, so both are alike once cut. They
    // still have to be told apart, since file names on some systems ignore case.
    int m2 = g.solidMaterial("A_MATERIAL_NAME_THAT_IS_FAR_TOO_LONG_TOO", {0, 0, 0, 1});
    g.node({{"name", longNode}, {"mesh", g.mesh("same", quadPos, {}, quadIdx, m1)}});
    g.node({{"name", "twin"}, {"mesh", g.mesh("same", quadPos, {}, quadIdx, m2)}});
    g.node({{"name", "twin"}});
    // Its first 63 characters are those of the long node before it, so cutting alone would give a
    // second node of the same name.
    g.node({{"name", longNode + "2"}});
    Result<ImportedFiles> r = importBytes(g.glb(), "a_model_name_longer_than_thirty_one");
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->nodes[0]->name), longNode.substr(0, 63));
    // Names that fit may repeat; a cut name is made unique.
    EXPECT_STREQ(m->nodes[2]->name, "twin");
    EXPECT_STREQ(m->meshes[1]->name, "same");
    // File names keep 26 characters before the extension, 30 in all. The second material must fit
    // the same space with its mark: 24 characters and "~2" make 26 again.
    EXPECT_STREQ(m->materials[0], "a_material_name_that_is_fa.mat");
    EXPECT_STREQ(m->materials[1], "A_MATERIAL_NAME_THAT_IS_~2.mat");
    // The name inside the model may have 31 characters, more than a file name's 26, so model and
    // file are cut at different places.
    EXPECT_STREQ(m->name, "a_model_name_longer_than_thirty");
    EXPECT_EQ(r.value[0].name, "a_model_name_longer_than_t.3do");
    EXPECT_TRUE(fileNamed(r, "a_model_name_longer_than_t.cmp"));
    // The mark takes the place of the last characters instead of being added: 61 + 2 = 63, the
    // field's limit.
    EXPECT_EQ(std::string(m->nodes[3]->name), longNode.substr(0, 61) + "~2");
    const std::vector<std::string> notes = noteLines(r);
    EXPECT_EQ(notes.size(), 6u);
    for (const std::string &note : notes)
        EXPECT_EQ(note.find('\n'), std::string::npos);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "node name \"" + longNode + "2\" is longer than the format's 63 bytes, named \"" +
                            longNode.substr(0, 61) + "~2\""),
              notes.end());
}

// A square's two triangles with a face structure in the mesh's extras that keeps them as two
// faces on six vertices of their own: the import takes it only while it fits the triangles.
TEST(Import, FaceStructureInExtrasIsTakenOnlyWhileItFitsTheTriangles)
{
    PositionCheck check;
    // The check covers what a face structure is tied to: the number of triangles, then each
    // triangle corner's position in index order. The text must be built in the same sequence as
    // the import builds its own, or it would never match.
    check.addCount(2);
    for (uint32_t i : quadIdx)
        check.addPosition(quadPos[i * 3], quadPos[i * 3 + 1], quadPos[i * 3 + 2]);
    const std::string rightCheck = check.text();
    // Each face is a group with its number of corners, here 3, followed by that many pairs of
    // vertex and texture vertex. The first face uses 0 to 2 and the second 3 to 5, so the corners
    // on the shared diagonal are doubled and six vertices result.
    const std::string twoFaces = "0 3 0 0 1 1 2 2,0 3 3 3 4 4 5 5";
    const std::string sixTexVertices = "0 0,0 0,0 0,0 0,0 0,0 0";
    struct Case {
        const char *name;
        json extras;
        int vertices, faces;
    };
    // Whenever the structure does not fit, the outcome is that of no structure at all: the two
    // triangles are joined into one face of four corners on four vertices. Some cases fail on the
    // check, others have a right check but faces that do not cover the triangles exactly.
    const Case cases[] = {
        {"fits", {{"faces", twoFaces}, {"textureVertices", sixTexVertices}, {"check", rightCheck}}, 6, 2},
        {"other_positions", {{"faces", twoFaces}, {"textureVertices", sixTexVertices}, {"check", "0123456789abcdef"}}, 4, 1},
        {"damaged_faces", {{"faces", "0 3 0 0 1"}, {"textureVertices", sixTexVertices}, {"check", rightCheck}}, 4, 1},
        {"one_triangle_left_over", {{"faces", "0 3 0 0 1 1 2 2"}, {"textureVertices", "0 0,0 0,0 0"}, {"check", rightCheck}}, 4, 1},
        {"a_triangle_too_many", {{"faces", twoFaces + ",0 3 0 0 1 1 2 2"}, {"textureVertices", sixTexVertices}, {"check", rightCheck}}, 4, 1},
        {"no_check", {{"faces", twoFaces}, {"textureVertices", sixTexVertices}}, 4, 1},
        {"check_not_a_string", {{"faces", twoFaces}, {"textureVertices", sixTexVertices}, {"check", 7}}, 4, 1},
        {"none", json::object(), 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.solidMaterial("paint", {1, 1, 1, 1});
        int mesh = g.mesh("square", quadPos, {}, quadIdx, mat);
        // The structure belongs to the mesh and not to the node, under the key "3do" of the
        // extras.
        g.doc["meshes"][size_t(mesh)]["extras"] = {{"3do", c.extras}};
        g.node({{"name", "n"}, {"mesh", mesh}});
        Result<ImportedFiles> r = importBytes(g.glb());
        ModelPtr m = modelOf(r);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->meshes[0]->numVerts, c.vertices);
        ASSERT_EQ(m->meshes[0]->numFaces, c.faces);
        EXPECT_EQ(m->meshes[0]->faces[0]->numVerts, c.faces == 1 ? 4 : 3);
        // Extras are free data in glTF, so a structure that is passed over is neither an error nor
        // worth a line.
        EXPECT_TRUE(noteLines(r).empty());
    }
}

TEST(Import, StripsAndFansMakeFacesLinesAreLeftOutWithANote)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {1, 1, 0, 1});
    // Five corners without indices. As a strip they give the triangles 0-1-2, 1-2-3 and 2-3-4,
    // with the middle one's winding turned; as a fan 0-1-2, 0-2-3 and 0-3-4.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
    g.node({{"name", "strip"}, {"mesh", g.mesh("strip", pos, {}, {}, mat, 5)}});
    g.node({{"name", "fan"}, {"mesh", g.mesh("fan", pos, {}, {}, mat, 6)}});
    g.node({{"name", "lines"}, {"mesh", g.mesh("lines", pos, {}, {}, mat, 1)}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    // The strip's first two triangles make a square, joined back into one face; the third
    // would put a corner in a line with two others. The fan turns its winding at every
    // triangle, so none of its triangles join.
    ASSERT_EQ(m->meshes[0]->numFaces, 2);
    EXPECT_EQ(m->meshes[0]->faces[0]->numVerts, 4);
    EXPECT_EQ(m->meshes[0]->faces[1]->numVerts, 3);
    EXPECT_EQ(m->meshes[1]->numFaces, 3);
    // The node and its mesh stay in the model although none of the mesh's primitives made a face;
    // only the primitive is dropped.
    EXPECT_EQ(m->meshes[2]->numFaces, 0);
    // The strip keeps one winding: every face's normal points the same way.
    for (int f = 0; f < 2; f++)
        EXPECT_FLOAT_EQ(m->meshes[0]->faces[f]->faceNormal.z, 1) << f;
    EXPECT_EQ(noteLines(r), std::vector<std::string>{"mesh 2 primitive 0: points and lines make no faces, left out"});
}

// The size a model's 3DO file would take is reckoned before anything is built: 60 bytes for the
// model's header, 96 per mesh, 40 per vertex and 104 per triangle. One mesh of 3 vertices and as
// many triangles as fit maxModelBytes imports, for a list, a strip and a fan alike; one triangle
// more is refused with one line and no files.
TEST(Import, AModelJustUnderTheSizeLimitImportsAndOneTriangleMoreIsRefused)
{
    // Integer division rounds down, so this is the largest count that stays within the limit. The
    // mesh is the same in all cases: one mesh and three vertices, with nothing but the triangle
    // count varying.
    const uint64_t fitting = (maxModelBytes - 60 - 96 - 40 * 3) / 104;
    // Guards the test itself: if the sizes above ever change, this fails before the import is
    // blamed.
    ASSERT_GT(60 + 96 + 40 * 3 + 104 * (fitting + 1), maxModelBytes);
    const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (int mode : {4, 5, 6}) {
        for (uint64_t triangles : {fitting, fitting + 1}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(triangles) + " triangles");
            // A list repeats the one triangle; a strip and a fan walk its three corners, which
            // gives one triangle per index after the first two.
            std::vector<uint32_t> idx;
            size_t count = mode == 4 ? 3 * triangles : triangles + 2;
            idx.reserve(count);
            for (size_t i = 0; i < count; i++)
                idx.push_back(mode == 6 && i > 0 ? uint32_t(1 + (i - 1) % 2) : uint32_t(i % 3));
            Gltf g;
            int mat = g.solidMaterial("paint", {1, 1, 0, 1});
            g.node({{"name", "n"}, {"mesh", g.mesh("big", pos, {}, idx, mat, mode)}});
            Result<ImportedFiles> r = importBytes(g.glb());
            if (triangles == fitting) {
                ASSERT_TRUE(r.ok) << r.problem.what;
                const ImportedFile *model = fileNamed(r, "thing.3do");
                ASSERT_NE(model, nullptr);
                Result<ModelPtr> read = parse3do(model->bytes.data(), model->bytes.size());
                ASSERT_TRUE(read.ok) << read.problem.what;
                ModelPtr m = std::move(read.value);
                ASSERT_EQ(m->numMeshes, 1);
                // Nothing may be dropped or joined on the way, although all triangles lie on the
                // same three corners: otherwise a file near the limit would not be tested at its
                // real size.
                EXPECT_EQ(uint64_t(m->meshes[0]->numFaces), triangles);
            } else {
                EXPECT_FALSE(r.ok);
                EXPECT_TRUE(r.value.empty());
                EXPECT_EQ(r.problem.what, "the model would take more than 128 MB as a 3DO file");
            }
        }
    }
}

TEST(Import, TexturesLargerThanAMaterialCanBeAreScaledDownWithANote)
{
    Gltf g;
    const int w = 1200, h = 1000;
    std::vector<unsigned char> px(size_t(w) * h * 4, 255);
    // A ramp of red along the columns with the other channels at 255, alpha included, so the
    // picture is opaque and has at most 255 colours of its own.
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = static_cast<unsigned char>((i / 4 % w) * 255 / w);
    int mat = g.texturedMaterial("big", w, h, px);
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    MatPtr mt = matOf(r, "big.mat");
    ASSERT_TRUE(mt);
    EXPECT_LE(size_t(mt->width) * mt->height, maxMaterialPixels);
    // The lower bound sees to it that the picture is not shrunk more than necessary: at least 99
    // percent of the allowed texels have to be used, at the old ratio of 1200 to 1000.
    EXPECT_GE(size_t(mt->width) * mt->height, maxMaterialPixels * 99 / 100);
    EXPECT_NEAR(double(mt->width) / mt->height, 1.2, 0.01);
    EXPECT_LE(fileNamed(r, "big.mat")->bytes.size(), 1080000u);
    // Texture coordinates are in texels, so they must follow the size that was written. At glTF's
    // u = 1 this is the new width and not 1200.
    EXPECT_FLOAT_EQ(m->meshes[0]->texVertices[2].u, float(mt->width));
    ASSERT_EQ(noteLines(r).size(), 1u);
    EXPECT_EQ(noteLines(r)[0], "image 0 of 1200x1000 texels scaled down to " + std::to_string(mt->width) + "x" +
                              std::to_string(mt->height) + ", the largest material the archives hold");
}

TEST(Import, EveryPrefixOfAGlbAndOfAGltfIsRefusedWithOneLine)
{
    Gltf g;
    int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
    int body = g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    g.node({{"name", "c"}, {"translation", {1, 2, 3}}}, body);
    for (const Bytes &full : {g.glb(), g.gltfText()}) {
        // The whole file has to import first; only then does a refusal of its prefixes say
        // something about the cut.
        ASSERT_TRUE(importBytes(full).ok);
        for (size_t n = 0; n < full.size(); n++) {
            // Each prefix in a buffer of exactly its size, so that an over-read shows.
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n ? n : 1]);
            memcpy(cut.get(), full.data(), n);
            ImportOptions options;
            options.name = "thing";
            Result<ImportedFiles> r = importGltf(cut.get(), n, options, noFiles());
            // Stops at the first prefix accepted. Even the file short of one byte must fail: a
            // .glb then is shorter than its header says, and a .gltf lacks its closing brace.
            ASSERT_FALSE(r.ok) << n;
            EXPECT_TRUE(r.value.empty());
            EXPECT_FALSE(r.problem.what.empty());
            EXPECT_EQ(r.problem.what.find('\n'), std::string::npos) << r.problem.what;
        }
    }
}

TEST(Import, DamagedAndHostileGltfsAreRefusedWithOneLine)
{
    struct Case {
        const char *name;
        // Changes the finished model in place, either in the JSON or in the buffer's bytes, before
        // it is packed.
        std::function<void(Gltf &)> damage;
        const char *what;
    };
    // The values are picked to pass just one limit. Five positions need 60 of the view's 48 bytes;
    // an offset of 40 leaves 8. Writing 4 to an index's first byte names a fifth vertex of four.
    // In the PNG, width and height stand big-endian at bytes 16 and 20, so the little-endian
    // integer 0x10270000 reads as 10000, and byte 37 is the first letter of the chunk type after
    // the header chunk.
    const Case cases[] = {
        {"accessor past its view", [](Gltf &g) { g.doc["accessors"][0]["count"] = 5; }, "run past the end of buffer view"},
        {"accessor offset past its view", [](Gltf &g) { g.doc["accessors"][0]["byteOffset"] = 40; }, "run past the end"},
        {"huge count", [](Gltf &g) { g.doc["accessors"][0]["count"] = 4294967295u; }, "run past the end"},
        {"view past its buffer", [](Gltf &g) { g.doc["bufferViews"][0]["byteLength"] = 100000; }, "run past the end of buffer 0"},
        {"index past the vertices", [](Gltf &g) { g.bin[g.doc["bufferViews"][2]["byteOffset"].get<size_t>()] = 4; }, "index 0 is 4, past its 4 vertices"},
        {"wrong accessor type", [](Gltf &g) { g.doc["accessors"][0]["type"] = "VEC2"; }, "does not fit its use"},
        {"sparse accessor", [](Gltf &g) { g.doc["accessors"][0]["sparse"] = {{"count", 1}, {"indices", {{"bufferView", 2}, {"componentType", 5125}}}, {"values", {{"bufferView", 0}}}}; }, "sparse"},
        {"no buffer view", [](Gltf &g) { g.doc["accessors"][0].erase("bufferView"); }, "has no buffer view"},
        {"unknown mode", [](Gltf &g) { g.doc["meshes"][0]["primitives"][0]["mode"] = 9; }, "unknown mode 9"},
        {"unknown child", [](Gltf &g) { g.doc["nodes"][0]["children"] = {7}; }, "child 7 does not exist"},
        {"two parents", [](Gltf &g) { g.doc["nodes"].push_back({{"children", {1}}}); g.doc["scenes"][0]["nodes"].push_back(2); }, "more than one parent"},
        {"a cycle", [](Gltf &g) { g.doc["nodes"][1]["children"] = {0}; }, "is also the child of node 1"},
        {"a root twice", [](Gltf &g) { g.doc["scenes"][0]["nodes"].push_back(0); }, "listed twice"},
        {"unknown mesh", [](Gltf &g) { g.doc["nodes"][1]["mesh"] = 3; }, "mesh 3 does not exist"},
        {"unknown material", [](Gltf &g) { g.doc["meshes"][0]["primitives"][0]["material"] = 4; }, "material 4 does not exist"},
        {"unknown texture", [](Gltf &g) { g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["index"] = 2; }, "texture 2 does not exist"},
        {"not finite", [](Gltf &g) { float inf = INFINITY; memcpy(g.bin.data() + 4, &inf, 4); }, "not a finite number"},
        {"image of absurd size", [](Gltf &g) { size_t at = g.doc["bufferViews"][3]["byteOffset"]; patchInt(g.bin, at + 16, 0x10270000); patchInt(g.bin, at + 20, 0x10270000); }, "declares 10000x10000 pixels"},
        {"decoder words quoting the file's bytes", [](Gltf &g) { size_t at = g.doc["bufferViews"][3]["byteOffset"]; g.bin[at + 37] = '\n'; }, "is a damaged PNG ([0A]DAT: invalid chunk type)"},
        {"image that is no picture", [](Gltf &g) { size_t at = g.doc["bufferViews"][3]["byteOffset"]; g.bin[at + 1] = 'X'; }, "image 0 is no PNG, JPEG, WebP or AVIF picture"},
        {"deep JSON", [](Gltf &g) { json deep = json::array(); for (int i = 0; i < 100; i++) deep = json::array({deep}); g.doc["nodes"][0]["extras"] = deep; }, "nests deeper than 64 levels"},
        {"too deep a tree", [](Gltf &g) { for (int i = 0; i < 30; i++) g.node({{"name", "d"}}, int(g.doc["nodes"].size()) - 1); }, "deeper than the 29 levels"},
        {"bad quaternion", [](Gltf &g) { g.doc["nodes"][1]["rotation"] = {0, 0, 0, 0}; }, "no unit quaternion"},
        {"short matrix", [](Gltf &g) { g.doc["nodes"][1]["matrix"] = {1, 0, 0}; }, "16 numbers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Accessors and views 0, 1, 2: positions, texture coordinates, indices; view 3: the PNG.
        Gltf g;
        // The mesh names material 0 before it exists. This order gives the mesh the first three
        // buffer views and the picture the fourth, and the table's offsets depend on it.
        int mesh = g.mesh("m", quadPos, quadUv, quadIdx, 0);
        g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        // Node 0 is an empty root and node 1 its child with the mesh, so that cases about
        // children, cycles and parents have an edge to bend.
        int body = g.node({{"name", "n"}});
        g.node({{"name", "c"}, {"mesh", mesh}}, body);
        c.damage(g);
        // Strict: a texture that cannot be read refuses the model too.
        Result<ImportedFiles> r = importBytes(g.glb(), "thing", nullptr, noFiles(), true);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.value.empty());
        EXPECT_NE(r.problem.what.find(c.what), std::string::npos) << r.problem.what;
        EXPECT_EQ(r.problem.what.find('\n'), std::string::npos) << r.problem.what;
    }
}

// A .gltf reads its files only inside its own folder.
TEST(Import, UrisOutsideTheGltfsFolderAreRefused)
{
    TempDir tmp;
    fs::create_directories(tmp.file("model/textures"));
    fs::create_directories(tmp.file("other"));
    Bytes png = pngBytes(8, 4, fourColours(8, 4));
    for (const char *p : {"model/textures/skin.png", "other/skin.png", "model/skin.png"})
        ASSERT_TRUE(writeBytesFile(tmp.file(p), png));
    // The link lies inside the model's folder but leads out of it. Its URI has no suspicious part,
    // so only resolving the path on disk can tell.
    fs::create_symlink(tmp.file("other"), tmp.file("model/link"));
    struct Case {
        std::string uri;
        bool accepted;
        bool missing = false;  // a plain path of no file: imported without the texture unless strict
    };
    // Files exist at the places that the refused relative paths lead to, so a refusal cannot come
    // from a missing file. A ".." part is refused even in "textures/../skin.png", which would end
    // inside the folder, and "%2E%2E" shows that the check comes after the escapes are decoded.
    const Case cases[] = {
        {"textures/skin.png", true},
        {"skin.png", true},
        {"./textures/skin.png", true},
        {"textures/../skin.png", false},
        {"../other/skin.png", false},
        {"%2E%2E/other/skin.png", false},
        {tmp.file("other/skin.png"), false},
        {"link/skin.png", false},
        {"textures\\skin.png", false},
        {"C:/skin.png", false},
        {"file:///etc/passwd", false},
        {"missing.png", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["images"][0] = {{"uri", c.uri}};
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        for (bool strict : {false, true}) {
            Result<ImportedFiles> r = importBytes(g.gltfText(), "thing", nullptr, folderFileReader(tmp.file("model")), strict);
            // Strictness matters for the missing file only: a path that leaves the folder is
            // refused in either mode and never treated as a texture that may be left out.
            bool accepted = c.accepted || (c.missing && !strict);
            EXPECT_EQ(r.ok, accepted) << r.problem.what;
            if (!accepted) {
                EXPECT_TRUE(r.value.empty());
                EXPECT_EQ(r.problem.what.find('\n'), std::string::npos);
            }
        }
    }
    // A buffer by URI goes through the same checks.
    Gltf g;
    int mat = g.solidMaterial("paint", {1, 1, 1, 1});
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {}, quadIdx, mat)}});
    // The same bytes lie inside and outside the folder, so the two cases differ in nothing but the
    // path.
    ASSERT_TRUE(writeBytesFile(tmp.file("other/data.bin"), g.bin));
    ASSERT_TRUE(writeBytesFile(tmp.file("model/data.bin"), g.bin));
    for (auto [uri, accepted] : {std::pair<std::string, bool>{"data.bin", true}, {"../other/data.bin", false}}) {
        std::string text = g.withBuffer(uri).dump();
        Result<ImportedFiles> r = importBytes(Bytes(text.begin(), text.end()), "thing", nullptr,
                                     folderFileReader(tmp.file("model")));
        EXPECT_EQ(r.ok, accepted) << uri << ": " << r.problem.what;
    }
}


// ---- what other glTF tools write: extensions, quantised and compressed meshes -------------------

// The files a test makes with one glTF node holding a quad mesh of one material.
const MESH *onlyMesh(const MODL *m)
{
    // Returns nullptr if the count is not 1, and the caller's ASSERT then ends the test before a
    // mesh is used.
    EXPECT_EQ(m->numMeshes, 1);
    return m->numMeshes == 1 ? m->meshes[0] : nullptr;
}

TEST(ImportExtensions, ARequiredExtensionTheImportDoesNotReadIsRefusedByNameFirst)
{
    struct Case {
        std::vector<std::string> required;
        const char *refused;  // nullptr: imported
    };
    // An accepted list must be read in full, a refused one is named by its first unread extension.
    // Support goes by exact name: EXT_meshopt_compression is read while KHR_meshopt_compression is
    // not.
    const Case cases[] = {
        {{"EXT_foo"}, "EXT_foo"},
        {{"KHR_materials_pbrSpecularGlossiness"}, "KHR_materials_pbrSpecularGlossiness"},
        {{"KHR_meshopt_compression"}, "KHR_meshopt_compression"},
        {{"KHR_texture_basisu"}, "KHR_texture_basisu"},
        {{"KHR_mesh_quantization", "KHR_texture_transform", "KHR_materials_unlit"}, nullptr},
        {{"EXT_meshopt_compression"}, nullptr},
        // Read, by a decoder the caller gives (draco_tests.cpp): a file with no primitive it
        // compresses needs none.
        {{"KHR_mesh_quantization", "KHR_draco_mesh_compression"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.required.back());
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        g.doc["extensionsRequired"] = c.required;
        // glTF demands that a required extension is listed as used too, so both lists are set and
        // the file is valid apart from what the import lacks.
        g.doc["extensionsUsed"] = c.required;
        Result<ImportedFiles> r = importBytes(g.glb());
        if (!c.refused) {
            EXPECT_TRUE(r.ok) << r.problem.what;
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.value.empty());
        EXPECT_EQ(r.problem.what, std::string("needs the glTF extension ") + c.refused + ", which the import does not read");
        // Before any other check: the same line for a file that is damaged as well.
        g.doc["accessors"][0]["count"] = 5;
        r = importBytes(g.gltfText());
        EXPECT_EQ(r.problem.what, std::string("needs the glTF extension ") + c.refused + ", which the import does not read");
    }
}

TEST(ImportExtensions, ExtensionsOnlyUsedAreLeftOutWithANoteWhenTheyChangeThePicture)
{
    struct Case {
        std::vector<std::string> used;
        std::vector<std::string> noted;
    };
    // Names without a note fall in two groups: extensions the import reads, and some it does not
    // read but passes over in silence, such as lights or clearcoat. A name it has never heard of
    // always gets its line.
    const Case cases[] = {
        {{"EXT_mesh_gpu_instancing", "VENDOR_something_new"}, {"VENDOR_something_new"}},
        {{"KHR_materials_variants", "KHR_materials_emissive_strength"}, {"KHR_materials_variants"}},
        {{"KHR_lights_punctual", "KHR_materials_unlit", "KHR_materials_clearcoat", "KHR_texture_transform"}, {}},
        {{"VENDOR_something_new", "KHR_draco_mesh_compression"}, {"VENDOR_something_new"}},
        // A name the list repeats is noted once.
        {{"VENDOR_a", "VENDOR_a", "VENDOR_b", "KHR_lights_punctual", "VENDOR_a", "VENDOR_b"}, {"VENDOR_a", "VENDOR_b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used[0]);
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        // Listed as used but not as required, so by glTF's rules the file has to load without
        // them.
        g.doc["extensionsUsed"] = c.used;
        Result<ImportedFiles> r = importBytes(g.glb());
        ASSERT_TRUE(r.ok) << r.problem.what;
        // Lines come in the order of the list, one for each name that is to be noted, and nothing
        // else may stand among them.
        std::vector<std::string> expected;
        for (const std::string &n : c.noted)
            expected.push_back("the glTF uses the extension " + n +
                               ", which the import does not read: what it changes is left out");
        EXPECT_EQ(noteLines(r), expected);
    }
}

// Integer positions and texture coordinates, normalised or not, come back as their accessors say.
// The colour of every texel of the material named, from its indices and the model's colormap,
// against the picture's RGBA pixels (see-through texels are index 0).
void expectTexels(const Result<ImportedFiles> &r, const std::string &material, int w, int h,
                  const std::vector<unsigned char> &px)
{
    MatPtr mt = matOf(r, material);
    ASSERT_TRUE(mt);
    ASSERT_EQ(mt->width, w);
    ASSERT_EQ(mt->height, h);
    // The colormap's name is fixed, so this works only for imports under the default name "thing"
    // and without a colormap of the caller's.
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp = parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()).value;
    // Mismatches are counted and reported once, as a wrong picture would otherwise give a failure
    // for every texel.
    int wrong = 0;
    for (int row = 0; row < h; row++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &px[size_t(((h - 1 - row) * w + x) * 4)];
            unsigned char index = mt->indices[row * w + x];
            const colour &c = cmp->pallette[index];
            // A see-through texel is wrong if its index is not 0. An opaque one is wrong if it has
            // index 0 or if any channel differs; equality is fair because the pictures compared
            // here are stored without loss and have few colours.
            if (p[3] == 0 ? index != 0 : index == 0 || c.red != p[0] || c.green != p[1] || c.blue != p[2])
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

// A texture whose EXT_texture_webp or EXT_texture_avif names an image reads that image, with
// or without a fallback source beside it, whether the file requires the extension or only uses
// it; a record that names no image is refused with one line naming the texture.
TEST(ImportExtensions, WebpAndAvifTexturesReadTheImageTheirExtensionNames)
{
    const int w = 8, h = 4;
    const std::vector<unsigned char> px = fourColours(w, h);
    // Every channel is 128, unlike any texel of the picture expected, so reading the fallback PNG
    // instead of the extension's image cannot pass.
    std::vector<unsigned char> grey(size_t(w) * h * 4, 128);
    struct Case {
        const char *name;
        const char *extension;
        bool lossless;   // AVIF: lossless with alpha
        bool fallback;   // a PNG of other pixels as the texture's source
        bool required;
    };
    const Case cases[] = {
        {"WebP required, no fallback", "EXT_texture_webp", true, false, true},
        {"WebP used, PNG fallback", "EXT_texture_webp", true, true, false},
        {"AVIF required, no fallback", "EXT_texture_avif", true, false, true},
        {"AVIF used, PNG fallback", "EXT_texture_avif", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.texturedMaterial("skin", w, h, grey);
        bool webp = std::string(c.extension) == "EXT_texture_webp";
        Bytes picture = webp ? webpBytes(w, h, px, true) : avifBytes(w, h, px, true, true);
        g.doc["images"].push_back({{"bufferView", g.view(picture)}, {"mimeType", webp ? "image/webp" : "image/avif"}});
        json &texture = g.doc["textures"][0];
        // The PNG from texturedMaterial is image 0 and the picture just pushed is image 1. The
        // texture's own source still names 0 until the next step removes it where no fallback is
        // wanted.
        texture["extensions"][c.extension] = {{"source", 1}};
        if (!c.fallback)
            texture.erase("source");
        g.doc["extensionsUsed"] = {c.extension};
        if (c.required)
            g.doc["extensionsRequired"] = {c.extension};
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        Result<ImportedFiles> r = importBytes(g.glb());
        ASSERT_TRUE(r.ok) << r.problem.what;
        // The streamed text is evaluated only when the expectation fails, and then there is a
        // note, so the first element is not read from an empty list.
        EXPECT_TRUE(noteLines(r).empty()) << noteLines(r)[0];
        expectTexels(r, "skin.mat", w, h, px);
    }
    struct Damaged {
        const char *name;
        json record;
        const char *refusal;
    };
    // The list holds images 0 and 1, so 2 is the first that does not exist. Although a usable PNG
    // stands as the texture's source, a broken record is refused and not bypassed.
    const Damaged damaged[] = {
        {"image past the list", {{"source", 2}}, "texture 0: its EXT_texture_webp names image 2, which does not exist"},
        {"no source", json::object(), "texture 0: its EXT_texture_webp has no source"},
        {"source no number", {{"source", "1"}}, "texture 0: its EXT_texture_webp: its source is no whole number from 0 on"},
        {"no object", json::array({1}), "texture 0: its EXT_texture_webp is no object"},
    };
    for (const Damaged &d : damaged) {
        SCOPED_TRACE(d.name);
        Gltf g;
        int mat = g.texturedMaterial("skin", w, h, grey);
        g.doc["images"].push_back({{"bufferView", g.view(webpBytes(w, h, px, true))}, {"mimeType", "image/webp"}});
        g.doc["textures"][0]["extensions"]["EXT_texture_webp"] = d.record;
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        Result<ImportedFiles> r = importBytes(g.glb());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.problem.what, d.refusal);
    }
}

TEST(ImportExtensions, QuantisedAttributesAreReadAsTheirComponentTypeSays)
{
    struct Case {
        const char *name;
        int componentType;
        bool normalized;
        std::vector<int> raw;  // the quad's four corners, x y z
        // Normalised types divide by their largest positive value, so 65535 and 32767 both become
        // 1. The raw values of the signed normalised cases start at -127 and -32767, which keeps
        // them within -1 to 1.
        double unit;           // what one step of the raw value is
    };
    const Case cases[] = {
        {"unsigned short", 5123, false, {0, 0, 0, 1000, 0, 0, 1000, 65535, 0, 0, 65535, 7}, 1},
        {"unsigned short normalised", 5123, true, {0, 0, 0, 65535, 0, 0, 65535, 32768, 0, 0, 32768, 1}, 1 / 65535.0},
        {"short", 5122, false, {-32768, 0, 0, 32767, 0, 0, 32767, -5, 0, 0, -5, 3}, 1},
        {"short normalised", 5122, true, {-32767, 0, 0, 32767, 0, 0, 32767, 16384, 0, 0, 16384, -3}, 1 / 32767.0},
        {"unsigned byte", 5121, false, {0, 0, 0, 255, 0, 0, 255, 128, 0, 0, 128, 9}, 1},
        {"byte normalised", 5120, true, {-127, 0, 0, 127, 0, 0, 127, 64, 0, 0, 64, -1}, 1 / 127.0},
        {"byte", 5120, false, {-128, 0, 0, 127, 0, 0, 127, 64, 0, 0, 64, -1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same integers as positions and (their first two) as texture coordinates.
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        std::vector<int> uvRaw;
        for (size_t i = 0; i < 4; i++)
            uvRaw.insert(uvRaw.end(), {c.raw[i * 3], c.raw[i * 3 + 1]});
        // Built by hand because Gltf::mesh writes floats only. Views are added in the order the
        // members are written, ahead of the indices.
        json prim = {{"attributes", {{"POSITION", g.integers(c.raw, c.componentType, "VEC3", c.normalized)},
                                     {"TEXCOORD_0", g.integers(uvRaw, c.componentType, "VEC2", c.normalized)}}},
                     {"indices", g.indices(quadIdx)}, {"material", mat}};
        g.doc["meshes"].push_back({{"name", "m"}, {"primitives", {prim}}});
        g.node({{"name", "n"}, {"mesh", 0}});
        g.doc["extensionsRequired"] = {"KHR_mesh_quantization"};
        g.doc["extensionsUsed"] = {"KHR_mesh_quantization"};
        Result<ImportedFiles> r = importBytes(g.glb());
        ModelPtr m = modelOf(r);
        ASSERT_TRUE(m);
        const MESH *mesh = onlyMesh(m.get());
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->numVerts, 4);
        for (int v = 0; v < 4; v++) {
            double x = c.raw[size_t(v) * 3] * c.unit, y = c.raw[size_t(v) * 3 + 1] * c.unit,
                   z = c.raw[size_t(v) * 3 + 2] * c.unit;
            EXPECT_NEAR(mesh->vertices[v].x, x, 1e-5) << v;
            EXPECT_NEAR(mesh->vertices[v].y, y, 1e-5) << v;
            EXPECT_NEAR(mesh->vertices[v].z, z, 1e-5) << v;
            // The texture is 8 x 4, so u is 8 times and v 4 times the flipped coordinate.
            // Coordinates far outside 0 to 1 are kept: the unsigned byte 128 without normalisation
            // gives v = (1 - 128) * 4 = -508.
            EXPECT_NEAR(mesh->texVertices[v].u, x * 8, 1e-3) << v;
            EXPECT_NEAR(mesh->texVertices[v].v, (1 - y) * 4, 1e-3) << v;
        }
    }
}

// KHR_texture_transform: scale, then rotation, then offset, and the set of coordinates it names.
TEST(ImportExtensions, TheBaseColourTextureTransformMovesTheTextureCoordinates)
{
    struct Case {
        const char *name;
        json transform;
        // Where the corner (u, v) goes.
        std::function<std::array<double, 2>(double, double)> expected;
    };
    // The matrix of the extension turns (u, v) to (cos u + sin v, -sin u + cos v). With all three
    // members the scale is applied to u and v before this and the offset added after it.
    const double turn = 0.3, cr = std::cos(turn), sr = std::sin(turn);
    const Case cases[] = {
        {"offset", {{"offset", {0.25, -0.5}}}, [](double u, double v) { return std::array<double, 2>{u + 0.25, v - 0.5}; }},
        {"scale", {{"scale", {2, 0.5}}}, [](double u, double v) { return std::array<double, 2>{2 * u, 0.5 * v}; }},
        {"rotation", {{"rotation", turn}}, [=](double u, double v) { return std::array<double, 2>{cr * u + sr * v, -sr * u + cr * v}; }},
        {"all three", {{"offset", {1, 2}}, {"rotation", turn}, {"scale", {3, 4}}},
         [=](double u, double v) { return std::array<double, 2>{cr * 3 * u + sr * 4 * v + 1, -sr * 3 * u + cr * 4 * v + 2}; }},
        // The second set of coordinates holds (v, u).
        {"another set", {{"texCoord", 1}, {"offset", {0.5, 0}}}, [](double u, double v) { return std::array<double, 2>{v + 0.5, u}; }},
        {"none", json::object(), [](double u, double v) { return std::array<double, 2>{u, v}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"] = {
            {"KHR_texture_transform", c.transform}};
        int mesh = g.mesh("m", quadPos, quadUv, quadIdx, mat);
        // A second set with u and v exchanged, present in every case. Without texCoord in the
        // transform the first set must still be used, so mixing them up changes the result at
        // corners 0 and 2.
        std::vector<float> swapped;
        for (size_t i = 0; i < quadUv.size(); i += 2)
            swapped.insert(swapped.end(), {quadUv[i + 1], quadUv[i]});
        g.doc["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_1"] = g.floats(swapped, "VEC2");
        g.node({{"name", "n"}, {"mesh", mesh}});
        g.doc["extensionsUsed"] = {"KHR_texture_transform"};
        ModelPtr m = modelOf(importBytes(g.glb()));
        ASSERT_TRUE(m);
        const MESH *out = onlyMesh(m.get());
        ASSERT_TRUE(out);
        for (int v = 0; v < 4; v++) {
            std::array<double, 2> e = c.expected(quadUv[size_t(v) * 2], quadUv[size_t(v) * 2 + 1]);
            EXPECT_NEAR(out->texVertices[v].u, e[0] * 8, 1e-4) << v;
            EXPECT_NEAR(out->texVertices[v].v, (1 - e[1]) * 4, 1e-4) << v;
        }
    }
    // A damaged transform is refused with one line.
    for (json bad : {json{{"offset", {1}}}, json{{"scale", "big"}}, json{{"rotation", {1, 2}}},
                     json{{"texCoord", -1}}, json{{"texCoord", 99}}, json(7)}) {
        SCOPED_TRACE(bad.dump());
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"] = {{"KHR_texture_transform", bad}};
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        Result<ImportedFiles> r = importBytes(g.glb());
        EXPECT_FALSE(r.ok);
        // The line has to name the material and the extension; the values tried include a short
        // list, a wrong type, a negative set and a set the primitive does not have.
        EXPECT_NE(r.problem.what.find("material 0: its KHR_texture_transform"), std::string::npos) << r.problem.what;
        EXPECT_EQ(r.problem.what.find('\n'), std::string::npos);
    }
}

// ---- EXT_meshopt_compression ------------------------------------------------------------------

// One buffer view to compress: what the encoder makes of it, and how the extension names it.
struct Compressed {
    Bytes bytes;
    const char *mode;
    const char *filter;
    // Taken together these give the size after decoding, count * stride bytes, which is what the
    // buffer view declares while bytes holds far fewer or more.
    size_t stride, count;
};

Compressed encodeVertices(const Bytes &plain, size_t stride, const char *filter = "NONE")
{
    // The input has to be a whole number of elements, and the codec takes strides that are
    // multiples of 4 up to 256. The filter is only a label here: the caller has already put the
    // data through it.
    size_t count = plain.size() / stride;
    Bytes out(meshopt_encodeVertexBufferBound(count, stride));
    // Room is made for the worst case first. The encoder runs before resize does and returns the
    // bytes it wrote, so the buffer is cut to the true stream length.
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), plain.data(), count, stride));
    return {out, "ATTRIBUTES", filter, stride, count};
}

Compressed encodeTriangles(const std::vector<uint32_t> &indices, size_t vertices)
{
    // The triangle codec needs a number of indices divisible by 3. The stride of 4 says that they
    // are to be decoded as 32-bit values, as the plain accessor declares them.
    Bytes out(meshopt_encodeIndexBufferBound(indices.size(), vertices));
    out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), indices.size()));
    return {out, "TRIANGLES", "NONE", 4, indices.size()};
}

Compressed encodeSequence(const std::vector<uint32_t> &indices, size_t vertices)
{
    // Encodes the indices one after another with no notion of triangles, which in the extension is
    // mode INDICES instead of TRIANGLES.
    Bytes out(meshopt_encodeIndexSequenceBound(indices.size(), vertices));
    out.resize(meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(), indices.size()));
    return {out, "INDICES", "NONE", 4, indices.size()};
}

// A glTF as gltfpack -c writes one: buffer 0 holds the compressed views and the plain ones, buffer
// 1 is a fallback without data; each view of views[k] lies in the fallback buffer and names its
// compressed bytes in buffer 0. The compressed bytes of the last view end buffer 0.
struct MeshoptGltf {
    json doc;
    Bytes bin;

    MeshoptGltf(const Gltf &plain, const std::map<int, Compressed> &views)
    {
        // Starts from the plain document, so accessors, materials and nodes stay as they are and
        // only the buffer views get new places. A test can then compare the import of both files
        // directly.
        doc = plain.withBuffer("");
        size_t fallback = 0;
        for (size_t v = 0; v < doc["bufferViews"].size(); v++) {
            json &view = doc["bufferViews"][v];
            if (views.count(int(v)))
                continue;
            // The old offset points into plain.bin and has to be read before it is overwritten
            // with the place in the new buffer.
            size_t at = view["byteOffset"], length = view["byteLength"];
            while (bin.size() % 4)
                bin.push_back(0);
            view["byteOffset"] = bin.size();
            bin.insert(bin.end(), plain.bin.begin() + long(at), plain.bin.begin() + long(at + length));
        }
        // The map runs in order of view number after all plain views are placed, which is why the
        // highest compressed view is the one that ends the buffer.
        for (const auto &[v, c] : views) {
            while (bin.size() % 4)
                bin.push_back(0);
            json &view = doc["bufferViews"][size_t(v)];
            // The view itself describes the decoded data in buffer 1, and the extension describes
            // the stream in buffer 0. With the 80 vertices of Strip, positions take 80 * 12 = 960
            // bytes there and the texture coordinates start at 960.
            view = {{"buffer", 1}, {"byteOffset", fallback}, {"byteLength", c.count * c.stride},
                    {"extensions", {{"EXT_meshopt_compression", {{"buffer", 0}, {"byteOffset", bin.size()},
                                                                 {"byteLength", c.bytes.size()},
                                                                 {"byteStride", c.stride}, {"mode", c.mode},
                                                                 {"count", c.count}}}}}};
            if (std::string(c.filter) != "NONE")
                view["extensions"]["EXT_meshopt_compression"]["filter"] = c.filter;
            // glTF allows a byteStride only on views of vertex attributes, so index views go
            // without it; the extension's own stride is needed in either case.
            if (std::string(c.mode) == "ATTRIBUTES")
                view["byteStride"] = c.stride;
            bin.insert(bin.end(), c.bytes.begin(), c.bytes.end());
            fallback += c.count * c.stride;
        }
        // Buffer 1 has a length but no URI and no bytes. Its fallback mark tells a reader that
        // this is intended, and the extension has to be required because nothing can be read
        // without it.
        doc["buffers"] = {{{"byteLength", bin.size()}},
                          {{"byteLength", fallback}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}}};
        doc["extensionsUsed"] = {"EXT_meshopt_compression"};
        doc["extensionsRequired"] = {"EXT_meshopt_compression"};
    }

    json &record(int view)
    {
        // Gives a reference into the document, so a test can change or erase members of the
        // extension. Meant for compressed views only: on another view the indexing would create an
        // empty record.
        return doc["bufferViews"][size_t(view)]["extensions"]["EXT_meshopt_compression"];
    }

    Bytes glb() const
    {
        return Gltf::glbOf(doc, bin);
    }

    Bytes gltfText() const
    {
        json d = doc;
        // Only buffer 0 gets a URI; the fallback buffer stays without one in the text form too.
        d["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64(bin);
        std::string text = d.dump();
        return Bytes(text.begin(), text.end());
    }
};

Bytes bytesOf(const std::vector<float> &v)
{
    Bytes b(v.size() * 4);
    memcpy(b.data(), v.data(), b.size());
    return b;
}

// A strip of quads with positions, texture coordinates and normals (views 0, 1, 2; indices in view
// 3; the PNG in view 4): enough vertices for the codec's groups of 16.
struct Strip {
    std::vector<float> pos, uv, normals;
    std::vector<uint32_t> idx;
    Bytes octahedral;  // the normals as the octahedral filter's input, when quantised
    Gltf g;

    explicit Strip(bool quantisedNormals)
    {
        // Forty columns of two vertices each: 80 vertices, and 39 quads of two triangles, 78
        // triangles or 234 indices in all.
        for (int i = 0; i < 40; i++) {
            float x = float(i) * 0.25f;
            // One row rises and falls, the other stays flat, so that no two triangles lie in one
            // plane and every triangle stays a face of its own, whatever the filters' rounding.
            pos.insert(pos.end(), {x, 0, 0.1f * float(i % 3), x, 1, 0});
            uv.insert(uv.end(), {float(i) / 39, 0, float(i) / 39, 1});
            float a = float(i) * 0.1f;
            normals.insert(normals.end(), {std::cos(a), 0, std::sin(a), std::cos(a), 0, std::sin(a)});
            if (i > 0) {
                uint32_t b = uint32_t(i) * 2;
                // b is the lower vertex of column i, and b - 2 that of the column before. For i =
                // 1 the triangles are 0-2-3 and 0-3-1.
                idx.insert(idx.end(), {b - 2, b, b + 1, b - 2, b + 1, b - 1});
            }
        }
        json prim = {{"attributes", {{"POSITION", g.floats(pos, "VEC3")}, {"TEXCOORD_0", g.floats(uv, "VEC2")}}}};
        if (quantisedNormals) {
            // Four signed bytes per normal: the plain file holds what the octahedral filter
            // gives back, the compressed one the filter's input.
            octahedral.resize(normals.size() / 3 * 4);
            std::vector<float> four;
            for (size_t i = 0; i < normals.size(); i += 3)
                four.insert(four.end(), {normals[i], normals[i + 1], normals[i + 2], 0});
            // Each normal becomes four signed bytes. Encoding and decoding it here gives the plain
            // file exactly what the import should get from the compressed one, so the comparison
            // needs no tolerance for the rounding to 8 bits.
            meshopt_encodeFilterOct(octahedral.data(), normals.size() / 3, 4, 8, four.data());
            Bytes b = octahedral;
            meshopt_decodeFilterOct(b.data(), normals.size() / 3, 4);
            g.doc["accessors"].push_back({{"bufferView", g.view(b)}, {"componentType", 5120}, {"normalized", true},
                                          {"count", normals.size() / 3}, {"type", "VEC3"}});
            // An element is three bytes long but the next one starts after four, so the stride has
            // to be stated; without it the reader would drift by one byte per normal.
            g.doc["bufferViews"].back()["byteStride"] = 4;
            prim["attributes"]["NORMAL"] = int(g.doc["accessors"].size()) - 1;
        } else {
            prim["attributes"]["NORMAL"] = g.floats(normals, "VEC3");
        }
        prim["indices"] = g.indices(idx);
        // The material is added after the indices so that the picture gets view 4 and the views to
        // compress are 0 to 3.
        prim["material"] = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["meshes"].push_back({{"name", "strip"}, {"primitives", {prim}}});
        g.node({{"name", "n"}, {"mesh", 0}});
    }

    // The views compressed: positions (through a filter when given), texture coordinates,
    // normals, and the indices as triangles or as a sequence.
    std::map<int, Compressed> compressed(bool sequence, bool expPositions) const
    {
        std::map<int, Compressed> views;
        if (expPositions) {
            Bytes b(pos.size() * 4);
            // Keeps 15 bits of each number's mantissa, so the positions come back slightly
            // rounded. The plain file holds them unrounded, and the test allows for the
            // difference.
            meshopt_encodeFilterExp(b.data(), pos.size() / 3, 12, 15, pos.data());
            views[0] = encodeVertices(b, 12, "EXPONENTIAL");
        } else {
            views[0] = encodeVertices(bytesOf(pos), 12);
        }
        views[1] = encodeVertices(bytesOf(uv), 8);
        // When the normals are quantised, the filter's input is compressed and not its output: the
        // decoder has to run the filter to arrive at the plain file's bytes.
        views[2] = octahedral.empty() ? encodeVertices(bytesOf(normals), 12) : encodeVertices(octahedral, 4, "OCTAHEDRAL");
        views[3] = sequence ? encodeSequence(idx, pos.size() / 3) : encodeTriangles(idx, pos.size() / 3);
        return views;
    }
};

void expectSameMesh(const MESH *a, const MESH *b, double positionTolerance, double normalTolerance)
{
    // The counts are asserted first, since the loops below index both meshes by a's counts.
    ASSERT_EQ(a->numVerts, b->numVerts);
    ASSERT_EQ(a->numFaces, b->numFaces);
    for (int v = 0; v < a->numVerts; v++) {
        EXPECT_NEAR(a->vertices[v].x, b->vertices[v].x, positionTolerance) << v;
        EXPECT_NEAR(a->vertices[v].y, b->vertices[v].y, positionTolerance) << v;
        EXPECT_NEAR(a->vertices[v].z, b->vertices[v].z, positionTolerance) << v;
        EXPECT_FLOAT_EQ(a->texVertices[v].u, b->texVertices[v].u) << v;
        EXPECT_FLOAT_EQ(a->texVertices[v].v, b->texVertices[v].v) << v;
        EXPECT_NEAR(a->normals[v].x, b->normals[v].x, normalTolerance) << v;
        EXPECT_NEAR(a->normals[v].y, b->normals[v].y, normalTolerance) << v;
        EXPECT_NEAR(a->normals[v].z, b->normals[v].z, normalTolerance) << v;
    }
    for (int f = 0; f < a->numFaces; f++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(a->faces[f]->vertexIndices[k], b->faces[f]->vertexIndices[k]) << f;
}

TEST(ImportMeshopt, CompressedViewsGiveTheModelOfThePlainFile)
{
    struct Case {
        const char *name;
        bool sequence, expPositions, quantisedNormals;
        double positionTolerance, normalTolerance;
    };
    // A tolerance of 0 asks for identical numbers, as these codecs are lossless. Only the
    // exponential filter rounds, and it is applied to positions alone.
    const Case cases[] = {
        {"no filters, triangles", false, false, false, 0, 0},
        {"index sequence", true, false, false, 0, 0},
        {"exponential positions", false, true, false, 1e-3, 0},
        {"octahedral normals", false, false, true, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Strip strip(c.quantisedNormals);
        ModelPtr plain = modelOf(importBytes(strip.g.glb()));
        ASSERT_TRUE(plain);
        MeshoptGltf packed(strip.g, strip.compressed(c.sequence, c.expPositions));
        for (const Bytes &file : {packed.glb(), packed.gltfText()}) {
            ModelPtr back = modelOf(importBytes(file));
            ASSERT_TRUE(back);
            expectSameMesh(onlyMesh(plain.get()), onlyMesh(back.get()), c.positionTolerance, c.normalTolerance);
        }
        // Octahedral normals decode to unit vectors near the originals.
        if (c.quantisedNormals) {
            // The import numbers vertices as the triangles first name them: each is found again
            // by its position, which no other vertex of the strip shares.
            const MESH *mesh = onlyMesh(plain.get());
            // Each of the 80 vertices has to be in the mesh once, with none doubled or left out,
            // or the search by position would not be one to one.
            ASSERT_EQ(size_t(mesh->numVerts) * 3, strip.pos.size());
            for (int v = 0; v < mesh->numVerts; v++) {
                size_t k = 0;
                // Exact float comparison is right here: the plain file's positions went through no
                // filter, and the node has no transform to bake.
                while (k * 3 < strip.pos.size() &&
                       !(strip.pos[k * 3] == mesh->vertices[v].x && strip.pos[k * 3 + 1] == mesh->vertices[v].y &&
                         strip.pos[k * 3 + 2] == mesh->vertices[v].z))
                    k++;
                ASSERT_LT(k * 3, strip.pos.size()) << v;
                // With 8 bits an octahedral component moves in steps of about 1/127, so a decoded
                // normal lies within 0.02 of the one it came from.
                EXPECT_NEAR(mesh->normals[v].x, strip.normals[k * 3], 0.02) << v;
                EXPECT_NEAR(mesh->normals[v].z, strip.normals[k * 3 + 2], 0.02) << v;
            }
        }
    }
}

#ifdef QV_ALLOCATION_HOOKS
// Set only around the import, so that building the file does not count. Both variables are atomic
// because the hook runs inside whichever thread allocates.
std::atomic<bool> recordingImport{false};
std::atomic<size_t> largestImportAllocation{0};

// Called by the sanitizer's runtime for each allocation in the process, so it must not allocate
// anything itself. It keeps the largest single request, as one oversized claim is what the test
// looks for.
void noteImportAllocation(const volatile void *, size_t size)
{
    if (recordingImport && size > largestImportAllocation)
        largestImportAllocation = size;
}

// The hooks are installed as a pair; releases are of no interest here.
void noteImportRelease(const volatile void *) {}
#endif

TEST(ImportMeshopt, HostileStreamsAreRefusedWithOneLineBeforeTheirClaimsAreAllocated)
{
    struct Case {
        const char *name;
        std::function<void(MeshoptGltf &)> damage;
        const char *what;
    };
    // Changes the count and the view's length together. Otherwise the check that the count fills
    // the view would refuse the file first, and the limits meant to be tested would not be
    // reached.
    auto claim = [](MeshoptGltf &m, int view, uint64_t count) {
        uint64_t stride = m.record(view)["byteStride"];
        m.record(view)["count"] = count;
        m.doc["bufferViews"][size_t(view)]["byteLength"] = count * stride;
    };
    // The first claim is 1073741823 vertices of 12 bytes, some 12 GB, to pass the overall limit;
    // the next ones stay below it but ask for more than their few bytes can encode. A count of 79
    // gives 948 of 960 bytes. The last count times 12 does not fit 64 bits, so a plain
    // multiplication would wrap.
    const Case cases[] = {
        {"more vertices than the budget", [&](MeshoptGltf &m) { claim(m, 0, (uint64_t(1) << 32) / 12 * 3); },
         "pass what is left of the import's limit for decoded geometry"},
        {"more vertices than its bytes hold", [&](MeshoptGltf &m) { claim(m, 0, 20000000); }, "cannot come from its"},
        {"more triangles than its bytes hold", [&](MeshoptGltf &m) { claim(m, 3, 3000000); }, "cannot come from its"},
        {"vertices cut short", [](MeshoptGltf &m) { m.record(0)["byteLength"] = m.record(0)["byteLength"].get<size_t>() - 1; }, "damaged or cut short"},
        {"triangles cut short", [](MeshoptGltf &m) { m.record(3)["byteLength"] = m.record(3)["byteLength"].get<size_t>() / 2; }, "damaged or cut short"},
        {"another header", [](MeshoptGltf &m) { m.bin[m.record(1)["byteOffset"].get<size_t>()] = 0x55; }, "damaged or cut short"},
        {"compressed bytes past the buffer", [](MeshoptGltf &m) { m.record(1)["byteOffset"] = m.bin.size() - 8; }, "run past the end of buffer 0"},
        {"no such buffer", [](MeshoptGltf &m) { m.record(1)["buffer"] = 5; }, "names buffer 5, which does not exist"},
        {"stride of no whole words", [](MeshoptGltf &m) { m.record(1)["byteStride"] = 6; m.doc["bufferViews"][1]["byteLength"] = 6 * 160; }, "does not fit its mode"},
        {"stride past 256", [](MeshoptGltf &m) { m.record(1)["byteStride"] = 260; }, "does not fit its mode"},
        {"index stride of 3", [](MeshoptGltf &m) { m.record(3)["byteStride"] = 3; }, "does not fit its mode"},
        {"no whole triangles", [&](MeshoptGltf &m) { claim(m, 3, 469); }, "make no whole triangles"},
        {"octahedral on 12 bytes", [](MeshoptGltf &m) { m.record(0)["filter"] = "OCTAHEDRAL"; }, "does not fit its mode"},
        {"quaternion on 12 bytes", [](MeshoptGltf &m) { m.record(0)["filter"] = "QUATERNION"; }, "does not fit its mode"},
        {"filter on indices", [](MeshoptGltf &m) { m.record(3)["filter"] = "EXPONENTIAL"; }, "is only for mode ATTRIBUTES"},
        {"unknown filter", [](MeshoptGltf &m) { m.record(0)["filter"] = "WAVELET"; }, "unknown filter \"WAVELET\""},
        {"unknown mode", [](MeshoptGltf &m) { m.record(0)["mode"] = "POINTS"; }, "no known mode"},
        {"negative count", [](MeshoptGltf &m) { m.record(0)["count"] = -1; }, "count is no whole number"},
        {"no count", [](MeshoptGltf &m) { m.record(0).erase("count"); }, "has no count"},
        {"count that does not fill the view", [](MeshoptGltf &m) { m.record(0)["count"] = 79; }, "do not fill the view's 960 bytes"},
        {"a count whose size overflows", [](MeshoptGltf &m) { m.record(0)["count"] = UINT64_MAX / 4; }, "do not fill the view"},
    };
#ifdef QV_ALLOCATION_HOOKS
    // A static local is initialised once, so the hooks are installed a single time however often
    // the test is repeated in one process.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(noteImportAllocation, noteImportRelease) != 0;
    ASSERT_TRUE(installed);
#endif
    Strip strip(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage does not reach the next.
        MeshoptGltf m(strip.g, strip.compressed(false, false));
        c.damage(m);
        Bytes file = m.glb();
#ifdef QV_ALLOCATION_HOOKS
        largestImportAllocation = 0;
        recordingImport = true;
#endif
        Result<ImportedFiles> r = importBytes(file);
#ifdef QV_ALLOCATION_HOOKS
        recordingImport = false;
        // Nothing larger than a copy of the file and the JSON parser's own blocks.
        EXPECT_LT(largestImportAllocation.load(), size_t(1) << 20);
#endif
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.value.empty());
        EXPECT_NE(r.problem.what.find(c.what), std::string::npos) << r.problem.what;
        EXPECT_EQ(r.problem.what.find('\n'), std::string::npos) << r.problem.what;
    }
}

// Every cut of each compressed stream, ending its buffer so that an over-read leaves the
// buffer's memory, is refused with one line.
TEST(ImportMeshopt, EveryCutOfACompressedStreamIsRefused)
{
    Strip strip(true);
    for (int view : {0, 2, 3}) {
        // The index view is compressed as a sequence when it is the one being cut, as triangles
        // otherwise. The normals are the octahedral ones, so a filtered stream is cut too.
        std::map<int, Compressed> views = strip.compressed(view == 3, false);
        MeshoptGltf whole(strip.g, views);
        // The stream of view ends buffer 0 when it is laid out last: move it there.
        size_t at = whole.record(view)["byteOffset"], length = whole.record(view)["byteLength"];
        Bytes stream(whole.bin.begin() + long(at), whole.bin.begin() + long(at + length));
        ASSERT_TRUE(importBytes(whole.glb()).ok);
        for (size_t n = 0; n < length; n++) {
            MeshoptGltf cut = whole;
            // Adds 0 to 3 bytes up to the next multiple of 4: a size of 10 gets 2, and the outer
            // remainder makes a size of 12 get 0 instead of 4.
            cut.bin.resize(cut.bin.size() + (4 - cut.bin.size() % 4) % 4);
            // The old stream stays where it was, no longer named by anything. The first n bytes of
            // it are appended anew, so their end is also the end of buffer 0 and no further data
            // lies behind them.
            cut.record(view)["byteOffset"] = cut.bin.size();
            cut.record(view)["byteLength"] = n;
            cut.bin.insert(cut.bin.end(), stream.begin(), stream.begin() + long(n));
            // The declared length has to grow with the buffer; if it did not, the view would be
            // refused for its place and the decoder never reached.
            cut.doc["buffers"][0]["byteLength"] = cut.bin.size();
            Result<ImportedFiles> r = importBytes(cut.glb());
            ASSERT_FALSE(r.ok) << "view " << view << " cut to " << n;
            EXPECT_EQ(r.problem.what.find('\n'), std::string::npos) << r.problem.what;
            // The message must begin with the view that was cut, which also shows that the refusal
            // is not about something else in the file.
            EXPECT_EQ(r.problem.what.find("buffer view " + std::to_string(view)), 0u) << r.problem.what;
        }
    }
}

// Each number in a glTF may be finite and their products still not: a scale of 1e39 above a
// pivot child, two nested scales of 1e200, a vertex baked by a huge scale. Each is refused with
// one line naming the node, and nothing is written.
TEST(Import, ANumberThatIsNotFiniteAfterDecompositionIsRefusedNamingTheNode)
{
    // (A scale of 1e200 on every axis once made the rotation's iteration overflow into NaN.)
    struct Case {
        const char *name;
        std::function<void(Gltf &, int mesh)> build;
        const char *refusal;
    };
    // A float ends near 3.4e38 and a double near 1.8e308. A scale of 1e39 thus survives as a
    // double and fails when stored; 1e200 within 1e200 is already infinite as a double. The scale
    // of 1e38 is itself a valid float, but the corner at x = 10 becomes 1e39, hence "position 1"
    // in the refusal.
    const Case cases[] = {
        {"a pivot scaled past the float range",
         [](Gltf &g, int mesh) {
             int body = g.node({{"name", "body"}, {"scale", {1e39, 1, 1}}});
             g.node({{"name", "body_pivot"}, {"translation", {1, 0, 0}}, {"mesh", mesh}}, body);
         },
         "node 0 \"body\": its pivot (the translation of \"body_pivot\", with the scales above it) is not a finite number"},
        {"two nested scales of 1e200",
         [](Gltf &g, int mesh) {
             int outer = g.node({{"name", "outer"}, {"scale", {1e200, 1, 1}}});
             g.node({{"name", "inner"}, {"scale", {1e200, 1, 1}}, {"mesh", mesh}}, outer);
         },
         "node 1 \"inner\": its transform, with the scales above it, is not a finite number"},
        {"one scale of 1e200 on every axis",
         [](Gltf &g, int mesh) { g.node({{"name", "huge"}, {"scale", {1e200, 1e200, 1e200}}, {"mesh", mesh}}); },
         "node 0 \"huge\": mesh 0 primitive 0: position 1 is not a finite number"},
        {"a position past the float range",
         [](Gltf &g, int mesh) { g.node({{"name", "far"}, {"translation", {1e39, 0, 0}}, {"mesh", mesh}}); },
         "node 0 \"far\": its position is not a finite number"},
        {"a vertex baked past the float range",
         [](Gltf &g, int mesh) { g.node({{"name", "wide"}, {"scale", {1e38, 1, 1}}, {"mesh", mesh}}); },
         "node 0 \"wide\": mesh 0 primitive 0: position 1 is not a finite number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.solidMaterial("paint", {1, 1, 1, 1});
        std::vector<float> pos = {0, 0, 0, 10, 0, 0, 0, 1, 0};
        // The mesh is made before the nodes and passed on by index, so each case decides for
        // itself which node carries it.
        int mesh = g.mesh("m", pos, {}, {0, 1, 2}, mat);
        c.build(g, mesh);
        for (const Bytes &bytes : {g.glb(), g.gltfText()}) {
            Result<ImportedFiles> r = importBytes(bytes);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.value.empty());
            EXPECT_EQ(r.problem.what, c.refusal);
        }
    }
}

// ---- work done once, and a bound on what one import holds -------------------------------------

// Incompressible RGBA: a PNG of about width * height * 4 bytes.
std::vector<unsigned char> noise(int w, int h, unsigned seed)
{
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 4);
    // A xorshift generator stays at 0 for ever if it starts there, so 1 is added to the scaled
    // seed. The same seed gives the same picture each time.
    uint32_t x = seed * 2654435761u + 1;
    for (unsigned char &c : px) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    // Alpha is overwritten last, so the picture is opaque and no texel is lost to index 0.
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    return px;
}

// n primitives of one quad, primitive k of material k, on one node.
void quadsOfMaterials(Gltf &g, int n)
{
    // One set of accessors serves all primitives, so the file's size comes from its pictures and
    // not from its geometry. Materials 0 to n - 1 have to be in the document by the time it is
    // imported.
    int pos = g.floats(quadPos, "VEC3"), uv = g.floats(quadUv, "VEC2"), idx = g.indices(quadIdx);
    json primitives = json::array();
    for (int k = 0; k < n; k++)
        primitives.push_back({{"attributes", {{"POSITION", pos}, {"TEXCOORD_0", uv}}}, {"indices", idx}, {"material", k}});
    g.doc["meshes"].push_back({{"name", "m"}, {"primitives", primitives}});
    g.node({{"name", "n"}, {"mesh", int(g.doc["meshes"].size()) - 1}});
}

// One material over a progressive JPEG of 3000 x 3000 noisy pixels.
Bytes progressiveJpegGlb()
{
    const int side = 3000;
    std::vector<unsigned char> rgb(size_t(side) * side * 3);
    uint32_t state = 99;
    for (unsigned char &v : rgb) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after few steps,
        // and a pattern would compress better than noise.
        v = static_cast<unsigned char>(state >> 24);
    }
    Gltf g;
    g.doc["images"].push_back({{"bufferView", g.view(jpegBytes(side, side, rgb, 60, true))}, {"mimeType", "image/jpeg"}});
    g.doc["textures"].push_back({{"source", 0}});
    g.doc["materials"].push_back({{"name", "noise"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
    quadsOfMaterials(g, 1);
    return g.glb();
}

// A texture of 1536 x 1536 smooth gradients as a lossless WebP or a lossy AVIF, whose decoders
// hold the whole picture (about 19 MB and 18 MB) whatever size the material gets.
Bytes wholePictureGlb(bool webp)
{
    const int side = 1536;
    std::vector<unsigned char> px;
    px.reserve(size_t(side) * side * 4);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            px.insert(px.end(), {static_cast<unsigned char>(x / 6), static_cast<unsigned char>(y / 6),
                                 static_cast<unsigned char>((x + y) / 12), 255});
    Gltf g;
    // The WebP is lossless; the AVIF is lossy, with 50 as its quality. Both carry the same 1536 x
    // 1536 pixels, 9 MiB as RGBA, but come to far less in the file.
    Bytes picture = webp ? webpBytes(side, side, px, true) : avifBytes(side, side, px, false, false, 50);
    g.doc["images"].push_back({{"bufferView", g.view(picture)}, {"mimeType", webp ? "image/webp" : "image/avif"}});
    g.doc["textures"].push_back({{"source", 0}});
    g.doc["materials"].push_back({{"name", "ramp"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
    quadsOfMaterials(g, 1);
    return g.glb();
}

struct BudgetCase {
    const char *name;
    std::function<Bytes(TempDir &)> build;  // the glTF; files beside it go into the folder
    // Passed on as ImportOptions::budget, in bytes.
    size_t budget;
    const char *refusal;  // nullptr: imported
    size_t materials;     // when imported: how many materials are written
    // Compared only in builds with allocation hooks; other builds still check the outcome and the
    // number of files.
    size_t maxPeak;       // the most heap the import may take at once
};

TEST(ImportBudget, EachPictureAndFileIsHeldOnceAndNoImportHoldsMoreThanItsBudget)
{
    const size_t MiB = size_t(1) << 20;
    // The numbers follow from sharing. 300 images of one file with equal materials give a single
    // material. 300 buffers of 512 KB are 150 MB by their declared lengths, past the 64 MB
    // allowed. The 1-bit picture is 8 MB of packed rows but 256 MiB as RGBA, and its 20 materials
    // differ in their green factor, so all 20 are written from one scaled picture.
    const BudgetCase cases[] = {
        // Once 300 copies of the file and 300 materials of its texels (about 400 MB).
        {"one 512 KB picture named by 300 images",
         [](TempDir &dir) {
             EXPECT_TRUE(writeBytesFile(dir.file("noise.png"), pngBytes(256, 512, noise(256, 512, 1))));
             Gltf g;
             for (int k = 0; k < 300; k++) {
                 g.doc["images"].push_back({{"uri", "noise.png"}});
                 g.doc["textures"].push_back({{"source", k}});
                 g.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", k}}}}}});
             }
             quadsOfMaterials(g, 300);
             return g.gltfText();
         },
         maxImportBytes, nullptr, 1, 40 * MiB},
        {"one 512 KB file named by 300 buffers",
         [](TempDir &dir) {
             Gltf g;
             int mat = g.solidMaterial("paint", {1, 1, 1, 1});
             g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {}, quadIdx, mat)}});
             Bytes bin = g.bin;
             bin.resize(512 * 1024, 0);
             EXPECT_TRUE(writeBytesFile(dir.file("data.bin"), bin));
             json d = g.withBuffer("data.bin");
             d["buffers"][0]["byteLength"] = bin.size();
             for (int k = 1; k < 300; k++)
                 d["buffers"].push_back({{"uri", "data.bin"}, {"byteLength", bin.size()}});
             std::string text = d.dump();
             return Bytes(text.begin(), text.end());
         },
         64 * MiB, "the files its buffers and images name come to more than the 64 MB one import may hold", 0, 80 * MiB},
        // Once its full RGBA copy (256 MiB) and a scaled copy per material.
        {"an 8192 x 8192 1-bit picture shared by 20 materials of other base colours",
         [](TempDir &) {
             Gltf g;
             Bytes rows(pngRowBytes(8192, 1, 0) * 8192, 0xA5);
             Bytes png = pngBytesRaw(8192, 8192, 1, 0, false, rows);
             g.doc["images"].push_back({{"bufferView", g.view(png)}, {"mimeType", "image/png"}});
             g.doc["textures"].push_back({{"source", 0}});
             for (int k = 0; k < 20; k++)
                 g.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}},
                                                                         {"baseColorFactor", {1.0, k / 20.0, 1.0, 1.0}}}}});
             quadsOfMaterials(g, 20);
             return g.glb();
         },
         maxImportBytes, nullptr, 20, 200 * MiB},
        {"the same picture under a budget of 64 MB",
         [](TempDir &) {
             Gltf g;
             Bytes rows(pngRowBytes(8192, 1, 0) * 8192, 0xA5);
             Bytes png = pngBytesRaw(8192, 8192, 1, 0, false, rows);
             g.doc["images"].push_back({{"bufferView", g.view(png)}, {"mimeType", "image/png"}});
             g.doc["textures"].push_back({{"source", 0}});
             for (int k = 0; k < 20; k++)
                 g.doc["materials"].push_back({{"name", "m" + std::to_string(k)},
                                               {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}},
                                                                         {"baseColorFactor", {1.0, k / 20.0, 1.0, 1.0}}}}});
             quadsOfMaterials(g, 20);
             return g.glb();
         },
         64 * MiB, "would take the import past the 64 MB one import may hold", 0, 72 * MiB},
        // A progressive JPEG's decoder holds the coefficients of the whole picture (about 27 MB
        // here) however small the material it is scaled to: that comes out of the budget too.
        {"a progressive JPEG of 3000 x 3000 under the default budget",
         [](TempDir &) { return progressiveJpegGlb(); }, maxImportBytes, nullptr, 1, 60 * MiB},
        {"the same JPEG under a budget of 24 MB",
         [](TempDir &) { return progressiveJpegGlb(); }, 24 * MiB, "that needs more than the", 0, 24 * MiB},
        // WebP and AVIF decoders hold the whole picture: that comes out of the budget as well.
        {"a lossless WebP of 1536 x 1536 under the default budget",
         [](TempDir &) { return wholePictureGlb(true); }, maxImportBytes, nullptr, 1, 32 * MiB},
        {"the same WebP under a budget of 16 MB",
         [](TempDir &) { return wholePictureGlb(true); }, 16 * MiB, "image 0 is a WebP of 1536x1536 pixels that needs more than the", 0, 16 * MiB},
        {"a lossy AVIF of 1536 x 1536 under the default budget",
         [](TempDir &) { return wholePictureGlb(false); }, maxImportBytes, nullptr, 1, 32 * MiB},
        {"the same AVIF under a budget of 16 MB",
         [](TempDir &) { return wholePictureGlb(false); }, 16 * MiB, "image 0 is an AVIF of 1536x1536 pixels that needs more than the", 0, 16 * MiB},
    };
    for (const BudgetCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The file is made outside the measured work, so the peak heap covers only what the import
        // adds to it.
        Bytes bytes = c.build(dir);
        ImportOptions options;
        options.name = "thing";
        options.budget = c.budget;
        Result<ImportedFiles> r;
        // The result is assigned from inside the lambda so that the same call can be measured or
        // simply run, and r is checked in the same way afterwards.
        auto work = [&] { r = importGltf(bytes.data(), bytes.size(), options, folderFileReader(dir.path())); };
#ifdef QV_ALLOCATION_HOOKS
        size_t peak = peakHeapDuring(work);
        EXPECT_LT(peak, c.maxPeak) << peak;
        std::cout << c.name << ": peak heap " << (peak >> 20) << " MiB\n";
#else
        work();
#endif
        if (c.refusal) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.problem.what.find(c.refusal), std::string::npos) << r.problem.what;
            EXPECT_TRUE(r.value.empty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.problem.what;
        // Besides the materials there are always two files, the model and its colormap.
        EXPECT_EQ(r.value.size(), c.materials + 2);
        // A picture scaled down is scaled once, however many materials use it.
        size_t scaled = 0;
        for (const std::string &note : noteLines(r))
            scaled += note.find("scaled down") != std::string::npos;
        EXPECT_LE(scaled, 1u);
    }
}

// Sixteen pictures of distinct colours, every texel its own (1,048,576 colours): one palette by
// libimagequant, each texel mapped into it, close to its colour.
TEST(ImportBudget, AMillionDistinctColoursShareOnePaletteCloseToThem)
{
    Gltf g;
    std::vector<std::vector<unsigned char>> pictures;
    for (int k = 0; k < 16; k++) {
        std::vector<unsigned char> px;
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                // The blue channel is the picture's number times 16 plus 8, from 8 to 248, while
                // red and green run through all 256 values. No colour occurs twice, in one picture
                // or between two.
                uint32_t c = uint32_t(k) << 16 | uint32_t(y) << 8 | uint32_t(x);  // 2^20 colours, each once
                px.insert(px.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                     static_cast<unsigned char>((c >> 16) * 16 + 8), 255});
            }
        pictures.push_back(px);
        g.texturedMaterial("p" + std::to_string(k), 256, 256, px, "OPAQUE");
    }
    quadsOfMaterials(g, 16);
    Result<ImportedFiles> r = importBytes(g.glb());
    ASSERT_TRUE(r.ok) << r.problem.what;
    const std::vector<std::string> notes = noteLines(r);
    EXPECT_NE(std::find(notes.begin(), notes.end(),
                        "1048576 colours reduced to 255, so that one colormap serves every material"),
              notes.end());
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp = parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()).value;
    double error = 0;
    for (int k = 0; k < 16; k++) {
        MatPtr mt = matOf(r, "p" + std::to_string(k) + ".mat");
        ASSERT_TRUE(mt);
        for (int row = 0; row < 256; row++)
            for (int x = 0; x < 256; x++) {
                const unsigned char *p = &pictures[size_t(k)][size_t(((255 - row) * 256 + x) * 4)];
                unsigned char i = mt->indices[row * 256 + x];
                // All texels are opaque, so index 0 may not be used even where it would be the
                // nearest entry.
                ASSERT_NE(i, 0);
                const colour &c = cmp->pallette[i];
                error += std::abs(c.red - p[0]) + std::abs(c.green - p[1]) + std::abs(c.blue - p[2]);
            }
    }
    // 255 colours for a cube of 2^20: within a few tens of levels per channel, on average.
    EXPECT_LT(error / (16.0 * 65536 * 3), 24.0);
}

// Names handed out many times: nodes of one name keep it; material files of one name are made
// unique, each its own.
TEST(ImportBudget, NamesRepeatedThousandsOfTimes)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {1, 1, 1, 1});
    int mesh = g.mesh("same", quadPos, {}, quadIdx, mat);
    for (int k = 0; k < 12000; k++)
        g.node({{"name", "same"}, {"mesh", mesh}});
    for (int k = 0; k < 600; k++)
        g.solidMaterial("paint", {1, k / 600.0, 1, 1});
    g.doc["meshes"][0]["primitives"][0]["material"] = 0;
    json primitives = json::array();
    // Reuses accessors 0 and 1, the positions and indices of the first mesh. Each of the 600
    // primitives has a material of its own, so every one of them is in use and has to be written.
    for (int k = 1; k <= 600; k++)
        primitives.push_back({{"attributes", {{"POSITION", 0}}}, {"indices", 1}, {"material", k}});
    g.doc["meshes"].push_back({{"name", "many"}, {"primitives", primitives}});
    g.node({{"name", "last"}, {"mesh", 1}});
    Result<ImportedFiles> r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numNodes, 12001);
    for (int k = 0; k < 12000; k++)
        ASSERT_STREQ(m->nodes[k]->name, "same");
    std::set<std::string> files;
    // insert reports whether the name was new. All 601 are, the first as it stands and the others
    // marked from ~2 to ~601.
    for (int k = 0; k < m->numMaterials; k++)
        EXPECT_TRUE(files.insert(m->materials[k]).second) << m->materials[k];
    EXPECT_EQ(files.size(), 601u);
    EXPECT_TRUE(files.count("paint.mat"));
    EXPECT_TRUE(files.count("paint~601.mat"));
}

// ---- the real converter: what it writes, read back by the viewer's readers --------------------

// The glTF g as dir/name.gltf, its buffer inside it.
std::string writeGltf(const TempDir &dir, const std::string &name, const Gltf &g)
{
    // The path is returned because the converter's lines begin with it, and tests compare those
    // lines whole.
    std::string path = dir.file(name + ".gltf");
    EXPECT_TRUE(writeBytesFile(path, g.gltfText()));
    return path;
}

size_t lineCount(const std::string &text)
{
    // Counts line ends, so output whose last line is not closed counts one less.
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// Numbers that pass every check of the glTF itself but not once the node's transform is baked
// in: refused with one line, and nothing written. The loose vertex comes from the face
// structure that `converter gltf` writes for a vertex no face uses.
TEST(ImportCommandWritten, NumbersThatAreNotFiniteOnceTransformedAreRefused)
{
    TempDir dir;
    SquareShape shape;
    ModelDesc square = squareModel(shape);
    // 3e38 is still a float, whose range ends near 3.4e38, but four times as much is not. No face
    // refers to this vertex, so a check of the triangles' corners alone would miss it.
    square.meshes[0].vertices.push_back({3e38f, 1, 2});
    std::array<colour, 256> palette;
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 77};
    MatDesc mat;
    mat.num = 1;
    mat.width = mat.height = 2;
    mat.indices = {3, 40, 90, 200};
    ASSERT_TRUE(writeBytesFile(dir.file("square.3do"), write3do(square)));
    ASSERT_TRUE(writeBytesFile(dir.file("square.mat"), writeMAT(mat)));
    ASSERT_TRUE(writeBytesFile(dir.file("square.cmp"), writeCMP(palette)));
    RunResult e = runConverter({"gltf", dir.file("square.3do"), dir.file("square.cmp"), dir.file("loose.gltf")});
    ASSERT_EQ(e.status, 0) << e.err;
    Bytes exported = readBytesFile(dir.file("loose.gltf"));
    json loose = json::parse(exported.begin(), exported.end());
    int meshNode = -1;
    // Looks for the node with the mesh instead of assuming its index, as the export puts its own
    // root above it. The scale has to go on this node or the vertex is not touched.
    for (size_t n = 0; n < loose["nodes"].size(); n++)
        if (loose["nodes"][n].contains("mesh"))
            meshNode = int(n);
    ASSERT_GE(meshNode, 0);
    // As exported, the loose vertex is finite and the model imports.
    ASSERT_EQ(runConverter({"import", dir.file("loose.gltf"), dir.file("plain")}).status, 0);

    Gltf corner;
    corner.node({{"name", "n"}, {"mesh", corner.mesh("m", {3e38f, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {0, 1, 2}, -1)}});
    struct Case {
        const char *name;
        json doc;
        int node;
        json change;
    };
    const Case cases[] = {
        {"a loose vertex under a scale of 4", loose, meshNode, {{"scale", {4, 4, 4}}}},
        {"a corner under a scale of 4", corner.withBuffer("data:application/octet-stream;base64," + base64(corner.bin)), 0,
         {{"scale", {4, 4, 4}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json doc = c.doc;
        // Adds the members to the node or replaces those it has, and leaves its others as
        // exported.
        for (const auto &item : c.change.items())
            doc["nodes"][size_t(c.node)][item.key()] = item.value();
        std::string text = doc.dump();
        ASSERT_TRUE(writeBytesFile(dir.file("changed.gltf"), Bytes(text.begin(), text.end())));
        RunResult r = runConverter({"import", dir.file("changed.gltf"), dir.file("out")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("not a finite number"), std::string::npos) << r.err;
        // The output folder must not even have been made: all checks come before the first write.
        // Both cases use the same folder name, so a leftover would be seen by the second.
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

// Pictures of a few hundred bytes whose side is longer than GL takes (16384): the material is
// scaled down to that side with a line, and the viewer's reader, `render`, `gltf` and `info`
// take what was written.
TEST(ImportCommandWritten, TexturesWithASideLongerThanTheViewerDrawsAreScaledDownToIt)
{
    struct Case {
        int width, height;
        int32_t materialWidth, materialHeight;
    };
    // The longer side is set to 16384 and the other follows, rounded down but never below 1: 50 *
    // 16384 / 20000 = 40.96 gives 40, 60 * 16384 / 30000 = 32.77 gives 32, and 1 texel stays 1.
    const Case cases[] = {{1000000, 1, 16384, 1}, {20000, 50, 16384, 40}, {60, 30000, 32, 16384}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TempDir dir;
        std::vector<unsigned char> rgba(size_t(c.width) * size_t(c.height) * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            // Steps of 7 and 3 texels give 21 colours at most, so a picture of a million texels
            // makes a PNG of only a few hundred bytes.
            rgba[i] = static_cast<unsigned char>(i / 4 % 7 * 30);
            rgba[i + 1] = 140;
            rgba[i + 2] = static_cast<unsigned char>(i / 4 % 3 * 80);
            rgba[i + 3] = 255;
        }
        Gltf g;
        int mat = g.texturedMaterial("long", c.width, c.height, rgba, "OPAQUE");
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        std::string in = writeGltf(dir, "long", g);
        RunResult r = runConverter({"import", in, dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole error output is compared, so any further note, about colours for example,
        // would fail the test.
        EXPECT_EQ(r.err, "converter: " + in + ": image 0 of " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + " texels scaled down to " + std::to_string(c.materialWidth) +
                             "x" + std::to_string(c.materialHeight) +
                             ", no side longer than the 16384 texels the viewer and render draw\n");
        Bytes written = readBytesFile(dir.file("out/long.mat"));
        Result<MatPtr> read = parseMAT(written.data(), written.size());
        ASSERT_TRUE(read.ok) << read.problem.what;
        MatPtr m = std::move(read.value);
        EXPECT_EQ(m->width, c.materialWidth);
        EXPECT_EQ(m->height, c.materialHeight);

        RunResult info = runConverter({"info", dir.file("out/long.3do")});
        EXPECT_EQ(info.status, 0) << info.err;
        RunResult render = runConverterDrawing(
            {"render", dir.file("out/long.3do"), dir.file("out/long.cmp"), dir.file("long.png")});
        EXPECT_EQ(render.status, 0) << render.err;
        RunResult back = runConverter({"gltf", dir.file("out/long.3do"), dir.file("out/long.cmp"), dir.file("back.glb")});
        EXPECT_EQ(back.status, 0) << back.err;
    }
}

// Materials named as Windows devices (alone or before an extension) get a '_' after the device
// part on every system, with a line; the names the model holds are the files written, and each
// is a plain name on Windows.
TEST(ImportCommandNames, WindowsDeviceNamesAreRenamedOnEveryBuild)
{
    TempDir dir;
    // Each pair is a material's name and the file it must become. Case does not matter, and
    // "con.x" is a device by its part before the dot, so the mark goes there. COM0 and "console"
    // are none and stay.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"CON", "CON_.mat"}, {"nul", "nul_.mat"},     {"Aux", "Aux_.mat"},     {"COM1", "COM1_.mat"},
        {"lpt9", "lpt9_.mat"}, {"PRN", "PRN_.mat"},   {"con.x", "con_.x.mat"}, {"COM0", "COM0.mat"},
        {"console", "console.mat"},
    };
    Gltf g;
    for (size_t k = 0; k < names.size(); k++) {
        int mat = g.solidMaterial(names[k].first, {0.1 * double(k), 0.5, 1, 1});
        g.node({{"name", "n" + std::to_string(k)}, {"mesh", g.mesh("m" + std::to_string(k), quadPos, {}, quadIdx, mat)}});
    }
    std::string in = writeGltf(dir, "devices", g);
    RunResult r = runConverter({"import", in, dir.file("out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lines;
    for (const auto &n : names)
        if (n.first + ".mat" != n.second)
            lines += "converter: " + in + ": material \"" + n.first + "\" is the name of a device on Windows, named \"" +
                     n.second + "\"\n";
    EXPECT_EQ(r.err, lines);
    Bytes model = readBytesFile(dir.file("out/devices.3do"));
    Result<ModelPtr> read = parse3do(model.data(), model.size());
    ASSERT_TRUE(read.ok) << read.problem.what;
    ModelPtr m = std::move(read.value);
    ASSERT_EQ(m->numMaterials, int32_t(names.size()));
    std::map<std::string, Bytes> files = filesByName(dir.file("out"));
    for (size_t k = 0; k < names.size(); k++) {
        EXPECT_EQ(m->materials[k], names[k].second);
        EXPECT_TRUE(isWindowsPlainName(m->materials[k])) << m->materials[k];
        EXPECT_TRUE(files.count(names[k].second)) << names[k].second;
    }
    // One file for each material plus the model and the colormap; nothing may have been written
    // under a device's name as well.
    EXPECT_EQ(files.size(), names.size() + 2);
}

// Two models whose materials have one name, imported into one folder: the second never replaces
// the first one's material; it gets a name of its own with a line, also when imported again.
// A material with the same bytes as the one there shares its file.
TEST(ImportCommandNames, AMaterialOfAnotherModelInTheFolderIsNeverReplaced)
{
    TempDir dir;
    // Writes a model of one opaque textured quad. Models differ in file name and picture only, so
    // a clash of materials can be set up with three short calls.
    auto oneMaterial = [&](const std::string &model, const std::string &material, const std::vector<unsigned char> &rgba) {
        Gltf g;
        int mat = g.texturedMaterial(material, 8, 4, rgba, "OPAQUE");
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        return writeGltf(dir, model, g);
    };
    std::vector<unsigned char> picture = fourColours(8, 4), other = picture;
    // Reversing all bytes also reverses the channels in each texel, so the old alpha becomes red.
    // As the material is opaque, what lands in alpha has no effect.
    std::reverse(other.begin(), other.end());
    std::string first = oneMaterial("first", "Material", picture);
    std::string second = oneMaterial("second", "Material", other);
    std::string third = oneMaterial("third", "Material", picture);
    const std::string out = dir.file("out");
    ASSERT_EQ(runConverter({"import", first, out}).status, 0);
    const Bytes firstMaterial = readBytesFile(out + "/Material.mat");

    // In the second run second.3do and Material~2.mat are already in the folder. The import has to
    // arrive at the same name and line again, and not at a further "~3" because of its own earlier
    // files.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        RunResult r = runConverter({"import", second, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "converter: " + second +
                             ": material \"Material\" would replace Material.mat, which the model \"first.3do\" in "
                             "the output folder uses, named \"Material~2.mat\"\n");
        EXPECT_EQ(readBytesFile(out + "/Material.mat"), firstMaterial);
        Bytes model = readBytesFile(out + "/second.3do");
        Result<ModelPtr> read = parse3do(model.data(), model.size());
        ASSERT_TRUE(read.ok) << read.problem.what;
        ModelPtr m = std::move(read.value);
        ASSERT_EQ(m->numMaterials, 1);
        EXPECT_STREQ(m->materials[0], "Material~2.mat");
        EXPECT_NE(readBytesFile(out + "/Material~2.mat"), firstMaterial);
    }
    // Written elsewhere to be moved among those models later: the same name of its own.
    RunResult staged = runConverter({"import", second, dir.file("staging"), "--models-in", out});
    ASSERT_EQ(staged.status, 0) << staged.err;
    EXPECT_EQ(filesByName(dir.file("staging")).count("Material~2.mat"), 1u);
    // The same picture as the first model's: the same indices, so one file serves both.
    RunResult r = runConverter({"import", third, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readBytesFile(out + "/Material.mat"), firstMaterial);
    // Three models and three colormaps make six; the first and third model share Material.mat and
    // the second has its own, which makes eight.
    EXPECT_EQ(filesByName(out).size(), 8u);
}

// ---- what other people's tools write: broken members, glTF 1.0, data: URIs, missing textures ----

TEST(ImportSchema, AMemberOfTheWrongTypeIsRefusedWithOneLineNamingIt)
{
    struct Case {
        const char *name;
        std::function<void(json &)> damage;
        const char *error;
    };
    // Each message gives the member's path from the document's root, what was found there and what
    // belongs there. The paths count on the model below: node 1 carries the mesh, and accessors 0
    // and 1 are its positions and texture coordinates.
    const Case cases[] = {
        {"primitives as an object", [](json &d) { d["meshes"][0]["primitives"] = d["meshes"][0]["primitives"][0]; },
         "damaged glTF: /meshes/0/primitives is an object, not an array of objects"},
        {"no primitives", [](json &d) { d["meshes"][0]["primitives"] = json::array(); },
         "damaged glTF: /meshes/0/primitives is an empty array; it must hold at least one item"},
        {"component type as text", [](json &d) { d["accessors"][0]["componentType"] = "5126"; },
         "damaged glTF: /accessors/0/componentType is a string, not a whole number from 0 on"},
        {"count missing", [](json &d) { d["accessors"][1].erase("count"); },
         "damaged glTF: /accessors/1/count is missing, and glTF 2.0 requires it"},
        {"nodes as an object", [](json &d) { d["nodes"] = {{"a", d["nodes"][0]}}; },
         "damaged glTF: /nodes is an object, not an array of objects"},
        {"mesh with a fraction", [](json &d) { d["nodes"][1]["mesh"] = 0.5; },
         "damaged glTF: /nodes/1/mesh is a number with a fraction, not a whole number from 0 on"},
        {"attribute as text", [](json &d) { d["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = "0"; },
         "damaged glTF: /meshes/0/primitives/0/attributes/POSITION is a string, not a whole number from 0 on"},
        {"negative index", [](json &d) { d["meshes"][0]["primitives"][0]["indices"] = -1; },
         "damaged glTF: /meshes/0/primitives/0/indices is a number, not a whole number from 0 on"},
        {"no asset", [](json &d) { d.erase("asset"); }, "damaged glTF: /asset is missing, and glTF 2.0 requires it"},
        {"version as an object", [](json &d) { d["asset"]["version"] = json::object(); },
         "damaged glTF: /asset/version is an object, not a string"},
        {"children as a number", [](json &d) { d["nodes"][0]["children"] = 1; },
         "damaged glTF: /nodes/0/children is a number, not an array of whole numbers"},
        {"translation of two", [](json &d) { d["nodes"][1]["translation"] = {1, 2}; },
         "damaged glTF: /nodes/1/translation holds 2 items, not an array of 3 numbers"},
        {"texture index missing", [](json &d) { d["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"].erase("index"); },
         "damaged glTF: /materials/0/pbrMetallicRoughness/baseColorTexture/index is missing, and glTF 2.0 requires it"},
        {"alpha mode as a number", [](json &d) { d["materials"][0]["alphaMode"] = 1; },
         "damaged glTF: /materials/0/alphaMode is a number, not a string"},
        {"buffer view without a buffer", [](json &d) { d["bufferViews"][2].erase("buffer"); },
         "damaged glTF: /bufferViews/2/buffer is missing, and glTF 2.0 requires it"},
        {"skin without joints", [](json &d) { d["skins"] = {{{"name", "s"}}}; },
         "damaged glTF: /skins/0/joints is missing, and glTF 2.0 requires it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        int body = g.node({{"name", "n"}});
        g.node({{"name", "c"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}}, body);
        for (bool binary : {true, false}) {
            // The document is damaged after the buffer is added, so a case can reach every member,
            // and both containers get the same damage and have to give the same line.
            json doc = g.withBuffer(binary ? "" : "data:application/octet-stream;base64," + base64(g.bin));
            c.damage(doc);
            std::string text = doc.dump();
            Result<ImportedFiles> r = importBytes(binary ? Gltf::glbOf(doc, g.bin) : Bytes(text.begin(), text.end()));
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.value.empty());
            EXPECT_EQ(r.problem.what, c.error);
        }
    }
}

TEST(ImportSchema, Gltf1IsNamedAsSuch)
{
    const std::string named = "is glTF 1.0; the import reads glTF 2.0 (Blender or another converter can save it "
                              "again as glTF 2.0)";
    // A glTF 1.0 file as its writers made it: objects of named records, not lists.
    json v1 = {{"asset", {{"version", "1.0"}}}, {"scene", "defaultScene"},
               {"scenes", {{"defaultScene", {{"nodes", {"node_1"}}}}}},
               {"nodes", {{"node_1", {{"meshes", {"mesh_1"}}}}}},
               {"meshes", {{"mesh_1", {{"primitives", {{{"attributes", {{"POSITION", "accessor_1"}}}}}}}}}}};
    // Writers stored the version as text or as a number, and a third part may follow. Each must be
    // recognised before the general checks, which would call these objects in place of lists
    // damaged.
    for (json version : {json("1.0"), json(1), json(1.0), json("1.0.3")}) {
        SCOPED_TRACE(version.dump());
        v1["asset"]["version"] = version;
        std::string text = v1.dump();
        Result<ImportedFiles> r = importBytes(Bytes(text.begin(), text.end()));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.problem.what, named);
    }
    // The binary container of glTF 1.0: version 1 in its header, a JSON chunk of type 0.
    std::string text = v1.dump();
    // The header is 20 bytes: the magic, version 1, the total length, the JSON's length and its
    // format, each of 4 bytes. A version 2 file would have its chunk's type name in the last
    // place.
    Bytes glb1 = {'g', 'l', 'T', 'F', 1, 0, 0, 0};
    uint32_t total = uint32_t(20 + text.size());
    // Written little-endian, lowest byte first, as the container demands.
    for (uint32_t v : {total, uint32_t(text.size()), 0u})
        for (int k = 0; k < 4; k++)
            glb1.push_back(static_cast<unsigned char>(v >> (8 * k)));
    glb1.insert(glb1.end(), text.begin(), text.end());
    Result<ImportedFiles> r = importBytes(glb1);
    EXPECT_EQ(r.problem.what, "is glTF 1.0 (binary); the import reads glTF 2.0 (Blender or another converter can save it "
                       "again as glTF 2.0)");
    // glTF 2.0 whose asset says "2.0" is not taken for 1.0.
    Gltf g;
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {}, quadIdx, g.solidMaterial("paint", {1, 1, 1, 1}))}});
    EXPECT_TRUE(importBytes(g.gltfText()).ok);
}

// The same model with its buffer or image held in a data: URI of another form: every data: URI
// is decoded, and the image judged by its bytes.
TEST(ImportUris, DataUrisOfEveryMediaTypeAreDecodedAndJudgedByTheirBytes)
{
    // Texels whose PNG's base64 holds '+' and '/': none of them may turn into anything else.
    std::vector<unsigned char> rgba = fourColours(8, 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i + 2] = static_cast<unsigned char>(0xFB ^ i);
    Bytes png = pngBytes(8, 4, rgba);
    ASSERT_NE(base64(png).find('+'), std::string::npos);
    Gltf g;
    int mat = g.texturedMaterial("skin", 8, 4, rgba);
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    Result<ImportedFiles> reference = importBytes(g.glb());
    ASSERT_TRUE(reference.ok) << reference.problem.what;

    std::string percentPlus = base64(png);
    // The search goes on from the place just replaced. "%2B" has no '+' in it, so the loop comes
    // to an end.
    for (size_t at = percentPlus.find('+'); at != std::string::npos; at = percentPlus.find('+', at))
        percentPlus.replace(at, 1, "%2B");
    struct Case {
        const char *name;
        std::string bufferUri;  // empty: the plain form
        std::string imageUri;   // empty: the image stays in its buffer view
    };
    const std::string bin = base64(g.bin);
    const Case cases[] = {
        {"buffer without a media type", "data:;base64," + bin, ""},
        {"buffer as glTF buffer", "data:application/gltf-buffer;base64," + bin, ""},
        {"buffer with the scheme in capitals", "DATA:application/octet-stream;base64," + bin, ""},
        {"image said to be TGA", "", "data:image/tga;base64," + base64(png)},
        {"image without a media type", "", "data:;base64," + base64(png)},
        {"image with its pluses escaped", "", "data:image/png;base64," + percentPlus},
        {"image with parameters", "", "data:image/png;name=skin.png;base64," + base64(png)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json doc = g.withBuffer(c.bufferUri.empty() ? "data:application/octet-stream;base64," + bin : c.bufferUri);
        if (!c.imageUri.empty())
            doc["images"][0] = {{"uri", c.imageUri}};
        std::string text = doc.dump();
        Result<ImportedFiles> r = importBytes(Bytes(text.begin(), text.end()));
        ASSERT_TRUE(r.ok) << r.problem.what;
        EXPECT_TRUE(noteLines(r).empty()) << noteLines(r)[0];
        ASSERT_EQ(r.value.size(), reference.value.size());
        // Every file must be equal byte for byte to the one from the .glb: how the data was
        // carried may leave no trace in the result.
        for (size_t k = 0; k < r.value.size(); k++)
            EXPECT_EQ(r.value[k].bytes, reference.value[k].bytes) << r.value[k].name;
    }
    // Bytes that are no picture, whatever the URI says, are the texture that cannot be read.
    json doc = g.withBuffer("data:application/octet-stream;base64," + bin);
    doc["images"][0] = {{"uri", "data:image/png;base64," + base64(Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 4, 0, 32, 8})}};
    std::string text = doc.dump();
    Result<ImportedFiles> r = importBytes(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(r.ok) << r.problem.what;
    EXPECT_EQ(noteLines(r), std::vector<std::string>{"image 0 is no PNG, JPEG, WebP or AVIF picture: its materials are drawn in "
                                                "their base colour instead"});
    // A data: URI that does not decode is a damaged file.
    doc["images"][0] = {{"uri", "data:image/png;base64,iVBOR*w0KGgo="}};
    // The '*' is not a character of base64. Unlike a picture that cannot be read, which costs only
    // the texture, this refuses the file even though the import is not strict.
    text = doc.dump();
    r = importBytes(Bytes(text.begin(), text.end()));
    EXPECT_EQ(r.problem.what, "image 0: its data: URI's data is no base64");
}

// The colour every texel of a material shows through the colormap written.
std::vector<colour> materialColours(const Result<ImportedFiles> &r, const std::string &mat)
{
    // One colour per texel, starting at the material's row 0. Empty when the material or the
    // colormap is missing.
    std::vector<colour> out;
    MatPtr m = matOf(r, mat);
    const ImportedFile *cmp = fileNamed(r, "thing.cmp");
    if (!m || !cmp)
        return out;
    CmpPtr palette = parseCMP(cmp->bytes.data(), cmp->bytes.size()).value;
    for (int32_t k = 0; k < m->width * m->height; k++)
        out.push_back(palette->pallette[m->indices[k]]);
    return out;
}

TEST(ImportTextures, AMissingOrUnreadableTextureLeavesItsMaterialInItsBaseColourWithOneLine)
{
    TempDir tmp;
    Bytes png = pngBytes(8, 4, fourColours(8, 4));
    ASSERT_TRUE(writeBytesFile(tmp.file("skin.png"), png));
    // Half of a real PNG: the signature is intact, so it is known as a PNG and reported as
    // damaged, not as an unknown format.
    ASSERT_TRUE(writeBytesFile(tmp.file("cut.png"), Bytes(png.begin(), png.begin() + long(png.size() / 2))));
    ASSERT_TRUE(writeBytesFile(tmp.file("picture.tga"), Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 4, 0, 32, 8}));
    // A folder with a picture's name: the path exists, but it is no file and has to be reported
    // like a missing one.
    fs::create_directories(tmp.file("folder.png"));
    struct Case {
        std::string uri;
        std::vector<double> factor;
        colour expected;
        std::string note;  // how the note and the strict refusal start; empty: the texture is read
    };
    const std::string drawn = ": its materials are drawn in their base colour instead";
    // The base colour is the factor times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153. A plain
    // white factor, which would say nothing about the look, is expected as the grey 128. In the
    // last URI "%20" becomes a space while '+' stays a plus, since that is no escape in a path.
    const Case cases[] = {
        {"skin.png", {1, 1, 1, 1}, {0, 0, 0}, ""},
        {"missing.png", {1, 1, 1, 1}, {128, 128, 128},
         "image 0 (\"missing.png\"): \"missing.png\" is not a file in the glTF's folder"},
        {"missing.png", {0.2, 0.4, 0.6, 1}, {51, 102, 153},
         "image 0 (\"missing.png\"): \"missing.png\" is not a file in the glTF's folder"},
        {"folder.png", {1, 0, 0, 1}, {255, 0, 0},
         "image 0 (\"folder.png\"): \"folder.png\" is not a file in the glTF's folder"},
        {"picture.tga", {1, 1, 1, 1}, {128, 128, 128}, "image 0 (\"picture.tga\") is no PNG, JPEG, WebP or AVIF picture"},
        {"cut.png", {1, 1, 1, 1}, {128, 128, 128}, "image 0 (\"cut.png\") is a damaged PNG"},
        {"a%20b+c.png", {1, 1, 1, 1}, {128, 128, 128},
         "image 0 (\"a%20b+c.png\"): \"a b+c.png\" is not a file in the glTF's folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri + " " + std::to_string(c.factor[1]));
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"] = c.factor;
        g.doc["images"][0] = {{"uri", c.uri}};
        // Two materials of the one image: one line for the image.
        int other = g.solidMaterial("paint", {0, 1, 0, 1});
        // The second material gets the same texture but a green factor, so it shows that each
        // material falls back to its own colour although the image failed only once.
        g.doc["materials"][1]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        g.node({{"name", "o"}, {"mesh", g.mesh("o", quadPos, quadUv, quadIdx, other)}});
        ImportOptions options;
        options.name = "thing";
        Bytes text = g.gltfText();
        Result<ImportedFiles> r = importGltf(text.data(), text.size(), options, folderFileReader(tmp.path()));
        ASSERT_TRUE(r.ok) << r.problem.what;
        if (c.note.empty()) {
            EXPECT_TRUE(noteLines(r).empty());
            continue;
        }
        ASSERT_EQ(noteLines(r).size(), 1u);
        EXPECT_EQ(noteLines(r)[0].substr(0, c.note.size()), c.note);
        // The line consists of the reason, compared at its start, and of what is done about it,
        // compared at its end; between them more detail may stand, as for the damaged PNG.
        EXPECT_EQ(noteLines(r)[0].substr(noteLines(r)[0].size() - drawn.size()), drawn);
        for (colour texel : materialColours(r, "skin.mat")) {
            ASSERT_EQ(texel.red, c.expected.red);
            ASSERT_EQ(texel.green, c.expected.green);
            ASSERT_EQ(texel.blue, c.expected.blue);
        }
        for (colour texel : materialColours(r, "paint.mat"))
            ASSERT_TRUE(texel.red == 0 && texel.green == 255 && texel.blue == 0);
        // Strict: refused with the same line, and no files.
        options.strict = true;
        r = importGltf(text.data(), text.size(), options, folderFileReader(tmp.path()));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.value.empty());
        EXPECT_EQ(r.problem.what.substr(0, c.note.size()), c.note);
        // In strict mode nothing is drawn instead, so the reason must come without the second half
        // of the note.
        EXPECT_EQ(r.problem.what.find(drawn), std::string::npos) << r.problem.what;
    }
}

// ---- instanced and skinned meshes ------------------------------------------------------------

using Point3 = std::array<double, 3>;

// Every vertex the viewer draws, where it draws it (in glTF's frame), rounded to 1e-4, sorted.
std::vector<Point3> drawnPoints(const MODL *m)
{
    // Positions are compared as a sorted list and not vertex by vertex, because instancing and
    // skinning make nodes and vertices whose order the test need not know.
    std::vector<Point3> out;
    for (int k = 0; k < m->numNodes; k++) {
        if (m->nodes[k]->meshId < 0)
            continue;
        M4 world = meshWorld(m, k);
        const MESH *mesh = m->meshes[m->nodes[k]->meshId];
        for (int v = 0; v < mesh->numVerts; v++) {
            double p[3];
            applyM(world, mesh->vertices[v].x, mesh->vertices[v].y, mesh->vertices[v].z, p);
            out.push_back({std::round(p[0] * 1e4) / 1e4, std::round(p[1] * 1e4) / 1e4, std::round(p[2] * 1e4) / 1e4});
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Point3> roundedSorted(std::vector<Point3> points)
{
    for (Point3 &p : points)
        for (double &c : p)
            c = std::round(c * 1e4) / 1e4 + 0.0;
    std::sort(points.begin(), points.end());
    return points;
}

void expectSamePoints(const std::vector<Point3> &got, const std::vector<Point3> &expected)
{
    ASSERT_EQ(got.size(), expected.size());

    for (size_t i = 0; i < got.size(); i++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(got[i][size_t(c)], expected[i][size_t(c)], 2e-4) << "point " << i;
}

TEST(ImportInstances, EachInstanceIsANodeSharingTheMeshWhereItLandsInTheGltf)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {0.8, 0.2, 0.2, 1});
    int mesh = g.mesh("bolt", quadPos, {}, quadIdx, mat);
    // One row for each instance, as in the two lists after it. Instance 1 is turned by 90 degrees
    // about z, instance 2 by 30 about x, and only instance 3 has a scale, of 2 on each axis.
    std::vector<float> t = {0, 0, 0, 1.5f, 0, 0, 0, 1, 0.5f, -1, 0.5f, 0};
    std::vector<double> r0 = quat(90, 0, 0, 1), r1 = quat(30, 1, 0, 0);
    std::vector<float> r = {0, 0, 0, 1, float(r0[0]), float(r0[1]), float(r0[2]), float(r0[3]),
                            float(r1[0]), float(r1[1]), float(r1[2]), float(r1[3]), 0, 0, 0, 1};
    std::vector<float> sc = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2};
    int tr = g.floats(t, "VEC3");
    Bytes rb(r.size() * 4);
    memcpy(rb.data(), r.data(), rb.size());
    // Pushed by hand because Gltf::floats counts only pairs and triples; a quaternion has four
    // numbers.
    g.doc["accessors"].push_back({{"bufferView", g.view(rb)}, {"componentType", 5126}, {"count", 4}, {"type", "VEC4"}});
    int ro = int(g.doc["accessors"].size()) - 1;
    int scale = g.floats(sc, "VEC3");
    json node = {{"name", "rack"}, {"mesh", mesh}, {"translation", {0.5, 0, 0}}, {"rotation", quat(45, 0, 1, 0)},
                 {"extensions", {{"EXT_mesh_gpu_instancing", {{"attributes", {{"TRANSLATION", tr}, {"ROTATION", ro}, {"SCALE", scale}}}}}}}};
    int rack = g.node(node);
    g.node({{"name", "lamp"}, {"mesh", mesh}, {"translation", {0, 0, 1.5}}}, rack);
    g.doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
    Result<ImportedFiles> res = importBytes(g.glb());
    ModelPtr m = modelOf(res);
    ASSERT_TRUE(m);
    // Only the instance scaled by 2 cannot be held by a node, so it alone is baked and noted. Its
    // name comes from the node's with the instance's number.
    EXPECT_EQ(noteLines(res), std::vector<std::string>{"node \"rack_3\": scale, shear or mirroring baked into the vertices below it"});
    // The node, its four instances and its own child: the instances of one scale share a mesh.
    ASSERT_EQ(m->numNodes, 6);
    EXPECT_STREQ(m->nodes[0]->name, "rack");
    EXPECT_EQ(m->nodes[0]->meshId, -1);
    for (int k = 1; k <= 4; k++) {
        EXPECT_EQ(m->nodes[k]->parentId, 0);
        EXPECT_EQ(m->nodes[k]->name, "rack_" + std::to_string(k - 1));
    }
    // One mesh for everything at scale 1, the lamp included, and one with the doubled vertices of
    // instance 3.
    EXPECT_EQ(m->numMeshes, 2);
    EXPECT_EQ(m->nodes[1]->meshId, m->nodes[3]->meshId);

    M4 world = fromGltf(g.doc["nodes"][0]);
    std::vector<Point3> expected;
    for (int k = 0; k < 4; k++) {
        M4 rot = ident();
        double x = r[size_t(k * 4)], y = r[size_t(k * 4 + 1)], z = r[size_t(k * 4 + 2)], w = r[size_t(k * 4 + 3)];
        rot = fromGltf({{"rotation", {x, y, z, w}}});
        // An instance's matrix is composed like a node's, scale first and translation last, and
        // then stands below the node's own transform.
        M4 inst = mul(translate(t[size_t(k * 3)], t[size_t(k * 3 + 1)], t[size_t(k * 3 + 2)]),
                      mul(rot, fromGltf({{"scale", {sc[size_t(k * 3)], sc[size_t(k * 3 + 1)], sc[size_t(k * 3 + 2)]}}})));
        for (size_t v = 0; v < 4; v++) {
            double p[3];
            applyM(mul(world, inst), quadPos[v * 3], quadPos[v * 3 + 1], quadPos[v * 3 + 2], p);
            expected.push_back({p[0], p[1], p[2]});
        }
    }
    // The lamp is a child of the node and not of its instances, so it is drawn once, under the
    // node's transform alone.
    for (size_t v = 0; v < 4; v++) {
        double p[3];
        applyM(mul(world, translate(0, 0, 1.5)), quadPos[v * 3], quadPos[v * 3 + 1], quadPos[v * 3 + 2], p);
        expected.push_back({p[0], p[1], p[2]});
    }
    expectSamePoints(drawnPoints(m.get()), roundedSorted(expected));

    // Damaged instancing records are refused with one line.
    struct Case {
        const char *name;
        std::function<void(json &)> damage;
        const char *error;
    };
    const Case cases[] = {
        {"no attributes", [](json &e) { e.erase("attributes"); }, "node 0: its EXT_mesh_gpu_instancing has no attributes"},
        {"counts differ", [&](json &e) { e["attributes"]["SCALE"] = scale + 1; }, "node 0: its EXT_mesh_gpu_instancing: its attributes have different counts"},
        {"unknown accessor", [](json &e) { e["attributes"]["TRANSLATION"] = 99; }, "node 0: its EXT_mesh_gpu_instancing: TRANSLATION: "},
        {"no quaternion", [&](json &e) { e["attributes"]["ROTATION"] = tr + 100; }, "node 0: its EXT_mesh_gpu_instancing: ROTATION: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf d = g;
        // Accessor scale + 1: three scales, where there are four of the rest.
        ASSERT_EQ(d.floats({1, 1, 1, 1, 1, 1, 2, 2, 2}, "VEC3"), scale + 1);
        c.damage(d.doc["nodes"][0]["extensions"]["EXT_mesh_gpu_instancing"]);
        Result<ImportedFiles> bad = importBytes(d.glb());
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.problem.what.substr(0, strlen(c.error)), c.error);
    }
}

TEST(ImportSkins, ASkinnedMeshComesInItsRestPoseNotUnderItsNodesTransform)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {0.2, 0.8, 0.2, 1});
    // Two quads, one per bone, and a vertex between them that each bone moves by half.
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 2, 0, 1, 2, 0, 1, 3, 0, 0, 3, 0, 0.5f, 1.5f, 0};
    std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 3, 2, 8};
    int mesh = g.mesh("body", pos, {}, idx, mat);
    std::vector<int> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    std::vector<float> weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                  1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0};
    Bytes jb(joints.begin(), joints.end());
    g.doc["accessors"].push_back({{"bufferView", g.view(jb)}, {"componentType", 5121}, {"count", 9}, {"type", "VEC4"}});
    int ja = int(g.doc["accessors"].size()) - 1;
    Bytes wb(weights.size() * 4);
    memcpy(wb.data(), weights.data(), wb.size());
    g.doc["accessors"].push_back({{"bufferView", g.view(wb)}, {"componentType", 5126}, {"count", 9}, {"type", "VEC4"}});
    int wa = int(g.doc["accessors"].size()) - 1;
    g.doc["meshes"][size_t(mesh)]["primitives"][0]["attributes"]["JOINTS_0"] = ja;
    g.doc["meshes"][size_t(mesh)]["primitives"][0]["attributes"]["WEIGHTS_0"] = wa;
    // Bound with the hip at (0, 0, 1) and the knee 2 above it, both unturned; at rest the hip
    // stands at (3, 0, 1) and the knee is bent by 90 degrees about x.
    M4 bind0 = translate(0, 0, 1), bind1 = translate(0, 2, 1);
    // Negating the translation inverts a matrix that only moves, which holds for both bind
    // matrices here. A turned joint would need a real inverse.
    auto inverseTranslation = [](const M4 &a) { return translate(-a.m[3], -a.m[7], -a.m[11]); };
    std::vector<float> ibm;
    for (const M4 &b : {inverseTranslation(bind0), inverseTranslation(bind1)})
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                ibm.push_back(float(b.m[row * 4 + c]));
    Bytes ib(ibm.size() * 4);
    memcpy(ib.data(), ibm.data(), ib.size());
    g.doc["accessors"].push_back({{"bufferView", g.view(ib)}, {"componentType", 5126}, {"count", 2}, {"type", "MAT4"}});
    int ia = int(g.doc["accessors"].size()) - 1;
    // These are nodes 0 and 1 and the mesh's node is 2, the numbers that the refusals further down
    // name.
    int hip = g.node({{"name", "hip"}, {"translation", {3, 0, 1}}});
    int knee = g.node({{"name", "knee"}, {"translation", {0, 2, 0}}, {"rotation", quat(90, 1, 0, 0)}}, hip);
    // The mesh node's own transform, which glTF says to ignore for a skinned mesh.
    g.node({{"name", "skin"}, {"mesh", mesh}, {"skin", 0}, {"translation", {10, -4, 2}}, {"rotation", quat(70, 0, 0, 1)}});
    g.doc["skins"] = {{{"joints", {hip, knee}}, {"inverseBindMatrices", ia}}};

    Result<ImportedFiles> res = importBytes(g.glb());
    ModelPtr m = modelOf(res);
    ASSERT_TRUE(m);
    M4 hipWorld = fromGltf(g.doc["nodes"][size_t(hip)]);
    M4 kneeWorld = mul(hipWorld, fromGltf(g.doc["nodes"][size_t(knee)]));
    // A joint's matrix first takes a vertex back to the joint's bind pose and then to where the
    // joint now is. Vertex 4 at (0, 2, 0) goes to (0, 0, -1), by the knee's turn to (0, 1, 0), and
    // by knee and hip to (3, 3, 1).
    M4 j0 = mul(hipWorld, inverseTranslation(bind0)), j1 = mul(kneeWorld, inverseTranslation(bind1));
    std::vector<Point3> expected;
    for (size_t v = 0; v < 9; v++) {
        Point3 p = {0, 0, 0};
        for (size_t k = 0; k < 4; k++) {
            double q[3];
            applyM(joints[v * 4 + k] == 0 ? j0 : j1, pos[v * 3], pos[v * 3 + 1], pos[v * 3 + 2], q);
            for (size_t c = 0; c < 3; c++)
                p[c] += weights[v * 4 + k] * q[c];
        }
        expected.push_back(p);
    }
    expectSamePoints(drawnPoints(m.get()), roundedSorted(expected));

    // Damaged skins are refused with one line.
    struct Case {
        const char *name;
        std::function<void(Gltf &)> damage;
        const char *error;
    };
    // The numbers depend on the order of building: view 2 holds the joints, one byte each, and
    // accessor 4 the inverse bind matrices. A scale of 0 on the mesh's node matters although its
    // transform is ignored, because the import has to undo it.
    const Case cases[] = {
        {"joint past the skin", [](Gltf &d) { d.bin[d.doc["bufferViews"][2]["byteOffset"].get<size_t>()] = 2; }, "mesh 0 primitive 0: vertex 0 names joint 2 of a skin of 2"},
        {"unknown joint node", [](Gltf &d) { d.doc["skins"][0]["joints"][1] = 40; }, "node 2: skin 0: joint node 40 does not exist"},
        {"no weights", [](Gltf &d) { d.doc["meshes"][0]["primitives"][0]["attributes"].erase("WEIGHTS_0"); }, "mesh 0 primitive 0: it has a skin but no JOINTS_0 and WEIGHTS_0"},
        {"too few matrices", [](Gltf &d) { d.doc["accessors"][4]["count"] = 1; }, "node 2: skin 0: 1 inverse bind matrices for 2 joints"},
        {"unknown skin", [](Gltf &d) { d.doc["nodes"][2]["skin"] = 3; }, "node 2: skin 3 does not exist"},
        {"mesh node of scale 0", [](Gltf &d) { d.doc["nodes"][2]["scale"] = {0, 1, 1}; }, "node 2: skin 0: the world transform of its mesh node cannot be undone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Gltf d = g;
        c.damage(d);
        Result<ImportedFiles> bad = importBytes(d.glb());
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.problem.what.substr(0, strlen(c.error)), c.error);
    }
}

// ---- sizes -------------------------------------------------------------------------------------

// A model far larger or smaller than the game's (0.7 to 1.4 units across) gets a line with the
// scale that brings it among them; the scale option makes every position, pivot and vertex that
// many times as large, so the model draws the same, only larger or smaller.
TEST(ImportSizes, AModelFarFromTheGamesSizesIsNamedAndTheScaleBringsItThere)
{
    struct Case {
        float side;    // of the quad
        double scale;  // the import's option
        std::string note;  // empty: none
    };
    const std::string game = " than the game's models (0.7 to 1.4 units): a scale of ";
    // The scale offered is 1 over the size, rounded to two digits: 1 / 120 gives 0.0083, and 1 /
    // 30 gives 0.033, which brings 30 units to 0.99. Size is judged after the scale option, so 3
    // at a scale of 10 is too large, while 120 at 0.01 is fine.
    const Case cases[] = {
        {1, 1, ""},
        {5, 1, ""},
        {0.2f, 1, ""},
        {120, 1, "the model is 120 units across, far larger" + game + "0.0083 brings it to 1"},
        {0.01f, 1, "the model is 0.01 units across, far smaller" + game + "100 brings it to 1"},
        {120, 0.01, ""},
        {3, 10, "the model is 30 units across, far larger" + game + "0.033 brings it to 0.99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.scale));
        std::vector<float> pos = quadPos;
        for (float &v : pos)
            v *= c.side;
        Gltf g;
        int mat = g.solidMaterial("paint", {1, 1, 1, 1});
        // Both nodes are moved by the quad's own side, so positions and vertices have to grow by
        // the same factor or the quad ends up in the wrong place.
        int body = g.node({{"name", "body"}, {"translation", {0, c.side, 0}}});
        g.node({{"name", "arm"}, {"mesh", g.mesh("m", pos, {}, quadIdx, mat)}, {"translation", {c.side, 0, 0}}}, body);
        ImportOptions options;
        options.name = "thing";
        options.scale = c.scale;
        Bytes glb = g.glb();
        Result<ImportedFiles> r = importGltf(glb.data(), glb.size(), options, noFiles());
        ModelPtr m = modelOf(r);
        ASSERT_TRUE(m);
        EXPECT_EQ(noteLines(r), c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        // Every vertex where the glTF puts it, times the scale.
        std::vector<Point3> expected;
        for (size_t v = 0; v < 4; v++)
            expected.push_back({(pos[v * 3] + c.side) * c.scale, (pos[v * 3 + 1] + c.side) * c.scale, pos[v * 3 + 2] * c.scale});
        expectSamePoints(drawnPoints(m.get()), roundedSorted(expected));
    }
    // A scale that takes a number past what a float holds is refused with one line.
    Gltf g;
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {}, quadIdx, g.solidMaterial("paint", {1, 1, 1, 1}))},
            {"translation", {1, 0, 0}}});
    ImportOptions options;
    options.name = "thing";
    // Finite as a double, but any number other than 0 multiplied by it is out of a float's range.
    options.scale = 1e300;
    Bytes glb = g.glb();
    Result<ImportedFiles> r = importGltf(glb.data(), glb.size(), options, noFiles());
    EXPECT_FALSE(r.ok);
    // Equal places mean that the first mention of a number that is not finite goes on to name the
    // scale. Both would also be equal if neither text were found, which the next check rules out.
    EXPECT_EQ(r.problem.what.find("is not a finite number at a scale of"), r.problem.what.find("is not a finite number"));
    EXPECT_NE(r.problem.what.find("is not a finite number at a scale of"), std::string::npos) << r.problem.what;
}

}  // namespace
