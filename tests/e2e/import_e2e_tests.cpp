// The real converter's import and archive commands run as a user runs them, on the sample data of
// the real generator: every catalogue model exported with `converter gltf` and imported back
// (node tree, faces, pictures and, with its own colormap, every texel index), a glTF written by
// Debian's assimp from an OBJ shown by the real viewer, archives packed and read back by the real
// extractor, unpacked and listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "gamefiles.h"
#include "imagewrite.h"
#include "nodeextras.h"
#include "pngread.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {


RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "")
{
    RunOptions options;
    options.cwd = cwd;
    return runProgram(argv, options);
}

// The sample data: the five archives in game/, the loose files in files/.
struct SampleData {
    TempDir dir;
    std::string game = dir.file("game");
    std::string files = dir.file("files");

    SampleData()
    {
        RunResult r = run({SAMPLEGEN_PATH, game, files});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

ModelPtr readModel(const std::string &path)
{
    Bytes b = readBytesFile(path);
    Result<ModelPtr> m = parse3do(b.data(), b.size());
    EXPECT_TRUE(m.ok) << path << ": " << m.problem.what;
    return std::move(m.value);
}

MatPtr readMat(const std::string &path)
{
    Bytes b = readBytesFile(path);
    Result<MatPtr> m = parseMAT(b.data(), b.size());
    EXPECT_TRUE(m.ok) << path << ": " << m.problem.what;
    return std::move(m.value);
}

// The renderer's matrix of a node: T(position) * Rz(yaw) * Rx(pitch) * Ry(roll).
std::array<double, 16> nodeMatrix(const NODE *n)
{
    auto rot = [](double deg, int axis) {
        double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a);
        std::array<double, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        int i = axis == 0 ? 1 : 0, j = axis == 2 ? 1 : 2;  // the plane the turn is in
        if (axis == 1)
            std::swap(i, j);  // about y: z -> x
        m[i * 4 + i] = c, m[i * 4 + j] = -s, m[j * 4 + i] = s, m[j * 4 + j] = c;
        return m;
    };
    auto mul = [](const std::array<double, 16> &a, const std::array<double, 16> &b) {
        std::array<double, 16> r{};
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                for (int k = 0; k < 4; k++)
                    r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
        return r;
    };
    std::array<double, 16> t = {1, 0, 0, n->position.x, 0, 1, 0, n->position.y, 0, 0, 1, n->position.z, 0, 0, 0, 1};
    return mul(t, mul(rot(n->yaw, 2), mul(rot(n->pitch, 0), rot(n->roll, 1))));
}

struct Corner {
    vertex position;
    texVertex texel;
};

// Whether a triangle's corners lie on one line: its height over its longest side is less than a
// millionth of that side. The export leaves such triangles out, as they cover nothing.
bool flat(const vertex &a, const vertex &b, const vertex &c)
{
    double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    double w[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]};
    auto squared = [](const double x[3]) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
    double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double longest = std::max(squared(u), std::max(squared(v), squared(w)));
    return squared(cross) <= 1e-12 * longest * longest;
}

// A node's faces as triangles, fans in corner order as the export makes them (without the flat
// ones), per material.
std::map<std::string, std::vector<std::array<Corner, 3>>> trianglesOf(const MODL *m, const NODE *n)
{
    std::map<std::string, std::vector<std::array<Corner, 3>>> out;
    if (n->meshId < 0)
        return out;
    const MESH *mesh = m->meshes[n->meshId];
    for (int f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        auto corner = [&](int k) {
            return Corner{mesh->vertices[face->vertexIndices[k]], mesh->texVertices[face->texVertexIndices[k]]};
        };
        for (int k = 1; k + 1 < face->numVerts; k++)
            if (!flat(corner(0).position, corner(k).position, corner(k + 1).position))
                out[m->materials[face->materialIndex]].push_back({corner(0), corner(k), corner(k + 1)});
    }
    return out;
}

