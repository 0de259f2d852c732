// Writes the seed corpora of the fuzz targets with the format writer: small files of every shape
// each reader meets, valid ones named "valid-..." and ones the reader must refuse named
// "refused-...". makeseeds <folder> fills <folder>/3do, mat, cmp, lab and labdir; run it on fuzz/corpus
// after changing it, and commit the result.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "carried.h"
#include "facestructure.h"
#include "fixtures.h"
#include "gamefiles.h"
#include "read3do.h"

namespace {

// The one-triangle model many seeds start from by changing a single thing. Some rely on its exact
// shape: refused-vertex-index.3do needs exactly three vertices, and the truncated seed needs the
// written file to be longer than 150 bytes.
ModelDesc triangle()
{
    ModelDesc m;
    m.name = "tri";
    m.materials = {"skin.mat"};
    MeshDesc mesh;
    mesh.name = "tri";
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.texVertices = {{0, 0}, {16, 0}, {0, 16}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0)};
    m.meshes = {mesh};
    m.nodes = {makeNode("root", 0)};
    return m;
}

// A chain of first children depth nodes deep.
ModelDesc chain(int depth)
{
    ModelDesc m;
    // Node i names node i + 1 as its first child and the last gets -1, so chain(3) links 0 to 1 to
    // 2. Every node has at most one child, which makes the tree's depth equal to its node count.
    for (int i = 0; i < depth; i++)
        m.nodes.push_back(makeNode("n" + std::to_string(i), -1, i + 1 < depth ? i + 1 : -1));
    return m;
}

// One target's folder and its tally of failed writes. A file that cannot be written is reported
// and counted, and the remaining seeds are still attempted.
struct Seeds {
    std::filesystem::path folder;
    int failures = 0;
    void add(const std::string &name, const Bytes &bytes)
    {
        if (!writeBytesFile((folder / name).string(), bytes)) {
            fprintf(stderr, "makeseeds: could not write %s\n", (folder / name).string().c_str());
            failures++;
        }
    }
};

