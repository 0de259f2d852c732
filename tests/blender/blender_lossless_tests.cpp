// The game's files through Debian's real Blender 3.4 and back, byte for byte: `converter gltf`,
// Blender's own glTF importer and exporter with Custom Properties included (headless, driven by
// blender_roundtrip.py), then `converter import` without a colormap. The carried bytes are
// multi-kilobyte strings in the extras, which Blender must keep unchanged as Custom Properties.
//
// - Unchanged: the model, each of its materials and its colormap come back byte for byte,
//   through the .glb and through the .gltf form.
// - A node moved in Blender: only that node's position field differs.
// - One row per kind of stretch (stretchcases.h): a model, material or colormap with data in that
//   stretch alone comes back byte for byte through Blender's .glb.
// - A cube added in Blender: its node, mesh and material take the bytes of their neighbours,
//   and the model's own meshes come back byte for byte.
// - Faces deleted in Blender: the mesh's other faces and vertices keep their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>

#include "bytes.h"
#include "read3do.h"
#include "readmat.h"
#include "samplemodels.h"
#include "stretchcases.h"
#include "testsupport.h"
#include "writeback.h"

namespace {

struct Sample {
    std::string model;
    std::string colormap;
};

// Pivots, repeated names, materials of several images, trailing bytes and name fields with
// bytes after their zero among them.
const std::vector<Sample> samples = {
    {"rover_dune", "dune.cmp"}, {"drone_moth", "hive.cmp"}, {"ranger_vell", "vell.cmp"},
    {"tower_beacon", "beacon.cmp"},
};

struct Exported {
    TempDir dir;
    std::string models = dir.file("models");

