// The import's core on glTF files built in the test: transforms, baking, pivots, texels, colours,
// names, and damaged or hostile input refused with one line and no files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "import.h"
#include "read3do.h"
#include "readtextures.h"
#include "pngwrite.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- building glTF files ----------------------------------------------------------------------

std::string base64(const Bytes &b)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (size_t i = 0; i < b.size(); i += 3) {
        uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                     (i + 2 < b.size() ? b[i + 2] : 0);
        s += t[v >> 18 & 63];
        s += t[v >> 12 & 63];
        s += i + 1 < b.size() ? t[v >> 6 & 63] : '=';
        s += i + 2 < b.size() ? t[v & 63] : '=';
    }
    return s;
}

// A glTF document with one binary buffer, grown as accessors and images are added.
struct Gltf {
    json doc = {{"asset", {{"version", "2.0"}}}, {"scenes", {{{"nodes", json::array()}}}}, {"scene", 0},
                {"nodes", json::array()}, {"meshes", json::array()}, {"accessors", json::array()},
                {"bufferViews", json::array()}, {"materials", json::array()}, {"textures", json::array()},
                {"images", json::array()}};
    Bytes bin;

    int view(const Bytes &bytes)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}});
        bin.insert(bin.end(), bytes.begin(), bytes.end());
        return int(doc["bufferViews"].size()) - 1;
    }

    int floats(const std::vector<float> &values, const char *type)
    {
        Bytes b(values.size() * 4);
        memcpy(b.data(), values.data(), b.size());
        size_t per = std::string(type) == "VEC3" ? 3 : 2;
        doc["accessors"].push_back({{"bufferView", view(b)}, {"componentType", 5126},
                                    {"count", values.size() / per}, {"type", type}});
        return int(doc["accessors"].size()) - 1;
    }

    int indices(const std::vector<uint32_t> &values)
    {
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
        doc["images"].push_back({{"bufferView", view(pngBytes(w, h, rgba))}, {"mimeType", "image/png"}});
        doc["textures"].push_back({{"source", doc["images"].size() - 1}});
        doc["materials"].push_back({{"name", name}, {"alphaMode", alphaMode},
                                    {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", doc["textures"].size() - 1}}}}}});
        return int(doc["materials"].size()) - 1;
    }

    int solidMaterial(const std::string &name, std::vector<double> rgba)
    {
        doc["materials"].push_back({{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", rgba}}}});
        return int(doc["materials"].size()) - 1;
    }

    // A mesh of one triangle list with positions and texture coordinates.
    int mesh(const std::string &name, const std::vector<float> &pos, const std::vector<float> &uv,
             const std::vector<uint32_t> &idx, int material, int mode = 4)
    {
        json prim = {{"attributes", {{"POSITION", floats(pos, "VEC3")}}}, {"mode", mode}};
        if (!uv.empty())
            prim["attributes"]["TEXCOORD_0"] = floats(uv, "VEC2");
        if (!idx.empty())
            prim["indices"] = indices(idx);
        if (material >= 0)
            prim["material"] = material;
        doc["meshes"].push_back({{"name", name}, {"primitives", {prim}}});
        return int(doc["meshes"].size()) - 1;
    }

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
        json d = doc;
        d["buffers"] = {{{"byteLength", bin.size()}}};
        if (!uri.empty())
            d["buffers"][0]["uri"] = uri;
        for (const char *empty : {"materials", "textures", "images", "meshes", "accessors", "bufferViews"})
            if (d[empty].empty())
                d.erase(empty);
        return d;
    }

    Bytes gltfText() const
    {
        std::string text = withBuffer("data:application/octet-stream;base64," + base64(bin)).dump();
        return Bytes(text.begin(), text.end());
    }

    Bytes glb() const
    {
        std::string text = withBuffer("").dump();
        while (text.size() % 4)
            text += ' ';
        Bytes b = bin;
        while (b.size() % 4)
            b.push_back(0);
        Bytes out = {'g', 'l', 'T', 'F'};
        putInt(out, 2);
        putInt(out, int32_t(12 + 8 + text.size() + 8 + b.size()));
        putInt(out, int32_t(text.size()));
        out.insert(out.end(), {'J', 'S', 'O', 'N'});
        out.insert(out.end(), text.begin(), text.end());
        putInt(out, int32_t(b.size()));
        out.insert(out.end(), {'B', 'I', 'N', 0});
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

const std::vector<float> quadPos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<float> quadUv = {0, 1, 1, 1, 1, 0, 0, 0};
const std::vector<uint32_t> quadIdx = {0, 1, 2, 0, 2, 3};

std::vector<unsigned char> fourColours(int w, int h)
{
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
    return [](const std::string &, std::vector<unsigned char> &, std::string &e) {
        e = "no files";
        return false;
    };
}

ImportResult importBytes(const Bytes &b, const std::string &name = "thing", const CMP *cmp = nullptr,
                         const UriFileReader &reader = noFiles())
{
    ImportOptions options;
    options.name = name;
    options.colormap = cmp;
    return importGltf(b.data(), b.size(), options, reader);
}

const ImportedFile *fileNamed(const ImportResult &r, const std::string &name)
{
    for (const ImportedFile &f : r.files)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The model written, read back through the project's reader with its validation.
ModelPtr modelOf(const ImportResult &r)
{
    EXPECT_TRUE(r.ok) << r.error;
    if (!r.ok || r.files.empty())
        return nullptr;
    ModelResult m = parse3do(r.files[0].bytes.data(), r.files[0].bytes.size());
    EXPECT_EQ(m.status, ReadStatus::ok) << m.error;
    return ModelPtr(m.model);
}

MatPtr matOf(const ImportResult &r, const std::string &name)
{
    const ImportedFile *f = fileNamed(r, name);
    EXPECT_TRUE(f) << name;
    if (!f)
        return nullptr;
    MatResult m = parseMAT(f->bytes.data(), f->bytes.size());
    EXPECT_TRUE(m.mat) << m.error;
    return MatPtr(m.mat);
}

// ---- matrices as the renderer composes them ----------------------------------------------------

struct M4 {
    double m[16];
};

M4 mul(const M4 &a, const M4 &b)
{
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
    double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    M4 r = ident();
    r.m[0] = t * x * x + c, r.m[1] = t * x * y - s * z, r.m[2] = t * x * z + s * y;
    r.m[4] = t * x * y + s * z, r.m[5] = t * y * y + c, r.m[6] = t * y * z - s * x;
    r.m[8] = t * x * z - s * y, r.m[9] = t * y * z + s * x, r.m[10] = t * z * z + c;
    return r;
}

M4 nodeMatrix(const NODE *n)
{
    return mul(translate(n->position.x, n->position.y, n->position.z),
               mul(rotate(n->yaw, 0, 0, 1), mul(rotate(n->pitch, 1, 0, 0), rotate(n->roll, 0, 1, 0))));
}

const M4 viewerOrientation = mul(rotate(180, 0, 1, 0), rotate(-90, 1, 0, 0));

// Where the viewer puts a vertex of node k's mesh: fixed orientation, node chain, pivot.
M4 meshWorld(const MODL *m, int k)
{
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
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                out.m[row * 4 + c] = node["matrix"][size_t(c * 4 + row)];
        return out;
    }
    if (node.contains("translation"))
        t = translate(node["translation"][0], node["translation"][1], node["translation"][2]);
    if (node.contains("rotation")) {
        double x = node["rotation"][0], y = node["rotation"][1], z = node["rotation"][2], w = node["rotation"][3];
        r.m[0] = 1 - 2 * (y * y + z * z), r.m[1] = 2 * (x * y - z * w), r.m[2] = 2 * (x * z + y * w);
        r.m[4] = 2 * (x * y + z * w), r.m[5] = 1 - 2 * (x * x + z * z), r.m[6] = 2 * (y * z - x * w);
        r.m[8] = 2 * (x * z - y * w), r.m[9] = 2 * (y * z + x * w), r.m[10] = 1 - 2 * (x * x + y * y);
    }
    if (node.contains("scale"))
        s.m[0] = node["scale"][0], s.m[5] = node["scale"][1], s.m[10] = node["scale"][2];
    return mul(t, mul(r, s));
}

void applyM(const M4 &a, double x, double y, double z, double out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = a.m[i * 4] * x + a.m[i * 4 + 1] * y + a.m[i * 4 + 2] * z + a.m[i * 4 + 3];
}

// A quaternion (x, y, z, w) for a turn about a unit axis.
std::vector<double> quat(double degrees, double x, double y, double z)
{
    double h = degrees * M_PI / 360;
    return {x * std::sin(h), y * std::sin(h), z * std::sin(h), std::cos(h)};
}

// Every imported vertex, through the viewer's chain, lands where the glTF puts it.
void expectSameWorld(const Gltf &g, const MODL *m, const std::map<std::string, int> &gltfNodeOfMesh)
{
    for (int k = 0; k < m->numNodes; k++) {
        const NODE *n = m->nodes[k];
        if (n->meshId < 0)
            continue;
        auto found = gltfNodeOfMesh.find(n->name);
        ASSERT_NE(found, gltfNodeOfMesh.end()) << n->name;
        // The glTF world matrix of the node holding the mesh.
        std::vector<int> parents(g.doc["nodes"].size(), -1);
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
        int acc = src["primitives"][0]["attributes"]["POSITION"];
        int viewIndex = g.doc["accessors"][size_t(acc)]["bufferView"];
        size_t off = g.doc["bufferViews"][size_t(viewIndex)]["byteOffset"];
        for (int v = 0; v < mesh->numVerts; v++) {
            float p[3];
            memcpy(p, g.bin.data() + off + size_t(v) * 12, 12);
            double expected[3], got[3];
            applyM(world, p[0], p[1], p[2], expected);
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
        json child = {{"name", "arm"}, {"rotation", quat(45, 0, 0, 1)}, {"translation", {0, 1, 0}}};
        child["mesh"] = g.mesh("armmesh", quadPos, {}, quadIdx, mat);
        int arm = g.node(child, body);
        for (const Bytes &bytes : {g.glb(), g.gltfText()}) {
            ImportResult r = importBytes(bytes);
            ModelPtr m = modelOf(r);
            ASSERT_TRUE(m);
            EXPECT_EQ(r.notes, std::vector<std::string>());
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
    int pivot = g.node({{"name", "body_pivot"}, {"translation", {0.1, 0.2, 0.3}},
                        {"mesh", g.mesh("torso", quadPos, {}, quadIdx, mat)}},
                       body);
    int head = g.node({{"name", "head"}, {"translation", {0, 0, 0.4}}, {"rotation", quat(-20, 1, 0, 0)},
                       {"mesh", g.mesh("skull", quadPos, {}, quadIdx, mat)}},
                      body);
    ImportResult r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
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
    int body = g.node({{"name", "body"}, {"scale", {2, 1, 0.5}}, {"rotation", quat(40, 0, 1, 0)},
                       {"mesh", g.mesh("a", quadPos, {}, quadIdx, mat)}});
    int arm = g.node({{"name", "arm"}, {"translation", {1, 0, 0}}, {"rotation", quat(30, 0, 0, 1)},
                      {"mesh", g.mesh("b", quadPos, {}, quadIdx, mat)}},
                     body);
    int mirror = g.node({{"name", "mirror"}, {"scale", {-1, 1, 1}}, {"mesh", g.mesh("c", quadPos, {}, quadIdx, mat)}});
    int shear = g.node({{"name", "shear"}, {"matrix", {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                        {"mesh", g.mesh("d", quadPos, {}, quadIdx, mat)}});
    ImportResult r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(r.notes, (std::vector<std::string>{
                           "node \"body\": scale, shear or mirroring baked into the vertices below it",
                           "node \"arm\": scale, shear or mirroring baked into the vertices below it",
                           "node \"mirror\": scale, shear or mirroring baked into the vertices below it",
                           "node \"shear\": scale, shear or mirroring baked into the vertices below it"}));
    expectSameWorld(g, m.get(), {{"body", body}, {"arm", arm}, {"mirror", mirror}, {"shear", shear}});
}

// Texture coordinates in texels of the face's material, v counted from the material's first row,
// which is the picture's bottom row; index 0 exactly where the texel is see-through.
TEST(Import, TexelsAndRowsAsTheViewerSamplesThem)
{
    Gltf g;
    const int w = 8, h = 4;
    int mat = g.texturedMaterial("skin", w, h, fourColours(w, h));
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {0.25f, 0.75f, 1, 1, 1, 0, 0, 0}, quadIdx, mat)}});
    ImportResult r = importBytes(g.glb());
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
    CmpPtr cmp(parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()));
    std::vector<unsigned char> px = fourColours(w, h);
    for (int row = 0; row < h; row++)
        for (int x = 0; x < w; x++) {
            const unsigned char *p = &px[size_t(((h - 1 - row) * w + x) * 4)];
            unsigned char index = mt->indices[row * w + x];
            if (p[3] == 0) {
                EXPECT_EQ(index, 0) << row << "," << x;
                continue;
            }
            ASSERT_NE(index, 0) << row << "," << x;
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
    Bytes jpeg;
    stbi_write_jpg_to_func(
        [](void *context, void *data, int size) {
            auto *o = static_cast<Bytes *>(context);
            o->insert(o->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        },
        &jpeg, side, side, 4, px.data(), 95);
    Gltf g;
    int mat = g.texturedMaterial("photo", side, side, px, "OPAQUE");
    g.doc["images"][0] = {{"uri", "data:image/jpeg;base64," + base64(jpeg)}};
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    ImportResult r = importBytes(g.gltfText());
    MatPtr mt = matOf(r, "photo.mat");
    ASSERT_TRUE(mt);
    ASSERT_EQ(mt->width, side);
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp(parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()));
    // The middle of each quadrant, away from the block edges; MAT row 0 is the picture's bottom.
    for (auto [x, y] : {std::pair<int, int>{3, 3}, {12, 3}, {3, 12}, {12, 12}}) {
        const unsigned char *p = &px[size_t((y * side + x) * 4)];
        const colour &c = cmp->pallette[mt->indices[(side - 1 - y) * side + x]];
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
    const Case cases[] = {{"OPAQUE", 0.5, 0}, {"MASK", 0.5, 3}, {"MASK", 0.8, 5}, {"BLEND", 0.5, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.cutoff));
        Gltf g;
        std::vector<unsigned char> px;
        for (unsigned char a : {0, 100, 127, 128, 200, 255})
            px.insert(px.end(), {50, 60, 70, a});
        int mat = g.texturedMaterial("glass", 6, 1, px, c.mode);
        g.doc["materials"][size_t(mat)]["alphaCutoff"] = c.cutoff;
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        ImportResult r = importBytes(g.glb());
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
            a.insert(a.end(), {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4), 30, 255});
            b.insert(b.end(), {40, static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4),
                               static_cast<unsigned char>(x < 8 ? 0 : 255)});
        }
    int ma = g.texturedMaterial("first", 64, 64, a), mb = g.texturedMaterial("second", 64, 64, b);
    g.node({{"name", "n1"}, {"mesh", g.mesh("m1", quadPos, quadUv, quadIdx, ma)}});
    g.node({{"name", "n2"}, {"mesh", g.mesh("m2", quadPos, quadUv, quadIdx, mb)}});
    ImportResult r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(r.notes, std::vector<std::string>{"7680 colours reduced to 255, so that one colormap serves every material"});
    const ImportedFile *cmpFile = fileNamed(r, "thing.cmp");
    ASSERT_TRUE(cmpFile);
    CmpPtr cmp(parseCMP(cmpFile->bytes.data(), cmpFile->bytes.size()));
    double error = 0;
    int opaque = 0;
    for (auto [name, px] : {std::pair<const char *, std::vector<unsigned char> *>{"first.mat", &a}, {"second.mat", &b}}) {
        MatPtr mt = matOf(r, name);
        ASSERT_TRUE(mt);
        for (int row = 0; row < 64; row++)
            for (int x = 0; x < 64; x++) {
                const unsigned char *p = &(*px)[size_t(((63 - row) * 64 + x) * 4)];
                unsigned char i = mt->indices[row * 64 + x];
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
    CmpPtr cmp(parseCMP(cmpBytes.data(), cmpBytes.size()));
    std::vector<unsigned char> px;
    std::vector<int> expected;
    for (int i = 0; i < 256; i++) {
        const colour &c = pal[size_t(i)];
        px.insert(px.end(), {c.red, c.green, c.blue, static_cast<unsigned char>(i == 0 ? 0 : 255)});
        expected.push_back(i);
    }
    Gltf g;
    int mat = g.texturedMaterial("ramp", 256, 1, px);
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    ImportResult r = importBytes(g.glb(), "thing", cmp.get());
    ASSERT_TRUE(r.ok) << r.error;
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
    int m2 = g.solidMaterial("A_MATERIAL_NAME_THAT_IS_FAR_TOO_LONG_TOO", {0, 0, 0, 1});
    g.node({{"name", longNode}, {"mesh", g.mesh("same", quadPos, {}, quadIdx, m1)}});
    g.node({{"name", "twin"}, {"mesh", g.mesh("same", quadPos, {}, quadIdx, m2)}});
    g.node({{"name", "twin"}});
    g.node({{"name", longNode + "2"}});
    ImportResult r = importBytes(g.glb(), "a_model_name_longer_than_thirty_one");
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::string(m->nodes[0]->name), longNode.substr(0, 63));
    // Names that fit may repeat; a cut name is made unique.
    EXPECT_STREQ(m->nodes[2]->name, "twin");
    EXPECT_STREQ(m->meshes[1]->name, "same");
    EXPECT_STREQ(m->materials[0], "a_material_name_that_is_fa.mat");
    EXPECT_STREQ(m->materials[1], "A_MATERIAL_NAME_THAT_IS_~2.mat");
    EXPECT_STREQ(m->name, "a_model_name_longer_than_thirty");
    EXPECT_EQ(r.files[0].name, "a_model_name_longer_than_t.3do");
    EXPECT_TRUE(fileNamed(r, "a_model_name_longer_than_t.cmp"));
    EXPECT_EQ(std::string(m->nodes[3]->name), longNode.substr(0, 61) + "~2");
    EXPECT_EQ(r.notes.size(), 6u);
    for (const std::string &note : r.notes)
        EXPECT_EQ(note.find('\n'), std::string::npos);
    EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                        "node name \"" + longNode + "2\" is longer than the format's 63 bytes, named \"" +
                            longNode.substr(0, 61) + "~2\""),
              r.notes.end());
}

TEST(Import, StripsAndFansMakeFacesLinesAreLeftOutWithANote)
{
    Gltf g;
    int mat = g.solidMaterial("paint", {1, 1, 0, 1});
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0};
    g.node({{"name", "strip"}, {"mesh", g.mesh("strip", pos, {}, {}, mat, 5)}});
    g.node({{"name", "fan"}, {"mesh", g.mesh("fan", pos, {}, {}, mat, 6)}});
    g.node({{"name", "lines"}, {"mesh", g.mesh("lines", pos, {}, {}, mat, 1)}});
    ImportResult r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->meshes[0]->numFaces, 3);
    EXPECT_EQ(m->meshes[1]->numFaces, 3);
    EXPECT_EQ(m->meshes[2]->numFaces, 0);
    // The strip keeps one winding: every face's normal points the same way.
    for (int f = 0; f < 3; f++)
        EXPECT_FLOAT_EQ(m->meshes[0]->faces[f]->faceNormal.z, 1) << f;
    EXPECT_EQ(r.notes, std::vector<std::string>{"mesh 2 primitive 0: points and lines make no faces, left out"});
}

// The size a model's 3DO file would take is reckoned before anything is built: 60 bytes for the
// model's header, 96 per mesh, 40 per vertex and 104 per triangle. One mesh of 3 vertices and as
// many triangles as fit maxModelBytes imports, for a list, a strip and a fan alike; one triangle
// more is refused with one line and no files.
TEST(Import, AModelJustUnderTheSizeLimitImportsAndOneTriangleMoreIsRefused)
{
    const uint64_t fitting = (maxModelBytes - 60 - 96 - 40 * 3) / 104;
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
            ImportResult r = importBytes(g.glb());
            if (triangles == fitting) {
                ASSERT_TRUE(r.ok) << r.error;
                const ImportedFile *model = fileNamed(r, "thing.3do");
                ASSERT_NE(model, nullptr);
                ModelResult read = parse3do(model->bytes.data(), model->bytes.size());
                ASSERT_EQ(read.status, ReadStatus::ok) << read.error;
                ModelPtr m(read.model);
                ASSERT_EQ(m->numMeshes, 1);
                EXPECT_EQ(uint64_t(m->meshes[0]->numFaces), triangles);
            } else {
                EXPECT_FALSE(r.ok);
                EXPECT_TRUE(r.files.empty());
                EXPECT_EQ(r.error, "the model would take more than 128 MB as a 3DO file");
            }
        }
    }
}