void models(Seeds &s)
{
    s.add("valid-smallest.3do", write3do(ModelDesc()));
    s.add("valid-triangle.3do", write3do(triangle()));
    s.add("valid-rich.3do", write3do(richModel(), 0));
    // This goes with refused-too-deep.3do below: 29 nodes in a chain are accepted and 30 refused,
    // so the pair marks both sides of the depth limit.
    s.add("valid-deepest.3do", write3do(chain(29)));

    ModelDesc siblings = triangle();
    // The root's first child is node 1, and nodes 1 to 6 then link through their sibling field,
    // the last ending the list with -1. Here the tree grows in width while its depth stays at two.
    siblings.nodes = {makeNode("root", -1, 1)};
    for (int i = 1; i <= 6; i++)
        siblings.nodes.push_back(makeNode("s" + std::to_string(i), 0, -1, i < 6 ? i + 1 : -1));
    siblings.nodes[3].parentId = 0;
    s.add("valid-siblings.3do", write3do(siblings));

    ModelDesc names = triangle();
    // These names fill their fields with no room for a terminating zero: the model and mesh name
    // fields hold 32 bytes. The 40-character material name is longer than the 32 bytes such a name
    // gets.
    names.materials = {std::string(40, 'm')};
    names.name = std::string(32, 'x');
    names.meshes[0].name = std::string(32, 'y');
    names.nodes[0].name = std::string(64, 'n');
    s.add("valid-full-names.3do", write3do(names));

    ModelDesc polygon = triangle();
    polygon.materials.push_back("second.mat");
    MeshDesc &mesh = polygon.meshes[0];
    // Adds vertices 3 to 7, so the mesh has the eight that the new face names. Its texture indices
    // run the opposite way to its vertex indices, so a reader that mixed up the two lists would
    // give a different result.
    for (int i = 3; i < 8; i++) {
        mesh.vertices.push_back({float(i), float(i * i), -1});
        mesh.texVertices.push_back({float(i), 0});
    }
    mesh.faces.push_back(makeFace({0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, 1));
    Bytes trailing = write3do(polygon, 0xFF);
    // Bytes after the end of the model are allowed, and the seed stays a valid one.
    trailing.insert(trailing.end(), 50, 0xEE);
    s.add("valid-polygon-trailing.3do", trailing);

    ModelDesc geosets = triangle();
    geosets.geosets = 2;
    s.add("refused-geosets.3do", write3do(geosets));
    s.add("refused-too-deep.3do", write3do(chain(30)));

    ModelDesc cycle;
    // The loop goes through both kinds of link: a has b as its sibling, b has c as its child, and
    // c has a as its sibling. A check that followed only children or only siblings would not see
    // it.
    cycle.nodes = {makeNode("a", -1, -1, 1), makeNode("b", -1, 2), makeNode("c", -1, -1, 0)};
    s.add("refused-cycle.3do", write3do(cycle));

    ModelDesc badIndex = triangle();
    // The mesh has vertices 0 to 2, so 3 is the first index out of range.
    badIndex.meshes[0].faces[0].vertexIndices[1] = 3;
    s.add("refused-vertex-index.3do", write3do(badIndex));

    ModelLayout at;
    Bytes negative = write3do(richModel(), 0xA5, &at);
    // write3do records in at where each face begins. A face starts with 20 header bytes followed
    // by its corner count, so this overwrites the count of the second face of the first mesh.
    patchInt(negative, at.faces[0][1] + 20, -1);
    s.add("refused-negative-corners.3do", negative);

    Bytes cut = write3do(triangle());
    cut.resize(cut.size() - 150);
    s.add("refused-truncated.3do", cut);
}

// The values wrap at a byte: index 37 gives 259, stored as 3. As 7 is odd, 256 consecutive entries
// hold each byte value exactly once, so the 16 by 16 seed uses every palette index.
Bytes indexRamp(size_t count)
{
    Bytes b;
    for (size_t i = 0; i < count; i++)
        b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

void materials(Seeds &s)
{
    s.add("valid-2x1.mat", writeMAT({2, 0, 2, 1, {0, 5}}));
    s.add("valid-entries.mat", writeMAT({2, 3, 4, 4, indexRamp(16)}));
    s.add("valid-non-texture.mat", writeMAT({0, 0, 2, 2, {1, 2, 3, 4}}));
    s.add("valid-no-width.mat", writeMAT({2, 0, 0, 7, {}}));
    s.add("valid-negative-entries.mat", writeMAT({2, -2, 1, 1, {9}}));
    Bytes all = writeMAT({2, 1, 16, 16, indexRamp(256)}, 0);
    all.insert(all.end(), 20, 0x77);
    s.add("valid-16x16-trailing.mat", all);
    // The header promises 4 * 4 = 16 pixels and 10 follow. The two seeds after it keep 16 pixels
    // and spoil the dimensions instead; 40000 * 40000 asks for 1,600,000,000.
    s.add("refused-short-pixels.mat", writeMAT({2, 0, 4, 4, indexRamp(10)}));
    s.add("refused-negative-width.mat", writeMAT({2, 0, -4, 4, indexRamp(16)}));
    s.add("refused-huge.mat", writeMAT({2, 0, 40000, 40000, indexRamp(16)}));
    Bytes pastEnd = writeMAT({2, 0, 1, 1, {1}});
    // The count is overwritten in the finished bytes, so it no longer agrees with the data that
    // follows it.
    patchInt(pastEnd, 12, 1000);
    s.add("refused-entries-past-end.mat", pastEnd);
}

// Red rises, green falls and blue wraps at a byte, so no two entries are equal: entry 100 is 100,
// 155, 44, since 300 - 256 = 44. A shifted or swapped palette therefore shows.
std::array<colour, 256> gradient()
{
    std::array<colour, 256> p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
                        static_cast<unsigned char>(i * 3)};
    return p;
}

void colormaps(Seeds &s)
{
    Bytes full = writeCMP(gradient());
    s.add("valid-full.cmp", full);
    Bytes longer = full;
    longer.insert(longer.end(), 64, 0x11);
    s.add("valid-trailing.cmp", longer);
    // Of the 400 bytes kept, 64 are header, which leaves 336 for the palette: 112 of its 256
    // three-byte colours. A colormap that stops early still counts as valid, even with no palette
    // at all as in the last seed.
    Bytes cut(full.begin(), full.begin() + 400);
    s.add("valid-ends-in-palette.cmp", cut);
    Bytes header(full.begin(), full.begin() + 64);
    s.add("valid-header-only.cmp", header);
}

// No terminating zero is added. Callers that build a raw name table append it themselves, or leave
// it out on purpose.
Bytes text(const std::string &t)
{
    return Bytes(t.begin(), t.end());
}

void archives(Seeds &s)
{
    Bytes model = write3do(triangle());
    Bytes mat = writeMAT({2, 0, 2, 2, {0, 1, 2, 3}});
    Bytes cmp = writeCMP(gradient());
    cmp.resize(100);
    s.add("valid-members.lab", writeLab({{"tri.3do", model},
                                         {"notes.txt", text("skipped")},
                                         {"skin.mat", mat},
                                         {"day.cmp", cmp}}));
    s.add("valid-no-members.lab", writeLab({}));
    s.add("valid-unmatched-names.lab", writeLab({{"BIG.3DO", text("upper case")},
                                                 {"readme", text("no extension")},
                                                 {"", text("no name")}}));
    // 26 letters and ".mat" make 30 characters, the longest name accepted here;
    // refused-long-name.lab has one more. The other entries try an extension in the middle of a
    // name, an empty member and two members of the same name.
    s.add("valid-odd-names.lab", writeLab({{"crate.3do.bak", text("inner extension")},
                                           {std::string(26, 'n') + ".mat", text("30 characters")},
                                           {"empty.cmp", Bytes()},
                                           {"twice.mat", text("first")},
                                           {"twice.mat", text("second")}}));

    // Entries pointing where the layout does not allow: a name past the end, a name cut by a
    // 0xFF byte, a member running past the end, negative fields.
    Bytes names = text("far.mat");
    names.push_back(0);
    Bytes cutName = text("cut.3do");
    cutName.push_back(0xFF);
    cutName.push_back(0);
    names.insert(names.end(), cutName.begin(), cutName.end());
    // Data follows a 16-byte header, four 16-byte entries and the names. The names take 8 + 9 = 17
    // bytes, so dataAt is 97, and the second name starts at offset 8, as its entry says.
    size_t dataAt = 16 + 16 * 4 + names.size();
    s.add("odd-entries.lab",
          writeLabRaw(4,
                      {{5000, int32_t(dataAt), 4},
                       {8, int32_t(dataAt), 4},
                       {0, int32_t(dataAt), 400},
                       {-3, -1, -8}},
                      names, text("data")));
    s.add("odd-negative-count.lab", writeLabRaw(-1, {}, Bytes(), Bytes()));
    s.add("refused-long-name.lab", writeLab({{std::string(27, 'n') + ".mat", text("31")}}));
    Bytes big = text("big.3do");
    big.push_back(0);
    // The data starts at 16 + 16 + 8 = 40, so name and offset are right and only the claimed size
    // is wrong.
    s.add("refused-too-big.lab", writeLabRaw(1, {{0, 40, 1080001}}, big, text("tiny")));
}

// Archives as the converter's list and unpack read them: every member of every kind, names of
// any length up to 255 bytes; refused when a name or a member's data lies outside the archive.
void archiveDirectories(Seeds &s)
{
    // The last name mixes a control byte with bytes above 127. A hex escape in C++ takes every hex
    // digit that follows it, so the letter after \x01 must not be one of a to f.
    s.add("valid-members.lab", writeLab({{"tri.3do", write3do(triangle())},
                                         {"notes.txt", text("kept too")},
                                         {"BOOT.WAV", text("and this")},
                                         {"empty.cmp", Bytes()},
                                         {std::string(200, 'n'), text("a long name")},
                                         {"odd\x01name\xC3\xA9", text("escaped in the listing")}}));
    s.add("valid-no-members.lab", writeLab({}));
    Bytes cut = text("cut.3do");
    cut.push_back(0xFF);
    // The name ends at 0xFF with no zero after it. The member is empty, and its offset 24 lies
    // within the 40 bytes of the archive.
    s.add("valid-name-ends-at-ff.lab", writeLabRaw(1, {{0, 24, 0}}, cut, Bytes()));
    s.add("refused-negative-count.lab", writeLabRaw(-1, {}, Bytes(), Bytes()));
    // Nine entries would need 16 + 9 * 16 = 160 bytes, but the archive has 33.
    s.add("refused-directory-past-end.lab", writeLabRaw(9, {{0, 0, 0}}, text("a"), Bytes()));
    // The archive is 16 + 16 + 5 + 4 = 41 bytes long, while the member would end at 34 + 400 =
    // 434.
    s.add("refused-data-past-end.lab", writeLabRaw(1, {{0, 34, 400}}, text("a.mat"), text("data")));
    s.add("refused-name-outside.lab", writeLabRaw(1, {{5000, 0, 0}}, text("a.mat"), Bytes()));
    s.add("refused-name-256-bytes.lab", writeLab({{std::string(256, 'n'), text("x")}}));
}

}  // namespace

