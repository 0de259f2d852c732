// The model records and the 3DO reader, on files made by the format writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "fixtures.h"
#include "gamefiles.h"
#include "read3do.h"
#include "readfiles.h"
#include "testsupport.h"

namespace {

// Parses bytes copied into a buffer of exactly their size, so that the sanitizer sees any read
// past the end.
Result<ModelPtr> parseExact(const Bytes &bytes)
{
    // An empty input still gets a one-byte buffer, but the length handed to parse3do stays 0, so
    // the reader is told there is nothing to read.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
    // memcpy needs valid pointers even for zero bytes, and the data() of an empty vector may be
    // null, so the copy is skipped for empty input.
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed as this returns. A model that kept a pointer into the file's bytes would
    // be caught by the sanitizer as soon as a test looked at that part of it.
    return parse3do(copy.get(), bytes.size());
}

// Refused as a damaged file: not read, without a model, and not for its geoset count.
bool refusedAsDamaged(const Result<ModelPtr> &r)
{
    return !r.ok && !r.value && r.problem.what != geosetsProblem;
}

// Compares exactly, with no tolerance: the values are stored as floats and read back without
// arithmetic, so any difference is a misread field. Failures are reported with the lines in here,
// which is why callers that check many items set a SCOPED_TRACE first.
void expectVertex(const vertex &a, const vertex &b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

}  // namespace

// The defaults are checked by hand, the releases by running under LeakSanitizer: a record that a
// free function missed fails the run at exit and not at an expectation here.
TEST(ModelRecords, CreateGivesDefaultsAndFreeReleasesEverything)
{
    NODE *n = createNODE();
    EXPECT_EQ(n->name, nullptr);
    // The links start at -1, meaning none, because 0 is a usable index: a zeroed record would
    // claim mesh 0 and link to node 0.
    EXPECT_EQ(n->meshId, -1);
    EXPECT_EQ(n->parentId, -1);
    EXPECT_EQ(n->childId, -1);
    EXPECT_EQ(n->siblingId, -1);
    EXPECT_EQ(n->yaw, 0.0f);
    freeNODE(n);

    CMP *cmp = createCMP();
    for (int i = 0; i < 256; i++) {
        // The three channels are ORed together, so the result is 0 only when all of them are 0.
        EXPECT_EQ(cmp->pallette[i].red | cmp->pallette[i].green | cmp->pallette[i].blue, 0);
        EXPECT_EQ(cmp->alpha[i], 0);
    }
    freeCMP(cmp);

    // Null has to be accepted, since read3do returns null for a file it cannot open and callers
    // may pass that straight on, as FileThatIsNotRegularPrintsAndReturnsNull does.
    freeMODL(nullptr);
    MODL *empty = createMODL();
    EXPECT_EQ(empty->numMaterials, 0);
    EXPECT_EQ(empty->meshes, nullptr);
    freeMODL(empty);

    // A filled model releases its names, textures, meshes, faces and nodes (LeakSanitizer
    // reports anything left).
    Result<ModelPtr> r = parseExact(write3do(richModel()));
    ASSERT_TRUE(r.ok) << r.problem.what;
    // The parser leaves the texture slots null, so they are filled here to give the release
    // something to do. The model owns them from then on, and all of it goes when r leaves scope at
    // the end of the test.
    for (int32_t i = 0; i < r.value->numMaterials; i++) {
        r.value->textures[i] = createTEXTURE();
        r.value->textures[i]->pixels = static_cast<unsigned char *>(allocZeroed(16, "test"));
    }
}

// Writes a description with write3do, parses the bytes and walks both side by side. Counts are
// checked with ASSERT because the loops run to the description's sizes: going on after a wrong
// count would index past the model's lists.
TEST(Read3do, WrittenModelReadsBackFieldForField)
{
    ModelDesc want = richModel();
    Result<ModelPtr> r = parseExact(write3do(want));
    ASSERT_TRUE(r.ok) << r.problem.what;
    ModelPtr got = std::move(r.value);

    EXPECT_STREQ(got->name, "crawler");
    ASSERT_EQ(got->numMaterials, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(got->materials[i], want.materials[size_t(i)].c_str());
        // Parsing yields material names alone: there is one texture slot per material, and it
        // stays null until something loads the picture.
        EXPECT_EQ(got->textures[i], nullptr);
    }

    ASSERT_EQ(got->numMeshes, int32_t(want.meshes.size()));
    for (size_t m = 0; m < want.meshes.size(); m++) {
        SCOPED_TRACE("mesh " + std::to_string(m));
        const MeshDesc &w = want.meshes[m];
        const MESH *g = got->meshes[m];
        EXPECT_STREQ(g->name, w.name.c_str());
        ASSERT_EQ(g->numVerts, int32_t(w.vertices.size()));
        // An empty list is a null pointer, not an allocation of no entries, and a list with
        // entries is never null. The same holds for the normals and the texture vertices.
        EXPECT_EQ(g->vertices == nullptr, w.vertices.empty());
        EXPECT_EQ(g->normals == nullptr, w.vertices.empty());
        for (size_t i = 0; i < w.vertices.size(); i++) {
            expectVertex(g->vertices[i], w.vertices[i]);
            // A description may give fewer normals than vertices, but the model has one for each
            // vertex; those left out are expected to read back as zero.
            expectVertex(g->normals[i], i < w.normals.size() ? w.normals[i] : vertex{0, 0, 0});
        }
        ASSERT_EQ(g->numTexVerts, int32_t(w.texVertices.size()));
        EXPECT_EQ(g->texVertices == nullptr, w.texVertices.empty());
        for (size_t i = 0; i < w.texVertices.size(); i++) {
            EXPECT_EQ(g->texVertices[i].u, w.texVertices[i].u);
            EXPECT_EQ(g->texVertices[i].v, w.texVertices[i].v);
        }
        ASSERT_EQ(g->numFaces, int32_t(w.faces.size()));
        for (size_t f = 0; f < w.faces.size(); f++) {
            const FACE *gf = g->faces[f];
            const FaceDesc &wf = w.faces[f];
            ASSERT_EQ(gf->numVerts, int32_t(wf.vertexIndices.size()));
            expectVertex(gf->faceNormal, wf.normal);
            for (size_t j = 0; j < wf.vertexIndices.size(); j++) {
                EXPECT_EQ(gf->vertexIndices[j], wf.vertexIndices[j]);
                EXPECT_EQ(gf->texVertexIndices[j], wf.texVertexIndices[j]);
            }
            EXPECT_EQ(gf->materialIndex, wf.materialIndex);
        }
    }

    ASSERT_EQ(got->numNodes, int32_t(want.nodes.size()));
    for (size_t i = 0; i < want.nodes.size(); i++) {
        SCOPED_TRACE("node " + std::to_string(i));
        const NodeDesc &w = want.nodes[i];
        const NODE *g = got->nodes[i];
        EXPECT_STREQ(g->name, w.name.c_str());
        EXPECT_EQ(g->meshId, w.meshId);
        expectVertex(g->pivot, w.pivot);
        expectVertex(g->position, w.position);
        EXPECT_EQ(g->pitch, w.pitch);
        EXPECT_EQ(g->yaw, w.yaw);
        EXPECT_EQ(g->roll, w.roll);
        EXPECT_EQ(g->parentId, w.parentId);
        EXPECT_EQ(g->childId, w.childId);
        EXPECT_EQ(g->siblingId, w.siblingId);
    }
}

// The writer must lay blocks out where the readers of other programs would look for them.
TEST(Read3do, WriterPlacesBlocksAtTheirOffsets)
{
    // The offsets below are worked out by hand, so that a mistake made alike in the writer and the
    // reader, which a round trip cannot show, still fails here.
    ModelDesc m;
    MeshDesc mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.texVertices = {{0, 0}, {1, 0}, {0, 1}};
    mesh.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0), makeFace({0, 1, 2}, {0, 1, 2}, 0)};
    m.materials = {"a.mat"};
    m.meshes = {mesh};
    NodeDesc plain = makeNode("plain", 0);
    NodeDesc siblingOnly = makeNode("sib", 0);
    siblingOnly.siblingId = 2;
    NodeDesc childAndSibling = makeNode("both", 0);
    // The three nodes cover the optional ids at a node's end: none, a sibling alone, and a child
    // with a sibling. The child flag is 5 to show that a nonzero value other than 1 also counts as
    // set. The bytes are only measured here, not parsed.
    childAndSibling.childId = 0;
    childAndSibling.hasParent = 0;
    childAndSibling.hasChild = 5;
    childAndSibling.siblingId = 1;
    m.nodes = {plain, siblingOnly, childAndSibling};
    ModelLayout at;
    Bytes bytes = write3do(m, 0xA5, &at);

    // Each material name takes 32 bytes ahead of the mesh count, so one material moves it from 48
    // to 80. The first mesh starts right after that four-byte count, at 84.
    EXPECT_EQ(at.meshCount, 48u + 32u);
    EXPECT_EQ(at.meshes[0], 52u + 32u);
    // A face has 76 bytes before its index lists, then two lists of four-byte indexes and a
    // four-byte material index: 76 + 12 + 12 + 4 = 104 for a triangle, which puts the material
    // index at 100.
    EXPECT_EQ(at.faces[0][1] - at.faces[0][0], 104u);  // a face with 3 corners
    EXPECT_EQ(peekInt(bytes, at.faces[0][0] + 100), 0);  // its material index
    // Four bytes lie between the end of the last mesh and the node count, so they are taken off to
    // get the mesh's own length.
    size_t meshLength = at.nodeCount - 4 - at.meshes[0];
    // 96 fixed bytes, 32 for each of 3 vertices, 8 for each of 3 texture vertices and two faces of
    // 104: 96 + 96 + 24 + 208 = 424.
    EXPECT_EQ(meshLength, 96u + 32u * 3 + 8u * 3 + 2 * 104u);
    EXPECT_EQ(at.nodes[1] - at.nodes[0], 184u);
    EXPECT_EQ(at.nodes[2] - at.nodes[1], 188u);
    // The optional ids are packed, so the sibling id has no fixed place: it is at 184 when there
    // is no child id, and moves to 188 when a child id comes first. That makes the nodes 184, 188
    // and 192 bytes long.
    EXPECT_EQ(peekInt(bytes, at.nodes[1] + 184), 2);
    EXPECT_EQ(peekInt(bytes, at.nodes[2] + 184), 0);  // childId
    EXPECT_EQ(peekInt(bytes, at.nodes[2] + 188), 1);  // siblingId
    EXPECT_EQ(bytes.size() - at.nodes[2], 192u);

    ModelDesc smallest;
    // With no materials, meshes or nodes, the mesh count is at 48, four more bytes follow it, and
    // the node count at 56 ends the file at 60.
    EXPECT_EQ(write3do(smallest).size(), 60u);
    ModelLayout none;
    write3do(smallest, 0, &none);
    EXPECT_EQ(none.meshCount, 48u);
}

