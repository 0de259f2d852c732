// The real converter importing what other glTF tools write from its own `converter gltf` output:
// Debian's gltfpack in its default (quantised) form, compressed (-c, -cc) and with other
// quantisation (-vp 16, -vt 12, -vpn), and -c as JSON with its .bin, each drawn as the original
// model is drawn; gltfpack's octahedral normals from an assimp-made file with normals; and npm's
// gltf-pipeline's Draco file, imported with the triangles of the export (by the Windows build
// under wine too, through its converter-draco.exe).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "gamefiles.h"
#include "glbparts.h"
#include "pngread.h"
#include "read3do.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

RunResult run(const std::vector<std::string> &argv)
{
    return runProgram(argv);
}

struct SampleData {
    TempDir dir;
    std::string files = dir.file("files");

    SampleData()
    {
        RunResult r = run({SAMPLEGEN_PATH, dir.file("game"), files});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

bool lists(const json &doc, const char *list, const std::string &name)
{
    if (!doc.contains(list))
        return false;
    for (const json &n : doc[list])
        if (n == name)
            return true;
    return false;
}


struct GltfpackForm {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> required;  // what the form must require, so that it is tested
    const char *suffix = ".glb";         // or ".gltf": JSON with a .bin beside it
};

const GltfpackForm gltfpackForms[] = {
    {"default", {}, {"KHR_mesh_quantization"}},
    {"c", {"-c"}, {"KHR_mesh_quantization", "EXT_meshopt_compression"}},
    {"cc", {"-cc"}, {"KHR_mesh_quantization", "EXT_meshopt_compression"}},
    {"vp16", {"-vp", "16"}, {"KHR_mesh_quantization"}},
    {"vt12", {"-vt", "12"}, {"KHR_mesh_quantization"}},
    {"vpn", {"-vpn"}, {"KHR_mesh_quantization"}},
    {"c-gltf", {"-c"}, {"KHR_mesh_quantization", "EXT_meshopt_compression"}, ".gltf"},
};

class GltfpackOutput : public ::testing::TestWithParam<int> {};

// Each of gltfpack's forms of an exported model imports with status 0 and draws the picture of
// the original model: quantisation moves vertices by a fraction of a texel, so a few pixels on
// edges may differ; the measured worst over the catalogue is below 0.03 %; allowed: 0.25 %.
TEST_P(GltfpackOutput, EachFormImportsAndDrawsThePictureOfTheOriginal)
{
    static SampleData sampleData;
    const std::string modelName = characterNames[GetParam()][0];
    const std::string cmpName = characterNames[GetParam()][1];
    const std::string stem = modelName.substr(0, modelName.size() - 4);
    SCOPED_TRACE(modelName);
    TempDir out;
    const std::string model = sampleData.files + "/" + modelName, cmp = sampleData.files + "/" + cmpName;
    RunResult r = runConverter({"gltf", model, cmp, out.file(stem + ".glb")});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::vector<std::string>> views = {{"--size", "240x240"},
                                                         {"--size", "240x240", "--pivot", "130", "--azimuth", "25"}};
    std::vector<PngImage> originals;
    for (size_t v = 0; v < views.size(); v++) {
        std::vector<std::string> a = {"render", model, cmp, out.file("a.png")};
        a.insert(a.end(), views[v].begin(), views[v].end());
        RunResult ra = runConverterDrawing(a);
        ASSERT_EQ(ra.status, 0) << ra.err;
        PngImage png;
        Result<PngImage> pngRead = readPng(out.file("a.png"));
        ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
        png = std::move(pngRead.value);
        EXPECT_GT(modelPixels(png), png.rgba.size() / 4 / 50);
        originals.push_back(png);
    }

    for (const GltfpackForm &form : gltfpackForms) {
        SCOPED_TRACE(form.name);
        const std::string packed = out.file(stem + "_" + form.name + form.suffix);
        std::vector<std::string> argv = {GLTFPACK_PATH, "-i", out.file(stem + ".glb"), "-o", packed};
        argv.insert(argv.end(), form.options.begin(), form.options.end());
        r = run(argv);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Bytes text = readBytesFile(packed);
        json doc = std::string(form.suffix) == ".glb" ? glbJson(packed) : json::parse(text.begin(), text.end(), nullptr, false);
        for (const std::string &ext : form.required)
            EXPECT_TRUE(lists(doc, "extensionsRequired", ext)) << ext;
        EXPECT_TRUE(lists(doc, "extensionsUsed", "KHR_texture_transform"));

        const std::string back = out.file(std::string("back_") + form.name);
        r = runConverter({"import", packed, back, "--name", stem});
        ASSERT_EQ(r.status, 0) << r.err;
        for (size_t v = 0; v < views.size(); v++) {
            std::vector<std::string> b = {"render", back + "/" + stem + ".3do", back + "/" + stem + ".cmp",
                                          out.file("b.png")};
            b.insert(b.end(), views[v].begin(), views[v].end());
            RunResult rb = runConverterDrawing(b);
            ASSERT_EQ(rb.status, 0) << rb.err;
            PngImage png;
            Result<PngImage> pngRead = readPng(out.file("b.png"));
            ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
            png = std::move(pngRead.value);
            ASSERT_EQ(png.rgba.size(), originals[v].rgba.size());
            EXPECT_LE(differentPixels(originals[v], png), png.rgba.size() / 4 / 400)
                << "more than 0.25 % of the pixels differ in view " << v;
        }
    }
}

// Every seventh catalogue model: each group's kinds of models.
INSTANTIATE_TEST_SUITE_P(Catalogue, GltfpackOutput, ::testing::Range(0, numCharacters, 7));

// Normals as gltfpack -cc writes them (8-bit, through the octahedral filter) come back as the
// normals of the file it was given. The file with normals is assimp's, from an OBJ.
TEST(GltfpackNormals, OctahedralNormalsComeBackAsTheOriginalNormals)
{
    TempDir dir;
    std::string obj = "";
    // A ring of quads whose vertex normals point outwards, turning around the y axis.
    const int n = 24;
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * i / n;
        obj += "v " + std::to_string(std::cos(a)) + " 0 " + std::to_string(std::sin(a)) + "\n";
        obj += "v " + std::to_string(std::cos(a)) + " 1 " + std::to_string(std::sin(a)) + "\n";
        obj += "vn " + std::to_string(std::cos(a)) + " 0.3 " + std::to_string(std::sin(a)) + "\n";
    }
    for (int i = 0; i < n; i++) {
        int a = 2 * i + 1, b = 2 * ((i + 1) % n) + 1, na = i + 1, nb = (i + 1) % n + 1;
        obj += "f " + std::to_string(a) + "//" + std::to_string(na) + " " + std::to_string(b) + "//" +
               std::to_string(nb) + " " + std::to_string(b + 1) + "//" + std::to_string(nb) + " " +
               std::to_string(a + 1) + "//" + std::to_string(na) + "\n";
    }
    ASSERT_TRUE(writeBytesFile(dir.file("ring.obj"), Bytes(obj.begin(), obj.end())));
    RunResult r = run({"/usr/bin/assimp", "export", dir.file("ring.obj"), dir.file("ring.glb"), "-fglb2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({GLTFPACK_PATH, "-i", dir.file("ring.glb"), "-o", dir.file("packed.glb"), "-cc"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = glbJson(dir.file("packed.glb"));
    bool octahedral = false;
    for (const json &view : doc["bufferViews"])
        octahedral = octahedral || view.value("/extensions/EXT_meshopt_compression/filter"_json_pointer, "") == "OCTAHEDRAL";
    ASSERT_TRUE(octahedral) << "gltfpack -cc wrote no octahedral normals";

    std::vector<std::vector<vertex>> normals;
    for (const char *file : {"ring.glb", "packed.glb"}) {
        std::string outDir = dir.file(std::string("out_") + file);
        r = runConverter({"import", dir.file(file), outDir, "--name", "ring"});
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes b = readBytesFile(outDir + "/ring.3do");
        Result<ModelPtr> m = parse3do(b.data(), b.size());
        ModelPtr model = std::move(m.value);
        ASSERT_TRUE(m.ok) << m.problem.what;
        std::vector<vertex> all;
        for (int k = 0; k < model->numMeshes; k++)
            for (int v = 0; v < model->meshes[k]->numVerts; v++)
                all.push_back(model->meshes[k]->normals[v]);
        normals.push_back(all);
    }
    ASSERT_FALSE(normals[1].empty());
    // gltfpack reorders the vertices: each normal must have its like among the original ones.
    auto unitLength = [](const vertex &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    for (const vertex &p : normals[1]) {
        EXPECT_NEAR(unitLength(p), 1, 1e-4);
        double best = 10;
        for (const vertex &o : normals[0])
            best = std::min(best, double(std::fabs(p.x - o.x) + std::fabs(p.y - o.y) + std::fabs(p.z - o.z)));
        EXPECT_LT(best, 0.05) << p.x << " " << p.y << " " << p.z;
    }
}

// What a model's meshes hold: their triangles and the box around their vertices.
struct MeshesShown {
    long triangles = 0;
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
};

MeshesShown meshesOf(const std::string &path)
{
    MeshesShown s;
    Bytes b = readBytesFile(path);
    Result<ModelPtr> r = parse3do(b.data(), b.size());
    ModelPtr model = std::move(r.value);
    EXPECT_TRUE(r.ok) << path << ": " << r.problem.what;
    if (!r.ok)
        return s;
    for (int i = 0; i < model->numMeshes; i++) {
        const MESH *mesh = model->meshes[i];
        for (int f = 0; f < mesh->numFaces; f++)
            s.triangles += mesh->faces[f]->numVerts - 2;
        for (int v = 0; v < mesh->numVerts; v++) {
            const float xyz[3] = {mesh->vertices[v].x, mesh->vertices[v].y, mesh->vertices[v].z};
            for (int a = 0; a < 3; a++) {
                s.low[a] = std::min(s.low[a], double(xyz[a]));
                s.high[a] = std::max(s.high[a], double(xyz[a]));
            }
        }
    }
    return s;
}

// gltf-pipeline's Draco file imports with the triangles of the export's glTF (its polygons are
// made again from them: the stream's triangles are no longer those the face structure in the
// extras describes) and its box but for the quantisation (gltf-pipeline's 11 bits of positions
// by default), on Linux and under wine alike.
TEST(GltfPipelineDraco, ADracoFileImportsWithTheTrianglesOfTheExport)
{
    static SampleData sampleData;
    TempDir dir;
    RunResult r = runConverter({"gltf", sampleData.files + "/" + characterNames[0][0],
                                sampleData.files + "/" + characterNames[0][1], dir.file("model.glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({NODE_PATH, GLTF_PIPELINE_SCRIPT, "-i", dir.file("model.glb"), "-o", dir.file("draco.glb"), "-d"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(lists(glbJson(dir.file("draco.glb")), "extensionsRequired", "KHR_draco_mesh_compression"));

    r = runConverter({"import", dir.file("draco.glb"), dir.file("out"), "--name", "model"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = runConverter({"import", dir.file("model.glb"), dir.file("plain"), "--name", "model"});
    ASSERT_EQ(r.status, 0) << r.err;
    MeshesShown plain = meshesOf(dir.file("plain/model.3do")), decoded = meshesOf(dir.file("out/model.3do"));
    json doc = glbJson(dir.file("model.glb"));
    long triangles = 0;
    for (const json &mesh : doc["meshes"])
        for (const json &p : mesh["primitives"])
            triangles += doc["accessors"][p["indices"].get<size_t>()]["count"].get<long>() / 3;
    ASSERT_GT(triangles, 0);
    EXPECT_EQ(decoded.triangles, triangles);
    for (int a = 0; a < 3; a++) {
        double step = (plain.high[a] - plain.low[a]) / 2048 + 1e-5;
        EXPECT_NEAR(decoded.low[a], plain.low[a], 2 * step) << "axis " << a;
        EXPECT_NEAR(decoded.high[a], plain.high[a], 2 * step) << "axis " << a;
    }
}

}  // namespace
