// The round trip through Debian's real Blender, as a modder makes it: `converter gltf`, Blender's
// own glTF importer and exporter (headless, driven by blender_roundtrip.py), then
// `converter import` with the model's colormap. The sample models are chosen for repeated names
// (rover_dune, drone_moth, ranger_vell), pivots (all of them), sibling order and see-through
// edges drawn in that order (tower_beacon's balcony rail, lamp_smith's cage).
//
// - Unchanged, with Blender's Custom Properties: the node tree (names, parents, sibling order,
//   pivots, transforms), every mesh's vertex, texture-vertex and face counts and the picture of
//   `converter render` equal the original's, through the .glb and through the .gltf form, with
//   either of the importer's shadings that work on Debian 12.
// - Unchanged, without Custom Properties: the same node tree but for the order of siblings with
//   different names (Blender writes children by name), faces and texture vertices within 5 %,
//   and exactly one vertex per distinct position of each mesh.
// - Changed in Blender (a node moved, one scaled, a textured cube added): exactly that change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "bytes.h"
#include "pngread.h"
#include "read3do.h"
#include "samplemodels.h"
#include "testsupport.h"

namespace {

struct Sample {
    std::string model;
    std::string colormap;
};

const std::vector<Sample> samples = {
    {"rover_dune", "dune.cmp"},     {"drone_moth", "hive.cmp"},  {"ranger_vell", "vell.cmp"},
    {"tower_beacon", "beacon.cmp"}, {"lamp_smith", "smith.cmp"},
};

// The sample files in models/, and each sample exported with `converter gltf` to <model>.glb.
struct Exported {
    TempDir dir;
    std::string models = dir.file("models");

    Exported()
    {
        std::filesystem::create_directories(models);
        for (const SampleFile &f : makeSampleFiles())
            EXPECT_TRUE(writeBytesFile(models + "/" + f.name, f.bytes));
        for (const Sample &s : samples) {
            RunResult r = runConverterDrawing({"gltf", models + "/" + s.model + ".3do",
                                        models + "/" + s.colormap, glb(s.model)});
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    std::string glb(const std::string &model) const { return dir.file(model + ".glb"); }
};

// Runs the steps in Blender; the test fails when Blender does not end with status 0.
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

// `converter import` of a glTF into folder, as model, mapped onto the model's own colormap.
void importBack(const std::string &gltf, const std::string &folder, const Sample &s,
                const std::string &models)
{
    RunResult r = runConverterDrawing({"import", gltf, folder, "--name", s.model, "--colormap",
                                models + "/" + s.colormap});
    ASSERT_EQ(r.status, 0) << gltf << ": " << r.err;
}

ModelPtr readModel(const std::string &path)
{
    Bytes b = readBytesFile(path);
    Result<ModelPtr> m = parse3do(b.data(), b.size());
    EXPECT_TRUE(m.ok) << path << ": " << m.problem.what;
    return std::move(m.value);
}

// One entry per node in drawing order: depth, name and the counts of its mesh as text, and its
// pivot, position and angles. Children in the model's order, or sorted by name (keeping the order
// of equal names) when byName is set.
struct TreeEntry {
    std::string text;
    std::array<float, 9> values;  // pivot, position, pitch, yaw, roll
};

std::vector<TreeEntry> treeOf(const MODL *m, bool byName, bool withCounts = true)
{
    std::vector<TreeEntry> entries;
    auto describe = [&](const NODE *n, int depth) {
        TreeEntry e;
        e.text = std::to_string(depth) + " " + n->name;
        if (n->meshId >= 0) {
            const MESH *mesh = m->meshes[n->meshId];
            e.text += std::string(" mesh ") + mesh->name;
            if (withCounts)
                e.text += " " + std::to_string(mesh->numVerts) + "/" + std::to_string(mesh->numTexVerts) +
                          "/" + std::to_string(mesh->numFaces);
        }
        e.values = {n->pivot.x,    n->pivot.y,    n->pivot.z, n->position.x, n->position.y,
                    n->position.z, n->pitch,      n->yaw,     n->roll};
        return e;
    };
    struct Walk {
        const MODL *m;
        bool byName;
        std::vector<TreeEntry> &entries;
        decltype(describe) &entry;
        void chain(int32_t first, int depth)
        {
            std::vector<int32_t> ids;
            for (int32_t id = first; id != -1; id = m->nodes[id]->siblingId)
                ids.push_back(id);
            if (byName)
                std::stable_sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) {
                    return std::string(m->nodes[a]->name) < std::string(m->nodes[b]->name);
                });
            for (int32_t id : ids) {
                entries.push_back(entry(m->nodes[id], depth));
                if (m->nodes[id]->childId != -1)
                    chain(m->nodes[id]->childId, depth + 1);
            }
        }
    } walk{m, byName, entries, describe};
    if (m->numNodes > 0)
        walk.chain(0, 0);
    return entries;
}

// The nodes in the model's list with their links and mesh, and the meshes' names, in order.
std::vector<std::string> listsOf(const MODL *m)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < m->numNodes; i++) {
        const NODE *n = m->nodes[i];
        lines.push_back("node " + std::to_string(i) + " " + n->name + " mesh " + std::to_string(n->meshId) +
                        " parent " + std::to_string(n->parentId) + " child " + std::to_string(n->childId) +
                        " sibling " + std::to_string(n->siblingId));
    }
    for (int32_t i = 0; i < m->numMeshes; i++)
        lines.push_back("mesh " + std::to_string(i) + " " + m->meshes[i]->name);
    return lines;
}

