// The real converter refusing hand-written files it cannot read, each with one line that names
// what is wrong and no files written: glTF 1.0 as its writers made it (named records, the binary
// container of version 1), and glTF 2.0 files with members of the wrong type, missing or of the
// wrong length, whose line names the member by the JSON pointer the Khronos glTF validator gives
// for the same file (npm's gltf-validator, installed by its first test into a folder of the
// build).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "gltfexport.h"  // packGlb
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

// A crate's lid as a small glTF 2.0 of its own: a node with a child holding a mesh of one quad
// (positions, texture coordinates, indices), a material of one colour; the buffer in the file.
json lidGltf(Bytes &bin)
{
    const float pos[] = {-0.3f, 0, -0.2f, 0.3f, 0, -0.2f, 0.3f, 0, 0.2f, -0.3f, 0, 0.2f};
    const float uv[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t idx[] = {0, 2, 1, 0, 3, 2};
    bin.clear();
    for (const auto &[p, n] : {std::pair<const void *, size_t>{pos, sizeof pos}, {uv, sizeof uv}, {idx, sizeof idx}})
        bin.insert(bin.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
    json doc = {{"asset", {{"version", "2.0"}, {"generator", "hand"}}},
                {"scene", 0},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", {{{"name", "crate"}, {"children", {1}}},
                           {{"name", "lid"}, {"mesh", 0}, {"translation", {0, 0.4, 0}}}}},
                {"meshes", {{{"name", "lid"},
                             {"primitives", {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}},
                                              {"indices", 2}, {"material", 0}}}}}}},
                {"materials", {{{"name", "wood"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.35, 0.2, 1}}}}}}},
                {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"},
                                {"min", {-0.3, 0, -0.2}}, {"max", {0.3, 0, 0.2}}},
                               {{"bufferView", 1}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}},
                               {{"bufferView", 2}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}}}},
                {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", sizeof pos}},
                                 {{"buffer", 0}, {"byteOffset", sizeof pos}, {"byteLength", sizeof uv}},
                                 {{"buffer", 0}, {"byteOffset", sizeof pos + sizeof uv}, {"byteLength", sizeof idx}}}},
                {"buffers", {{{"byteLength", bin.size()}}}}};
    while (bin.size() % 4)
        bin.push_back(0);
    return doc;
}

struct RefusalCase {
    const char *name;
    std::function<void(json &)> damage;
    const char *pointer;  // the member the line and the validator name
    const char *what;     // the line after "damaged glTF: <pointer> "
};

// The validator's messages for the file at path, as "CODE POINTER: message".
std::vector<std::string> validatorMessages(const std::string &path)
{
    RunOptions options;
    options.env = {std::string("GLTF_VALIDATOR_MODULES=") + GLTF_VALIDATOR_MODULES};
    RunResult r = runProgram({NODE_PATH, VALIDATE_SCRIPT, path}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json report = json::parse(r.out, nullptr, false);
    std::vector<std::string> messages;
    if (report.is_object() && report.contains("messages"))
        for (const json &m : report["messages"])
            messages.push_back(m.get<std::string>());
    return messages;
}

}  // namespace

// Each damaged file, as .glb and as .gltf with its buffer beside it: exit status 1, one line on
// standard error naming the file and the member, nothing written; and the validator reports an
// error at the very member the line names.
TEST(ImportRefusals, AMemberOfTheWrongFormIsNamedAsTheValidatorNamesIt)
{
    const RefusalCase cases[] = {
        // What a broken exporter gave: imported before as an empty model with status 0.
        {"primitives as an object", [](json &d) { d["meshes"][0]["primitives"] = d["meshes"][0]["primitives"][0]; },
         "/meshes/0/primitives", "is an object, not an array of objects"},
        {"attributes as an array", [](json &d) { d["meshes"][0]["primitives"][0]["attributes"] = {0, 1}; },
         "/meshes/0/primitives/0/attributes", "is an array, not an object of accessor indices"},
        {"accessor count as text", [](json &d) { d["accessors"][2]["count"] = "6"; },
         "/accessors/2/count", "is a string, not a whole number from 0 on"},
        {"accessor type missing", [](json &d) { d["accessors"][1].erase("type"); },
         "/accessors/1/type", "is missing, and glTF 2.0 requires it"},
        {"children as one index", [](json &d) { d["nodes"][0]["children"] = 1; },
         "/nodes/0/children", "is a number, not an array of whole numbers"},
        {"rotation of three", [](json &d) { d["nodes"][1]["rotation"] = {0, 0, 0}; },
         "/nodes/1/rotation", "holds 3 items, not an array of 4 numbers"},
        {"scene as text", [](json &d) { d["scene"] = "0"; }, "/scene", "is a string, not a whole number from 0 on"},
        {"byte length missing", [](json &d) { d["bufferViews"][1].erase("byteLength"); },
         "/bufferViews/1/byteLength", "is missing, and glTF 2.0 requires it"},
        {"material name as a number", [](json &d) { d["materials"][0]["name"] = 7; },
         "/materials/0/name", "is a number, not a string"},
    };
    TempDir dir;
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool binary : {true, false}) {
            Bytes bin;
            json doc = lidGltf(bin);
            std::string path = dir.file(std::string(binary ? "lid.glb" : "lid.gltf"));
            if (!binary) {
                doc["buffers"][0]["uri"] = "lid.bin";
                ASSERT_TRUE(writeBytesFile(dir.file("lid.bin"), bin));
            }
            c.damage(doc);
            std::string text = doc.dump();
            ASSERT_TRUE(writeBytesFile(path, binary ? packGlb(text, bin) : Bytes(text.begin(), text.end())));
            fs::remove_all(dir.file("out"));
            RunResult r = runConverter({"import", path, dir.file("out")});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "converter: " + path + ": damaged glTF: " + c.pointer + " " + c.what + "\n");
            EXPECT_TRUE(!fs::exists(dir.file("out")) || fs::is_empty(dir.file("out")));
            // The validator names a missing member by its object and the member's name.
            std::string pointer = c.pointer, at = " " + pointer + ":";
            if (std::string(c.what).rfind("is missing", 0) == 0) {
                size_t slash = pointer.rfind('/');
                at = " " + pointer.substr(0, slash) + ": Property '" + pointer.substr(slash + 1) + "' must be defined";
            }
            bool named = false;
            std::vector<std::string> messages = validatorMessages(path);
            for (const std::string &m : messages)
                named = named || m.find(at) != std::string::npos;
            EXPECT_TRUE(named) << "the validator names no error at " << c.pointer << ": "
                               << testing::PrintToString(messages);
        }
    }
}