// The three texts of a mesh's face structure, one per line, as the export writes them.
Bytes structureText(const std::vector<FaceRecord> &faces, const std::vector<std::pair<int32_t, vertex>> &loose,
                    const std::vector<texVertex> &texVertices)
{
    std::string text = writeFaceList(faces) + "\n" + writeLooseVertices(loose) + "\n" +
                       writeTexVertices(texVertices.data(), int32_t(texVertices.size()));
    return Bytes(text.begin(), text.end());
}

void faceStructures(Seeds &s)
{
    FaceRecord quad;
    quad.vertices = {0, 1, 2, 3};
    quad.texVertices = {0, 1, 2, 3};
    std::vector<texVertex> four = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
    s.add("valid-quad.txt", structureText({quad}, {}, four));

    // A hexagon with two triangles left out, a loose vertex and a second primitive.
    FaceRecord hexagon;
    hexagon.primitive = 1;
    hexagon.vertices = {4, 5, 6, 7, 8, 9};
    hexagon.texVertices = {0, 1, 2, 3, 1, 0};
    // Six corners make a fan of four triangles, numbered 0 to 3. The numbers must ascend; the
    // second refused text below has them the other way round.
    hexagon.triangles = {1, 3};
    s.add("valid-partial-fan.txt", structureText({quad, hexagon}, {{10, {0.5f, -1e-8f, 3}}}, four));

    // Each text has three lines: faces, loose vertices, texture vertices. A face gives its
    // primitive, its corner count and a vertex and texture vertex per corner, so an empty middle
    // line means no loose vertices.
    std::string refused[] = {
        "0 2 0 0 1 1\n\n0 0,1 1",                 // two corners
        "0 4 0 0 1 1 2 2 3 3 : 2 1\n\n0 0,1 1,2 2,3 3",  // triangles out of order
        "0 3 0 0 1 1 999999 2\n\n0 0,1 1,2 2",   // a vertex no corner could name
        "0 3 0 0 1 1 2 2\n3 1 nan 2\n0 0,1 1,2 2",  // a loose vertex not finite
    };
    // The bound is the length of refused and must grow with it. Files are named by position, so
    // inserting a text in the middle renames those after it.
    for (size_t i = 0; i < 4; i++)
        s.add("refused-" + std::to_string(i) + ".txt", Bytes(refused[i].begin(), refused[i].end()));
}