// R = Rz(yaw) * Rx(pitch) * Ry(roll), the renderer's turn of a node, row by row.
std::array<double, 9> turnOf(double pitch, double yaw, double roll)
{
    auto rad = [](double d) { return d * M_PI / 180; };
    double cp = std::cos(rad(pitch)), sp = std::sin(rad(pitch)), cy = std::cos(rad(yaw)),
           sy = std::sin(rad(yaw)), cr = std::cos(rad(roll)), sr = std::sin(rad(roll));
    return {cy * cr - sy * sp * sr, -sy * cp, cy * sr + sy * sp * cr,
            sy * cr + cy * sp * sr, cy * cp,  sy * sr - cy * sp * cr,
            -cp * sr,               sp,       cp * cr};
}

// The trees are equal: the same texts, and values equal to the float (tolerance 0), or pivots
// and positions within tolerance and turns within 10 times as much (as matrices: one turn has
// more than one set of angles).
void expectSameTree(const std::vector<TreeEntry> &after, const std::vector<TreeEntry> &before,
                    double tolerance)
{
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(after[i].text, before[i].text);
        const auto &a = after[i].values, &b = before[i].values;
        if (tolerance == 0) {
            for (size_t k = 0; k < 9; k++)
                EXPECT_EQ(a[k], b[k]) << before[i].text << " value " << k;
            continue;
        }
        for (size_t k = 0; k < 6; k++)
            EXPECT_NEAR(a[k], b[k], tolerance) << before[i].text << " value " << k;
        std::array<double, 9> ta = turnOf(a[6], a[7], a[8]), tb = turnOf(b[6], b[7], b[8]);
        for (size_t k = 0; k < 9; k++)
            EXPECT_NEAR(ta[k], tb[k], 10 * tolerance) << before[i].text << " turn " << k;
    }
}

// The vertex, texture-vertex and face counts of all meshes that nodes use, and the number of
// distinct positions among each mesh's vertices.
struct Counts {
    long vertices = 0, texVertices = 0, faces = 0, positions = 0;
};

Counts countsOf(const MODL *m)
{
    Counts c;
    std::set<int32_t> used;
    for (int32_t i = 0; i < m->numNodes; i++)
        if (m->nodes[i]->meshId >= 0)
            used.insert(m->nodes[i]->meshId);
    for (int32_t id : used) {
        const MESH *mesh = m->meshes[id];
        c.vertices += mesh->numVerts;
        c.texVertices += mesh->numTexVerts;
        c.faces += mesh->numFaces;
        std::set<std::array<float, 3>> distinct;
        for (int32_t v = 0; v < mesh->numVerts; v++)
            distinct.insert({mesh->vertices[v].x, mesh->vertices[v].y, mesh->vertices[v].z});
        c.positions += long(distinct.size());
    }
    return c;
}