TEST(Import, TexturesLargerThanAMaterialCanBeAreScaledDownWithANote)
{
    Gltf g;
    const int w = 1200, h = 1000;
    std::vector<unsigned char> px(size_t(w) * h * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = static_cast<unsigned char>((i / 4 % w) * 255 / w);
    int mat = g.texturedMaterial("big", w, h, px);
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    ImportResult r = importBytes(g.glb());
    ModelPtr m = modelOf(r);
    ASSERT_TRUE(m);
    MatPtr mt = matOf(r, "big.mat");
    ASSERT_TRUE(mt);
    EXPECT_LE(size_t(mt->width) * mt->height, maxMaterialPixels);
    EXPECT_GE(size_t(mt->width) * mt->height, maxMaterialPixels * 99 / 100);
    EXPECT_NEAR(double(mt->width) / mt->height, 1.2, 0.01);
    EXPECT_LE(fileNamed(r, "big.mat")->bytes.size(), 1080000u);
    EXPECT_FLOAT_EQ(m->meshes[0]->texVertices[2].u, float(mt->width));
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "image 0 of 1200x1000 texels scaled down to " + std::to_string(mt->width) + "x" +
                              std::to_string(mt->height) + ", the largest material the archives hold");
}

TEST(Import, EveryPrefixOfAGlbAndOfAGltfIsRefusedWithOneLine)
{
    Gltf g;
    int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
    int body = g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
    g.node({{"name", "c"}, {"translation", {1, 2, 3}}}, body);
    for (const Bytes &full : {g.glb(), g.gltfText()}) {
        ASSERT_TRUE(importBytes(full).ok);
        for (size_t n = 0; n < full.size(); n++) {
            // Each prefix in a buffer of exactly its size, so that an over-read shows.
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n ? n : 1]);
            memcpy(cut.get(), full.data(), n);
            ImportOptions options;
            options.name = "thing";
            ImportResult r = importGltf(cut.get(), n, options, noFiles());
            ASSERT_FALSE(r.ok) << n;
            EXPECT_TRUE(r.files.empty());
            EXPECT_FALSE(r.error.empty());
            EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
        }
    }
}

