// Nothing of a game file is lost on the way out to glTF and back: the real converter's `gltf`
// then `import` on files written by the project's own writers, one row per kind of stretch the
// readers step over. The base files hold zeros in every such stretch, so a row whose stretch is
// dropped or zeroed on the way fails on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "nodeextras.h"
#include "read3do.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Words of a game's own look: small counts, flags and reals, different from call to call.
Bytes words(size_t n, uint32_t seed)
{
    Bytes out;
    for (size_t k = 0; out.size() < n; k++) {
        uint32_t h = (seed + 1) * 2654435761u ^ uint32_t(k) * 40503u;
        putInt(out, k % 3 == 0 ? int32_t(h % 9 + 1) : int32_t(h | 1));
    }
    out.resize(n);
    return out;
}

Bytes fieldWithTail(const std::string &name, size_t width, const std::string &tail)
{
    Bytes f;
    putName(f, name, width);
    for (size_t i = 0; i < tail.size() && name.size() + 1 + i < width; i++)
        f[name.size() + 1 + i] = static_cast<unsigned char>(tail[i]);
    return f;
}

// Two materials, one mesh of a quad (its triangles), a triangle, a face of two corners and a
// face without area; a second mesh on the child node; the root node and a child.
ModelDesc baseModel()
{
    ModelDesc m;
    m.name = "crate";
    m.materials = {"crate_side.mat", "crate_top.mat"};
    MeshDesc body;
    body.name = "body";
    body.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}, {2, 0, 0}};
    body.texVertices = {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {4, 4}};
    body.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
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

MatDesc baseMaterial(int32_t side, unsigned char first)
{
    MatDesc mat;
    mat.type = 2;
    mat.num = 1;
    mat.width = side;
    mat.height = side;
    for (int32_t i = 0; i < side * side; i++)
        mat.indices.push_back(static_cast<unsigned char>(first + i % 5));
    return mat;
}

std::array<colour, 256> basePalette()
{
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>((i * 7) & 255)};
    return p;
}

struct Files {
    ModelDesc model = baseModel();
    MatDesc side = baseMaterial(8, 1), top = baseMaterial(8, 20);
    Bytes cmpHeader, cmpTables;
};

struct StretchCase {
    const char *name;
    std::function<void(Files &)> put;
};

const StretchCase stretchCases[] = {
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
         f.model.meshes[0].normals = {{-0.0f, 0, 1}, {0.6f, 0, 0.8f}, {0, -0.0f, -1}, {0.1f, 0.2f, 0.3f},
                                      {0, 1, -0.0f}, {1, 0, 0}};
     }},
    {"face header", [](Files &f) { f.model.meshes[0].faces[0].header = words(20, 8); }},
    {"face fields", [](Files &f) { f.model.meshes[0].faces[1].fields = words(40, 9); }},
    {"face normal", [](Files &f) { f.model.meshes[0].faces[0].normal = {-0.0f, 0.25f, 0.75f}; }},
    {"face of two corners", [](Files &f) {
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
         f.model.nodes[0].hasChild = 7;
         f.model.nodes[1].hasParent = -2;
     }},
    {"node position and angles bits", [](Files &f) {
         f.model.nodes[1].position = {-0.0f, 0.1f, 0.3f};
         f.model.nodes[1].yaw = -0.0f;
         f.model.nodes[1].pitch = 12.345678f;
     }},
    {"pivot of a node without a mesh", [](Files &f) {
         NodeDesc extra = makeNode("socket", -1);
         extra.parentId = 0;
         extra.pivot = {0.5f, -0.0f, 2};
         f.model.nodes[1].siblingId = 2;
         f.model.nodes.push_back(extra);
     }},
    {"mesh without faces", [](Files &f) {
         f.model.meshes[1].faces.clear();
         f.model.meshes[1].header = words(16, 16);
     }},
    {"mesh no node uses", [](Files &f) {
         MeshDesc spare = f.model.meshes[1];
         spare.name = "spare";
         spare.header = words(16, 17);
         f.model.meshes.push_back(spare);
     }},
    {"node not reached", [](Files &f) {
         NodeDesc stray = makeNode("stray", 1);
         stray.trailer = words(48, 18);
         f.model.nodes.push_back(stray);
     }},
    {"material header", [](Files &f) { f.side.header = words(76, 19); }},
    {"material entries", [](Files &f) {
         f.top.num = 2;
         f.top.entries = words(80, 20);
     }},
    {"material size tail", [](Files &f) { f.side.sizeTail = words(16, 21); }},
    {"further images", [](Files &f) {
         f.top.num = 2;
         putInt(f.top.after, 4);
         putInt(f.top.after, 4);
         Bytes rest = words(16 + 16, 22);
         f.top.after.insert(f.top.after.end(), rest.begin(), rest.end());
     }},
    {"colormap header", [](Files &f) { f.cmpHeader = words(64, 23); }},
    {"colormap tables", [](Files &f) { f.cmpTables = words(64 * 256, 24); }},
};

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

// A model with data in every stretch, exported as .gltf so that a node can be moved by hand.
struct Edited {
    TempDir dir;
    Files f;
    Bytes model;

    Edited()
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
    ModelResult m = parse3do(back.data(), back.size());
    ASSERT_EQ(m.status, ReadStatus::ok) << m.error;
    EXPECT_FLOAT_EQ(m.model->nodes[1]->position.x, 0.5f);
    freeMODL(m.model);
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
    ModelResult a = parse3do(e.model.data(), e.model.size()), b = parse3do(back.data(), back.size());
    ASSERT_EQ(b.status, ReadStatus::ok) << b.error;
    const MESH *was = a.model->meshes[1], *now = b.model->meshes[1];
    ASSERT_EQ(now->numFaces, was->numFaces);
    EXPECT_EQ(memcmp(now->faces[0]->header, was->faces[0]->header, 20), 0);
    EXPECT_EQ(memcmp(now->faces[0]->fields, was->faces[0]->fields, 40), 0);
    EXPECT_NE(now->faces[0]->faceNormal.x, was->faces[0]->faceNormal.x) << "the moved face keeps its old normal";
    EXPECT_EQ(memcmp(now->vertexData, was->vertexData, 8 * size_t(was->numVerts)), 0);
    EXPECT_EQ(memcmp(now->header, was->header, 16), 0);
    // The mesh that did not move is as it was, normals included.
    const MESH *still = b.model->meshes[0], *before = a.model->meshes[0];
    EXPECT_EQ(memcmp(still->normals, before->normals, 12 * size_t(before->numVerts)), 0);
    EXPECT_EQ(memcmp(&still->faces[0]->faceNormal, &before->faces[0]->faceNormal, 12), 0);
    freeMODL(a.model);
    freeMODL(b.model);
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
    ModelResult b = parse3do(back.data(), back.size());
    ASSERT_EQ(b.status, ReadStatus::ok) << b.error;
    ASSERT_EQ(b.model->numNodes, 3);
    const NODE *handle = b.model->nodes[2], *parent = b.model->nodes[1];
    EXPECT_STREQ(handle->name, "handle");
    EXPECT_EQ(memcmp(handle->header, parent->header, 12), 0);
    EXPECT_EQ(memcmp(handle->trailer, parent->trailer, 48), 0);
    freeMODL(b.model);
}

}  // namespace