// The picture `converter render` makes of model with colormap, its materials read from folder.
PngImage pictureOf(const std::string &model, const std::string &colormap, const std::string &folder,
                   const std::string &out)
{
    RunResult r = runConverterDrawing({"render", model, colormap, out, "--models", folder, "--pivot", "35",
                                "--azimuth", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    PngImage image;
    Result<PngImage> imageRead = readPng(out);
    EXPECT_TRUE(imageRead.ok) << imageRead.problem.path << " " << imageRead.problem.what;
    image = std::move(imageRead.value);
    return image;
}

long differingPixels(const PngImage &a, const PngImage &b)
{
    if (a.width != b.width || a.height != b.height)
        return -1;
    long n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        n += !std::equal(&a.rgba[i], &a.rgba[i] + 4, &b.rgba[i]);
    return n;
}

TEST(BlenderRoundTrip, UnchangedModelsComeBackWithTreeCountsAndPicture)
{
    Exported e;
    std::string steps;
    for (const Sample &s : samples) {
        // Both of the importer's shadings that work on Debian 12; the .glb and the .gltf form.
        steps += "open " + e.glb(s.model) + " FLAT\n";
        steps += "save " + e.dir.file(s.model + "_flat.glb") + " glb extras\n";
        steps += "open " + e.glb(s.model) + " SMOOTH\n";
        steps += "save " + e.dir.file(s.model + "_gltf/" + s.model + ".gltf") + " gltf extras\n";
    }
    for (const Sample &s : samples)
        std::filesystem::create_directories(e.dir.file(s.model + "_gltf"));
    runBlender(e.dir, steps);

    for (const Sample &s : samples) {
        std::string original = e.models + "/" + s.model + ".3do";
        ModelPtr before = readModel(original);
        PngImage picture = pictureOf(original, e.models + "/" + s.colormap, e.models,
                                     e.dir.file(s.model + ".png"));
        for (const std::string &form : {s.model + "_flat.glb", s.model + "_gltf/" + s.model + ".gltf"}) {
            SCOPED_TRACE(form);
            std::string back = e.dir.file("back/" + form.substr(0, form.find('/')));
            importBack(e.dir.file(form), back, s, e.models);
            ModelPtr after = readModel(back + "/" + s.model + ".3do");
            ASSERT_TRUE(before && after);
            expectSameTree(treeOf(after.get(), false), treeOf(before.get(), false), 0);
            // The model's own lists in their order: nodes with their links, meshes.
            EXPECT_EQ(listsOf(after.get()), listsOf(before.get()));
            Counts a = countsOf(before.get()), b = countsOf(after.get());
            EXPECT_EQ(b.vertices, a.vertices);
            EXPECT_EQ(b.texVertices, a.texVertices);
            EXPECT_EQ(b.faces, a.faces);
            PngImage again = pictureOf(back + "/" + s.model + ".3do", e.models + "/" + s.colormap,
                                       back, back + "/picture.png");
            EXPECT_EQ(differingPixels(picture, again), 0);
        }
    }
}

TEST(BlenderRoundTrip, WithoutCustomPropertiesTheTreeComesBackAndTheModelDoesNotGrow)
{
    Exported e;
    std::string steps;
    for (const Sample &s : samples) {
        steps += "open " + e.glb(s.model) + " SMOOTH\n";
        steps += "save " + e.dir.file(s.model + "_plain.glb") + " glb plain\n";
    }
    runBlender(e.dir, steps);

    for (const Sample &s : samples) {
        SCOPED_TRACE(s.model);
        ModelPtr before = readModel(e.models + "/" + s.model + ".3do");
        std::string back = e.dir.file("back_" + s.model);
        importBack(e.dir.file(s.model + "_plain.glb"), back, s, e.models);
        ModelPtr after = readModel(back + "/" + s.model + ".3do");
        ASSERT_TRUE(before && after);
        // Names (made unique by Blender, and taken back), parents, pivots and transforms (but
        // for Blender's rounding); the order of siblings as far as their names tell it.
        expectSameTree(treeOf(after.get(), true, false), treeOf(before.get(), true, false), 1e-6);
        Counts a = countsOf(before.get()), b = countsOf(after.get());
        EXPECT_LE(std::abs(b.faces - a.faces), a.faces / 20);
        EXPECT_LE(std::abs(b.texVertices - a.texVertices), a.texVertices / 20);
        // Equal positions merged: the sample models keep a vertex per face at hard edges,
        // which glTF cannot tell from a shared one.
        EXPECT_EQ(b.vertices, a.positions);
        EXPECT_EQ(b.positions, a.positions);
    }
}

TEST(BlenderRoundTrip, ChangedModelBringsTheChangeAndNothingElse)
{
    Exported e;
    const Sample &s = samples[0];  // rover_dune
    std::string steps = "open " + e.glb(s.model) + " SMOOTH\n";
    steps += "move cab 0 0 0.1\n";          // Blender's z in the cab's parent: the model's y
    steps += "scale roll_cage 1.5\n";
    steps += "cube Cube 0.6 0 0.4 0.2\n";   // Blender's world: the model's (-0.6, 0, 0.4)
    steps += "save " + e.dir.file("changed.glb") + " glb extras\n";
    runBlender(e.dir, steps);

    ModelPtr before = readModel(e.models + "/" + s.model + ".3do");
    std::string back = e.dir.file("back");
    importBack(e.dir.file("changed.glb"), back, s, e.models);
    ModelPtr after = readModel(back + "/" + s.model + ".3do");
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->numNodes, before->numNodes + 1);

    // Every node of the model where it was, in its order, the cube after the model's top level.
    int32_t cube = -1;
    for (int32_t i = 0; i < after->numNodes; i++)
        if (std::string(after->nodes[i]->name) == "Cube")
            cube = i;
    ASSERT_NE(cube, -1);
    EXPECT_EQ(after->nodes[cube]->parentId, -1);
    EXPECT_EQ(after->nodes[cube]->siblingId, -1);
    for (int32_t i = 0, j = 0; i < before->numNodes; i++, j++) {
        if (j == cube)
            j++;
        const NODE *a = before->nodes[i], *b = after->nodes[j];
        SCOPED_TRACE(a->name);
        EXPECT_STREQ(b->name, a->name);
        std::string name = a->name;
        vertex moved = a->position;
        if (name == "cab")
            moved.y += 0.1f;
        EXPECT_NEAR(b->position.x, moved.x, 1e-6);
        EXPECT_NEAR(b->position.y, moved.y, 1e-6);
        EXPECT_NEAR(b->position.z, moved.z, 1e-6);
        if (name != "cab") {
            EXPECT_EQ(b->position.x, a->position.x);
            EXPECT_EQ(b->position.y, a->position.y);
            EXPECT_EQ(b->position.z, a->position.z);
        }
        EXPECT_EQ(b->pitch, a->pitch);
        EXPECT_EQ(b->yaw, a->yaw);
        EXPECT_EQ(b->roll, a->roll);
        EXPECT_EQ(b->pivot.x, a->pivot.x);
        EXPECT_EQ(b->pivot.y, a->pivot.y);
        EXPECT_EQ(b->pivot.z, a->pivot.z);
        ASSERT_EQ(b->meshId >= 0, a->meshId >= 0);
        if (a->meshId < 0)
            continue;
        const MESH *ma = before->meshes[a->meshId], *mb = after->meshes[b->meshId];
        ASSERT_EQ(mb->numVerts, ma->numVerts);
        ASSERT_EQ(mb->numTexVerts, ma->numTexVerts);
        ASSERT_EQ(mb->numFaces, ma->numFaces);
        float factor = name == "roll_cage" ? 1.5f : 1.0f;
        for (int32_t v = 0; v < ma->numVerts; v++) {
            EXPECT_NEAR(mb->vertices[v].x, ma->vertices[v].x * factor, 1e-6);
            EXPECT_NEAR(mb->vertices[v].y, ma->vertices[v].y * factor, 1e-6);
            EXPECT_NEAR(mb->vertices[v].z, ma->vertices[v].z * factor, 1e-6);
            if (factor == 1.0f) {
                EXPECT_TRUE(mb->vertices[v].x == ma->vertices[v].x &&
                            mb->vertices[v].y == ma->vertices[v].y &&
                            mb->vertices[v].z == ma->vertices[v].z);
            }
        }
        for (int32_t t = 0; t < ma->numTexVerts; t++) {
            EXPECT_EQ(mb->texVertices[t].u, ma->texVertices[t].u);
            EXPECT_EQ(mb->texVertices[t].v, ma->texVertices[t].v);
        }
        for (int32_t f = 0; f < ma->numFaces; f++) {
            const FACE *fa = ma->faces[f], *fb = mb->faces[f];
            ASSERT_EQ(fb->numVerts, fa->numVerts);
            EXPECT_TRUE(std::equal(fa->vertexIndices, fa->vertexIndices + fa->numVerts, fb->vertexIndices));
            EXPECT_TRUE(std::equal(fa->texVertexIndices, fa->texVertexIndices + fa->numVerts,
                                   fb->texVertexIndices));
            EXPECT_STREQ(after->materials[fb->materialIndex], before->materials[fa->materialIndex]);
        }
    }

    // The cube: eight corners, six square faces in its own new material, where it was put.
    const NODE *c = after->nodes[cube];
    EXPECT_NEAR(c->position.x, -0.6, 1e-6);
    EXPECT_NEAR(c->position.y, 0.0, 1e-6);
    EXPECT_NEAR(c->position.z, 0.4, 1e-6);
    ASSERT_GE(c->meshId, 0);
    const MESH *mesh = after->meshes[c->meshId];
    EXPECT_EQ(mesh->numVerts, 8);
    EXPECT_EQ(mesh->numFaces, 6);
    EXPECT_EQ(after->numMaterials, before->numMaterials + 1);
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        EXPECT_EQ(mesh->faces[f]->numVerts, 4);
        EXPECT_STREQ(after->materials[mesh->faces[f]->materialIndex], "Cube.mat");
    }
}

}  // namespace