// The blobs the export carries, each behind the byte that tells the harness its kind, and the
// text form of one.
void carriedBlobs(Seeds &s)
{
    ModelDesc polygon = triangle();
    // A face of two corners has no fan triangle, so it gets a primitive but no entry in written.
    polygon.meshes[0].faces.push_back(makeFace({0, 1}, {0, 1}, 0));
    Bytes model = write3do(polygon);
    Result<ModelPtr> read = parse3do(model.data(), model.size());
    // Nothing in main catches this, so the program stops here instead of counting a failure.
    if (!read.ok)
        throw std::runtime_error("the seed model does not read");
    // Borrowed from read, which must outlive every use of modl and mesh below.
    const MODL *modl = read.value.get();
    const MESH *mesh = modl->meshes[0];
    std::vector<int32_t> primitives(size_t(mesh->numFaces), 0);
    std::vector<unsigned char> written;
    // One flag per fan triangle, corners minus two. readMeshBlob refuses a blob whose count
    // differs, and the test for three corners keeps the unsigned subtraction from wrapping.
    for (int32_t f = 0; f < mesh->numFaces; f++)
        written.insert(written.end(), mesh->faces[f]->numVerts >= 3 ? size_t(mesh->faces[f]->numVerts) - 2 : 0, 1);
    auto kind = [](unsigned char k, Bytes b) {
        b.insert(b.begin(), k);
        return b;
    };
    Bytes meshBytes = meshBlob(mesh, primitives, written);
    s.add("valid-mesh.bin", kind(0, meshBytes));
    s.add("valid-node.bin", kind(1, nodeBlob(modl->nodes[0])));
    // modelBlob writes out the meshes and nodes whose flag is zero, so with all flags zero the
    // blob carries every one of them.
    std::vector<char> held(size_t(modl->numMeshes), 0), reached(size_t(modl->numNodes), 0);
    s.add("valid-model.bin", kind(2, modelBlob(modl, held, reached)));
    std::string text = packCarried(meshBytes);
    s.add("valid-text.txt", kind(3, Bytes(text.begin(), text.end())));
    // The mesh block's length is written in front of it, so in the half that is left it promises
    // more bytes than remain, and readBlock refuses it.
    Bytes cut(meshBytes.begin(), meshBytes.begin() + long(meshBytes.size() / 2));
    s.add("refused-cut-mesh.bin", kind(0, cut));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: makeseeds <folder>\n");
        return 2;
    }
    std::filesystem::path root = argv[1];
    const struct {
        const char *name;
        std::function<void(Seeds &)> make;
    } targets[] = {{"3do", models},  {"mat", materials},
                   {"cmp", colormaps}, {"lab", archives},
                   {"labdir", archiveDirectories}, {"facestructure", faceStructures},
                   {"carried", carriedBlobs}};
    int failures = 0;
    for (const auto &t : targets) {
        // A fresh Seeds for each target starts its count at zero, and a failure in one target does
        // not keep the others from being written.
        Seeds s;
        s.folder = root / t.name;
        std::error_code ec;
        // The error is not looked at here: a folder that could not be made shows up as failed
        // writes.
        std::filesystem::create_directories(s.folder, ec);
        t.make(s);
        failures += s.failures;
    }
    return failures == 0 ? 0 : 1;
}
