// The game's files through Debian's real Blender 3.4 and back, byte for byte: `converter gltf`,
// Blender's own glTF importer and exporter with Custom Properties included (headless, driven by
// blender_roundtrip.py), then `converter import` without a colormap. The carried bytes are
// multi-kilobyte strings in the extras, which Blender must keep unchanged as Custom Properties.
//
// - Unchanged: the model, each of its materials and its colormap come back byte for byte,
//   through the .glb and through the .gltf form.
// - A node moved in Blender: only that node's position field differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>

#include "bytes.h"
#include "read3do.h"
#include "samplemodels.h"
#include "writeback.h"
#include "testsupport.h"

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
    ModelResult m = parse3do(b.data(), b.size());
    EXPECT_EQ(m.status, ReadStatus::ok) << m.error;
    return ModelPtr(m.model);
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

}  // namespace