TEST(Import, DamagedAndHostileGltfsAreRefusedWithOneLine)
{
    struct Case {
        const char *name;
        std::function<void(Gltf &)> damage;
        const char *what;
    };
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
        {"decoder words quoting the file's bytes", [](Gltf &g) { size_t at = g.doc["bufferViews"][3]["byteOffset"]; g.bin[at + 37] = '\n'; }, "cannot be decoded (\\x0ADAT PNG chunk not known)"},
        {"image that is no picture", [](Gltf &g) { size_t at = g.doc["bufferViews"][3]["byteOffset"]; g.bin[at + 1] = 'X'; }, "neither a readable PNG nor a readable JPEG"},
        {"deep JSON", [](Gltf &g) { json deep = json::array(); for (int i = 0; i < 100; i++) deep = json::array({deep}); g.doc["nodes"][0]["extras"] = deep; }, "nests deeper than 64 levels"},
        {"too deep a tree", [](Gltf &g) { for (int i = 0; i < 30; i++) g.node({{"name", "d"}}, int(g.doc["nodes"].size()) - 1); }, "deeper than the 29 levels"},
        {"bad quaternion", [](Gltf &g) { g.doc["nodes"][1]["rotation"] = {0, 0, 0, 0}; }, "no unit quaternion"},
        {"short matrix", [](Gltf &g) { g.doc["nodes"][1]["matrix"] = {1, 0, 0}; }, "16 numbers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Accessors and views 0, 1, 2: positions, texture coordinates, indices; view 3: the PNG.
        Gltf g;
        int mesh = g.mesh("m", quadPos, quadUv, quadIdx, 0);
        g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        int body = g.node({{"name", "n"}});
        g.node({{"name", "c"}, {"mesh", mesh}}, body);
        c.damage(g);
        ImportResult r = importBytes(g.glb());
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.files.empty());
        EXPECT_NE(r.error.find(c.what), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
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
    fs::create_symlink(tmp.file("other"), tmp.file("model/link"));
    struct Case {
        std::string uri;
        bool accepted;
    };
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
        {"missing.png", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        Gltf g;
        int mat = g.texturedMaterial("skin", 8, 4, fourColours(8, 4));
        g.doc["images"][0] = {{"uri", c.uri}};
        g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, quadUv, quadIdx, mat)}});
        ImportResult r = importBytes(g.gltfText(), "thing", nullptr, folderFileReader(tmp.file("model")));
        EXPECT_EQ(r.ok, c.accepted) << r.error;
        if (!c.accepted) {
            EXPECT_TRUE(r.files.empty());
            EXPECT_EQ(r.error.find('\n'), std::string::npos);
        }
    }
    // A buffer by URI goes through the same checks.
    Gltf g;
    int mat = g.solidMaterial("paint", {1, 1, 1, 1});
    g.node({{"name", "n"}, {"mesh", g.mesh("m", quadPos, {}, quadIdx, mat)}});
    ASSERT_TRUE(writeBytesFile(tmp.file("other/data.bin"), g.bin));
    ASSERT_TRUE(writeBytesFile(tmp.file("model/data.bin"), g.bin));
    for (auto [uri, accepted] : {std::pair<std::string, bool>{"data.bin", true}, {"../other/data.bin", false}}) {
        std::string text = g.withBuffer(uri).dump();
        ImportResult r = importBytes(Bytes(text.begin(), text.end()), "thing", nullptr,
                                     folderFileReader(tmp.file("model")));
        EXPECT_EQ(r.ok, accepted) << uri << ": " << r.error;
    }
}

}  // namespace
