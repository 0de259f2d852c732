// The real converter importing what other people's tools write: glTF-Transform's `instance`
// (npm's @gltf-transform/cli, installed by its first test into a folder of the build) turning a
// model's repeated meshes into EXT_mesh_gpu_instancing, which must import with the triangles and
// the box of its source; and the import's options for such files as a user gives them: a
// texture left out of the folder with and without --strict, and --scale. glTF-Transform's
// `draco` (KHR_draco_mesh_compression) on models the converter exported: they import with the
// triangles and box of their source; a stream that lies about its size is refused at the
// decoder's memory limit, a cut one as damaged, and a converter without its decoder says so;
// and what the converter gives the decoder it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "catalogue.h"
#include "dracofixtures.h"
#include "glbparts.h"
#include "gltfexport.h"  // packGlb
#include "shownmodel.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Shown = ShownModel;

Shown shownOf(const std::string &path)
{
    Result<Shown> s = shownModelOf(path);
    EXPECT_TRUE(s.ok) << s.problem.path << ": " << s.problem.what;
    return s.value;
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

// glTF-Transform's command line uses what Node.js has from version 20 on; Debian 12's own
// Node.js is 18, where it cannot start.
std::string nodeTooOld()
{
    RunResult version = runProgram({NODE_PATH, "--version"});
    if (version.status == 0 && version.out.size() > 1 && version.out[0] == 'v' &&
        std::atoi(version.out.c_str() + 1) < 20)
        return std::string("glTF-Transform's command line needs Node.js 20 or later; ") + NODE_PATH + " is " +
               version.out;
    return "";
}

// The sample game's files, written once by samplegen.
struct SampleFiles {
    TempDir dir;
    std::string files = dir.file("files");
    SampleFiles()
    {
        RunResult r = runProgram({SAMPLEGEN_PATH, dir.file("game"), files});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

}  // namespace

// glTF-Transform's instance turns the eight studs into one node with EXT_mesh_gpu_instancing:
// the import gives the triangles and the box of the source (before the instancing, a stud
// became one copy: 18 triangles instead of 102, and a smaller box).
TEST(GltfTransformInstances, TheInstancedFormImportsWithTheTrianglesAndBoxOfItsSource)
{
    std::string tooOld = nodeTooOld();
    if (!tooOld.empty())
        GTEST_SKIP() << tooOld;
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

// The triangles a glTF viewer draws of a .glb's JSON: per node with a mesh, its primitives'
// corners (indices, else positions) / 3.
long gltfTriangles(const json &doc)
{
    long triangles = 0;
    for (const json &node : doc["nodes"]) {
        if (!node.contains("mesh"))
            continue;
        for (const json &p : doc["meshes"][node["mesh"].get<size_t>()]["primitives"]) {
            size_t accessor = p.contains("indices") ? p["indices"].get<size_t>() : p["attributes"]["POSITION"].get<size_t>();
            triangles += doc["accessors"][accessor]["count"].get<long>() / 3;
        }
    }
    return triangles;
}

// Two of the catalogue's models as the converter exports them (without the extras, whose face
// structure would give back the game's own polygons to the plain form only), through
// glTF-Transform's draco (edgebreaker, and sequential with 16-bit positions): the triangles of
// the glTF and the box of the plain form's import, but for the quantisation (14 bits by default:
// each side of the box moves by at most its size / 2^14).
TEST(GltfTransformDraco, DracoFilesImportWithTheTrianglesAndBoxOfTheirSource)
{
    std::string tooOld = nodeTooOld();
    if (!tooOld.empty())
        GTEST_SKIP() << tooOld;
    static SampleFiles sample;
    TempDir dir;
    for (int row : {0, 12}) {
        std::string model = characterNames[row][0], stem = model.substr(0, model.size() - 4);
        RunResult r = runConverter({"gltf", sample.files + "/" + model, sample.files + "/" + characterNames[row][1],
                                    dir.file(stem + "-export.glb")});
        ASSERT_EQ(r.status, 0) << r.err;
        json doc = glbJson(dir.file(stem + "-export.glb"));
        for (json &node : doc["nodes"])
            node.erase("extras");
        for (json &mesh : doc["meshes"])
            mesh.erase("extras");
        std::string source = dir.file(stem + ".glb");
        ASSERT_TRUE(writeBytesFile(source, packGlb(doc.dump(), glbBinary(dir.file(stem + "-export.glb")))));
        r = runConverter({"import", source, dir.file(stem + "-plain"), "--name", stem});
        ASSERT_EQ(r.status, 0) << r.err;
        Shown plain = shownOf(dir.file(stem + "-plain/" + stem + ".3do"));
        EXPECT_EQ(plain.triangles, gltfTriangles(doc));
        struct Form {
            const char *name;
            std::vector<std::string> options;
            double bits;
        };
        for (const Form &form : {Form{"edgebreaker", {}, 14}, Form{"sequential", {"--method", "sequential",
                                                                                  "--quantize-position", "16"}, 16}}) {
            std::string draco = dir.file(stem + "-" + form.name + ".glb");
            std::vector<std::string> argv = {NODE_PATH, GLTF_TRANSFORM_SCRIPT, "draco", source, draco};
            argv.insert(argv.end(), form.options.begin(), form.options.end());
            r = runProgram(argv);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            json compressed = glbJson(draco);
            ASSERT_TRUE(compressed.contains("extensionsRequired")) << compressed.dump().substr(0, 400);
            ASSERT_NE(std::find(compressed["extensionsRequired"].begin(), compressed["extensionsRequired"].end(),
                                "KHR_draco_mesh_compression"),
                      compressed["extensionsRequired"].end());
            std::string out = dir.file(stem + "-" + form.name);
            r = runConverter({"import", draco, out, "--name", stem});
            ASSERT_EQ(r.status, 0) << form.name << ": " << r.err;
            EXPECT_EQ(r.err, "") << form.name;
            Shown decoded = shownOf(out + "/" + stem + ".3do");
            EXPECT_EQ(decoded.triangles, plain.triangles) << stem << " " << form.name;
            for (size_t a = 0; a < 3; a++) {
                double step = (plain.high[a] - plain.low[a]) / std::pow(2.0, form.bits) + 1e-5;
                EXPECT_NEAR(decoded.low[a], plain.low[a], 2 * step) << stem << " " << form.name << " axis " << a;
                EXPECT_NEAR(decoded.high[a], plain.high[a], 2 * step) << stem << " " << form.name << " axis " << a;
            }
        }
    }
}

// A stream that lies about what it holds: 59 bytes whose header claims 2^31 - 1 points, which
// libdraco would take more than 8 GB for. The decoder program stops at its memory limit and the
// converter says so in one line, writing nothing; a cut stream (glTF-Transform's, its buffer view
// made shorter) is damaged; and a converter whose decoder program is not beside it says that.
TEST(GltfTransformDraco, LyingCutAndUndecodableStreamsAreOneLine)
{
    TempDir dir;
    Bytes lying = lyingDracoPointCloud(0x7fffffffu);
    ASSERT_EQ(lying.size(), 59u);
    ASSERT_TRUE(writeBytesFile(dir.file("lying.glb"), dracoGlb(lying, 0, 3, 0, false)));
    RunResult r = runConverter({"import", dir.file("lying.glb"), dir.file("lying")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("lying.glb") +
                         ": mesh 0 primitive 0: the Draco stream in buffer view 0 (59 bytes) needs more than the "
                         "1024 MB its decoder may use\n");
    EXPECT_FALSE(fs::exists(dir.file("lying")));

    // The same converter alone in a folder, without its decoder program. Under wine the program
    // knows the folder by wine's name for it, drive Z: for the host's root.
    std::vector<std::string> converter = programCommand(CONVERTER_PATH);
    std::string alone = dir.file(fs::path(converter.back()).filename().string()), decoder = dir.file("converter-draco");
    fs::copy_file(converter.back(), alone);
    fs::permissions(alone, fs::perms::owner_all);
    converter.back() = alone;
    if (windowsPrograms()) {
        decoder = "Z:" + dir.file("") + "converter-draco.exe";
        std::replace(decoder.begin(), decoder.end() - std::string("/converter-draco.exe").size(), '/', '\\');
    }
    Bytes sound = dracoBoxStream(14);
    ASSERT_TRUE(writeBytesFile(dir.file("box.glb"), dracoGlb(sound, 4, dracoPointCount(sound), 0, false)));
    converter.insert(converter.end(), {"import", dir.file("box.glb"), dir.file("box")});
    r = runProgram(converter);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(linuxText(r.err), "converter: " + dir.file("box.glb") +
                                    ": mesh 0 primitive 0: the Draco stream in buffer view 0 (" +
                                    std::to_string(sound.size()) + " bytes): the converter's Draco decoder \"" +
                                    decoder + "\" is not there, so the stream cannot be decoded\n");
    EXPECT_FALSE(fs::exists(dir.file("box")));

    std::string tooOld = nodeTooOld();
    if (!tooOld.empty())
        GTEST_SKIP() << tooOld;
    ASSERT_TRUE(writeBytesFile(dir.file("source.glb"), repeatedBoxes()));
    r = runProgram({NODE_PATH, GLTF_TRANSFORM_SCRIPT, "draco", dir.file("source.glb"), dir.file("draco.glb")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = glbJson(dir.file("draco.glb"));
    Bytes bin = glbBinary(dir.file("draco.glb"));
    ASSERT_TRUE(doc["meshes"][0]["primitives"][0].contains("extensions")) << doc.dump().substr(0, 400);
    int view = doc["meshes"][0]["primitives"][0]["extensions"]["KHR_draco_mesh_compression"]["bufferView"];
    size_t length = doc["bufferViews"][view]["byteLength"];
    ASSERT_GT(length, 8u);
    doc["bufferViews"][view]["byteLength"] = length / 2;
    ASSERT_TRUE(writeBytesFile(dir.file("cut.glb"), packGlb(doc.dump(), bin)));
    r = runConverter({"import", dir.file("cut.glb"), dir.file("cut")});
    EXPECT_EQ(r.status, 1);
    std::string start = "converter: " + dir.file("cut.glb") + ": mesh 0 primitive 0: the Draco stream in buffer view " +
                        std::to_string(view) + " (" + std::to_string(length / 2) + " bytes) is damaged: ";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("cut")));
}

// What the converter gives its decoder: none of its own environment (a variable it was given is
// not passed on; on Windows SystemRoot alone, beside what wine adds for itself), on Linux no
// descriptor but standard input, output and error, on Windows a job object to run in. A
// stand-in decoder beside a copy of the converter refuses the stream with a line saying what it
// got, which the converter prints.
TEST(DracoDecoderStart, TheDecoderGetsNothingOfTheConvertersButItsPipes)
{
    TempDir dir;
    std::vector<std::string> converter = programCommand(CONVERTER_PATH);
    std::string alone = dir.file(fs::path(converter.back()).filename().string());
    fs::copy_file(converter.back(), alone);
    converter.back() = alone;
    const char *windowsBuild = getenv("QV_WINDOWS_BUILD");
    std::string probe = windowsPrograms() ? std::string(windowsBuild) + "/tests/dracoprobe.exe" : DRACOPROBE_PATH;
    std::string decoder = dir.file(windowsPrograms() ? "converter-draco.exe" : "converter-draco");
    fs::copy_file(probe, decoder);
    for (const std::string &program : {alone, decoder})
        fs::permissions(program, fs::perms::owner_all);
    Bytes sound = dracoBoxStream(14);
    ASSERT_TRUE(writeBytesFile(dir.file("box.glb"), dracoGlb(sound, 4, dracoPointCount(sound), 0, false)));
    converter.insert(converter.end(), {"import", dir.file("box.glb"), dir.file("box")});
    RunOptions options;
    options.env = {"QV_CONVERTER_ONLY=secret"};
    RunResult r = runProgram(converter, options);
    EXPECT_EQ(r.status, 1);
    std::string err = linuxText(r.err);
    std::string start = "converter: " + dir.file("box.glb") + ": mesh 0 primitive 0: the Draco stream in buffer view 0 (" +
                        std::to_string(sound.size()) + " bytes) is damaged: environment:";
    ASSERT_EQ(err.substr(0, start.size()), start) << err;
    EXPECT_FALSE(fs::exists(dir.file("box")));
    if (!windowsPrograms()) {
        EXPECT_EQ(err, start + "; descriptors: 0 1 2\n");
        return;
    }
    std::string names = err.substr(start.size(), err.find(';') - start.size()) + " ";
    EXPECT_EQ(names.find(" QV_CONVERTER_ONLY "), std::string::npos) << err;
    EXPECT_EQ(names.find(" PATH "), std::string::npos) << err;
    EXPECT_NE(names.find(" SystemRoot "), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.find(';')), "; job: yes\n") << err;
}