// The trees from node 0, node by node: names, links, transforms, pivots and faces.
void expectSameTree(const MODL *a, const MODL *b)
{
    std::vector<std::pair<int, int>> todo = {{0, 0}};
    int compared = 0;
    while (!todo.empty()) {
        auto [i, j] = todo.back();
        todo.pop_back();
        ASSERT_EQ(i == -1, j == -1);
        if (i == -1)
            continue;
        const NODE *x = a->nodes[i], *y = b->nodes[j];
        SCOPED_TRACE(x->name);
        compared++;
        EXPECT_STREQ(x->name, y->name);
        std::array<double, 16> mx = nodeMatrix(x), my = nodeMatrix(y);
        for (int k = 0; k < 16; k++)
            EXPECT_NEAR(mx[size_t(k)], my[size_t(k)], 1e-5) << "matrix element " << k;
        EXPECT_NEAR(x->pivot.x, y->pivot.x, 1e-5);
        EXPECT_NEAR(x->pivot.y, y->pivot.y, 1e-5);
        EXPECT_NEAR(x->pivot.z, y->pivot.z, 1e-5);
        auto tx = trianglesOf(a, x), ty = trianglesOf(b, y);
        ASSERT_EQ(tx.size(), ty.size());
        for (const auto &[material, list] : tx) {
            ASSERT_TRUE(ty.count(material)) << material;
            const auto &other = ty[material];
            ASSERT_EQ(list.size(), other.size()) << material;
            for (size_t t = 0; t < list.size(); t++)
                for (int k = 0; k < 3; k++) {
                    const Corner &p = list[t][size_t(k)], &q = other[t][size_t(k)];
                    ASSERT_NEAR(p.position.x, q.position.x, 1e-5);
                    ASSERT_NEAR(p.position.y, q.position.y, 1e-5);
                    ASSERT_NEAR(p.position.z, q.position.z, 1e-5);
                    ASSERT_NEAR(p.texel.u, q.texel.u, 1e-3);
                    ASSERT_NEAR(p.texel.v, q.texel.v, 1e-3);
                }
        }
        todo.push_back({x->siblingId, y->siblingId});
        todo.push_back({x->childId, y->childId});
    }
    EXPECT_GT(compared, 3);
}


class RoundTrip : public ::testing::TestWithParam<int> {};

// Every catalogue model out to glTF and back: the same tree, faces and picture; with its own
// colormap given, the same index in every texel.
TEST_P(RoundTrip, ExportedAndImportedBackItIsTheSameModel)
{
    static SampleData sampleData;  // once per test process, removed when it ends
    SampleData *samples = &sampleData;
    const std::string modelName = characterNames[GetParam()][0];
    const std::string cmpName = characterNames[GetParam()][1];
    const std::string stem = modelName.substr(0, modelName.size() - 4);
    SCOPED_TRACE(modelName);
    TempDir out;
    const std::string model = samples->files + "/" + modelName, cmp = samples->files + "/" + cmpName;

    RunResult r = runConverter({"gltf", model, cmp, out.file(stem + ".glb")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runConverter({"import", out.file(stem + ".glb"), out.file("back")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ModelPtr original = readModel(model), back = readModel(out.file("back/" + stem + ".3do"));
    ASSERT_TRUE(original && back);
    // Byte for byte: the model, each material and the colormap, every stretch the readers step
    // over included.
    EXPECT_TRUE(readBytesFile(out.file("back/" + stem + ".3do")) == readBytesFile(model)) << "the model differs";
    EXPECT_TRUE(readBytesFile(out.file("back/" + stem + ".cmp")) == readBytesFile(cmp)) << "the colormap differs";
    for (int k = 0; k < original->numMaterials; k++)
        EXPECT_TRUE(readBytesFile(out.file("back/") + original->materials[k]) ==
                    readBytesFile(samples->files + "/" + original->materials[k]))
            << original->materials[k] << " differs";
    ASSERT_EQ(back->numMaterials, original->numMaterials);
    for (int k = 0; k < back->numMaterials; k++) {
        EXPECT_STREQ(back->materials[k], original->materials[k]);
        MatPtr a = readMat(samples->files + "/" + original->materials[k]);
        MatPtr b = readMat(out.file("back/") + back->materials[k]);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->width, b->width);
        EXPECT_EQ(a->height, b->height);
    }
    expectSameTree(original.get(), back.get());

    // The same picture from the same view: the original and the import, each with its colormap.
    for (const std::vector<std::string> &view :
         {std::vector<std::string>{"--size", "240x240"}, {"--size", "240x240", "--pivot", "130", "--azimuth", "25"}}) {
        std::vector<std::string> a = {"render", model, cmp, out.file("a.png")};
        std::vector<std::string> b = {"render", out.file("back/" + stem + ".3do"),
                                      out.file("back/" + stem + ".cmp"), out.file("b.png")};
        a.insert(a.end(), view.begin(), view.end());
        b.insert(b.end(), view.begin(), view.end());
        RunResult ra = runConverterDrawing(a), rb = runConverterDrawing(b);
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        PngImage pa, pb;
        Result<PngImage> paRead = readPng(out.file("a.png"));
        ASSERT_TRUE(paRead.ok) << paRead.problem.path << " " << paRead.problem.what;
        pa = std::move(paRead.value);
        Result<PngImage> pbRead = readPng(out.file("b.png"));
        ASSERT_TRUE(pbRead.ok) << pbRead.problem.path << " " << pbRead.problem.what;
        pb = std::move(pbRead.value);
        ASSERT_EQ(pa.rgba.size(), pb.rgba.size());
        EXPECT_GT(modelPixels(pa), pa.rgba.size() / 4 / 50);
        EXPECT_LE(differentPixels(pa, pb), pa.rgba.size() / 4 / 200) << "more than 0.5 % of the pixels differ";
    }

    // Into the model's own colormap: every texel's index as it was, also where the colormap has
    // one colour at several indices (the sample colormaps have a few such greys), since the
    // export carries the material; no colormap written.
    r = runConverter({"import", out.file(stem + ".glb"), out.file("same"), "--colormap", cmp});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(out.file("same/" + stem + ".cmp")));
    Bytes cmpBytes = readBytesFile(cmp);
    CmpPtr palette = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    int lowest[256];
    for (int i = 0; i < 256; i++) {
        lowest[i] = i;
        for (int j = 1; j < i && lowest[i] == i; j++)
            if (memcmp(&palette->pallette[j], &palette->pallette[i], sizeof(colour)) == 0)
                lowest[i] = j;
    }
    size_t texels = 0, shared = 0;
    for (int k = 0; k < original->numMaterials; k++) {
        MatPtr a = readMat(samples->files + "/" + original->materials[k]);
        MatPtr b = readMat(out.file("same/") + original->materials[k]);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->width, b->width);
        ASSERT_EQ(a->height, b->height);
        size_t n = size_t(a->width) * size_t(a->height), wrong = 0;
        for (size_t i = 0; i < n; i++) {
            wrong += b->indices[i] != a->indices[i];
            shared += lowest[a->indices[i]] != a->indices[i];
        }
        texels += n;
        EXPECT_EQ(wrong, 0u) << original->materials[k];
    }
    EXPECT_LT(shared, texels / 4);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, RoundTrip, ::testing::Range(0, numCharacters));

// ---- a glTF from another program --------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// A square texture in four quadrants as a person sees the picture: red top left, green top
// right, blue bottom left, yellow bottom right.
const Rgb quadrants[4] = {{220, 30, 30}, {30, 200, 40}, {40, 60, 220}, {230, 210, 20}};

std::vector<unsigned char> quadrantTexture(int side)
{
    std::vector<unsigned char> px;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const Rgb &c = quadrants[(y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1)];
            px.insert(px.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                 static_cast<unsigned char>(c.b), 255});
        }
    return px;
}