// A name that fills its field has no terminator in the file, so the reader must add one of its
// own. Without it, building a std::string from the name below would run on past the field.
TEST(Read3do, NamesStopAtTheirZeroByteOrKeepTheWholeField)
{
    ModelDesc m;
    // 40 letters are given for a 32-byte field, so the writer has to cut the name, and 32 of them
    // are expected back.
    m.materials = {std::string(40, 'm')};         // no zero byte in the field
    m.name = "short";
    m.nodes = {makeNode(std::string(64, 'n'), -1)};  // no zero byte in the 64-byte field
    Bytes bytes = write3do(m);
    // The model name starts at 40, after 8 bytes and one 32-byte material name. The five letters
    // of \"short\" put its zero byte at 45, so 46 is the first byte behind it.
    bytes[8 + 32 + 6] = 'X';  // after the model name's zero byte: must be ignored
    bytes.insert(bytes.end(), 100, 0xEE);  // after the last node: not read
    Result<ModelPtr> r = parseExact(bytes);
    ASSERT_TRUE(r.ok) << r.problem.what;
    ModelPtr got = std::move(r.value);
    EXPECT_EQ(std::string(got->materials[0]), std::string(32, 'm'));
    EXPECT_STREQ(got->name, "short");
    EXPECT_EQ(std::string(got->nodes[0]->name), std::string(64, 'n'));
}

