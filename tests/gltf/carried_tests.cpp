// The packing of carried strings: a mesh blob streamed to zlib in pieces as it is written is the
// string that packing the whole blob at once makes, and both unpack to the blob.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carried.h"
#include "gamefiles.h"
#include "read3do.h"

namespace {

struct MeshCase {
    const char *name;
    int32_t faces;
    int32_t corners;  // per face
};

// A strip of polygons of corners each, every face, vertex and field with bytes of its own in
// the stretches the viewer skips, read back by the 3DO reader as the export gets it.
ModelPtr stripModel(const MeshCase &c)
{
    uint32_t h = uint32_t(c.faces) * 2654435761u + uint32_t(c.corners);
    auto noise = [&h](size_t n) {
        Bytes b(n);
        for (unsigned char &x : b) {
            h ^= h << 13;
            h ^= h >> 17;
            h ^= h << 5;
            x = static_cast<unsigned char>(h);
        }
        return b;
    };
    MeshDesc mesh;
    mesh.name = "hull";
    mesh.header = noise(16);
    mesh.trailer = noise(36);
    int32_t verts = c.faces + c.corners;
    for (int32_t v = 0; v < verts; v++) {
        mesh.vertices.push_back({float(v) * 0.25f, float(v % 7) * 0.5f, float(v % 3)});
        mesh.texVertices.push_back({float(v % 64), float(v % 5)});
        mesh.normals.push_back({0, v % 2 ? -0.0f : 1.0f, 0});
    }
    mesh.vertexData = noise(size_t(verts) * 8);
    for (int32_t f = 0; f < c.faces; f++) {
        std::vector<int32_t> corners;
        for (int32_t k = 0; k < c.corners; k++)
            corners.push_back(f + k);
        FaceDesc face = makeFace(corners, corners, f % 2, {0, 0, f % 3 ? 1.0f : -1.0f});
        face.header = noise(20);
        face.fields = noise(40);
        mesh.faces.push_back(face);
    }
    ModelDesc m;
    m.name = "strip";
    m.materials = {"hull_a.mat", "hull_b.mat"};
    m.meshes = {mesh};
    m.nodes = {makeNode("hull", 0)};
    Bytes file = write3do(m);
    Result<ModelPtr> read = parse3do(file.data(), file.size());
    EXPECT_TRUE(read.ok) << read.problem.what;
    return std::move(read.value);
}

class CarriedMeshPacking : public ::testing::TestWithParam<MeshCase> {};

// From one face to blobs of several megabytes, which go to zlib in many pieces.
const MeshCase meshCases[] = {
    {"OneTriangle", 1, 3},
    {"QuadsAcrossAPiece", 3000, 4},
    {"ManyPieces", 60000, 4},
    {"LongPolygons", 9000, 9},
};

TEST_P(CarriedMeshPacking, StreamedIsTheWholeBlobPacked)
{
    ModelPtr model = stripModel(GetParam());
    ASSERT_TRUE(model);
    const MESH *mesh = model->meshes[0];
    std::vector<int32_t> primitives;
    std::vector<unsigned char> written;
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        primitives.push_back(f % 5 == 4 ? -1 : f % 2);
        for (int32_t j = 2; j < mesh->faces[f]->numVerts; j++)
            written.push_back(static_cast<unsigned char>(f % 5 != 4 && (f + j) % 7 != 0));
    }
    Bytes blob = meshBlob(mesh, primitives, written);
    std::string streamed = packMeshBlob(mesh, primitives, written);
    EXPECT_EQ(streamed, packCarried(blob));

    Result<Bytes> raw = unpackCarried(streamed, blob.size());
    ASSERT_TRUE(raw.ok) << raw.problem.what;
    EXPECT_EQ(raw.value, blob);
    Result<CarriedMesh> read = readMeshBlob(raw.value);
    ASSERT_TRUE(read.ok) << read.problem.what;
    const CarriedMesh &back = read.value;
    EXPECT_EQ(back.mesh->numFaces, mesh->numFaces);
    EXPECT_EQ(back.primitives, primitives);
    EXPECT_EQ(back.written, written);
    freeMESH(back.mesh);
}

