// The real converter importing what other people's tools write: glTF-Transform's `instance`
// (npm's @gltf-transform/cli, installed by its first test into a folder of the build) turning a
// model's repeated meshes into EXT_mesh_gpu_instancing, which must import with the triangles and
// the box of its source; and the import's options for such files as a user gives them: a
// texture left out of the folder with and without --strict, and --scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "gltfexport.h"  // packGlb
#include "shownmodel.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Shown = ShownModel;

Shown shownOf(const std::string &path)
{
    Shown s;
    std::string error;
    EXPECT_TRUE(shownModelOf(path, s, error)) << error;
    return s;
}

// A box of 12 triangles, placed by eight nodes of one scale at different places and turns, and
// a plate of its own: glTF-Transform makes the eight one instanced node.
Bytes repeatedBoxes()
{
    std::vector<float> pos = {-0.1f, -0.1f, -0.1f, 0.1f, -0.1f, -0.1f, 0.1f, 0.1f, -0.1f, -0.1f, 0.1f, -0.1f,
                              -0.1f, -0.1f, 0.1f,  0.1f, -0.1f, 0.1f,  0.1f, 0.1f, 0.1f,  -0.1f, 0.1f, 0.1f};
    std::vector<uint16_t> idx = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    std::vector<float> plate = {-0.6f, -0.6f, -0.12f, 0.6f, -0.6f, -0.12f, 0.6f, 0.6f, -0.12f, -0.6f, 0.6f, -0.12f};
    std::vector<uint16_t> plateIdx = {0, 1, 2, 0, 2, 3};
    Bytes bin;
    auto put = [&bin](const void *p, size_t n) {
        bin.insert(bin.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
        while (bin.size() % 4)
            bin.push_back(0);
    };
    json views = json::array();
    auto view = [&](const void *p, size_t n) {
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
        put(p, n);
        return views.size() - 1;
    };
    json accessors = json::array({
        {{"bufferView", view(pos.data(), pos.size() * 4)}, {"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
         {"min", {-0.1, -0.1, -0.1}}, {"max", {0.1, 0.1, 0.1}}},
        {{"bufferView", view(idx.data(), idx.size() * 2)}, {"componentType", 5123}, {"count", idx.size()}, {"type", "SCALAR"}},
        {{"bufferView", view(plate.data(), plate.size() * 4)}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"},
         {"min", {-0.6, -0.6, -0.12}}, {"max", {0.6, 0.6, -0.12}}},
        {{"bufferView", view(plateIdx.data(), plateIdx.size() * 2)}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}},
    });
    json nodes = json::array({{{"name", "rig"}, {"mesh", 1}, {"children", json::array()}}});
    for (int k = 0; k < 8; k++) {
        double angle = 0.4 * k;
        nodes.push_back({{"name", "stud" + std::to_string(k)}, {"mesh", 0},
                         {"translation", {0.45 * std::cos(angle), 0.45 * std::sin(angle), 0.05 * k}},
                         {"rotation", {0, 0, std::sin(angle / 2), std::cos(angle / 2)}}});
        nodes[0]["children"].push_back(k + 1);
    }
    json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"nodes", nodes}, {"accessors", accessors},
                {"bufferViews", views}};
    doc["scenes"] = json::array({{{"nodes", {0}}}});
    doc["materials"] = json::array({{{"name", "steel"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.6, 0.6, 0.7, 1}}}}}});
    doc["meshes"] = json::array();
    for (int k = 0; k < 2; k++) {
        json primitive = {{"attributes", {{"POSITION", 2 * k}}}, {"indices", 2 * k + 1}, {"material", 0}};
        doc["meshes"].push_back({{"name", k == 0 ? "stud" : "plate"}, {"primitives", json::array({primitive})}});
    }
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return packGlb(doc.dump(), bin);
}

json glbJson(const std::string &path)
{
    Bytes b = readBytesFile(path);
    if (b.size() < 20)
        return json();
    uint32_t length = uint32_t(b[12]) | uint32_t(b[13]) << 8 | uint32_t(b[14]) << 16 | uint32_t(b[15]) << 24;
    return json::parse(b.begin() + 20, b.begin() + 20 + long(std::min<size_t>(length, b.size() - 20)), nullptr, false);
}

}  // namespace

