// The real converter importing what other people's tools write, against what a glTF viewer
// shows of the same file: three.js (Debian's libjs-three and its GLTFLoader) in headless
// Chromium, offline, measures each file's triangles and world box (tests/scripts/
// three_measure.js); the converter's import of the file must have the same triangles and, within
// a small tolerance, the same box. The files: glTF-Transform's `instance` and `optimize` of a
// model of repeated parts (npm's @gltf-transform/cli, which needs Node.js 20) and the same model
// instanced by hand (EXT_mesh_gpu_instancing, which runs without Node.js), a skinned
// character made and exported by the real Blender (tests/e2e/skinned_character.py), and assimp's
// glTF of what it writes in other formats from the converter's own export of sample models.
//
// Chromium runs in a network namespace of its own with no network at all: as root through
// unshare -n, otherwise in a user namespace too (unshare -rn), which a process in a chroot may
// not make.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "glbparts.h"
#include "gltfexport.h"  // packGlb
#include "samplemodels.h"
#include "shownmodel.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string base64Of(const Bytes &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= bytes[i + 2];
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// What three.js shows of the .glb at path: its page in a folder of work, loaded by headless
// Chromium, which prints the page once its scripts are done (--virtual-time-budget lets the
// loader's promises run first). The result's JSON, or an object with "error".
json threeShows(const TempDir &work, const std::string &glb)
{
    static int runs = 0;
    std::string folder = work.file("three-" + std::to_string(++runs));
    fs::create_directories(folder + "/profile");
    std::string model = "var MODEL_BASE64 = \"" + base64Of(readBytesFile(glb)) + "\";\n";
    std::string page = std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n"
                                   "<pre id=\"result\">{\"error\": \"the scripts did not run\"}</pre>\n"
                                   "<script src=\"file://") + THREE_JS + "\"></script>\n"
                       "<script src=\"file://" + THREE_GLTF_LOADER + "\"></script>\n"
                       "<script src=\"model.js\"></script>\n"
                       "<script src=\"file://" + THREE_MEASURE_SCRIPT + "\"></script>\n</body></html>\n";
    if (!writeBytesFile(folder + "/model.js", Bytes(model.begin(), model.end())) ||
        !writeBytesFile(folder + "/page.html", Bytes(page.begin(), page.end())))
        return {{"error", "cannot write the page"}};
    RunResult r = runProgram({"/usr/bin/unshare", geteuid() == 0 ? "-n" : "-rn", CHROMIUM_PATH, "--headless",
                              // Chromium runs as root (the namespace's or the system's), which
                              // its sandbox refuses.
                              "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync", "--user-data-dir=" + folder + "/profile",
                              "--virtual-time-budget=30000", "--dump-dom", "file://" + folder + "/page.html"});
    if (r.status != 0)
        return {{"error", "chromium ended with " + std::to_string(r.status) + ": " + r.err}};
    const std::string open = "<pre id=\"result\">";
    size_t start = r.out.find(open), end = r.out.find("</pre>", start);
    if (start == std::string::npos || end == std::string::npos)
        return {{"error", "no result in the page: " + r.out.substr(0, 400)}};
    std::string text = r.out.substr(start + open.size(), end - start - open.size());
    for (const auto &[escaped, plain] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"},
                                         {"&quot;", "\""}, {"&amp;", "&"}})
        for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at + 1))
            text.replace(at, escaped.size(), plain);
    json result = json::parse(text, nullptr, false);
    return result.is_discarded() ? json{{"error", "not JSON: " + text}} : result;
}

