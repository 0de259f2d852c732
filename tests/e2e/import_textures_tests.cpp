// The real converter importing the WebP and AVIF textures of glTF-Transform's `webp` and `avif`
// (npm's @gltf-transform/cli, installed by the fixture test gltf_transform_install into a folder
// of the build): each file it writes, lossless and lossy, imports with the texels of the PNG it
// was made from (exactly when lossless, within a tolerance when lossy), as the PNG itself does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "glbparts.h"
#include "gltfexport.h"  // packGlb
#include "imagewrite.h"
#include "readcmp.h"
#include "readmat.h"
#include "structs.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const int side = 16, rows = 12;

// 192 texels of distinct colours (fewer than a colormap holds, so the import keeps every one).
std::vector<unsigned char> panelPixels()
{
    std::vector<unsigned char> px;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < side; x++)
            px.insert(px.end(), {static_cast<unsigned char>(30 + x * 14), static_cast<unsigned char>(20 + y * 19),
                                 static_cast<unsigned char>(90 + (x + y) * 3), 255});
    return px;
}

// A quad of one material, "paint", textured by panelPixels() as a PNG.
Bytes panelGlb()
{
    std::vector<float> pos = {0, 0, 0, 1, 0, 0, 1, 0.75f, 0, 0, 0.75f, 0};
    std::vector<float> uv = {0, 1, 1, 1, 1, 0, 0, 0};
    std::vector<uint16_t> idx = {0, 1, 2, 0, 2, 3};
    Bytes png = pngBytes(side, rows, panelPixels());
    Bytes bin;
    json views = json::array();
    auto view = [&](const void *p, size_t n) {
        views.push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", n}});
        bin.insert(bin.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n);
        while (bin.size() % 4)
            bin.push_back(0);
        return views.size() - 1;
    };
    json accessors = json::array({
        {{"bufferView", view(pos.data(), pos.size() * 4)}, {"componentType", 5126}, {"count", 4}, {"type", "VEC3"},
         {"min", {0, 0, 0}}, {"max", {1, 0.75, 0}}},
        {{"bufferView", view(uv.data(), uv.size() * 4)}, {"componentType", 5126}, {"count", 4}, {"type", "VEC2"}},
        {{"bufferView", view(idx.data(), idx.size() * 2)}, {"componentType", 5123}, {"count", 6}, {"type", "SCALAR"}},
    });
    size_t image = view(png.data(), png.size());
    json primitive = {{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"indices", 2}, {"material", 0}};
    json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"accessors", accessors}, {"bufferViews", views}};
    doc["scenes"] = json::array({{{"nodes", {0}}}});
    doc["nodes"] = json::array({{{"name", "panel"}, {"mesh", 0}}});
    doc["meshes"] = json::array({{{"name", "panel"}, {"primitives", json::array({primitive})}}});
    doc["materials"] = json::array({{{"name", "paint"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    doc["textures"] = json::array({{{"source", 0}}});
    doc["images"] = json::array({{{"name", "paint"}, {"bufferView", image}, {"mimeType", "image/png"}}});
    doc["buffers"] = json::array({{{"byteLength", bin.size()}}});
    return packGlb(doc.dump(), bin);
}

bool listed(const json &doc, const char *list, const std::string &name)
{
    return doc.contains(list) && std::find(doc[list].begin(), doc[list].end(), name) != doc[list].end();
}

// The largest and the mean difference of any channel between the imported material's texels
// (through the model's colormap; the material's first row is the picture's bottom row) and the
// picture's pixels.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference textureDifference(const std::string &folder, const std::vector<unsigned char> &px)
{
    Difference d;
    Bytes matBytes = readBytesFile(folder + "/paint.mat"), cmpBytes = readBytesFile(folder + "/panel.cmp");
    Result<MatPtr> m = parseMAT(matBytes.data(), matBytes.size());
    CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    MatPtr mat = std::move(m.value);
    EXPECT_TRUE(mat) << m.problem.what;
    EXPECT_TRUE(cmp);
    if (!mat || !cmp || mat->width != side || mat->height != rows) {
        ADD_FAILURE() << "no material of " << side << "x" << rows << " texels in " << folder;
        d.largest = 255;
        return d;
    }
    long sum = 0;
    for (int row = 0; row < rows; row++)
        for (int x = 0; x < side; x++) {
            const unsigned char *p = &px[size_t(((rows - 1 - row) * side + x) * 4)];
            const colour &c = cmp->pallette[mat->indices[row * side + x]];
            for (int k : {int(c.red) - p[0], int(c.green) - p[1], int(c.blue) - p[2]}) {
                d.largest = std::max(d.largest, std::abs(k));
                sum += std::abs(k);
            }
        }
    d.mean = double(sum) / (side * rows * 3);
    return d;
}

}  // namespace

TEST(GltfTransformTextures, WebpAndAvifTexturesImportWithThePixelsOfTheirPng)
{
    // glTF-Transform's command line uses what Node.js has from version 20 on; Debian 12's own
    // Node.js is 18, where it cannot start.
    RunResult version = runProgram({NODE_PATH, "--version"});
    if (version.status == 0 && version.out.size() > 1 && version.out[0] == 'v' &&
        std::atoi(version.out.c_str() + 1) < 20)
        GTEST_SKIP() << "glTF-Transform's command line needs Node.js 20 or later; " << NODE_PATH
                     << " is " << version.out;
    struct Case {
        const char *name;
        std::vector<std::string> command;  // after the input and output
        const char *extension;
        const char *mime;
        int largest;   // 0: exactly the PNG's texels
        double mean;
    };
    const Case cases[] = {
        {"webp-lossless", {"webp", "--lossless", "true"}, "EXT_texture_webp", "image/webp", 0, 0},
        {"webp-lossy", {"webp", "--quality", "90"}, "EXT_texture_webp", "image/webp", 32, 5},
        {"avif-lossless", {"avif", "--lossless", "true"}, "EXT_texture_avif", "image/avif", 0, 0},
        {"avif-lossy", {"avif", "--quality", "80"}, "EXT_texture_avif", "image/avif", 32, 5},
    };
    TempDir dir;
    const std::vector<unsigned char> px = panelPixels();
    ASSERT_TRUE(writeBytesFile(dir.file("panel.glb"), panelGlb()));
    RunResult source = runConverter({"import", dir.file("panel.glb"), dir.file("png")});
    ASSERT_EQ(source.status, 0) << source.err;
    EXPECT_EQ(textureDifference(dir.file("png"), px).largest, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file(std::string(c.name) + ".glb");
        std::vector<std::string> command = {NODE_PATH, GLTF_TRANSFORM_SCRIPT, c.command[0], dir.file("panel.glb"), out};
        command.insert(command.end(), c.command.begin() + 1, c.command.end());
        RunResult made = runProgram(command);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        // The texture names its new image through the extension, which the file requires.
        json doc = glbJson(out);
        ASSERT_TRUE(doc.is_object());
        EXPECT_TRUE(listed(doc, "extensionsRequired", c.extension)) << doc.dump();
        ASSERT_TRUE(doc["textures"][0]["extensions"].contains(c.extension)) << doc["textures"].dump();
        size_t image = doc["textures"][0]["extensions"][c.extension]["source"];
        EXPECT_EQ(doc["images"][image]["mimeType"], c.mime);

        RunResult imported = runConverter({"import", out, dir.file(c.name), "--name", "panel"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.err, "");
        Difference d = textureDifference(dir.file(c.name), px);
        EXPECT_LE(d.largest, c.largest);
        EXPECT_LE(d.mean, c.mean);
        if (c.largest > 0) {
            EXPECT_GT(d.largest, 0) << "a lossy texture came in exact: is it the PNG?";
        }
        std::cout << c.name << ": largest difference " << d.largest << ", mean " << d.mean << "\n";
    }
}