// glTF-Transform's instance turns the eight studs into one node with EXT_mesh_gpu_instancing:
// the import gives the triangles and the box of the source (before the instancing, a stud
// became one copy: 18 triangles instead of 102, and a smaller box).
TEST(GltfTransformInstances, TheInstancedFormImportsWithTheTrianglesAndBoxOfItsSource)
{
    // glTF-Transform's command line uses what Node.js has from version 20 on; Debian 12's own
    // Node.js is 18, where it cannot start.
    RunResult version = runProgram({NODE_PATH, "--version"});
    if (version.status == 0 && version.out.size() > 1 && version.out[0] == 'v' &&
        std::atoi(version.out.c_str() + 1) < 20)
        GTEST_SKIP() << "glTF-Transform's command line needs Node.js 20 or later; " << NODE_PATH
                     << " is " << version.out;
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("source.glb"), repeatedBoxes()));
    RunResult r = runProgram({NODE_PATH, GLTF_TRANSFORM_SCRIPT, "instance", dir.file("source.glb"),
                              dir.file("instanced.glb"), "--min", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = glbJson(dir.file("instanced.glb"));
    ASSERT_TRUE(doc.contains("extensionsUsed")) << doc.dump();
    ASSERT_NE(std::find(doc["extensionsUsed"].begin(), doc["extensionsUsed"].end(), "EXT_mesh_gpu_instancing"),
              doc["extensionsUsed"].end());
    for (const char *name : {"source", "instanced"}) {
        RunResult imported = runConverter({"import", dir.file(std::string(name) + ".glb"), dir.file(name), "--name", "rig"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, "") << name;
    }
    Shown source = shownOf(dir.file("source/rig.3do")), instanced = shownOf(dir.file("instanced/rig.3do"));
    EXPECT_EQ(source.triangles, 8 * 12 + 2);
    EXPECT_EQ(instanced.triangles, source.triangles);
    for (size_t a = 0; a < 3; a++) {
        EXPECT_NEAR(instanced.low[a], source.low[a], 1e-4) << "axis " << a;
        EXPECT_NEAR(instanced.high[a], source.high[a], 1e-4) << "axis " << a;
    }
}

// A texture missing from the folder: the model imports with one line naming it, its material in
// its base colour; with --strict the same line refuses it and nothing is written. --scale makes
// the model that many times as large, and a wrong scale is a usage error.
TEST(ImportCommandOptions, AMissingTextureStrictAndScale)
{
    TempDir dir;
    Bytes glb = repeatedBoxes();
    // The boxes as JSON with their buffer beside it and a texture that is not there.
    uint32_t jsonLength = uint32_t(glb[12]) | uint32_t(glb[13]) << 8 | uint32_t(glb[14]) << 16 | uint32_t(glb[15]) << 24;
    json doc = json::parse(glb.begin() + 20, glb.begin() + 20 + long(jsonLength));
    Bytes bin(glb.begin() + 28 + long(jsonLength), glb.end());
    doc["buffers"][0]["uri"] = "rig.bin";
    doc["images"] = {{{"uri", "textures/steel.png"}}};
    doc["textures"] = {{{"source", 0}}};
    doc["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {{"index", 0}};
    ASSERT_TRUE(writeBytesFile(dir.file("rig.bin"), bin));
    std::string text = doc.dump();
    ASSERT_TRUE(writeBytesFile(dir.file("rig.gltf"), Bytes(text.begin(), text.end())));

    RunResult r = runConverter({"import", dir.file("rig.gltf"), dir.file("plain")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "converter: " + dir.file("rig.gltf") +
                         ": image 0 (\"textures/steel.png\"): \"textures/steel.png\" is not a file in the glTF's "
                         "folder: its materials are drawn in their base colour instead\n");
    EXPECT_TRUE(fs::exists(dir.file("plain/rig.3do")));
    r = runConverter({"import", dir.file("rig.gltf"), dir.file("strict"), "--strict"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("rig.gltf") +
                         ": image 0 (\"textures/steel.png\"): \"textures/steel.png\" is not a file in the glTF's folder\n");
    EXPECT_FALSE(fs::exists(dir.file("strict/rig.3do")));

    ASSERT_TRUE(writeBytesFile(dir.file("rig.glb"), glb));
    r = runConverter({"import", dir.file("rig.glb"), dir.file("large"), "--scale", "40"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "converter: " + dir.file("rig.glb") +
                         ": the model is 48 units across, far larger than the game's models (0.7 to 1.4 units): "
                         "a scale of 0.021 brings it to 1\n");
    Shown plain = shownOf(dir.file("plain/rig.3do")), large = shownOf(dir.file("large/rig.3do"));
    for (size_t a = 0; a < 3; a++) {
        EXPECT_NEAR(large.low[a], 40 * plain.low[a], 1e-3);
        EXPECT_NEAR(large.high[a], 40 * plain.high[a], 1e-3);
    }
    for (const char *wrong : {"0", "-2", "x", "inf", ""}) {
        r = runConverter({"import", dir.file("rig.glb"), dir.file("wrong"), "--scale", wrong});
        EXPECT_EQ(r.status, 2) << wrong;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "converter: --scale wants a number above 0, not '" + std::string(wrong) + "'");
    }
}