// The converter's import of glb, measured, against three.js's view of the same file: the same
// triangles, the box within tolerance times the model's size. (What the import notes, such as
// scales baked into vertices, is its own business here.)
void expectImportShowsWhatThreeShows(const TempDir &work, const std::string &glb)
{
    json three = threeShows(work, glb);
    ASSERT_FALSE(three.contains("error")) << three.dump();
    ASSERT_GT(three.value("triangles", 0), 0) << three.dump();
    std::string out = work.file("imported-" + fs::path(glb).stem().string());
    RunResult r = runConverter({"import", glb, out, "--name", "model"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result<ShownModel> read = shownModelOf(out + "/model.3do");
    ASSERT_TRUE(read.ok) << read.problem.path << ": " << read.problem.what;
    const ShownModel &shown = read.value;
    EXPECT_EQ(shown.triangles, three["triangles"].get<long>()) << three.dump();
    double size = 0;
    for (size_t a = 0; a < 3; a++)
        size = std::max(size, three["high"][a].get<double>() - three["low"][a].get<double>());
    for (size_t a = 0; a < 3; a++) {
        EXPECT_NEAR(shown.low[a], three["low"][a].get<double>(), 2e-4 * std::max(size, 1.0)) << "axis " << a << three.dump();
        EXPECT_NEAR(shown.high[a], three["high"][a].get<double>(), 2e-4 * std::max(size, 1.0)) << "axis " << a << three.dump();
    }
}

bool lists(const json &doc, const char *list, const std::string &name)
{
    if (!doc.contains(list))
        return false;
    return std::find(doc[list].begin(), doc[list].end(), name) != doc[list].end();
}

// ---- glTF-Transform ----

// A machine's rack of repeated parts, as a model from another program holds them: a bolt (a box
// of 12 triangles) on ten nodes at different places, turns and sizes; a lamp of two primitives (a
// shade and a bulb, two materials) on four nodes of unequal scales; a base plate once; all under
// a turned and moved top node. glTF-Transform's instance turns each repeated mesh into one node
// with EXT_mesh_gpu_instancing.
void makeRackOfParts(json &doc, Bytes &bin)
{
    bin.clear();
    json views = json::array(), accessors = json::array();
    auto add = [&](const void *p, size_t n, json accessor) {
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
        bin.insert(bin.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
        while (bin.size() % 4)
            bin.push_back(0);
        accessor["bufferView"] = views.size() - 1;
        accessors.push_back(accessor);
        return accessors.size() - 1;
    };
    // A box from low to high: 8 corners, 12 triangles; the positions' accessor and the indices'.
    auto box = [&](std::array<float, 3> lo, std::array<float, 3> hi) {
        std::vector<float> pos;
        for (int k = 0; k < 8; k++)
            for (size_t a = 0; a < 3; a++)
                pos.push_back((k >> a & 1) ? hi[a] : lo[a]);
        std::vector<uint16_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                     2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        size_t p = add(pos.data(), pos.size() * 4, {{"componentType", 5126}, {"count", 8}, {"type", "VEC3"},
                                                    {"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}});
        size_t i = add(idx.data(), idx.size() * 2, {{"componentType", 5123}, {"count", idx.size()}, {"type", "SCALAR"}});
        return json{{"attributes", {{"POSITION", p}}}, {"indices", i}};
    };
    json bolt = box({-0.02f, -0.02f, 0}, {0.02f, 0.02f, 0.07f});
    bolt["material"] = 0;
    // The bulb: a pyramid of four triangles under the shade.
    std::vector<float> bulbPos = {-0.03f, -0.03f, 0.1f, 0.03f, -0.03f, 0.1f, 0.03f, 0.03f, 0.1f,
                                  -0.03f, 0.03f, 0.1f, 0, 0, 0.02f};
    std::vector<uint16_t> bulbIdx = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    json bulb = {{"attributes", {{"POSITION", add(bulbPos.data(), bulbPos.size() * 4,
                                                  {{"componentType", 5126}, {"count", 5}, {"type", "VEC3"},
                                                   {"min", {-0.03, -0.03, 0.02}}, {"max", {0.03, 0.03, 0.1}}})}}},
                 {"indices", add(bulbIdx.data(), bulbIdx.size() * 2, {{"componentType", 5123}, {"count", 12}, {"type", "SCALAR"}})},
                 {"material", 2}};
    json shade = box({-0.06f, -0.06f, 0.1f}, {0.06f, 0.06f, 0.16f});
    shade["material"] = 1;
    json plate = box({-0.5f, -0.3f, -0.03f}, {0.5f, 0.3f, 0});
    plate["material"] = 0;

    json nodes = json::array({{{"name", "rack"}, {"mesh", 2}, {"translation", {0.2, -0.1, 0.3}},
                               {"rotation", {0.0, 0.0, std::sin(0.35), std::cos(0.35)}}, {"children", json::array()}}});
    for (int k = 0; k < 10; k++) {
        double a = 0.6 * k;
        nodes.push_back({{"name", "bolt" + std::to_string(k)}, {"mesh", 0},
                         {"translation", {-0.45 + 0.1 * k, 0.25 * std::cos(a), 0.0}},
                         {"rotation", {std::sin(a / 4), 0, std::sin(a / 2) * 0.5, std::cos(a / 2)}},
                         {"scale", {1 + 0.1 * k, 1 + 0.1 * k, 1 + 0.1 * k}}});
    }
    for (int k = 0; k < 4; k++)
        nodes.push_back({{"name", "lamp" + std::to_string(k)}, {"mesh", 1},
                         {"translation", {-0.3 + 0.2 * k, -0.15, 0.0}},
                         {"rotation", {0, std::sin(0.2 * k), 0, std::cos(0.2 * k)}},
                         {"scale", {1.0, 1.0 + 0.25 * k, 1.5 - 0.2 * k}}});
    for (size_t k = 1; k < nodes.size(); k++)
        nodes[0]["children"].push_back(k);
    // Normalise the rotations: the file holds unit quaternions, as every writer's do.
    for (json &n : nodes)
        if (n.contains("rotation")) {
            double len = 0;
            for (const json &c : n["rotation"])
                len += c.get<double>() * c.get<double>();
            for (json &c : n["rotation"])
                c = c.get<double>() / std::sqrt(len);
        }
    doc = {{"asset", {{"version", "2.0"}, {"generator", "rack maker"}}}, {"scene", 0}, {"nodes", nodes},
           {"accessors", accessors}, {"bufferViews", views}};
    doc["scenes"] = json::array({{{"nodes", {0}}}});
    doc["materials"] = json::array();
    for (const auto &[name, colour] : {std::pair<const char *, std::array<double, 4>>{"steel", {0.6, 0.6, 0.7, 1}},
                                       {"shade", {0.2, 0.5, 0.3, 1}}, {"glow", {1.0, 0.9, 0.5, 1}}})
        doc["materials"].push_back({{"name", name}, {"pbrMetallicRoughness", {{"baseColorFactor", colour}}}});
    doc["meshes"] = json::array({{{"name", "bolt"}, {"primitives", {bolt}}},
                                 {{"name", "lamp"}, {"primitives", {shade, bulb}}},
                                 {{"name", "plate"}, {"primitives", {plate}}}});
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
}

Bytes rackOfParts()
{
    json doc;
    Bytes bin;
    makeRackOfParts(doc, bin);
    return packGlb(doc.dump(), bin);
}

// The same rack as a writer of EXT_mesh_gpu_instancing makes it by hand: the ten bolts one node
// whose instances hold float translations, rotations and scales; the four lamps one node whose
// rotations are normalised 16-bit integers (as quantised files hold them) and whose node has a
// place of its own that the instances come after.
Bytes instancedRack()
{
    json doc;
    Bytes bin;
    makeRackOfParts(doc, bin);
    auto add = [&](const std::vector<unsigned char> &bytes, json accessor) {
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}});
        bin.insert(bin.end(), bytes.begin(), bytes.end());
        while (bin.size() % 4)
            bin.push_back(0);
        accessor["bufferView"] = doc["bufferViews"].size() - 1;
        doc["accessors"].push_back(accessor);
        return doc["accessors"].size() - 1;
    };
    auto floats = [](const std::vector<double> &v) {
        std::vector<unsigned char> out(v.size() * 4);
        for (size_t i = 0; i < v.size(); i++) {
            float f = float(v[i]);
            memcpy(&out[i * 4], &f, 4);
        }
        return out;
    };
    auto shorts = [](const std::vector<double> &v) {
        std::vector<unsigned char> out(v.size() * 2);
        for (size_t i = 0; i < v.size(); i++) {
            int16_t q = int16_t(std::lround(v[i] * 32767));
            memcpy(&out[i * 2], &q, 2);
        }
        return out;
    };
    json nodes = doc["nodes"];
    json rack = nodes[0];
    rack["children"] = json::array();
    json kept = json::array({rack});
    // Node 0 is the rack, 1 to 10 the bolts (mesh 0), 11 to 14 the lamps (mesh 1).
    for (int mesh = 0; mesh < 2; mesh++) {
        std::vector<double> t, r, sc;
        for (const json &n : nodes)
            if (n.value("mesh", -1) == mesh) {
                for (int a = 0; a < 3; a++)
                    t.push_back(n["translation"][a].get<double>());
                for (int a = 0; a < 4; a++)
                    r.push_back(n["rotation"][a].get<double>());
                for (int a = 0; a < 3; a++)
                    sc.push_back(n["scale"][a].get<double>());
            }
        size_t count = t.size() / 3;
        json attributes;
        json place = {{"name", mesh == 0 ? "bolts" : "lamps"}, {"mesh", mesh}};
        if (mesh == 1) {
            // The lamps' node stands 0.05 higher; each instance's translation is that much lower.
            place["translation"] = {0, 0, 0.05};
            for (size_t k = 0; k < count; k++)
                t[k * 3 + 2] -= 0.05;
            attributes["ROTATION"] = add(shorts(r), {{"componentType", 5122}, {"normalized", true}, {"count", count}, {"type", "VEC4"}});
        } else {
            attributes["ROTATION"] = add(floats(r), {{"componentType", 5126}, {"count", count}, {"type", "VEC4"}});
        }
        attributes["TRANSLATION"] = add(floats(t), {{"componentType", 5126}, {"count", count}, {"type", "VEC3"}});
        attributes["SCALE"] = add(floats(sc), {{"componentType", 5126}, {"count", count}, {"type", "VEC3"}});
        place["extensions"] = {{"EXT_mesh_gpu_instancing", {{"attributes", attributes}}}};
        kept[0]["children"].push_back(kept.size());
        kept.push_back(place);
    }
    doc["nodes"] = kept;
    doc["extensionsUsed"] = {"EXT_mesh_gpu_instancing"};
    doc["buffers"][0]["byteLength"] = bin.size();
    return packGlb(doc.dump(), bin);
}

// An instanced file as a writer makes it by hand imports with what three.js shows of it, and
// three.js shows the triangles and box of the rack it stands for. (Runs without Node.js.)
TEST(InstancedReference, AHandWrittenInstancedFileImportsWithWhatThreeJsShows)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("rack.glb"), rackOfParts()));
    ASSERT_TRUE(writeBytesFile(dir.file("instanced.glb"), instancedRack()));
    json source = threeShows(dir, dir.file("rack.glb")), three = threeShows(dir, dir.file("instanced.glb"));
    ASSERT_FALSE(three.contains("error")) << three.dump();
    EXPECT_EQ(three.value("instanced", 0), 3) << three.dump();  // the bolts, the lamps' two primitives
    EXPECT_EQ(three["triangles"], source["triangles"]);
    // The lamps' rotations are held to 1 / 32767.
    for (size_t a = 0; a < 3; a++) {
        EXPECT_NEAR(three["low"][a].get<double>(), source["low"][a].get<double>(), 1e-3) << three.dump();
        EXPECT_NEAR(three["high"][a].get<double>(), source["high"][a].get<double>(), 1e-3) << three.dump();
    }
    expectImportShowsWhatThreeShows(dir, dir.file("instanced.glb"));
}