TEST(ImportFromAnotherProgram, AnAssimpGlbOfATexturedObjIsShownByTheViewer)
{
    TempDir dir;
    fs::create_directories(dir.file("src"));
    fs::create_directories(dir.file("viewer/models"));
    ASSERT_TRUE(writeBytesFile(dir.file("src/board.png"), pngBytes(32, 32, quadrantTexture(32))));
    const std::string mtl = "newmtl board\nKd 1 1 1\nmap_Kd board.png\n";
    // A square standing upright (y up, as OBJ files are), facing +z, the glTF front.
    const std::string obj = "mtllib board.mtl\n"
                            "v -0.5 -0.25 0\nv 0.5 -0.25 0\nv 0.5 0.75 0\nv -0.5 0.75 0\n"
                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                            "usemtl board\nf 1/1 2/2 3/3 4/4\n";
    ASSERT_TRUE(writeBytesFile(dir.file("src/board.mtl"), Bytes(mtl.begin(), mtl.end())));
    ASSERT_TRUE(writeBytesFile(dir.file("src/board.obj"), Bytes(obj.begin(), obj.end())));
    RunResult r = run({"/usr/bin/assimp", "export", dir.file("src/board.obj"), dir.file("src/board.glb"), "-fglb2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = runConverter({"import", dir.file("src/board.glb"), dir.file("viewer/models")});
    ASSERT_EQ(r.status, 0) << r.err;
    ModelPtr m = readModel(dir.file("viewer/models/board.3do"));
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numMaterials, 1);
    EXPECT_STREQ(m->materials[0], "board.mat");
    MatPtr mat = readMat(dir.file("viewer/models/board.mat"));
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->width, 32);

    // The real viewer on a private X server, captured by the real snapshot tool.
    XvfbServer display;
    RunOptions options;
    options.cwd = dir.file("viewer");
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    BackgroundProgram viewer({VIEWER_PATH, "board.3do", "board.cmp"}, options, dir.file("viewer.out"));
    RunResult shot = run({SNAPSHOT_PATH, "--timeout", "30", dir.file("shot.png")});
    ASSERT_EQ(shot.status, 0) << shot.out << shot.err;
    viewer.stop(SIGTERM);
    Bytes said = readBytesFile(dir.file("viewer.out"));
    EXPECT_EQ(std::string(said.begin(), said.end()), "");

    PngImage png;
    Result<PngImage> pngRead = readPng(dir.file("shot.png"));
    ASSERT_TRUE(pngRead.ok) << pngRead.problem.path << " " << pngRead.problem.what;
    png = std::move(pngRead.value);
    if (getenv("QV_KEEP_SHOT"))
        fs::copy_file(dir.file("shot.png"), getenv("QV_KEEP_SHOT"), fs::copy_options::overwrite_existing);
    // The square is what is not background; its four quadrants have the texture's colours,
    // upright and not mirrored.
    int left = png.width, right = -1, top = png.height, bottom = -1;
    auto at = [&](int x, int y) { return &png.rgba[(size_t(y) * size_t(png.width) + size_t(x)) * 4]; };
    // (A few pixels along the capture's edges are the window's border, not its picture.)
    for (int y = 4; y < png.height - 4; y++)
        for (int x = 4; x < png.width - 4; x++) {
            const unsigned char *p = at(x, y);
            if (!(std::abs(p[0] - 204) < 8 && p[1] > 247 && std::abs(p[2] - 204) < 8)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    ASSERT_GT(right - left, 40);
    ASSERT_GT(bottom - top, 40);
    for (int q = 0; q < 4; q++) {
        int x = left + (right - left) * (q % 2 ? 3 : 1) / 4, y = top + (bottom - top) * (q / 2 ? 3 : 1) / 4;
        const unsigned char *p = at(x, y);
        SCOPED_TRACE("quadrant " + std::to_string(q));
        EXPECT_NEAR(p[0], quadrants[q].r, 12);
        EXPECT_NEAR(p[1], quadrants[q].g, 12);
        EXPECT_NEAR(p[2], quadrants[q].b, 12);
    }
}

// ---- damaged input through the program -------------------------------------------------------

TEST(ImportCommand, PrefixesOfAGlbEndWithStatus1OneLineAndNoFile)
{
    TempDir dir;
    SampleData samples;
    ASSERT_EQ(runConverter({"gltf", samples.files + "/relic_orb.3do", samples.files + "/orb.cmp",
                            dir.file("full.glb")})
                  .status,
              0);
    Bytes full = readBytesFile(dir.file("full.glb"));
    ASSERT_GT(full.size(), 1000u);
    // Prefixes through the container's header, the JSON and the binary chunk (the core's tests
    // take every prefix of a small glTF in-process).
    size_t json = size_t(peekInt(full, 12)) + 20;
    for (size_t n = 0; n < full.size(); n += n < 64 ? 5 : n < json + 64 ? json / 40 : full.size() / 30) {
        ASSERT_TRUE(writeBytesFile(dir.file("cut.glb"), Bytes(full.begin(), full.begin() + long(n))));
        RunResult r = runConverter({"import", dir.file("cut.glb"), dir.file("out")});
        ASSERT_EQ(r.status, 1) << n;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << n << ": " << r.err;
        EXPECT_EQ(r.err.compare(0, 11 + dir.file("cut.glb").size(), "converter: " + dir.file("cut.glb")), 0)
            << r.err;
        EXPECT_FALSE(fs::exists(dir.file("out"))) << n;
    }
}

// The sample orb exported by the real converter as model/orb.gltf in dir, with its buffer and
// images beside it; its JSON.
nlohmann::json exportOrbGltf(const TempDir &dir)
{
    SampleData samples;
    fs::create_directories(dir.file("model"));
    RunResult r = runConverter({"gltf", samples.files + "/relic_orb.3do", samples.files + "/orb.cmp",
                                dir.file("model/orb.gltf")});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes text = readBytesFile(dir.file("model/orb.gltf"));
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

TEST(ImportCommand, AnImageUriOutsideTheGltfsFolderIsRefused)
{
    TempDir dir;
    nlohmann::json doc = exportOrbGltf(dir);
    ASSERT_FALSE(doc.is_discarded());
    ASSERT_EQ(runConverter({"import", dir.file("model/orb.gltf"), dir.file("ok")}).status, 0);
    // The same glTF with its first image moved out of its folder.
    std::string uri = doc["images"][0]["uri"];
    fs::rename(dir.file("model/" + uri), dir.file(uri));
    doc["images"][0]["uri"] = "../" + uri;
    std::string changed = doc.dump();
    ASSERT_TRUE(writeBytesFile(dir.file("model/orb.gltf"), Bytes(changed.begin(), changed.end())));
    RunResult r = runConverter({"import", dir.file("model/orb.gltf"), dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("model/orb.gltf") + ": the URI \"../" + uri +
                         "\" is no plain relative path inside the glTF's folder\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST(ImportCommand, HelpAndWrongCommandLines)
{
    RunResult r = runConverter({"--help"});
    for (const char *command : {"import", "list", "unpack", "pack"}) {
        EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        RunResult c = runConverter({command, "--help"});
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out.find(std::string("Usage: converter ") + command), 0u) << c.out;
    }
    const std::vector<std::vector<std::string>> wrong = {
        {"import"}, {"import", "a.glb"}, {"import", "a.glb", "out", "more"}, {"import", "a.glb", "out", "--name", "../x"},
        {"import", "a.glb", "out", "--size", "3"}, {"list"}, {"list", "a", "b"}, {"unpack", "a"}, {"pack", "a"},
    };
    for (const auto &args : wrong) {
        RunResult w = runConverter(args);
        EXPECT_EQ(w.status, 2) << args.size();
        EXPECT_NE(w.err.find("usage: converter " + args[0]), std::string::npos) << w.err;
    }
}

// ---- archives ---------------------------------------------------------------------------------

TEST(ArchiveCommands, PackedSampleFilesComeBackByteForByteFromTheRealExtractor)
{
    SampleData samples;
    TempDir dir;
    std::map<std::string, Bytes> files = filesByName(samples.files);
    ASSERT_EQ(files.size(), 212u);
    // Into five archives, as the game ships them, two levels above the extractor's folder.
    std::vector<std::string> args[5];
    size_t k = 0;
    for (const auto &f : files)
        args[k++ % 5].push_back(samples.files + "/" + f.first);
    fs::create_directories(dir.file("game/tools/extract"));
    for (int a = 0; a < 5; a++) {
        std::vector<std::string> pack = {"pack", dir.file("game/DATA00" + std::to_string(a) + ".LAB")};
        pack.insert(pack.end(), args[a].begin(), args[a].end());
        RunResult r = runConverter(pack);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    RunOptions options;
    options.cwd = dir.file("game/tools/extract");
    options.stdinMode = Stdin::text;
    options.input = "\n";
    RunResult r = runProgram(programCommand(EXTRACTOR_PATH), options);
    r.out = linuxText(r.out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\nCompleted successfully.\n"), std::string::npos);
    EXPECT_EQ(filesByName(dir.file("game/tools/extract")), files);
}

TEST(ArchiveCommands, PackThenUnpackGivesBackEveryFileAndListNamesEveryMember)
{
    SampleData samples;
    TempDir dir;
    // The generator's archives, with members of every kind the extractor passes over.
    std::map<std::string, Bytes> all;
    std::map<std::string, std::string> pathOf;  // where each name was unpacked last
    size_t members = 0;
    for (int a = 0; a < 5; a++) {
        std::string lab = samples.game + "/DATA00" + std::to_string(a) + ".LAB";
        std::string out = dir.file("unpacked" + std::to_string(a));
        RunResult r = runConverter({"unpack", lab, out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, Bytes> got = filesByName(out);

        RunResult list = runConverter({"list", lab, "--json"});
        ASSERT_EQ(list.status, 0) << list.err;
        nlohmann::json j = nlohmann::json::parse(list.out);
        std::map<std::string, Bytes> listed;
        Bytes archive = readBytesFile(lab);
        for (const auto &m : j["members"]) {
            size_t offset = m["offset"], size = m["size"];
            ASSERT_LE(offset + size, archive.size());
            listed[m["name"]] = Bytes(archive.begin() + long(offset), archive.begin() + long(offset + size));
        }
        EXPECT_EQ(listed, got) << lab;
        EXPECT_EQ(j["memberCount"], got.size());
        EXPECT_EQ(j["archiveBytes"], archive.size());
        RunResult text = runConverter({"list", lab});
        EXPECT_NE(text.out.find("\n" + std::to_string(got.size()) + " members, "), std::string::npos);
        for (const auto &g : got)
            EXPECT_NE(text.out.find("  " + g.first + "\n"), std::string::npos) << g.first;
        members += got.size();
        for (const auto &g : got) {
            all[g.first] = g.second;
            pathOf[g.first] = out + "/" + g.first;
        }
    }
    // Every sample file is in one of the archives, beside the members of other kinds.
    for (const auto &f : filesByName(samples.files))
        EXPECT_EQ(all[f.first], f.second) << f.first;
    EXPECT_GT(members, 212u);

    // Everything unpacked, packed again and unpacked again: the same files.
    std::vector<std::string> pack = {"pack", dir.file("ALL.LAB")};
    for (const auto &f : pathOf)
        pack.push_back(f.second);
    RunResult r = runConverter(pack);
    ASSERT_EQ(r.status, 0) << r.err;
    r = runConverter({"unpack", dir.file("ALL.LAB"), dir.file("again")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesByName(dir.file("again")), all);
}

// Archives larger than 2 GB and 4 GB (sparse files, so they take no room): listed with their
// true size and unpacked member for member, the second member lying across the 2 GB mark. On
// Windows, where long has 32 bits, a 5 GB archive must not pass for a 1 GB one. Under wine the
// Windows converter's 64-bit seeks and sizes reach the Linux file system: the test shows the
// program's arithmetic and calls, not how NTFS keeps a sparse file, which wine cannot show.
TEST(ArchiveCommands, ArchivesPast2GBAnd4GBAreListedAndUnpacked)
{
    for (int64_t size : {int64_t(3) << 30, int64_t(5) << 30}) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::vector<LargeArchiveMember> members;
        ASSERT_TRUE(writeLargeLab(dir.file("BIG.LAB"), size, members));

        RunResult text = runConverter({"list", dir.file("BIG.LAB")});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.err, "");
        EXPECT_EQ(text.out, "    offset       size  name\n"
                            "        65        300  low.3do\n"
                            "2147483048       4000  high.mat\n"
                            "2 members, 4300 bytes in members, " + std::to_string(size) +
                                " bytes in the archive\n");

        RunResult json = runConverter({"list", dir.file("BIG.LAB"), "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["archiveBytes"], size);
        ASSERT_EQ(j["members"].size(), 2u);
        EXPECT_EQ(j["members"][1]["offset"], members[1].offset);

        RunResult r = runConverter({"unpack", dir.file("BIG.LAB"), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::map<std::string, Bytes> expected;
        for (const LargeArchiveMember &m : members)
            expected[m.name] = m.data;
        EXPECT_EQ(filesByName(dir.file("out")), expected);
    }
}

// Names that Windows keeps for devices, the console's CONIN$ and CONOUT$ among them, in any case
// and with or without an extension: the Windows converter skips each with one line and goes on
// with the members after it; for the Linux one they are plain files. The Windows program skips
// them by its name rule before it opens anything, so the test shows the rule; what a real
// Windows does when such a name is opened (a device, not a file) is not shown under wine.
TEST(ArchiveCommands, UnpackSkipsWindowsDeviceNamesAndGoesOn)
{
    TempDir dir;
    const std::vector<std::string> devices = {"CONIN$", "conout$.mat", "CoNiN$.3do", "CONOUT$ .cmp",
                                              "con.mat", "NUL", "com1.3do", "LPT9.cmp"};
    std::vector<LabMember> members = {{"first.mat", Bytes(5, 1)}};
    for (const std::string &name : devices)
        members.push_back({name, Bytes(name.begin(), name.end())});
    members.push_back({"conin.mat", Bytes(4, 2)});
    members.push_back({"last.3do", Bytes(6, 3)});
    ASSERT_TRUE(writeBytesFile(dir.file("DEV.LAB"), writeLab(members)));

    RunResult r = runConverter({"unpack", dir.file("DEV.LAB"), dir.file("out")});
    std::map<std::string, Bytes> expected = {
        {"first.mat", Bytes(5, 1)}, {"conin.mat", Bytes(4, 2)}, {"last.3do", Bytes(6, 3)}};
    if (windowsPrograms()) {
        std::string lines;
        for (size_t i = 0; i < devices.size(); i++)
            lines += "converter: " + dir.file("DEV.LAB") + ": member " + std::to_string(i + 1) + " \"" +
                     devices[i] + "\": not a plain file name, not unpacked\n";
        EXPECT_EQ(r.err, lines);
        EXPECT_EQ(r.status, 1);
    } else {
        for (const std::string &name : devices)
            expected[name] = Bytes(name.begin(), name.end());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(filesByName(dir.file("out")), expected);
}

TEST(ArchiveCommands, RefusalsGiveOneLineAndStatus1)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("a.mat"), Bytes(10, 1)));
    fs::create_directories(dir.file("x"));
    ASSERT_TRUE(writeBytesFile(dir.file("x/a.mat"), Bytes(10, 2)));
    ASSERT_TRUE(writeBytesFile(dir.file("a_name_of_thirty_one_characters"), Bytes(3, 3)));
    ASSERT_TRUE(writeBytesFile(dir.file("bad.LAB"), Bytes(12, 0)));
    ASSERT_TRUE(writeBytesFile(dir.file("evil.LAB"), writeLab({{"ok.txt", Bytes(4, 1)}, {"../up.txt", Bytes(4, 2)}})));
    struct Case {
        std::vector<std::string> args;
        std::string line;
        bool outExists;
    };
    const Case cases[] = {
        {{"pack", dir.file("OUT.LAB"), dir.file("a.mat"), dir.file("x/a.mat")},
         "converter: " + dir.file("x/a.mat") + ": the name \"a.mat\" appears twice\n", false},
        {{"pack", dir.file("OUT.LAB"), dir.file("a_name_of_thirty_one_characters")},
         "converter: " + dir.file("a_name_of_thirty_one_characters") +
             ": the name \"a_name_of_thirty_one_characters\" is longer than the archive's 30 characters\n",
         false},
        {{"list", dir.file("bad.LAB")},
         "converter: " + dir.file("bad.LAB") + ": damaged archive: the header is cut short (16 bytes needed, 12 present)\n",
         false},
        {{"unpack", dir.file("bad.LAB"), dir.file("OUT.LAB")},
         "converter: " + dir.file("bad.LAB") + ": damaged archive: the header is cut short (16 bytes needed, 12 present)\n",
         false},
        {{"unpack", dir.file("evil.LAB"), dir.file("OUT.LAB")},
         "converter: " + dir.file("evil.LAB") + ": member 1 \"../up.txt\": not a plain file name, not unpacked\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = runConverter(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(fs::exists(dir.file("OUT.LAB")), c.outExists);
        fs::remove_all(dir.file("OUT.LAB"));
    }
    EXPECT_FALSE(fs::exists(dir.file("up.txt")));
}

// unpack never writes more than the archive holds and loses nothing silently; list shows the
// same archives as they are; pack makes no member the extractor would stop at.
TEST(ArchiveCommands, OverlapsRepeatedNamesAndMembersTooLargeForTheExtractor)
{
    TempDir dir;
    ASSERT_TRUE(writeBytesFile(dir.file("shared.LAB"),
                               archiveOver({"a.mat", "b.mat", "c.mat"}, {{0, 400}, {400, 100}, {0, 400}}, Bytes(500, 7))));
    ASSERT_TRUE(writeBytesFile(dir.file("names.LAB"),
                               writeLab({{"a.mat", Bytes(4, 1)}, {"A.MAT", Bytes(4, 2)}, {"a.mat", Bytes(4, 3)}})));
    ASSERT_TRUE(writeBytesFile(dir.file("big.3do"), Bytes(1080001, 1)));
    ASSERT_TRUE(writeBytesFile(dir.file("small.mat"), Bytes(10, 2)));

    RunResult r = runConverter({"unpack", dir.file("shared.LAB"), dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("shared.LAB") +
                         ": members 0 and 2 overlap: their bytes would be written more than once, nothing unpacked\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));

    r = runConverter({"unpack", dir.file("names.LAB"), dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("names.LAB") +
                         ": member 1 \"A.MAT\" repeats the name of member 0 \"a.mat\" (ignoring case), not unpacked\n"
                         "converter: " + dir.file("names.LAB") +
                         ": member 2 \"a.mat\" repeats the name of member 0 \"a.mat\" (ignoring case), not unpacked\n");
    EXPECT_EQ(readBytesFile(dir.file("out/a.mat")), Bytes(4, 1));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1);

    r = runConverter({"list", dir.file("shared.LAB")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 members, 900 bytes in members, 582 bytes in the archive\nmembers 0 and 2 overlap\n"),
              std::string::npos)
        << r.out;
    r = runConverter({"list", "--json", dir.file("names.LAB")});
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["findings"].size(), 2u);
    EXPECT_EQ(j["members"].size(), 3u);

    r = runConverter({"pack", dir.file("OUT.LAB"), dir.file("small.mat"), dir.file("big.3do")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "converter: " + dir.file("big.3do") +
                         ": its 1080001 bytes are more than the 1080000 bytes the extractor copies for one member\n");
    EXPECT_FALSE(fs::exists(dir.file("OUT.LAB")));
}

// A model too large for an archive member is still written, with one line that says so.
TEST(ImportCommand, AModelLargerThanAnArchiveMemberIsWrittenWithALine)
{
    TempDir dir;
    // A grid of 90 x 90 quads: 8,281 vertices and 16,200 triangles, about 1.4 MB as a 3DO.
    const int n = 90;
    Bytes bin;
    for (int y = 0; y <= n; y++)
        for (int x = 0; x <= n; x++)
            for (float f : {float(x), float(y), 0.f})
                putFloat(bin, f);
    size_t positions = bin.size();
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            for (int i : {a, b, d, a, d, c})
                putInt(bin, i);
        }
    nlohmann::json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}};
    doc["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
    doc["nodes"] = nlohmann::json::array({{{"name", "grid"}, {"mesh", 0}}});
    doc["meshes"] = nlohmann::json::array({{{"primitives", nlohmann::json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}})}}});
    doc["accessors"] = nlohmann::json::array(
        {{{"bufferView", 0}, {"componentType", 5126}, {"count", (n + 1) * (n + 1)}, {"type", "VEC3"}},
         {{"bufferView", 1}, {"componentType", 5125}, {"count", n * n * 6}, {"type", "SCALAR"}}});
    doc["bufferViews"] = nlohmann::json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions}},
                                                {{"buffer", 0}, {"byteOffset", positions}, {"byteLength", bin.size() - positions}}});
    std::string base64;
    {
        static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < bin.size(); i += 3) {
            uint32_t v = uint32_t(bin[i]) << 16 | (i + 1 < bin.size() ? uint32_t(bin[i + 1]) << 8 : 0) |
                         (i + 2 < bin.size() ? bin[i + 2] : 0);
            base64 += t[v >> 18 & 63];
            base64 += t[v >> 12 & 63];
            base64 += i + 1 < bin.size() ? t[v >> 6 & 63] : '=';
            base64 += i + 2 < bin.size() ? t[v & 63] : '=';
        }
    }
    doc["buffers"] = nlohmann::json::array({{{"byteLength", bin.size()}, {"uri", "data:application/octet-stream;base64," + base64}}});
    std::string text = doc.dump();
    ASSERT_TRUE(writeBytesFile(dir.file("grid.gltf"), Bytes(text.begin(), text.end())));
    // At a hundredth the grid is 0.9 units across, of the game's sizes: the size is the one line.
    RunResult r = runConverter({"import", dir.file("grid.gltf"), dir.file("out"), "--scale", "0.01"});
    EXPECT_EQ(r.status, 0) << r.err;
    uintmax_t size = fs::file_size(dir.file("out/grid.3do"));
    EXPECT_GT(size, 1080000u);
    EXPECT_EQ(r.err, "converter: " + dir.file("grid.gltf") + ": grid.3do is " + std::to_string(size) +
                         " bytes, more than the 1080000 bytes the extractor copies for one archive member; the "
                         "viewer reads it as a loose file\n");
}

// The palette of a texture of many colours is the same on every machine: the quantiser's
// threads (OpenMP, one per processor unless told otherwise) change nothing in what is written.
TEST(ImportCommand, ManyColoursGiveTheSameFilesWhateverTheNumberOfThreads)
{
    TempDir dir;
    nlohmann::json doc = exportOrbGltf(dir);
    ASSERT_FALSE(doc.is_discarded());
    const std::string uri = doc["images"][0]["uri"];
    // 512 x 512 texels of pseudo-random colours: about 250,000 distinct ones.
    const int side = 512;
    std::vector<unsigned char> rgba;
    uint32_t state = 12345;
    for (int i = 0; i < side * side; i++) {
        state = state * 1664525u + 1013904223u;
        rgba.insert(rgba.end(), {static_cast<unsigned char>(state >> 24), static_cast<unsigned char>(state >> 16),
                                 static_cast<unsigned char>(state >> 8), 255});
    }
    ASSERT_TRUE(writeBytesFile(dir.file("model/" + uri), pngBytes(side, side, rgba)));
    // Without the colormap the export carries, which the texture would otherwise map into.
    for (nlohmann::json &node : doc["nodes"])
        if (node.contains("extras")) {
            nlohmann::json values = nodeValues(node);
            values.erase("colormap");
            setNodeValues(node, values);
        }
    std::string text = doc.dump();
    ASSERT_TRUE(writeBytesFile(dir.file("model/orb.gltf"), Bytes(text.begin(), text.end())));
    std::map<std::string, Bytes> first;
    for (const char *threads : {"1", "2", "7"}) {
        SCOPED_TRACE(threads);
        RunOptions options;
        options.env = {std::string("OMP_NUM_THREADS=") + threads};
        const std::string out = dir.file(std::string("out") + threads);
        RunResult r = runConverter({"import", dir.file("model/orb.gltf"), out}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("colours reduced to 255"), std::string::npos) << r.err;
        std::map<std::string, Bytes> files = filesByName(out);
        EXPECT_GE(files.size(), 3u);
        if (first.empty())
            first = files;
        else
            EXPECT_TRUE(files == first) << "the files differ from those of one thread";
    }
}

// Help that cannot reach standard output is a failure like any other output: status 1 and one
// line on standard error.
TEST(HelpIntoAFullStandardOutput, EndsWithStatus1AndOneLine)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not there to write to";
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    std::vector<Case> cases = {
        {{CONVERTER_PATH, "--help"}, "converter: standard output: cannot write\n"},
        {{EXTRACTOR_PATH, "--help"}, "Could not write the messages to standard output.\n"},
        {{SAMPLEGEN_PATH, "--help"}, "samplegen: standard output: cannot write\n"},
        {{SNAPSHOT_PATH, "--help"}, "snapshot: standard output: cannot write\n"},
    };
    for (const char *command : {"info", "png", "gltf", "render", "gallery", "list", "unpack", "pack", "import"})
        cases.push_back({{CONVERTER_PATH, command, "--help"}, "converter: standard output: cannot write\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
    }
}

}  // namespace