// Cuts the file at each possible length, from empty to one byte short. The node list comes last
// and is read to its end, so no shorter file can pass as complete.
TEST(Read3do, EveryPrefixIsRefused)
{
    Bytes whole = write3do(richModel());
    Result<ModelPtr> full = parseExact(whole);
    ASSERT_TRUE(full.ok) << full.problem.what;
    full.value.reset();
    for (size_t len = 0; len < whole.size(); len++) {
        Bytes prefix(whole.begin(), whole.begin() + long(len));
        Result<ModelPtr> r = parseExact(prefix);
        // ASSERT ends the test at the first length that goes wrong; otherwise one mistake in the
        // reader could print a failure for thousands of lengths.
        ASSERT_TRUE(refusedAsDamaged(r)) << "prefix of " << len << " bytes";
        ASSERT_EQ(r.value.get(), nullptr);
    }
}

// A model whose faces have 0 to 9 corners in every order, over several meshes: what the reader
// hands out from each mesh's face block, face after face.
TEST(Read3do, FacesOfEveryCornerCountReadBackIntoListsOfTheirOwn)
{
    ModelDesc want;
    want.materials = {"a.mat", "b.mat"};
    for (int m = 0; m < 3; m++) {
        MeshDesc mesh;
        mesh.name = "mesh" + std::to_string(m);
        for (int i = 0; i < 12; i++) {
            mesh.vertices.push_back({float(i), float(m), 1});
            mesh.texVertices.push_back({float(i) * 2, float(m) * 3});
        }
        for (int f = 0; f < 40; f++) {
            // 7 and 10 share no factor, so ten faces in a row have ten different corner counts.
            // Mesh 0 goes 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and repeats; m shifts the order, so mesh 1
            // begins with 1, 8, 5.
            int corners = (f * 7 + m) % 10;
            std::vector<int32_t> v, t;
            for (int j = 0; j < corners; j++) {
                // Both indexes stay below the 12 entries of their lists, as the reader requires.
                // They step differently so that swapped lists would show: face 1 of mesh 0 starts
                // with vertices 1, 2, 3 and texture vertices 3, 8, 1.
                v.push_back((f + j) % 12);
                t.push_back((f * 3 + j * 5) % 12);
            }
            mesh.faces.push_back(makeFace(v, t, f % 2, {float(f), -float(m), 0.5f}));
        }
        want.meshes.push_back(mesh);
        // The nodes are linked as siblings, 0 to 1 to 2, with one mesh each.
        want.nodes.push_back(makeNode(mesh.name, m, -1, m < 2 ? m + 1 : -1));
    }
    Result<ModelPtr> r = parseExact(write3do(want));
    ASSERT_TRUE(r.ok) << r.problem.what;
    ModelPtr got = std::move(r.value);

    // Every index list, to check that no two of them share an entry.
    std::vector<std::pair<const int32_t *, const int32_t *>> lists;
    ASSERT_EQ(got->numMeshes, 3);
    for (int m = 0; m < 3; m++) {
        const MESH *g = got->meshes[m];
        const MeshDesc &w = want.meshes[size_t(m)];
        ASSERT_EQ(g->numFaces, int32_t(w.faces.size()));
        for (size_t f = 0; f < w.faces.size(); f++) {
            SCOPED_TRACE("mesh " + std::to_string(m) + ", face " + std::to_string(f));
            const FACE *gf = g->faces[f];
            const FaceDesc &wf = w.faces[f];
            ASSERT_EQ(gf->numVerts, int32_t(wf.vertexIndices.size()));
            expectVertex(gf->faceNormal, wf.normal);
            EXPECT_EQ(gf->materialIndex, wf.materialIndex);
            if (wf.vertexIndices.empty()) {
                // As from createFACE: a face without corners has no lists.
                EXPECT_EQ(gf->vertexIndices, nullptr);
                EXPECT_EQ(gf->texVertexIndices, nullptr);
                continue;
            }
            for (size_t j = 0; j < wf.vertexIndices.size(); j++) {
                EXPECT_EQ(gf->vertexIndices[j], wf.vertexIndices[j]);
                EXPECT_EQ(gf->texVertexIndices[j], wf.texVertexIndices[j]);
            }
            // Each list is kept as its start and the address just past its last entry. Faces
            // without corners have skipped this, having no list to compare.
            lists.push_back({gf->vertexIndices, gf->vertexIndices + gf->numVerts});
            lists.push_back({gf->texVertexIndices, gf->texVertexIndices + gf->numVerts});
        }
    }
    // Once sorted by start, comparing neighbours is enough: if each list ends no later than the
    // next begins, no two overlap. An end equal to the next start is allowed, as lists may be
    // packed into one block.
    std::sort(lists.begin(), lists.end());
    for (size_t i = 1; i < lists.size(); i++)
        EXPECT_LE(lists[i - 1].second, lists[i].first) << "two index lists overlap";
}