// glTF 1.0 as its writers made it is named as such, and nothing is written: a .gltf of named
// records with its buffer in the file, the same with the version as the number 1, and the binary
// container of version 1 (KHR_binary_glTF: one JSON chunk of type 0, then the body).
TEST(ImportRefusals, Gltf1IsNamedAsSuch)
{
    Bytes bin;
    lidGltf(bin);
    json v1 = {{"asset", {{"version", "1.0"}, {"generator", "an exporter of 2015"}}},
               {"scene", "defaultScene"},
               {"scenes", {{"defaultScene", {{"nodes", {"node_crate"}}}}}},
               {"nodes", {{"node_crate", {{"name", "crate"}, {"children", {"node_lid"}}}},
                          {"node_lid", {{"name", "lid"}, {"meshes", {"mesh_lid"}},
                                        {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.4, 0, 1}}}}}},
               {"meshes", {{"mesh_lid", {{"primitives", {{{"attributes", {{"POSITION", "accessor_pos"}}},
                                                          {"indices", "accessor_idx"}, {"material", "wood"}, {"mode", 4}}}}}}}},
               {"accessors", {{"accessor_pos", {{"bufferView", "view_vertices"}, {"byteOffset", 0}, {"byteStride", 12},
                                                {"componentType", 5126}, {"count", 4}, {"type", "VEC3"}}},
                              {"accessor_idx", {{"bufferView", "view_indices"}, {"byteOffset", 0}, {"componentType", 5123},
                                                {"count", 6}, {"type", "SCALAR"}}}}},
               {"bufferViews", {{"view_vertices", {{"buffer", "lid"}, {"byteOffset", 0}, {"byteLength", 80}, {"target", 34962}}},
                                {"view_indices", {{"buffer", "lid"}, {"byteOffset", 80}, {"byteLength", 12}, {"target", 34963}}}}},
               {"buffers", {{"lid", {{"byteLength", bin.size()}, {"type", "arraybuffer"},
                                     {"uri", "data:application/octet-stream;base64," + base64Of(bin)}}}}},
               {"materials", {{"wood", {{"name", "wood"}, {"technique", "technique_plain"},
                                        {"values", {{"diffuse", {0.5, 0.35, 0.2, 1}}}}}}}},
               {"techniques", {{"technique_plain", {{"program", "program_0"}, {"parameters", json::object()}}}}}};
    TempDir dir;
    struct Form {
        const char *file;
        Bytes bytes;
        const char *line;
    };
    std::vector<Form> forms;
    std::string text = v1.dump(2);
    forms.push_back({"lid_v1.gltf", Bytes(text.begin(), text.end()), ": is glTF 1.0; the import reads glTF 2.0"});
    json numbered = v1;
    numbered["asset"]["version"] = 1;
    text = numbered.dump();
    forms.push_back({"lid_version_number.gltf", Bytes(text.begin(), text.end()), ": is glTF 1.0; the import reads glTF 2.0"});
    // The binary form: the body holds the buffer, which the JSON names "binary_glTF".
    json binaryDoc = v1;
    binaryDoc["buffers"] = {{"binary_glTF", {{"byteLength", bin.size()}, {"type", "arraybuffer"}, {"uri", "data:,"}}}};
    binaryDoc["extensionsUsed"] = {"KHR_binary_glTF"};
    text = binaryDoc.dump();
    while (text.size() % 4)
        text += ' ';
    Bytes glb1 = {'g', 'l', 'T', 'F', 1, 0, 0, 0};
    uint32_t total = uint32_t(20 + text.size() + bin.size());
    for (uint32_t v : {total, uint32_t(text.size()), 0u})
        for (int k = 0; k < 4; k++)
            glb1.push_back(static_cast<unsigned char>(v >> (8 * k)));
    glb1.insert(glb1.end(), text.begin(), text.end());
    glb1.insert(glb1.end(), bin.begin(), bin.end());
    forms.push_back({"lid_v1.glb", glb1, ": is glTF 1.0 (binary); the import reads glTF 2.0"});
    for (const Form &f : forms) {
        SCOPED_TRACE(f.file);
        ASSERT_TRUE(writeBytesFile(dir.file(f.file), f.bytes));
        fs::remove_all(dir.file("out"));
        RunResult r = runConverter({"import", dir.file(f.file), dir.file("out")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string expected = "converter: " + dir.file(f.file) + f.line +
                               " (Blender or another converter can save it again as glTF 2.0)\n";
        EXPECT_EQ(r.err, expected);
        EXPECT_TRUE(!fs::exists(dir.file("out")) || fs::is_empty(dir.file("out")));
    }
}
