// What the import holds for a model the export wrote, against the same glTF without the data the
// export carries: the carried records stand in for the meshes built from the glTF, so the model
// comes back under about the same budget (when they were held on top, a model of more than about
// 65 MB that the export wrote could not come back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamefiles.h"
#include "glbparts.h"
#include "gltfexport.h"
#include "import.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "texture.h"

namespace {

// A grid of quads on two materials, every face and vertex with bytes of its own in the stretches
// the viewer skips.
ModelDesc gridModel(int side)
{
    ModelDesc m;
    m.name = "field";
    m.materials = {"field_a.mat", "field_b.mat"};
    MeshDesc mesh;
    mesh.name = "field";
    uint32_t h = 7;
    auto noise = [&h](size_t n) {
        Bytes b(n);
        for (unsigned char &c : b) {
            h = h * 1103515245u + 12345u;
            c = static_cast<unsigned char>(h >> 17);
        }
        return b;
    };
    for (int y = 0; y <= side; y++)
        for (int x = 0; x <= side; x++) {
            mesh.vertices.push_back({float(x) * 0.01f, float((x * 7 + y * 3) % 5) * 0.002f, float(y) * 0.01f});
            mesh.texVertices.push_back({float(x % 16), float(y % 16)});
            mesh.normals.push_back({0, 1, x % 3 == 0 ? -0.0f : 0.0f});
        }
    mesh.vertexData = noise(mesh.vertices.size() * 8);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int32_t a = y * (side + 1) + x, b = a + 1, c = a + side + 2, d = a + side + 1;
            FaceDesc f = makeFace({a, b, c, d}, {a, b, c, d}, (x + y) % 2);
            f.normal = {0, 1, 0};
            f.header = noise(20);
            f.fields = noise(40);
            mesh.faces.push_back(f);
        }
    m.meshes = {mesh};
    m.nodes = {makeNode("field", 0)};
    return m;
}

// The glTF binary `converter gltf` writes for the model, and the same without any extras.
struct Exported {
    Bytes model, glb, plain;
};

Exported exportGrid(int side)
{
    Exported e;
    e.model = write3do(gridModel(side));
    Result<ModelPtr> read = parse3do(e.model.data(), e.model.size());
    EXPECT_TRUE(read.ok) << read.problem.what;
    ModelPtr model = std::move(read.value);
    std::array<colour, 256> palette{};
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 60};
    Bytes cmpBytes = writeCMP(palette);
    CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    std::vector<MatPtr> mats;
    GltfOptions options;
    options.colormap = cmp.get();
    for (int k = 0; k < 2; k++) {
        MatDesc desc;
        desc.num = 1;
        desc.width = desc.height = 16;
        for (int i = 0; i < 256; i++)
            desc.indices.push_back(static_cast<unsigned char>(1 + (i * (k + 3)) % 254));
        Bytes matBytes = writeMAT(desc);
        Result<MatPtr> mat = parseMAT(matBytes.data(), matBytes.size());
        EXPECT_TRUE(mat.value.get()) << mat.problem.what;
        mats.emplace_back(std::move(mat.value));
        model->textures[k] = makeTEXTURE(cmp.get(), mats.back().get());
        options.materials.push_back(mats.back().get());
    }
    Result<std::vector<OutputFile>> built = buildGltfFiles(model.get(), "field.glb", options);
    EXPECT_TRUE(built.ok) << built.problem.what;
    const std::vector<OutputFile> &files = built.value;
    EXPECT_EQ(files.size(), 1u);
    e.glb = files.at(0).bytes;
    e.plain = withoutExtras(e.glb);
    EXPECT_FALSE(e.plain.empty());
    return e;
}

Result<ImportedFiles> importWith(const Bytes &glb, size_t budget)
{
    ImportOptions options;
    options.name = "field";
    options.budget = budget;
    return importGltf(glb.data(), glb.size(), options, [](const std::string &) {
        Result<Bytes> none;
        none.problem.what = "no files here";
        return none;
    });
}

// The least budget, to 1/64 of the import's default, under which the glTF imports.
size_t leastBudget(const Bytes &glb)
{
    size_t lo = 0, hi = maxImportBytes;
    while (hi - lo > maxImportBytes / 64) {
        size_t mid = lo + (hi - lo) / 2;
        (importWith(glb, mid).ok ? hi : lo) = mid;
    }
    return hi;
}

TEST(ImportBudget, WhatTheExportCarriesAddsLittleToWhatTheImportHolds)
{
    Exported e = exportGrid(300);
    Result<ImportedFiles> whole = importWith(e.glb, maxImportBytes);
    ASSERT_TRUE(whole.ok) << whole.problem.what;
    bool same = false;
    for (const ImportedFile &f : whole.value)
        if (f.name == "field.3do")
            same = f.bytes == e.model;
    EXPECT_TRUE(same) << "the model does not come back byte for byte";
    size_t carried = leastBudget(e.glb), plain = leastBudget(e.plain);
    EXPECT_LE(carried, plain + plain / 4) << "carried " << carried << " bytes, plain " << plain;
}

}  // namespace
