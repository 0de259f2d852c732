// A model large enough that the real converter makes its meshes side by side: each glTF mesh is
// the one its node names, in the order of the nodes, and the model comes back byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bytes of a game's own look for the stretches the readers skip, different per seed.
Bytes words(size_t n, uint32_t seed)
{
    Bytes out;
    for (size_t k = 0; out.size() < n; k++)
        putInt(out, int32_t((seed + 7) * 2246822519u ^ uint32_t(k) * 3266489917u));
    out.resize(n);
    return out;
}

// A terrain patch of w x h cells, two triangles and a quad in turn, at height level; each mesh
// its own size, material and skipped bytes.
MeshDesc patch(const std::string &name, int32_t w, int32_t h, float level, int32_t material, uint32_t seed)
{
    MeshDesc m;
    m.name = name;
    for (int32_t j = 0; j <= h; j++)
        for (int32_t i = 0; i <= w; i++) {
            float x = float(i) / float(w), y = float(j) / float(h);
            m.vertices.push_back({x, y, level + 0.01f * float((i * 7 + j * 3) % 5)});
            m.texVertices.push_back({32.0f * x, 32.0f * y});
            m.normals.push_back({0, 0, 1});
        }
    for (int32_t j = 0; j < h; j++)
        for (int32_t i = 0; i < w; i++) {
            int32_t a = j * (w + 1) + i, b = a + 1, d = a + w + 1, e = d + 1;
            if ((i + j) % 3 == 0) {
                m.faces.push_back(makeFace({a, b, e, d}, {a, b, e, d}, material));
            } else {
                m.faces.push_back(makeFace({a, b, e}, {a, b, e}, material));
                m.faces.push_back(makeFace({a, e, d}, {a, e, d}, material));
            }
            FaceDesc &f = m.faces.back();
            f.header = words(20, seed + uint32_t(j * w + i));
        }
    m.header = words(16, seed);
    m.trailer = words(36, seed + 1);
    m.vertexData = words(8 * m.vertices.size(), seed + 2);
    return m;
}

}  // namespace

TEST(LargeExport, MeshesMadeSideBySideKeepTheNodesOrderAndComeBackByteForByte)
{
    ModelDesc model;
    model.name = "valley";
    model.materials = {"valley_grass.mat", "valley_rock.mat"};
    model.header = words(4, 1);
    model.trailing = words(24, 2);
    // 66,000 faces in the four meshes the nodes name, out of order; mesh 3 is named by no node.
    model.meshes = {patch("meadow", 150, 80, 0, 0, 10), patch("ridge", 60, 150, 1, 1, 20),
                    patch("ford", 160, 60, 2, 0, 30), patch("spare", 10, 10, 3, 1, 40),
                    patch("cliff", 100, 90, 4, 1, 50)};
    model.nodes = {makeNode("ground", 2, 1), makeNode("rocks", 4, -1, 2), makeNode("fields", 0, -1, 3),
                   makeNode("hills", 1)};
    for (NodeDesc &n : model.nodes) {
        if (&n != &model.nodes[0])
            n.parentId = 0;
        n.trailer = words(48, 60 + uint32_t(&n - model.nodes.data()));
    }
    MatDesc grass, rock;
    for (MatDesc *mat : {&grass, &rock}) {
        mat->width = mat->height = 16;
        for (int32_t i = 0; i < 256; i++)
            mat->indices.push_back(static_cast<unsigned char>((mat == &grass ? 3 : 40) + i % 11));
    }
    std::array<colour, 256> palette;
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i / 2),
                              static_cast<unsigned char>(255 - i)};

    TempDir dir;
    fs::create_directories(dir.file("in"));
    Bytes bytes = write3do(model, 0);
    ASSERT_TRUE(writeBytesFile(dir.file("in/valley.3do"), bytes));
    ASSERT_TRUE(writeBytesFile(dir.file("in/valley_grass.mat"), writeMAT(grass, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("in/valley_rock.mat"), writeMAT(rock, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("in/valley.cmp"), writeCMP(palette, 0)));
    RunResult r = runConverter({"gltf", dir.file("in/valley.3do"), dir.file("in/valley.cmp"), dir.file("valley.glb")});
    ASSERT_EQ(r.status, 0) << r.err;

    // The JSON chunk: the meshes in the order their nodes come (node 0, then its children 1, 2
    // and 3), each with its own name, index and triangles.
    Bytes glb = readBytesFile(dir.file("valley.glb"));
    ASSERT_GT(glb.size(), 20u);
    uint32_t jsonLength;
    memcpy(&jsonLength, &glb[12], 4);
    ASSERT_LE(size_t(jsonLength), glb.size() - 20);
    json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    std::vector<int32_t> order;
    for (const json &mesh : doc["meshes"])
        order.push_back(mesh["extras"]["3do"]["index"].get<int32_t>());
    EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 0, 1})) << "the unnamed mesh 3 is left out";
    for (size_t i = 0; i < order.size(); i++) {
        const MeshDesc &m = model.meshes[size_t(order[i])];
        const json &mesh = doc["meshes"][i];
        EXPECT_EQ(mesh["name"], m.name);
        size_t triangles = 0;
        for (const FaceDesc &f : m.faces)
            triangles += f.vertexIndices.size() - 2;
        ASSERT_EQ(mesh["primitives"].size(), 1u);
        int accessor = mesh["primitives"][0]["indices"];
        EXPECT_EQ(doc["accessors"][size_t(accessor)]["count"].get<size_t>(), 3 * triangles) << m.name;
        int position = mesh["primitives"][0]["attributes"]["POSITION"];
        EXPECT_FLOAT_EQ(doc["accessors"][size_t(position)]["min"][2].get<float>(), m.vertices[0].z) << m.name;
    }
    // Every node that names a mesh names the glTF mesh made of it.
    for (const json &node : doc["nodes"]) {
        if (!node.contains("mesh") || !node["extras"]["3do"].contains("index"))
            continue;
        int32_t meshId = model.nodes[node["extras"]["3do"]["index"].get<size_t>()].meshId;
        EXPECT_EQ(doc["meshes"][node["mesh"].get<size_t>()]["extras"]["3do"]["index"], meshId);
    }

    r = runConverter({"import", dir.file("valley.glb"), dir.file("back")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readBytesFile(dir.file("back/valley.3do")) == bytes) << "the model differs";
}