// A file cut inside a face block: the message names the face and the field, with the offset at
// which the field starts, for each field of the block.
TEST(Read3do, ACutFaceBlockNamesTheFaceAndItsField)
{
    // One mesh of six triangles, cut inside the last: the counts before it still fit.
    ModelDesc m;
    m.materials = {"a.mat"};
    MeshDesc mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.texVertices = {{0, 0}, {1, 0}, {0, 1}};
    // Six faces are needed for the cut to be found in the face itself. A face without corners
    // takes 80 bytes, so six need at least 480, and the five whole triangles before the cut
    // already leave 520.
    for (int f = 0; f < 6; f++)
        mesh.faces.push_back(makeFace({0, 1, 2}, {2, 1, 0}, 0));
    m.meshes = {mesh};
    m.nodes = {makeNode("n", 0)};
    ModelLayout at;
    Bytes whole = write3do(m, 0xA5, &at);
    Result<ModelPtr> full = parseExact(whole);
    ASSERT_TRUE(full.ok) << full.problem.what;
    full.value.reset();
    const size_t face = at.faces[0][5];  // 3 corners, 104 bytes
    // Turns an offset inside the last face into the file offset that the message gives. It is
    // where the unread field begins, not where the file ends.
    auto at_ = [face](size_t offset) { return " (byte " + std::to_string(face + offset) + ")"; };
    // The expected bytes left are keep minus the start of the field being read. Keeping 63 bytes
    // leaves 39 of the 40 that start at 24; keeping 99 leaves 23 behind offset 76, one short of
    // the 24 that two lists of three indexes take.
    const struct {
        size_t keep;  // bytes of the face block left in the file
        std::string error;
    } cases[] = {
        {0, "file ends inside a face header: 20 bytes needed, 0 left" + at_(0)},
        {19, "file ends inside a face header: 20 bytes needed, 19 left" + at_(0)},
        {22, "file ends inside a face corner count: 4 bytes needed, 2 left" + at_(20)},
        {63, "file ends inside a face header: 40 bytes needed, 39 left" + at_(24)},
        {71, "file ends inside a face normal: 4 bytes needed, 3 left" + at_(68)},
        {76, "face corner count 3 does not fit in the 0 bytes left" + at_(76)},
        {99, "face corner count 3 does not fit in the 23 bytes left" + at_(76)},
        {100, "file ends inside a face material index: 4 bytes needed, 0 left" + at_(100)},
        {103, "file ends inside a face material index: 4 bytes needed, 3 left" + at_(100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keep);
        Bytes cut(whole.begin(), whole.begin() + long(face + c.keep));
        Result<ModelPtr> r = parseExact(cut);
        ASSERT_TRUE(refusedAsDamaged(r));
        EXPECT_EQ(r.value.get(), nullptr);
        EXPECT_EQ(r.problem.what, "mesh 0: face 5: " + c.error);
    }
    // A corner count too large for the file, with the block's other bytes all there.
    Bytes big = whole;
    // The corner count is at byte 20 of the face, but it is judged where the lists begin, at 76.
    // 1000 corners need two lists of 4000 bytes, and only 220 bytes are left: 28 of this face and
    // 192 up to the end of the file.
    patchInt(big, face + 20, 1000);
    Result<ModelPtr> r = parseExact(big);
    EXPECT_EQ(r.problem.what, "mesh 0: face 5: face corner count 1000 does not fit in the " +
                           std::to_string(whole.size() - face - 76) + " bytes left" + at_(76));
    EXPECT_EQ(r.value.get(), nullptr);
}

namespace {

// A chain of first children depth nodes deep.
ModelDesc nestedModel(int depth)
{
    // Node i has node i + 1 as its child and the last has none, so a depth of 3 gives 0 to 1 to 2.
    ModelDesc m;
    for (int i = 0; i < depth; i++)
        m.nodes.push_back(makeNode("n", -1, i + 1 < depth ? i + 1 : -1));
    return m;
}

// make is a function so that a case's file is built when its test runs, not when the list is set
// up. error is looked for anywhere in the message, so it may be just the part that tells this case
// from others.
struct DamageCase {
    const char *name;
    std::function<Bytes()> make;
    const char *error;  // expected in the message; null when the file must be read
};

// For wrong values inside a well-formed file: the description is changed before writing, so the
// writer still lays out matching counts and sizes and the edited index or link is the thing wrong.
Bytes damaged(const std::function<void(ModelDesc &)> &edit)
{
    ModelDesc m = richModel();
    edit(m);
    return write3do(m);
}

// For counts, which the writer takes from the lists and so cannot be made to misstate: one integer
// is overwritten in the finished bytes while the rest stays put. write3do must run before where,
// as it fills in the offsets that where picks from.
Bytes patched(const std::function<size_t(const ModelLayout &)> &where, int32_t value)
{
    ModelLayout at;
    Bytes b = write3do(richModel(), 0xA5, &at);
    patchInt(b, where(at), value);
    return b;
}

const std::vector<DamageCase> &damageCases()
{
    // Built on first use and then kept, so registration, naming and running of the tests all see
    // the same cases under the same indexes, whichever asks first.
    static const std::vector<DamageCase> cases = {
        {"negative material count", [] { return patched([](auto &) { return size_t(4); }, -1); },
         "material count -1 is negative"},
        {"huge material count", [] { return patched([](auto &) { return size_t(4); }, 0x7fffffff); },
         "material count 2147483647 does not fit"},
        {"negative mesh count", [] { return patched([](auto &a) { return a.meshCount; }, -3); },
         "mesh count -3 is negative"},
        {"huge mesh count", [] { return patched([](auto &a) { return a.meshCount; }, 1 << 28); },
         "does not fit"},
        {"negative vertex count", [] { return patched([](auto &a) { return a.meshes[0] + 48; }, -1); },
         "mesh 0: vertex count -1 is negative"},
        {"huge texture vertex count",
         [] { return patched([](auto &a) { return a.meshes[0] + 52; }, 0x10000000); },
         "mesh 0: texture vertex count 268435456 does not fit"},
        {"huge face count", [] { return patched([](auto &a) { return a.meshes[0] + 56; }, 100000); },
         "mesh 0: mesh face count 100000 does not fit"},
        {"negative corner count",
         [] { return patched([](auto &a) { return a.faces[0][1] + 20; }, -7); },
         "mesh 0: face 1: face corner count -7 is negative"},
        {"huge corner count",
         [] { return patched([](auto &a) { return a.faces[0][0] + 20; }, 0x40000000); },
         "face corner count 1073741824 does not fit"},
        {"negative node count", [] { return patched([](auto &a) { return a.nodeCount; }, -1); },
         "node count -1 is negative"},
        {"huge node count", [] { return patched([](auto &a) { return a.nodeCount; }, 5000000); },
         "node count 5000000 does not fit"},
        {"vertex index past the list",
         [] { return damaged([](ModelDesc &m) { m.meshes[0].faces[0].vertexIndices[2] = 4; }); },
         "mesh 0, face 0: vertex index 4 is not one of the mesh's 4 vertices"},
        {"negative vertex index",
         [] { return damaged([](ModelDesc &m) { m.meshes[0].faces[1].vertexIndices[0] = -1; }); },
         "vertex index -1"},
        {"texture vertex index past the list",
         [] { return damaged([](ModelDesc &m) { m.meshes[0].faces[1].texVertexIndices[1] = 3; }); },
         "texture vertex index 3 is not one of the mesh's 3 texture vertices"},
        {"face with corners but no texture vertices",
         [] {
             return damaged([](ModelDesc &m) {
                 // Even index 0 is refused when the list it points into is empty.
                 m.meshes[1].faces = {makeFace({0}, {0}, 0)};
             });
         },
         "mesh 1, face 0: texture vertex index 0 is not one of the mesh's 0 texture vertices"},
        {"material index past the list",
         [] { return damaged([](ModelDesc &m) { m.meshes[0].faces[2].materialIndex = 3; }); },
         "mesh 0, face 2: material index 3 is not one of the 3 materials"},
        {"negative material index of a face without corners in a later mesh",
         [] { return damaged([](ModelDesc &m) { m.meshes[1].faces = {makeFace({}, {}, -1)}; }); },
         "mesh 1, face 0: material index -1 is not one of the 3 materials"},
        {"mesh id past the list", [] { return damaged([](ModelDesc &m) { m.nodes[9].meshId = 4; }); },
         "node 9: mesh id 4 is not one of the 4 meshes"},
        {"mesh id below -1", [] { return damaged([](ModelDesc &m) { m.nodes[2].meshId = -2; }); },
         "node 2: mesh id -2"},
        {"parent id past the list",
         [] { return damaged([](ModelDesc &m) { m.nodes[1].parentId = 100; }); },
         "node 1: parent id 100 is not one of the 16 nodes"},
        {"child id below -1", [] { return damaged([](ModelDesc &m) { m.nodes[3].childId = -5; }); },
         "node 3: child id -5"},
        {"sibling id past the list",
         [] { return damaged([](ModelDesc &m) { m.nodes[4].siblingId = 16; }); },
         "node 4: sibling id 16 is not one of the 16 nodes"},
        {"sibling cycle back to the root",
         [] {
             // The sibling links run 0 to 1 to 2 and back to 0. A reader that followed them
             // without marking visited nodes would never finish.
             ModelDesc m;
             m.nodes = {makeNode("a", -1, -1, 1), makeNode("b", -1, -1, 2), makeNode("c", -1, -1, 0)};
             return write3do(m);
         },
         "node 0 is reached twice"},
        {"node that is its own child",
         [] {
             // Node 0 leads to node 1, whose child link leads to itself, so the second arrival at
             // node 1 is what gets reported.
             ModelDesc m;
             m.nodes = {makeNode("a", -1, 1), makeNode("b", -1, 1)};
             return write3do(m);
         },
         "node 1 is reached twice"},
        {"two links to one node",
         [] {
             // There is no cycle here: nodes 0 and 1 both name node 2 as their child. It is
             // refused all the same, because a node may be reached by one link only.
             ModelDesc m;
             m.nodes = {makeNode("a", -1, 2, 1), makeNode("b", -1, 2), makeNode("c", -1)};
             return write3do(m);
         },
         "node 2 is reached twice"},
        {"hierarchy as deep as drawing allows", [] { return write3do(nestedModel(maxNodeDepth)); },
         nullptr},
        {"hierarchy one level too deep", [] { return write3do(nestedModel(maxNodeDepth + 1)); },
         "node 29 is nested 30 levels deep"},
        {"long sibling chain is not nesting",
         [] {
             // All 1000 nodes sit on one level. Only child links add depth, so a chain far longer
             // than maxNodeDepth must still be read.
             ModelDesc m;
             for (int i = 0; i < 1000; i++)
                 m.nodes.push_back(makeNode("s", -1, -1, i + 1 < 1000 ? i + 1 : -1));
             return write3do(m);
         },
         nullptr},
        {"unreachable nodes are allowed",
         [] {
             // The walk starts at node 0, which has no links, so it never comes to node 1, and
             // that node's link back to the root does not count as reaching node 0 twice.
             ModelDesc m;
             m.nodes = {makeNode("root", -1), makeNode("stray", -1, 0)};
             return write3do(m);
         },
         nullptr},
    };
    return cases;
}

// The parameter is an index into damageCases(), which keeps it a plain number that GoogleTest can
// copy and print.
class Read3doDamage : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(Read3doDamage, GetsItsVerdict)
{
    const DamageCase &c = damageCases()[GetParam()];
    SCOPED_TRACE(c.name);
    Result<ModelPtr> r = parseExact(c.make());
    if (!c.error) {
        EXPECT_TRUE(r.ok) << r.problem.what;
        EXPECT_NE(r.value.get(), nullptr);
        r.value.reset();
        return;
    }
    EXPECT_TRUE(refusedAsDamaged(r));
    EXPECT_EQ(r.value.get(), nullptr);
    EXPECT_NE(r.problem.what.find(c.error), std::string::npos) << "message: " << r.problem.what;
}

// One test is made for each index, so adding a case to the list is enough to have it run.
INSTANTIATE_TEST_SUITE_P(Cases, Read3doDamage, ::testing::Range(size_t(0), damageCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &p) {
                             std::string n = damageCases()[p.param].name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so \"mesh id below -1\" becomes mesh_id_below__1. Names must
                             // also differ after this, so two cases cannot be told apart by
                             // punctuation alone. The cast is there because isalnum is undefined
                             // for negative char values.
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// read3do as the viewer calls it: the messages go to standard output.
class Read3doFile : public ::testing::Test {
protected:
    // In this style a death test's child starts the test program afresh and runs the test again
    // from the top, instead of going on from a bare fork. The child therefore has its own TempDir,
    // with another path, and writes its files again.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    TempDir dir;
};

TEST_F(Read3doFile, MissingFilePrintsAndReturnsNull)
{
    std::string path = dir.file("absent.3do");
    testing::internal::CaptureStdout();
    MODL *m = read3do(path.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(m, nullptr);
    // The whole output is compared, so the bell character in front belongs to the message and
    // nothing else may be printed.
    EXPECT_EQ(out, "\aFile " + path + " could not be opened.\n");
}

// A FIFO would block the open, a device never end, a folder cannot be read: each is reported
// like a missing file, and the viewer runs on without a model.
TEST_F(Read3doFile, FileThatIsNotRegularPrintsAndReturnsNull)
{
    ASSERT_EQ(mkfifo(dir.file("fifo.3do").c_str(), 0600), 0);
    // A link stands in for a device file, which an ordinary user cannot create. The check must
    // therefore look at what the link leads to.
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.3do").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("folder.3do").c_str(), 0700), 0);
    for (const char *name : {"fifo.3do", "zero.3do", "folder.3do"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        testing::internal::CaptureStdout();
        MODL *m = read3do(path.c_str());
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(out, "\aFile " + path + " could not be opened.\n");
        // m is null when all is well; this releases the model if the expectation above failed.
        freeMODL(m);
    }
}

TEST_F(Read3doFile, ReadsAWrittenFile)
{
    std::string path = dir.file("crawler.3do");
    ASSERT_TRUE(writeBytesFile(path, write3do(richModel())));
    // read3do returns a bare pointer that the caller has to free, so it is handed to a ModelPtr at
    // once.
    ModelPtr m(read3do(path.c_str()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->numNodes, 16);
}

TEST_F(Read3doFile, GeosetCountOtherThanOneEnds)
{
    for (int32_t geosets : {0, 2}) {
        // The model is sound except for its geoset count, so nothing else can be the cause of the
        // exit. Both sides of the one accepted value are tried.
        ModelDesc m = richModel();
        m.geosets = geosets;
        std::string path = dir.file("g" + std::to_string(geosets) + ".3do");
        ASSERT_TRUE(writeBytesFile(path, write3do(m)));
        EXPECT_EXIT_PRINTING(read3do(path.c_str()), 1, "\nFound more than one geoset!\n$");
    }
}

TEST_F(Read3doFile, DamagedFileEndsWithOneLineNamingIt)
{
    std::string path = dir.file("cut.3do");
    Bytes b = write3do(richModel());
    // Three bytes less cuts into the last of the sixteen nodes, which is why the message must name
    // node 15.
    b.resize(b.size() - 3);
    ASSERT_TRUE(writeBytesFile(path, b));
    // The folder is matched by a pattern, not by path, because the child that prints the message
    // works in a temporary folder of its own.
    EXPECT_EXIT_PRINTING(read3do(path.c_str()), 1,
                         "\n/[^\n]*/cut\\.3do: damaged model file: node 15: file ends inside [^\n]*\n$");
}
