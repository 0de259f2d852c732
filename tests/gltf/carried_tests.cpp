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

    Bytes raw;
    std::string error;
    ASSERT_TRUE(unpackCarried(streamed, blob.size(), raw, error)) << error;
    EXPECT_EQ(raw, blob);
    CarriedMesh back;
    ASSERT_TRUE(readMeshBlob(raw, back, error)) << error;
    EXPECT_EQ(back.mesh->numFaces, mesh->numFaces);
    EXPECT_EQ(back.primitives, primitives);
    EXPECT_EQ(back.written, written);
    freeMESH(back.mesh);
}

INSTANTIATE_TEST_SUITE_P(Meshes, CarriedMeshPacking, ::testing::ValuesIn(meshCases),
                         [](const ::testing::TestParamInfo<MeshCase> &param) { return std::string(param.param.name); });

// Nothing to pack still makes a whole stream.
TEST(CarriedPacking, EmptyBlobIsAWholeStream)
{
    std::string text = packCarried(Bytes());
    Bytes raw = {1, 2, 3};
    std::string error;
    ASSERT_TRUE(unpackCarried(text, 0, raw, error)) << error;
    EXPECT_TRUE(raw.empty());
}

}  // namespace