    Exported()
    {
        std::filesystem::create_directories(models);
        for (const SampleFile &f : makeSampleFiles())
            EXPECT_TRUE(writeBytesFile(models + "/" + f.name, f.bytes));
        for (const Sample &s : samples) {
            RunResult r = runConverter({"gltf", models + "/" + s.model + ".3do", models + "/" + s.colormap,
                                        dir.file(s.model + ".glb")});
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
};

void runBlender(const TempDir &dir, const std::string &steps)
{
    std::string jobs = dir.file("jobs.txt");
    std::ofstream(jobs) << steps;
    RunOptions options;
    options.timeoutSeconds = 600;
    RunResult r = runProgram({BLENDER_PATH, "-b", "--factory-startup", "--python-exit-code", "1",
                              "--python", BLENDER_SCRIPT, "--", jobs},
                             options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

ModelPtr parse(const Bytes &b)
{
    Result<ModelPtr> m = parse3do(b.data(), b.size());
    EXPECT_TRUE(m.ok) << m.problem.what;
    return std::move(m.value);
}

TEST(BlenderLossless, UnchangedModelsMaterialsAndColormapsComeBackByteForByte)
{
    Exported e;
    std::string steps;
    for (const Sample &s : samples) {
        std::filesystem::create_directories(e.dir.file(s.model + "_gltf"));
        steps += "open " + e.dir.file(s.model + ".glb") + " FLAT\n";
        steps += "save " + e.dir.file(s.model + "_blender.glb") + " glb extras\n";
        steps += "open " + e.dir.file(s.model + ".glb") + " SMOOTH\n";
        steps += "save " + e.dir.file(s.model + "_gltf/" + s.model + ".gltf") + " gltf extras\n";
    }
    runBlender(e.dir, steps);
    for (const Sample &s : samples) {
        for (const std::string &form : {s.model + "_blender.glb", s.model + "_gltf/" + s.model + ".gltf"}) {
            SCOPED_TRACE(form);
            std::string back = e.dir.file("back_" + std::to_string(form.size()) + s.model);
            RunResult r = runConverter({"import", e.dir.file(form), back, "--name", s.model});
            ASSERT_EQ(r.status, 0) << r.err;
            Bytes original = readBytesFile(e.models + "/" + s.model + ".3do");
            EXPECT_TRUE(readBytesFile(back + "/" + s.model + ".3do") == original) << "the model differs";
            ModelPtr m = parse(original);
            ASSERT_TRUE(m);
            for (int32_t k = 0; k < m->numMaterials; k++)
                EXPECT_TRUE(readBytesFile(back + "/" + m->materials[k]) ==
                            readBytesFile(e.models + "/" + m->materials[k]))
                    << m->materials[k] << " differs";
            EXPECT_TRUE(readBytesFile(back + "/" + s.model + ".cmp") == readBytesFile(e.models + "/" + s.colormap))
                << "the colormap differs";
        }
    }
}

TEST(BlenderLossless, AMovedNodeChangesOnlyThatNodesPositionField)
{
    Exported e;
    const Sample &s = samples[0];
    Bytes original = readBytesFile(e.models + "/" + s.model + ".3do");
    ModelPtr m = parse(original);
    ASSERT_TRUE(m && m->numNodes > 1);
    // Node 1 by the name Blender gives its object: the first of its name keeps it.
    const std::string name = m->nodes[1]->name;
    ASSERT_STRNE(m->nodes[0]->name, name.c_str()) << "node 1's name must be its own";
    runBlender(e.dir, "open " + e.dir.file(s.model + ".glb") + " FLAT\nmove " + name +
                          " 0 0 0.25\nsave " + e.dir.file("moved.glb") + " glb extras\n");
    RunResult r = runConverter({"import", e.dir.file("moved.glb"), e.dir.file("back"), "--name", s.model});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes back = readBytesFile(e.dir.file("back/" + s.model + ".3do"));
    ASSERT_EQ(back.size(), original.size());
    // Node 1's block, where the writer lays it out; its position is at offset 112.
    ModelPtr after = parse(back);
    ASSERT_TRUE(after);
    ModelLayout layout;
    ASSERT_TRUE(write3do(describeMODL(m.get()), 0, &layout) == original);
    size_t start = layout.nodes[1];
    size_t differ = 0;
    for (size_t i = 0; i < back.size(); i++)
        if (back[i] != original[i]) {
            differ++;
            EXPECT_TRUE(i >= start + 112 && i < start + 124) << "byte " << i << " changed";
        }
    EXPECT_GT(differ, 0u);
    std::cout << differ << " bytes differ after moving one node\n";
}

// Each row's files exported, through Blender (open, then save with Custom Properties) and
// imported back.
class BlenderStretch : public ::testing::TestWithParam<size_t> {};

TEST_P(BlenderStretch, ComesBackThroughBlender)
{
    SCOPED_TRACE(stretchCases[GetParam()].name);
    Files f;
    stretchCases[GetParam()].put(f);
    TempDir dir;
    Bytes model = write3do(f.model, 0), side = writeMAT(f.side, 0), top = writeMAT(f.top, 0);
    Bytes cmp = writeCMP(basePalette(), 0, f.cmpHeader, f.cmpTables);
    ASSERT_TRUE(writeBytesFile(dir.file("crate.3do"), model));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_side.mat"), side));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_top.mat"), top));
    ASSERT_TRUE(writeBytesFile(dir.file("crate.cmp"), cmp));
    RunResult r = runConverter({"gltf", dir.file("crate.3do"), dir.file("crate.cmp"), dir.file("crate.glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    runBlender(dir, "open " + dir.file("crate.glb") + " FLAT\nsave " + dir.file("blender.glb") + " glb extras\n");
    r = runConverter({"import", dir.file("blender.glb"), dir.file("back"), "--name", "crate"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readBytesFile(dir.file("back/crate.3do")) == model) << "the model differs";
    EXPECT_TRUE(readBytesFile(dir.file("back/crate_side.mat")) == side) << "crate_side.mat differs";
    EXPECT_TRUE(readBytesFile(dir.file("back/crate_top.mat")) == top) << "crate_top.mat differs";
    EXPECT_TRUE(readBytesFile(dir.file("back/crate.cmp")) == cmp) << "the colormap differs";
}

INSTANTIATE_TEST_SUITE_P(Lossless, BlenderStretch, ::testing::Range(size_t(0), std::size(stretchCases)),
                         [](const ::testing::TestParamInfo<size_t> &row) {
                             std::string name = stretchCases[row.param].name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A cube added at the scene root in Blender, with a material and texture of its own: a new
// node, mesh and material, which take the bytes of the first node, the first mesh and the first
// carried material; the model's meshes, which Blender did not change, come back as they were.
TEST(BlenderLossless, ACubeAddedInBlenderTakesItsNeighboursBytes)
{
    TempDir dir;
    Files f;
    for (MeshDesc &m : f.model.meshes) {
        uint32_t k = uint32_t(&m - f.model.meshes.data());
        m.header = words(16, 100 + k);
        m.trailer = words(36, 110 + k);
        m.vertexData = words(8 * m.vertices.size(), 120 + k);
        for (FaceDesc &face : m.faces) {
            face.header = words(20, 130 + 10 * k + uint32_t(&face - m.faces.data()));
            face.fields = words(40, 150 + 10 * k + uint32_t(&face - m.faces.data()));
        }
    }
    for (NodeDesc &n : f.model.nodes) {
        n.header = words(12, 170 + uint32_t(&n - f.model.nodes.data()));
        n.trailer = words(48, 180 + uint32_t(&n - f.model.nodes.data()));
    }
    f.side.header = words(76, 190);
    f.side.entries = words(40, 191);
    f.side.sizeTail = words(16, 192);
    Bytes model = write3do(f.model, 0), side = writeMAT(f.side, 0);
    ASSERT_TRUE(writeBytesFile(dir.file("crate.3do"), model));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_side.mat"), side));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_top.mat"), writeMAT(f.top, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("crate.cmp"), writeCMP(basePalette(), 0)));
    RunResult r = runConverter({"gltf", dir.file("crate.3do"), dir.file("crate.cmp"), dir.file("crate.glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    runBlender(dir, "open " + dir.file("crate.glb") + " FLAT\ncube knob 0 0 3 0.5\nsave " +
                        dir.file("cube.glb") + " glb extras\n");
    r = runConverter({"import", dir.file("cube.glb"), dir.file("back"), "--name", "crate"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes back = readBytesFile(dir.file("back/crate.3do"));
    ModelPtr a = parse(model), b = parse(back);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(b->numMeshes, 3);
    ASSERT_EQ(b->numNodes, 3);
    ASSERT_EQ(b->numMaterials, 3);
    // The model's two meshes block for block, where the writer lays them out.
    ModelLayout was, now;
    write3do(describeMODL(a.get()), 0, &was);
    ASSERT_TRUE(write3do(describeMODL(b.get()), 0, &now) == back);
    EXPECT_TRUE(Bytes(back.begin() + long(now.meshes[0]), back.begin() + long(now.meshes[2])) ==
                Bytes(model.begin() + long(was.meshes[0]), model.begin() + long(was.nodeCount) - 4))
        << "the model's meshes differ";
    const MESH *cube = b->meshes[2], *first = a->meshes[0];
    EXPECT_STREQ(cube->name, "knob");
    EXPECT_EQ(memcmp(cube->header, first->header, 16), 0);
    EXPECT_EQ(memcmp(cube->trailer, first->trailer, 36), 0);
    ASSERT_GT(cube->numFaces, 0);
    for (int32_t i = 0; i < cube->numFaces; i++) {
        EXPECT_EQ(memcmp(cube->faces[i]->header, first->faces[0]->header, 20), 0) << "face " << i;
        EXPECT_EQ(memcmp(cube->faces[i]->fields, first->faces[0]->fields, 40), 0) << "face " << i;
    }
    for (int32_t v = 0; v < cube->numVerts; v++)
        EXPECT_EQ(memcmp(cube->vertexData + 8 * v, first->vertexData, 8), 0) << "vertex " << v;
    const NODE *node = b->nodes[2];
    EXPECT_STREQ(node->name, "knob");
    EXPECT_EQ(memcmp(node->header, a->nodes[0]->header, 12), 0);
    EXPECT_EQ(memcmp(node->trailer, a->nodes[0]->trailer, 48), 0);
    EXPECT_TRUE(readBytesFile(dir.file("back/crate_side.mat")) == side);
    Bytes made = readBytesFile(dir.file(std::string("back/") + b->materials[2]));
    Result<MatPtr> m = parseMAT(made.data(), made.size()), s = parseMAT(side.data(), side.size());
    ASSERT_TRUE(m.ok) << b->materials[2] << ": " << m.problem.what;
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(memcmp(m.value->header, s.value->header, 76), 0);
    ASSERT_EQ(m.value->numEntries, 1);
    EXPECT_EQ(memcmp(m.value->entries, s.value->entries, 40), 0);
    EXPECT_EQ(memcmp(m.value->sizeTail, s.value->sizeTail, 16), 0);
}

// The faces of one material deleted in Blender (the body's triangle, and the vertex only it
// used): the body's other faces and vertices come back with their bytes, and the lid's mesh
// block for block.
TEST(BlenderLossless, FacesDeletedInBlenderLeaveTheOthersAsTheyWere)
{
    TempDir dir;
    Files f;
    MeshDesc &body = f.model.meshes[0];
    body.header = words(16, 200);
    body.vertexData = words(8 * body.vertices.size(), 201);
    for (FaceDesc &face : body.faces) {
        face.header = words(20, 210 + uint32_t(&face - body.faces.data()));
        face.fields = words(40, 220 + uint32_t(&face - body.faces.data()));
    }
    f.model.meshes[1].header = words(16, 230);
    Bytes model = write3do(f.model, 0);
    ASSERT_TRUE(writeBytesFile(dir.file("crate.3do"), model));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_side.mat"), writeMAT(f.side, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("crate_top.mat"), writeMAT(f.top, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("crate.cmp"), writeCMP(basePalette(), 0)));
    RunResult r = runConverter({"gltf", dir.file("crate.3do"), dir.file("crate.cmp"), dir.file("crate.glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The export's root is "crate", the model's first node, which carries the body, "crate.001".
    runBlender(dir, "open " + dir.file("crate.glb") + " FLAT\nremove crate.001 crate_top.mat\nsave " +
                        dir.file("removed.glb") + " glb extras\n");
    r = runConverter({"import", dir.file("removed.glb"), dir.file("back"), "--name", "crate"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes back = readBytesFile(dir.file("back/crate.3do"));
    ModelPtr a = parse(model), b = parse(back);
    ASSERT_TRUE(a && b);
    const MESH *was = a->meshes[0], *now = b->meshes[0];
    EXPECT_EQ(memcmp(now->header, was->header, 16), 0);
    ASSERT_EQ(now->numFaces, 3);
    ASSERT_EQ(now->numVerts, 5);
    const int32_t keptFaces[] = {0, 2, 3};
    for (int32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("face " + std::to_string(keptFaces[i]));
        const FACE *x = was->faces[keptFaces[i]], *y = now->faces[i];
        EXPECT_EQ(memcmp(y->header, x->header, 20), 0);
        EXPECT_EQ(memcmp(y->fields, x->fields, 40), 0);
        EXPECT_EQ(memcmp(&y->faceNormal, &x->faceNormal, 12), 0);
    }
    const int32_t keptVertices[] = {0, 1, 2, 3, 5};
    for (int32_t i = 0; i < 5; i++) {
        SCOPED_TRACE("vertex " + std::to_string(keptVertices[i]));
        EXPECT_EQ(memcmp(&now->vertices[i], &was->vertices[keptVertices[i]], 12), 0);
        EXPECT_EQ(memcmp(now->vertexData + 8 * i, was->vertexData + 8 * keptVertices[i], 8), 0);
    }
    ModelLayout layoutWas, layoutNow;
    write3do(describeMODL(a.get()), 0, &layoutWas);
    write3do(describeMODL(b.get()), 0, &layoutNow);
    EXPECT_TRUE(Bytes(back.begin() + long(layoutNow.meshes[1]), back.begin() + long(layoutNow.nodeCount)) ==
                Bytes(model.begin() + long(layoutWas.meshes[1]), model.begin() + long(layoutWas.nodeCount)))
        << "the lid's mesh differs";
}

}  // namespace