INSTANTIATE_TEST_SUITE_P(Meshes, CarriedMeshPacking, ::testing::ValuesIn(meshCases),
                         [](const ::testing::TestParamInfo<MeshCase> &param) { return std::string(param.param.name); });

// What the unpacking gives for a text, against its limit: the blob whole up to the limit, one
// line otherwise, and the limit said first where a damaged stream passes it before its damage;
// the same whether libdeflate or zlib's stream unpacks it.
TEST(CarriedUnpacking, HoldsToItsLimitAndRefusesDamagedText)
{
    ModelPtr model = stripModel({"Unpacked", 4000, 5});
    ASSERT_TRUE(model);
    const MESH *mesh = model->meshes[0];
    std::vector<int32_t> primitives(size_t(mesh->numFaces), 0);
    std::vector<unsigned char> written(size_t(mesh->numFaces) * 3, 1);
    const Bytes blob = meshBlob(mesh, primitives, written);
    const std::string text = packCarried(blob);
    const std::string cut = text.substr(0, text.size() / 8 * 4);
    // A blob that packs to far less than a sixteenth of its size (rows of a texture of a few
    // colours): it passes the room made for it at first, and the pieces it is inflated in.
    Bytes rows;
    for (size_t i = 0; rows.size() < (3u << 20); i++)
        for (int x = 0; x < 64; x++)
            rows.push_back(static_cast<unsigned char>((x / 8 + i % 3) % 5 + 16));
    const std::string rowsText = packCarried(rows);
    // A blob whose text fills its last group of four, so that one more group can follow it.
    Bytes filled = blob;
    while (packCarried(filled).find('=') != std::string::npos)
        filled.push_back(static_cast<unsigned char>(filled.size()));
    const std::string trailing = packCarried(filled) + "QVQV";
    const std::string notBase64 = "QVm1!AAA";

    struct Case {
        const char *name;
        const std::string &text;
        size_t limit;
        const Bytes *whole;   // the blob it gives, or nullptr when refused
        std::string problem;  // the line when refused
    };
    const std::string more = "carried data unpacks to more than the ";
    const Case cases[] = {
        {"at its limit", text, blob.size(), &blob, ""},
        {"one byte past it", text, blob.size() - 1, nullptr, more + std::to_string(blob.size() - 1) + " bytes it may take"},
        {"no room at all", text, 0, nullptr, more + "0 bytes it may take"},
        {"far larger than packed", rowsText, rows.size(), &rows, ""},
        {"cut short", cut, blob.size(), nullptr, "carried data is not a whole zlib stream"},
        {"cut short past the limit", cut, 1000, nullptr, more + "1000 bytes it may take"},
        {"bytes after the stream", trailing, 2 * filled.size(), nullptr, "carried data is not a whole zlib stream"},
        {"not base64", notBase64, blob.size(), nullptr, "carried data is not base64"},
    };
    for (const Case &c : cases) {
        Result<Bytes> raw = unpackCarried(c.text, c.limit);
        EXPECT_EQ(raw.ok, c.whole != nullptr) << c.name;
        if (c.whole)
            EXPECT_TRUE(raw.value == *c.whole) << c.name;
        else
            EXPECT_EQ(raw.problem.what, c.problem) << c.name;
        // zlib's stream alone, which takes what libdeflate does not inflate whole, says the same.
        Result<Bytes> streamed = unpackCarriedByStream(c.text, c.limit);
        EXPECT_EQ(streamed.ok, raw.ok) << c.name;
        EXPECT_EQ(streamed.problem.what, raw.problem.what) << c.name;
        EXPECT_TRUE(streamed.value == raw.value || !raw.ok) << c.name;
    }
}

// Nothing to pack still makes a whole stream.
TEST(CarriedPacking, EmptyBlobIsAWholeStream)
{
    std::string text = packCarried(Bytes());
    Result<Bytes> raw = unpackCarried(text, 0);
    ASSERT_TRUE(raw.ok) << raw.problem.what;
    EXPECT_TRUE(raw.value.empty());
}

}  // namespace
