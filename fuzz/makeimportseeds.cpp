// Writes the seed corpus of the import's fuzz target: small models made with the format writer,
// exported by the real converter (`converter gltf`), so that the seeds are glTF files as the
// converter writes them; plus their JSON form and cut copies that must be refused. Given the
// other tools, also what they make of one seed: gltfpack's quantised and compressed forms (with
// texture transforms), and gltf-pipeline's Draco form, which the import refuses by name.
//
//     makeimportseeds <converter> <folder> [<gltfpack> [<gltf-pipeline>]]   fills <folder>/import
//
// Run it on fuzz/corpus after changing it, and commit the result. The seeds stay small (a few
// KB), within the fuzzer's input size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gamefiles.h"

namespace fs = std::filesystem;

namespace {

MatDesc checks(int w, int h, unsigned char a, unsigned char b, bool seeThrough)
{
    MatDesc m;
    m.num = 1;
    m.width = w;
    m.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            m.indices.push_back(seeThrough && x == 0 ? 0 : ((x + y) % 2 ? a : b));
    return m;
}

std::array<colour, 256> ramp()
{
    std::array<colour, 256> p{};
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3),
                        static_cast<unsigned char>(255 - i)};
    return p;
}

MeshDesc quad(const std::string &name, int material, float texels)
{
    MeshDesc m;
    m.name = name;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    m.texVertices = {{0, 0}, {texels, 0}, {texels, texels}, {0, texels}};
    m.faces = {makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, material, {0, -1, 0})};
    return m;
}

// A tree of three levels with every transform kind and a pivot, over two materials.
ModelDesc jointed()
{
    ModelDesc m;
    m.name = "jointed";
    m.materials = {"seed_a.mat", "seed_b.mat"};
    m.meshes = {quad("body", 0, 4), quad("arm", 1, 8)};
    NodeDesc body = makeNode("body", 0, 1);
    body.position = {0, 0, 0.5f};
    body.yaw = 20;
    NodeDesc arm = makeNode("arm", 1, 2, -1);
    arm.parentId = 0;
    arm.pitch = -30;
    arm.pivot = {0.1f, 0, -0.2f};
    NodeDesc hand = makeNode("hand", 0);
    hand.parentId = 1;
    hand.roll = 45;
    hand.position = {0, 0.2f, 0};
    m.nodes = {body, arm, hand};
    return m;
}

// One triangle on one node.
ModelDesc single()
{
    ModelDesc m;
    m.name = "single";
    m.materials = {"seed_a.mat"};
    MeshDesc t;
    t.name = "tri";
    t.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    t.texVertices = {{0, 0}, {4, 0}, {0, 4}};
    t.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0)};
    m.meshes = {t};
    m.nodes = {makeNode("only", 0)};
    return m;
}

bool write(const fs::path &path, const Bytes &bytes)
{
    if (writeBytesFile(path.string(), bytes))
        return true;
    fprintf(stderr, "makeimportseeds: cannot write %s\n", path.string().c_str());
    return false;
}

bool exportSeed(const std::string &converter, const fs::path &work, const std::string &model,
                const fs::path &out)
{
    std::string command = "'" + converter + "' gltf '" + (work / (model + ".3do")).string() + "' '" +
                          (work / "seed.cmp").string() + "' '" + out.string() + "'";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "makeimportseeds: %s failed\n", command.c_str());
        return false;
    }
    return true;
}

bool runTool(const std::string &command)
{
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "makeimportseeds: %s failed\n", command.c_str());
        return false;
    }
    return true;
}

// gltfpack's forms of a seed: its default (quantised, with texture transforms), the compressed
// ones and other quantisations.
bool gltfpackSeeds(const std::string &gltfpack, const fs::path &in, const fs::path &out)
{
    const struct {
        const char *name;
        const char *options;
    } forms[] = {{"quantised", ""}, {"meshopt", "-c"}, {"meshopt-filters", "-cc"}, {"positions16", "-vp 16"},
                 {"texcoords12", "-vt 12"}, {"normalised-positions", "-vpn"}};
    for (const auto &form : forms) {
        fs::path seed = out / ("valid-jointed-gltfpack-" + std::string(form.name) + ".glb");
        if (!runTool("'" + gltfpack + "' -i '" + in.string() + "' -o '" + seed.string() + "' " + form.options +
                     " >/dev/null"))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: makeimportseeds <converter> <folder> [<gltfpack> [<gltf-pipeline>]]\n");
        return 2;
    }
    const std::string converter = argv[1];
    const fs::path out = fs::path(argv[2]) / "import";
    const fs::path work = fs::path(argv[2]) / "import-work";
    fs::create_directories(out);
    fs::create_directories(work);
    bool ok = write(work / "seed_a.mat", writeMAT(checks(4, 4, 10, 200, true), 0)) &&
              write(work / "seed_b.mat", writeMAT(checks(8, 2, 30, 90, false), 0)) &&
              write(work / "seed.cmp", writeCMP(ramp(), 0)) &&
              write(work / "jointed.3do", write3do(jointed(), 0)) &&
              write(work / "single.3do", write3do(single(), 0)) &&
              exportSeed(converter, work, "jointed", out / "valid-jointed.glb") &&
              exportSeed(converter, work, "single", out / "valid-single.glb") &&
              exportSeed(converter, work, "jointed", work / "jointed.gltf");
    if (!ok)
        return 1;
    // The JSON form names its buffer and images beside it, which the fuzzer's input cannot hold.
    ok = fs::copy_file(work / "jointed.gltf", out / "refused-jointed-files-beside.gltf",
                       fs::copy_options::overwrite_existing);
    Bytes glb = readBytesFile((out / "valid-single.glb").string());
    ok = ok && write(out / "refused-cut-binary-chunk.glb", Bytes(glb.begin(), glb.end() - 7)) &&
         write(out / "refused-cut-json.glb", Bytes(glb.begin(), glb.begin() + 60));
    if (ok && argc >= 4)
        ok = gltfpackSeeds(argv[3], out / "valid-jointed.glb", out);
    if (ok && argc >= 5)
        ok = runTool("'" + std::string(argv[4]) + "' -i '" + (out / "valid-jointed.glb").string() + "' -o '" +
                     (out / "refused-jointed-draco.glb").string() + "' -d >/dev/null");
    fs::remove_all(work);
    return ok ? 0 : 1;
}
