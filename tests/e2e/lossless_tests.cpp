// Nothing of a game file is lost on the way out to glTF and back: the real converter's `gltf`
// then `import` on files written by the project's own writers, one row per kind of stretch the
// readers step over. The base files hold zeros in every such stretch, so a row whose stretch is
// dropped or zeroed on the way fails on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "nodeextras.h"
#include "read3do.h"
#include "readmat.h"
#include "stretchcases.h"
#include "testsupport.h"
#include "writeback.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class Stretch : public ::testing::TestWithParam<size_t> {};

TEST_P(Stretch, ComesBackThroughGltfAndImport)
{
    const StretchCase &c = stretchCases[GetParam()];
    SCOPED_TRACE(c.name);
    Files f;
    c.put(f);
    TempDir dir;
    fs::create_directories(dir.file("in"));
    Bytes model = write3do(f.model, 0), side = writeMAT(f.side, 0), top = writeMAT(f.top, 0);
    Bytes cmp = writeCMP(basePalette(), 0, f.cmpHeader, f.cmpTables);
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate.3do"), model));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate_side.mat"), side));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate_top.mat"), top));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate.cmp"), cmp));
    for (const char *form : {"crate.glb", "crate.gltf"}) {
        SCOPED_TRACE(form);
        RunResult r = runConverter({"gltf", dir.file("in/crate.3do"), dir.file("in/crate.cmp"), dir.file(form)});
        ASSERT_EQ(r.status, 0) << r.err;
        fs::remove_all(dir.file("back"));
        r = runConverter({"import", dir.file(form), dir.file("back")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readBytesFile(dir.file("back/crate.3do")) == model) << "the model differs";
        EXPECT_TRUE(readBytesFile(dir.file("back/crate_side.mat")) == side) << "crate_side.mat differs";
        EXPECT_TRUE(readBytesFile(dir.file("back/crate_top.mat")) == top) << "crate_top.mat differs";
        EXPECT_TRUE(readBytesFile(dir.file("back/crate.cmp")) == cmp) << "the colormap differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Lossless, Stretch, ::testing::Range(size_t(0), std::size(stretchCases)),
                         [](const ::testing::TestParamInfo<size_t> &row) {
                             std::string name = stretchCases[row.param].name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Meshes that several nodes draw, in turn with others and once through a pivot: every node's
// mesh comes back with its stretches, whichever node builds it last.
TEST(Lossless, MeshesSharedByNodesComeBackOnEveryNode)
{
    Files f;
    ModelDesc &m = f.model;
    m.meshes[0].header = words(16, 21);
    m.meshes[0].vertexData = words(8 * m.meshes[0].vertices.size(), 22);
    m.meshes[0].faces[0].header = words(20, 23);
    m.meshes[0].faces[1].fields = words(40, 24);
    m.meshes[1].trailer = words(36, 25);
    m.meshes[1].faces[0].header = words(20, 26);
    // crate (body) > lid (lid), copy (body, with a pivot), spare lid (lid).
    NodeDesc copy = makeNode("copy", 0, -1, 3), spare = makeNode("spare_lid", 1);
    copy.parentId = spare.parentId = 0;
    copy.position = {3, 0, 0};
    copy.pivot = {0.5f, 0.5f, 0};
    copy.trailer = words(48, 27);
    spare.position = {0, 3, 0.5f};
    m.nodes[1].siblingId = 2;
    m.nodes.push_back(copy);
    m.nodes.push_back(spare);

    TempDir dir;
    fs::create_directories(dir.file("in"));
    Bytes model = write3do(m, 0);
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate.3do"), model));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate_side.mat"), writeMAT(f.side, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate_top.mat"), writeMAT(f.top, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("in/crate.cmp"), writeCMP(basePalette(), 0)));
    for (const char *form : {"crate.glb", "crate.gltf"}) {
        SCOPED_TRACE(form);
        RunResult r = runConverter({"gltf", dir.file("in/crate.3do"), dir.file("in/crate.cmp"), dir.file(form)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The glTF holds each mesh once, drawn by two nodes.
        Bytes written = readBytesFile(dir.file(form));
        json doc;
        if (std::string(form).find(".glb") != std::string::npos) {
            uint32_t jsonLength;
            ASSERT_GT(written.size(), 20u);
            memcpy(&jsonLength, &written[12], 4);
            ASSERT_LE(size_t(jsonLength), written.size() - 20);
            doc = json::parse(written.begin() + 20, written.begin() + 20 + jsonLength);
        } else {
            doc = json::parse(written.begin(), written.end());
        }
        ASSERT_EQ(doc["meshes"].size(), 2u);
        std::map<int, int> drawn;
        for (const json &node : doc["nodes"])
            if (node.contains("mesh"))
                drawn[node["mesh"].get<int>()]++;
        EXPECT_EQ(drawn, (std::map<int, int>{{0, 2}, {1, 2}}));
        fs::remove_all(dir.file("back"));
        r = runConverter({"import", dir.file(form), dir.file("back")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readBytesFile(dir.file("back/crate.3do")) == model) << "the model differs";
    }

    // Scaled in an editor, the spare lid is a mesh of its own (the scale baked into its
    // vertices), built from the lid's carried record after the lid was: it keeps the lid's
    // stretches.
    Bytes written = readBytesFile(dir.file("crate.gltf"));
    json doc = json::parse(written.begin(), written.end());
    bool scaled = false;
    for (json &node : doc["nodes"])
        if (node.value("name", "") == "spare_lid" && node.contains("mesh")) {
            node["scale"] = {2.0, 2.0, 2.0};
            scaled = true;
        }
    ASSERT_TRUE(scaled);
    std::string text = doc.dump();
    ASSERT_TRUE(writeBytesFile(dir.file("crate.gltf"), Bytes(text.begin(), text.end())));
    fs::remove_all(dir.file("back"));
    RunResult r = runConverter({"import", dir.file("crate.gltf"), dir.file("back")});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes back = readBytesFile(dir.file("back/crate.3do"));
    Result<ModelPtr> read = parse3do(back.data(), back.size());
    ASSERT_TRUE(read.ok) << read.problem.what;
    ASSERT_EQ(read.value->numMeshes, 3);
    const MESH *lid = read.value->meshes[1], *spareLid = read.value->meshes[2];
    ASSERT_EQ(spareLid->numVerts, lid->numVerts);
    for (int32_t i = 0; i < lid->numVerts; i++)
        EXPECT_FLOAT_EQ(spareLid->vertices[i].x, 2 * lid->vertices[i].x) << "vertex " << i;
    ASSERT_EQ(spareLid->numFaces, 1);
    EXPECT_TRUE(Bytes(spareLid->faces[0]->header, spareLid->faces[0]->header + 20) == words(20, 26));
    EXPECT_TRUE(Bytes(spareLid->trailer, spareLid->trailer + 36) == words(36, 25));
    EXPECT_EQ(read.value->nodes[3]->meshId, 2);
}

// The glTF of an edit test as an editor changes it: accessors read from the .bin beside it (the
// export writes them packed), and new buffer views with their accessors added at its end.
struct GltfEdit {
    json &doc;
    Bytes bin;

    GltfEdit(json &document, const Bytes &buffer) : doc(document), bin(buffer) {}

    size_t offsetOf(int accessor) const
    {
        const json &acc = doc["accessors"][size_t(accessor)];
        const json &view = doc["bufferViews"][acc["bufferView"].get<size_t>()];
        return view.value("byteOffset", size_t(0)) + acc.value("byteOffset", size_t(0));
    }

    std::vector<float> floats(int accessor, size_t components) const
    {
        std::vector<float> out;
        size_t at = offsetOf(accessor), n = doc["accessors"][size_t(accessor)]["count"].get<size_t>() * components;
        for (size_t i = 0; i < n; i++)
            out.push_back(loadFloat(&bin[at + 4 * i]));
        return out;
    }

    std::vector<uint32_t> indices(int accessor) const
    {
        const json &acc = doc["accessors"][size_t(accessor)];
        std::vector<uint32_t> out;
        size_t at = offsetOf(accessor);
        bool shorts = acc["componentType"] == 5123;
        for (size_t i = 0; i < acc["count"].get<size_t>(); i++)
            out.push_back(shorts ? uint32_t(bin[at + 2 * i] | bin[at + 2 * i + 1] << 8) : loadU32(&bin[at + 4 * i]));
        return out;
    }

    int add(const Bytes &data, json accessor)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", data.size()}});
        bin.insert(bin.end(), data.begin(), data.end());
        doc["buffers"][0]["byteLength"] = bin.size();
        accessor["bufferView"] = doc["bufferViews"].size() - 1;
        doc["accessors"].push_back(accessor);
        return int(doc["accessors"].size()) - 1;
    }

    // The primitive with these positions (x y z), texture coordinates (u v) and triangles.
    json primitive(const std::vector<float> &positions, const std::vector<float> &uvs,
                   const std::vector<uint32_t> &triangles, int material)
    {
        Bytes p, t, i;
        json lo = json::array(), hi = json::array();
        for (size_t k = 0; k < 3; k++) {
            float a = positions[k], b = positions[k];
            for (size_t v = k; v < positions.size(); v += 3) {
                a = std::min(a, positions[v]);
                b = std::max(b, positions[v]);
            }
            lo.push_back(a);
            hi.push_back(b);
        }
        for (float v : positions)
            putFloat(p, v);
        for (float v : uvs)
            putFloat(t, v);
        for (uint32_t v : triangles)
            i.insert(i.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        size_t count = positions.size() / 3;
        return {{"attributes",
                 {{"POSITION", add(p, {{"componentType", 5126}, {"count", count}, {"type", "VEC3"}, {"min", lo}, {"max", hi}})},
                  {"TEXCOORD_0", add(t, {{"componentType", 5126}, {"count", count}, {"type", "VEC2"}})}}},
                {"indices", add(i, {{"componentType", 5123}, {"count", triangles.size()}, {"type", "SCALAR"}})},
                {"material", material},
                {"mode", 4}};
    }
};

// A model with data in every stretch, exported as .gltf so that a node can be moved by hand.
struct Edited {
    TempDir dir;
    Files f;
    Bytes model;

    // more: further stretches, put in after the ones every edit test has.
    explicit Edited(const std::function<void(Files &)> &more = {})
    {
        f.model.header = words(4, 30);
        f.model.trailing = words(11, 31);
        for (MeshDesc &m : f.model.meshes) {
            m.header = words(16, 32);
            m.trailer = words(36, 33);
            m.vertexData = words(8 * m.vertices.size(), 34);
            for (FaceDesc &face : m.faces) {
                face.header = words(20, 35 + uint32_t(&face - m.faces.data()));
                face.fields = words(40, 45 + uint32_t(&face - m.faces.data()));
            }
        }
        for (NodeDesc &n : f.model.nodes) {
            n.header = words(12, 50 + uint32_t(&n - f.model.nodes.data()));
            n.trailer = words(48, 60 + uint32_t(&n - f.model.nodes.data()));
        }
        f.side.header = words(76, 70);
        if (more)
            more(f);
        fs::create_directories(dir.file("in"));
        model = write3do(f.model, 0);
        EXPECT_TRUE(writeBytesFile(dir.file("in/crate.3do"), model));
        EXPECT_TRUE(writeBytesFile(dir.file("in/crate_side.mat"), writeMAT(f.side, 0)));
        EXPECT_TRUE(writeBytesFile(dir.file("in/crate_top.mat"), writeMAT(f.top, 0)));
        EXPECT_TRUE(writeBytesFile(dir.file("in/crate.cmp"), writeCMP(basePalette(), 0)));
        RunResult r = runConverter({"gltf", dir.file("in/crate.3do"), dir.file("in/crate.cmp"), dir.file("crate.gltf")});
        EXPECT_EQ(r.status, 0) << r.err;
    }

    json document() const
    {
        Bytes b = readBytesFile(dir.file("crate.gltf"));
        return json::parse(b.begin(), b.end());
    }

    void save(const json &doc) const
    {
        std::string text = doc.dump(2);
        ASSERT_TRUE(writeBytesFile(dir.file("crate.gltf"), Bytes(text.begin(), text.end())));
    }

    // The glTF node made for model node index.
    static json &nodeFor(json &doc, int index)
    {
        for (json &n : doc["nodes"])
            if (nodeValues(n).value("index", -1) == index && !nodeValues(n).contains("role"))
                return n;
        throw std::runtime_error("no glTF node for model node " + std::to_string(index));
    }

    Bytes imported() const
    {
        fs::remove_all(dir.file("back"));
        RunResult r = runConverter({"import", dir.file("crate.gltf"), dir.file("back")});
        EXPECT_EQ(r.status, 0) << r.err;
        return readBytesFile(dir.file("back/crate.3do"));
    }
};

// Files of earlier exports hold each node's values as an object in its extras, not as its JSON
// text: they come back the same.
TEST(LosslessEdits, NodeValuesHeldAsObjectsComeBackTheSame)
{
    Edited e;
    json doc = e.document();
    size_t objects = 0;
    for (json &n : doc["nodes"])
        if (n.contains("extras")) {
            ASSERT_TRUE(n["extras"]["3do"].is_string());
            n["extras"]["3do"] = nodeValues(n);
            objects++;
        }
    ASSERT_EQ(objects, doc["nodes"].size());
    e.save(doc);
    EXPECT_TRUE(e.imported() == e.model) << "the model differs";
}

// A node's values that are not the JSON text of an object are refused with one line that names
// the node, and nothing is written.
TEST(LosslessEdits, NodeValuesThatDoNotReadAreRefusedByTheNodesName)
{
    std::string deep = "{\"name\":" + std::string(20, '[') + std::string(20, ']') + "}";
    for (const std::string &text : {std::string("{\"name\": \"lid\""), std::string("[1, 2]"),
                                     std::string("\"lid\""), deep}) {
        SCOPED_TRACE(text);
        Edited e;
        json doc = e.document();
        Edited::nodeFor(doc, 1)["extras"]["3do"] = text;
        e.save(doc);
        fs::remove_all(e.dir.file("back"));
        RunResult r = runConverter({"import", e.dir.file("crate.gltf"), e.dir.file("back")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("node 2 \"lid\": its extras \"3do\" are not the JSON text of an object"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(e.dir.file("back/crate.3do")));
    }
}

TEST(LosslessEdits, AMovedNodeChangesOnlyItsPositionField)
{
    Edited e;
    json doc = e.document();
    json &lid = Edited::nodeFor(doc, 1);
    lid["translation"] = {0.5, 0.0, 0.25};
    e.save(doc);
    Bytes back = e.imported();
    ASSERT_EQ(back.size(), e.model.size());
    ModelLayout at;
    write3do(e.f.model, 0, &at);
    // Node 1's position is the three reals at offset 112 of its block.
    size_t differ = 0;
    for (size_t i = 0; i < back.size(); i++)
        if (back[i] != e.model[i]) {
            differ++;
            EXPECT_TRUE(i >= at.nodes[1] + 112 && i < at.nodes[1] + 124) << "byte " << i << " changed";
        }
    EXPECT_GT(differ, 0u);
    Result<ModelPtr> m = parse3do(back.data(), back.size());
    ASSERT_TRUE(m.ok) << m.problem.what;
    EXPECT_FLOAT_EQ(m.value->nodes[1]->position.x, 0.5f);
}

TEST(LosslessEdits, MovedCornersKeepTheirFacesBytesAndGetNewNormals)
{
    Edited e;
    json doc = e.document();
    // Every position of the lid's mesh 0.5 higher: its one face moves.
    int meshIndex = Edited::nodeFor(doc, 1)["mesh"];
    json &prim = doc["meshes"][size_t(meshIndex)]["primitives"][0];
    int accessor = prim["attributes"]["POSITION"];
    json &acc = doc["accessors"][size_t(accessor)];
    json &view = doc["bufferViews"][size_t(acc["bufferView"].get<int>())];
    std::string binPath = e.dir.file(doc["buffers"][0]["uri"].get<std::string>());
    Bytes bin = readBytesFile(binPath);
    size_t offset = view.value("byteOffset", size_t(0)) + acc.value("byteOffset", size_t(0));
    for (size_t i = 0; i < acc["count"].get<size_t>(); i++) {
        // z of each corner, a little higher, and the lid turned a little so its normal changes.
        float x = loadFloat(&bin[offset + 12 * i]);
        float z = loadFloat(&bin[offset + 12 * i + 8]) + 0.5f * x;
        storeU32(&bin[offset + 12 * i + 8], [&] { uint32_t u; memcpy(&u, &z, 4); return u; }());
    }
    acc["max"][2] = 2.5;
    ASSERT_TRUE(writeBytesFile(binPath, bin));
    e.save(doc);
    Bytes back = e.imported();
    Result<ModelPtr> a = parse3do(e.model.data(), e.model.size()), b = parse3do(back.data(), back.size());
    ASSERT_TRUE(b.ok) << b.problem.what;
    const MESH *was = a.value->meshes[1], *now = b.value->meshes[1];
    ASSERT_EQ(now->numFaces, was->numFaces);
    EXPECT_EQ(memcmp(now->faces[0]->header, was->faces[0]->header, 20), 0);
    EXPECT_EQ(memcmp(now->faces[0]->fields, was->faces[0]->fields, 40), 0);
    EXPECT_NE(now->faces[0]->faceNormal.x, was->faces[0]->faceNormal.x) << "the moved face keeps its old normal";
    EXPECT_EQ(memcmp(now->vertexData, was->vertexData, 8 * size_t(was->numVerts)), 0);
    EXPECT_EQ(memcmp(now->header, was->header, 16), 0);
    // The mesh that did not move is as it was, normals included.
    const MESH *still = b.value->meshes[0], *before = a.value->meshes[0];
    EXPECT_EQ(memcmp(still->normals, before->normals, 12 * size_t(before->numVerts)), 0);
    EXPECT_EQ(memcmp(&still->faces[0]->faceNormal, &before->faces[0]->faceNormal, 12), 0);
}

TEST(LosslessEdits, ANewNodeTakesTheStretchesOfItsParent)
{
    Edited e;
    json doc = e.document();
    json &lid = Edited::nodeFor(doc, 1);
    doc["nodes"].push_back({{"name", "handle"}, {"translation", {0.0, 0.0, 0.5}}});
    lid["children"].push_back(doc["nodes"].size() - 1);
    e.save(doc);
    Bytes back = e.imported();
    Result<ModelPtr> b = parse3do(back.data(), back.size());
    ASSERT_TRUE(b.ok) << b.problem.what;
    ASSERT_EQ(b.value->numNodes, 3);
    const NODE *handle = b.value->nodes[2], *parent = b.value->nodes[1];
    EXPECT_STREQ(handle->name, "handle");
    EXPECT_EQ(memcmp(handle->header, parent->header, 12), 0);
    EXPECT_EQ(memcmp(handle->trailer, parent->trailer, 48), 0);
}

// Records made in an editor take the bytes of their neighbours, and what the edit did not touch
// stays as it was: a triangle added to the lid with a corner of its own (a new face and a new
// vertex of the lid's mesh), a new node with a new mesh at the top level, and a new material on
// that mesh.
TEST(LosslessEdits, NewRecordsTakeTheirNeighboursBytesAndTheRestStaysAsItWas)
{
    Edited e([](Files &f) {
        // Every stretch of the lid's mesh its own, so that a neighbour taken from the other mesh
        // shows; the first material's header fields too.
        MeshDesc &lid = f.model.meshes[1];
        lid.header = words(16, 91);
        lid.trailer = words(36, 92);
        lid.vertexData = words(8 * lid.vertices.size(), 95);
        lid.faces[0].header = words(20, 93);
        lid.faces[0].fields = words(40, 94);
        f.side.entries = words(40, 72);
        f.side.sizeTail = words(16, 73);
    });
    json doc = e.document();
    std::string binPath = e.dir.file(doc["buffers"][0]["uri"].get<std::string>());
    GltfEdit edit(doc, readBytesFile(binPath));

    // The lid: one more triangle, over two of its corners and a new one at (0, 1, 2).
    int lidMesh = Edited::nodeFor(doc, 1)["mesh"];
    json &prim = doc["meshes"][size_t(lidMesh)]["primitives"][0];
    std::vector<float> positions = edit.floats(prim["attributes"]["POSITION"], 3);
    std::vector<float> uvs = edit.floats(prim["attributes"]["TEXCOORD_0"], 2);
    std::vector<uint32_t> triangles = edit.indices(prim["indices"]);
    ASSERT_EQ(triangles.size(), 3u);
    uint32_t n = uint32_t(positions.size() / 3);
    positions.insert(positions.end(), {0, 0, 2, 1, 1, 2, 0, 1, 2});
    uvs.insert(uvs.end(), {0, 1, 1, 0, 0, 0});
    triangles.insert(triangles.end(), {n, n + 1, n + 2});
    int lidMaterial = prim["material"];
    prim = edit.primitive(positions, uvs, triangles, lidMaterial);

    // A new material: the first one's texture, darker; and a node with a mesh of one triangle.
    json knob = doc["materials"][0];
    knob.erase("extras");
    knob["name"] = "crate_knob.mat";
    knob["pbrMetallicRoughness"]["baseColorFactor"] = {0.5, 0.5, 0.5, 1.0};
    doc["materials"].push_back(knob);
    int knobMaterial = int(doc["materials"].size()) - 1;
    doc["meshes"].push_back({{"name", "knob"},
                             {"primitives", {edit.primitive({0, 0, 3, 1, 0, 3, 0, 1, 3}, {0, 1, 1, 1, 0, 0},
                                                            {0, 1, 2}, knobMaterial)}}});
    doc["nodes"].push_back({{"name", "knob"}, {"mesh", doc["meshes"].size() - 1}});
    doc["nodes"][0]["children"].push_back(doc["nodes"].size() - 1);
    ASSERT_TRUE(writeBytesFile(binPath, edit.bin));
    e.save(doc);

    Bytes back = e.imported();
    Result<ModelPtr> a = parse3do(e.model.data(), e.model.size()), b = parse3do(back.data(), back.size());
    ASSERT_TRUE(b.ok) << b.problem.what;
    ASSERT_EQ(b.value->numMeshes, 3);
    ASSERT_EQ(b.value->numNodes, 3);

    // The body, which the edit did not touch: its block byte for byte.
    ModelLayout was, now;
    write3do(e.f.model, 0, &was);
    write3do(describeMODL(b.value.get()), 0, &now);
    ASSERT_EQ(Bytes(back.begin() + long(now.meshes[0]), back.begin() + long(now.meshes[1])),
              Bytes(e.model.begin() + long(was.meshes[0]), e.model.begin() + long(was.meshes[1])));

    // The lid: its face and vertices as they were, the new face with the first face's bytes,
    // the new vertex with the first vertex's.
    const MESH *lidWas = a.value->meshes[1], *lid = b.value->meshes[1];
    EXPECT_EQ(memcmp(lid->header, lidWas->header, 16), 0);
    EXPECT_EQ(memcmp(lid->trailer, lidWas->trailer, 36), 0);
    ASSERT_EQ(lid->numVerts, 4);
    ASSERT_EQ(lid->numFaces, 2);
    EXPECT_EQ(memcmp(lid->vertices, lidWas->vertices, 12 * 3), 0);
    EXPECT_EQ(memcmp(lid->normals, lidWas->normals, 12 * 3), 0);
    EXPECT_EQ(memcmp(lid->vertexData, lidWas->vertexData, 8 * 3), 0);
    EXPECT_EQ(memcmp(lid->vertexData + 24, lidWas->vertexData, 8), 0);
    EXPECT_FLOAT_EQ(lid->vertices[3].y, 1.0f);
    const FACE *kept = lid->faces[0], *added = lid->faces[1];
    EXPECT_EQ(memcmp(kept->header, lidWas->faces[0]->header, 20), 0);
    EXPECT_EQ(memcmp(kept->fields, lidWas->faces[0]->fields, 40), 0);
    EXPECT_EQ(memcmp(&kept->faceNormal, &lidWas->faces[0]->faceNormal, 12), 0);
    EXPECT_EQ(memcmp(added->header, lidWas->faces[0]->header, 20), 0);
    EXPECT_EQ(memcmp(added->fields, lidWas->faces[0]->fields, 40), 0);
    ASSERT_EQ(added->numVerts, 3);
    EXPECT_EQ(std::set<int32_t>(added->vertexIndices, added->vertexIndices + 3), (std::set<int32_t>{0, 2, 3}));
    EXPECT_FLOAT_EQ(added->faceNormal.z, 1.0f);
    EXPECT_FLOAT_EQ(lid->normals[3].z, 1.0f);

    // The new mesh: the stretches of the body, the mesh first in the list.
    const MESH *body = a.value->meshes[0], *made = b.value->meshes[2];
    EXPECT_STREQ(made->name, "knob");
    EXPECT_EQ(memcmp(made->header, body->header, 16), 0);
    EXPECT_EQ(memcmp(made->trailer, body->trailer, 36), 0);
    ASSERT_EQ(made->numFaces, 1);
    EXPECT_EQ(memcmp(made->faces[0]->header, body->faces[0]->header, 20), 0);
    EXPECT_EQ(memcmp(made->faces[0]->fields, body->faces[0]->fields, 40), 0);
    for (int32_t v = 0; v < made->numVerts; v++)
        EXPECT_EQ(memcmp(made->vertexData + 8 * v, body->vertexData, 8), 0) << "vertex " << v;

    // The new node, at the top level: the first node's stretches.
    const NODE *node = b.value->nodes[2], *first = a.value->nodes[0];
    EXPECT_STREQ(node->name, "knob");
    EXPECT_EQ(memcmp(node->header, first->header, 12), 0);
    EXPECT_EQ(memcmp(node->trailer, first->trailer, 48), 0);

    // The materials: the two exported ones byte for byte, the new one with the first one's
    // header, entry and size bytes and an image of its own.
    EXPECT_TRUE(readBytesFile(e.dir.file("back/crate_side.mat")) == writeMAT(e.f.side, 0));
    EXPECT_TRUE(readBytesFile(e.dir.file("back/crate_top.mat")) == writeMAT(e.f.top, 0));
    Bytes knobBytes = readBytesFile(e.dir.file("back/crate_knob.mat"));
    Result<MatPtr> m = parseMAT(knobBytes.data(), knobBytes.size());
    ASSERT_TRUE(m.ok) << m.problem.what;
    Bytes sideBytes = writeMAT(e.f.side, 0);
    Result<MatPtr> side = parseMAT(sideBytes.data(), sideBytes.size());
    ASSERT_TRUE(side.ok) << side.problem.what;
    EXPECT_EQ(memcmp(m.value->header, side.value->header, 76), 0);
    ASSERT_EQ(m.value->numEntries, 1);
    EXPECT_EQ(memcmp(m.value->entries, side.value->entries, 40), 0);
    EXPECT_EQ(memcmp(m.value->sizeTail, side.value->sizeTail, 16), 0);
    EXPECT_EQ(m.value->numAfter, 0u);
    EXPECT_EQ(m.value->width, 8);
}

// A face removed in an editor (the body's triangle, with the one vertex only it used): the
// body's other faces and vertices keep their bytes and normals, the vertex after the removed one
// moves up by one place with its bytes.
TEST(LosslessEdits, ARemovedFaceLeavesTheOtherFacesAndVerticesAsTheyWere)
{
    Edited e;
    json doc = e.document();
    int bodyMesh = -1;
    for (const json &n : doc["nodes"])
        if (nodeValues(n).value("index", -1) == 0 && n.contains("mesh"))
            bodyMesh = n["mesh"];
    ASSERT_GE(bodyMesh, 0);
    json &primitives = doc["meshes"][size_t(bodyMesh)]["primitives"];
    // The body's primitives: the quad's material, then the triangle's.
    ASSERT_EQ(primitives.size(), 2u);
    primitives.erase(1);
    e.save(doc);
    Bytes back = e.imported();
    Result<ModelPtr> a = parse3do(e.model.data(), e.model.size()), b = parse3do(back.data(), back.size());
    ASSERT_TRUE(b.ok) << b.problem.what;
    const MESH *was = a.value->meshes[0], *now = b.value->meshes[0];
    EXPECT_EQ(memcmp(now->header, was->header, 16), 0);
    EXPECT_EQ(memcmp(now->trailer, was->trailer, 36), 0);
    ASSERT_EQ(now->numFaces, 3);
    ASSERT_EQ(now->numVerts, 5);
    // Faces 0, 2 and 3 of the body, as they were (vertex 5 is now 4).
    const int32_t keptFaces[] = {0, 2, 3};
    for (int32_t i = 0; i < 3; i++) {
        const FACE *x = was->faces[keptFaces[i]], *y = now->faces[i];
        SCOPED_TRACE("face " + std::to_string(keptFaces[i]));
        EXPECT_EQ(memcmp(y->header, x->header, 20), 0);
        EXPECT_EQ(memcmp(y->fields, x->fields, 40), 0);
        EXPECT_EQ(memcmp(&y->faceNormal, &x->faceNormal, 12), 0);
        ASSERT_EQ(y->numVerts, x->numVerts);
        for (int32_t c = 0; c < x->numVerts; c++) {
            EXPECT_EQ(y->vertexIndices[c], x->vertexIndices[c] == 5 ? 4 : x->vertexIndices[c]);
            EXPECT_EQ(y->texVertexIndices[c], x->texVertexIndices[c]);
        }
    }
    const int32_t keptVertices[] = {0, 1, 2, 3, 5};
    for (int32_t i = 0; i < 5; i++) {
        SCOPED_TRACE("vertex " + std::to_string(keptVertices[i]));
        EXPECT_EQ(memcmp(&now->vertices[i], &was->vertices[keptVertices[i]], 12), 0);
        EXPECT_EQ(memcmp(&now->normals[i], &was->normals[keptVertices[i]], 12), 0);
        EXPECT_EQ(memcmp(now->vertexData + 8 * i, was->vertexData + 8 * keptVertices[i], 8), 0);
    }
    // The lid's mesh, which the edit did not touch, block for block.
    ModelLayout layoutWas, layoutNow;
    write3do(e.f.model, 0, &layoutWas);
    write3do(describeMODL(b.value.get()), 0, &layoutNow);
    EXPECT_TRUE(Bytes(back.begin() + long(layoutNow.meshes[1]), back.begin() + long(layoutNow.nodeCount)) ==
                Bytes(e.model.begin() + long(layoutWas.meshes[1]), e.model.begin() + long(layoutWas.nodeCount)));
}

}  // namespace
