/*
 * Registers and runs the timed bodies of the benchmark programs and builds the synthetic inputs
 * they work on. runBenchmarks takes --smoke out of the arguments and sets smokeRun before it calls
 * registerAll; benchSizes and addBenchmark read that flag, so they belong inside registerAll. The
 * input makers use no clock or outside randomness, so equal arguments describe the same model,
 * material or colormap on each run.
 */
#include "benchsupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

bool smokeRun = false;

std::vector<int64_t> benchSizes(std::vector<int64_t> sizes)
{
    // A smoke run keeps the first size, so callers list the smallest first and pass at least one
    // size.
    if (smokeRun)
        sizes.resize(1);
    return sizes;
}

benchmark::internal::Benchmark *addBenchmark(const std::string &name,
                                             std::function<void(benchmark::State &)> body,
                                             double minTime)
{
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State &state) { body(state); });
    b->Unit(benchmark::kMillisecond);
    b->ComputeStatistics("min", [](const std::vector<double> &v) {
        return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    });
    // The library accepts a fixed iteration count or a minimum time, not both, so a smoke run
    // ignores minTime.
    if (smokeRun)
        b->Iterations(1);
    else if (minTime > 0)
        b->MinTime(minTime);
    return b;
}

int runBenchmarks(int argc, char **argv, const std::function<void()> &registerAll)
{
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--smoke") == 0)
            smokeRun = true;
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

ModelDesc makeGridModel(int32_t faces)
{
    const int numMeshes = 4;
    ModelDesc model;
    model.name = "grid" + std::to_string(faces);
    model.materials = {"grid0.mat", "grid1.mat"};
    // For 1000 faces: 250 per mesh, 125 cells, w = 12 and h = 136 / 12 = 11, whose last row holds
    // 5 cells. Fewer than 8 faces give no cells, so w would be 0 and h would divide by it.
    int32_t perMesh = faces / numMeshes;
    int32_t cells = perMesh / 2;
    int32_t w = int32_t(std::ceil(std::sqrt(double(cells))));
    int32_t h = (cells + w - 1) / w;
    for (int m = 0; m < numMeshes; m++) {
        MeshDesc mesh;
        mesh.name = "layer" + std::to_string(m);
        for (int32_t j = 0; j <= h; j++)
            for (int32_t i = 0; i <= w; i++) {
                float x = float(i) / float(w), z = float(j) / float(h);
                mesh.vertices.push_back({0.5f - x, -0.05f * float(m), z});
                mesh.texVertices.push_back({64.0f * x, 64.0f * z});
                mesh.normals.push_back({0, 1, 0});
            }
        for (int32_t c = 0; c < cells; c++) {
            int32_t i = c % w, j = c / w;
            // Rows have w + 1 vertices: with w = 12, cell 13 has i = 1, j = 1 and corners a = 14,
            // b = 15, d = 27, e = 28.
            int32_t a = j * (w + 1) + i, b = a + 1, d = a + (w + 1), e = d + 1;
            mesh.faces.push_back(makeFace({a, b, e}, {a, b, e}, m % 2, {0, 1, 0}));
            mesh.faces.push_back(makeFace({a, e, d}, {a, e, d}, m % 2, {0, 1, 0}));
        }
        model.meshes.push_back(std::move(mesh));
        model.nodes.push_back(makeNode(model.meshes.back().name, m, -1, m + 1 < numMeshes ? m + 1 : -1));
    }
    return model;
}

Bytes makePatternMAT(int32_t side)
{
    MatDesc mat;
    mat.width = side;
    mat.height = side;
    mat.indices.resize(size_t(side) * size_t(side));
    // Blocks of 4 x 4 texels share an index: x = 8, y = 4 gives 1 + 9 = 10.
    for (int32_t y = 0; y < side; y++)
        for (int32_t x = 0; x < side; x++)
            mat.indices[size_t(y) * size_t(side) + size_t(x)] =
                static_cast<unsigned char>(1 + (x / 4 + y / 4 * 7) % 255);
    return writeMAT(mat);
}

Bytes makeRandomMAT(int32_t side)
{
    MatDesc mat;
    mat.width = side;
    mat.height = side;
    mat.indices.resize(size_t(side) * size_t(side));
    uint32_t state = 2463534242u;
    for (unsigned char &index : mat.indices) {
        // Xorshift needs a nonzero start, since a zero state stays zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        index = static_cast<unsigned char>(state >> 24);
    }
    return writeMAT(mat);
}

Bytes makeRampCMP()
{
    std::array<colour, 256> pallette;
    for (int i = 0; i < 256; i++)
        pallette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                               static_cast<unsigned char>(i * 7)};
    return writeCMP(pallette);
}