struct TransformCase {
    const char *name;
    std::vector<std::string> arguments;  // after the command's input and output
    bool instanced;                      // the output has EXT_mesh_gpu_instancing
};

void PrintTo(const TransformCase &c, std::ostream *out)
{
    *out << c.name;
}

class GltfTransformReference : public ::testing::TestWithParam<TransformCase> {};

// Each of glTF-Transform's forms imports with the triangles and world box three.js shows of that
// very file; instance keeps the source's own count and box too.
TEST_P(GltfTransformReference, ImportShowsWhatThreeJsShows)
{
    // glTF-Transform's command line uses what Node.js has from version 20 on; Debian 12's own
    // Node.js is 18, where it cannot start.
    RunResult version = runProgram({NODE_PATH, "--version"});
    if (version.status == 0 && version.out.size() > 1 && version.out[0] == 'v' &&
        std::atoi(version.out.c_str() + 1) < 20)
        GTEST_SKIP() << "glTF-Transform's command line needs Node.js 20 or later; " << NODE_PATH
                     << " is " << version.out;
    const TransformCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("rack.glb"), rackOfParts()));
    std::string made = dir.file(std::string(c.name) + ".glb");
    std::vector<std::string> argv = {NODE_PATH, GLTF_TRANSFORM_SCRIPT, c.arguments[0], dir.file("rack.glb"), made};
    argv.insert(argv.end(), c.arguments.begin() + 1, c.arguments.end());
    RunResult r = runProgram(argv);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = glbJson(made);
    EXPECT_EQ(lists(doc, "extensionsUsed", "EXT_mesh_gpu_instancing"), c.instanced) << doc.dump();
    json source = threeShows(dir, dir.file("rack.glb"));
    EXPECT_EQ(source.value("triangles", 0), 10 * 12 + 4 * 16 + 12) << source.dump();
    json three = threeShows(dir, made);
    if (c.instanced) {
        EXPECT_GT(three.value("instanced", 0), 0) << three.dump();
    }
    expectImportShowsWhatThreeShows(dir, made);
    if (std::string(c.arguments[0]) == "instance") {
        EXPECT_EQ(three["triangles"], source["triangles"]);
        for (size_t a = 0; a < 3; a++) {
            EXPECT_NEAR(three["low"][a].get<double>(), source["low"][a].get<double>(), 1e-5);
            EXPECT_NEAR(three["high"][a].get<double>(), source["high"][a].get<double>(), 1e-5);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GltfTransformReference,
    ::testing::Values(TransformCase{"instance", {"instance", "--min", "2"}, true},
                      // optimize's default compression is Draco: its quantised form here, which
                      // three.js reads (KHR_mesh_quantization); welding, joining and simplifying
                      // as by default.
                      TransformCase{"optimize", {"optimize", "--compress", "quantize", "--texture-compress", "false"}, true},
                      TransformCase{"optimize_plain", {"optimize", "--compress", "false", "--texture-compress", "false",
                                                       "--simplify", "false"}, true}),
    [](const ::testing::TestParamInfo<TransformCase> &row) { return std::string(row.param.name); });

// ---- Blender ----

// The skinned character of skinned_character.py, exported by Blender in each form, imports in the
// pose three.js shows (the joints' world matrices times the inverse bind matrices), not lying in
// its bind pose, and not moved by a transform on the mesh's own node.
TEST(BlenderSkinnedReference, TheCharacterImportsInThePoseThreeJsShows)
{
    for (const char *form : {"bent", "moved"}) {
        SCOPED_TRACE(form);
        TempDir dir;
        std::string glb = dir.file(std::string("leg_") + form + ".glb");
        RunResult r = runProgram({BLENDER_PATH, "-b", "--factory-startup", "--python-exit-code", "1", "--python",
                                  SKINNED_CHARACTER_SCRIPT, "--", glb, form});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        json doc = glbJson(glb);
        ASSERT_TRUE(doc.contains("skins")) << doc.dump();
        json three = threeShows(dir, glb);
        EXPECT_EQ(three.value("skinned", 0), 1) << three.dump();
        expectImportShowsWhatThreeShows(dir, glb);
        if (std::string(form) != "bent")
            continue;
        // The same file with a transform on the skinned mesh's own node, as some exporters write
        // it (the armature's place repeated on the mesh): glTF says a skinned mesh ignores it,
        // three.js does, and the import shows the same pose.
        Bytes bytes = readBytesFile(glb);
        uint32_t length = uint32_t(bytes[12]) | uint32_t(bytes[13]) << 8 | uint32_t(bytes[14]) << 16 |
                          uint32_t(bytes[15]) << 24;
        ASSERT_LE(28 + size_t(length), bytes.size());
        for (json &node : doc["nodes"])
            if (node.contains("skin")) {
                node["translation"] = {0.7, -0.2, 0.4};
                node["rotation"] = {0, std::sin(0.6), 0, std::cos(0.6)};
                node["scale"] = {2, 2, 2};
            }
        std::string placed = dir.file("leg_mesh_node_placed.glb");
        ASSERT_TRUE(writeBytesFile(placed, packGlb(doc.dump(), Bytes(bytes.begin() + 28 + long(length), bytes.end()))));
        json placedThree = threeShows(dir, placed);
        EXPECT_EQ(placedThree["triangles"], three["triangles"]);
        for (size_t a = 0; a < 3; a++) {
            EXPECT_NEAR(placedThree["low"][a].get<double>(), three["low"][a].get<double>(), 1e-6) << placedThree.dump();
            EXPECT_NEAR(placedThree["high"][a].get<double>(), three["high"][a].get<double>(), 1e-6) << placedThree.dump();
        }
        expectImportShowsWhatThreeShows(dir, placed);
    }
}

// ---- assimp ----

// The converter's glTF of sample models written by assimp in another format, read back by assimp
// and written as its glTF (.glb).
struct AssimpCase {
    const char *format;     // assimp export's -f
    const char *extension;  // of the file it writes
    bool withExtras;        // from the converter's file as it is; else without its extras
};

void PrintTo(const AssimpCase &c, std::ostream *out)
{
    *out << c.format;
}

class AssimpExportReference : public ::testing::TestWithParam<AssimpCase> {};

// Each format's round trip through assimp imports with what three.js shows of assimp's file.
TEST_P(AssimpExportReference, ItsGltfImportsWithWhatThreeJsShows)
{
    const AssimpCase &c = GetParam();
    TempDir dir;
    for (const SampleFile &f : makeSampleFiles())
        ASSERT_TRUE(writeBytesFile(dir.file(f.name), f.bytes));
    // A character with a bow, a machine and a creature of the catalogue.
    for (const auto &[model, colormap] : {std::pair<const char *, const char *>{"ranger_vell", "vell"},
                                          {"lamp_elder", "lampelder"}, {"tower_relay", "relay"}}) {
        SCOPED_TRACE(model);
        std::string stem = dir.file(model);
        RunResult r = runConverter({"gltf", stem + ".3do", dir.file(std::string(colormap) + ".cmp"), stem + ".glb"});
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes plain = withoutExtras(readBytesFile(stem + ".glb"));
        ASSERT_FALSE(plain.empty());
        ASSERT_TRUE(writeBytesFile(stem + "_plain.glb", plain));
        std::string other = stem + "." + c.extension, back = stem + "_" + c.format + ".glb";
        r = runProgram({"/usr/bin/assimp", "export", c.withExtras ? stem + ".glb" : stem + "_plain.glb", other,
                        std::string("-f") + c.format});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = runProgram({"/usr/bin/assimp", "export", other, back, "-fglb2"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expectImportShowsWhatThreeShows(dir, back);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AssimpExportReference,
                         // assimp 5.2's Collada writer crashes (SIGSEGV) on the converter's file
                         // with its extras, and its X3D reader aborts on the X3D it writes of it:
                         // these two go from the file without them.
                         ::testing::Values(AssimpCase{"glb2", "glb", true}, AssimpCase{"collada", "dae", false},
                                           AssimpCase{"obj", "obj", true}, AssimpCase{"stl", "stl", true},
                                           AssimpCase{"ply", "ply", true}, AssimpCase{"3ds", "3ds", true},
                                           AssimpCase{"x", "x", true}, AssimpCase{"x3d", "x3d", false},
                                           AssimpCase{"3mf", "3mf", true}, AssimpCase{"assbin", "assbin", true}),
                         [](const ::testing::TestParamInfo<AssimpCase> &row) { return std::string(row.param.format); });

}  // namespace
