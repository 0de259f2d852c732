/*
 * Builds Draco test data in memory, from raw geometry to a finished .glb. The box's corner table
 * becomes a triangle list, then a mesh, then an encoded stream, while dracoGlb wraps the stream it
 * is given without looking inside it. Its point and corner counts therefore come from the caller,
 * and dracoPointCount can supply the first. The two stream builders return empty bytes when
 * libdraco fails.
 */
#include "dracofixtures.h"

#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <draco/point_cloud/point_cloud_builder.h>

#include <nlohmann/json.hpp>

#include "gltfexport.h"  // packGlb

using nlohmann::json;

// Faces list their corners counterclockwise as seen from outside, so normals point outward: {0, 2,
// 1}, on the z = 0.05 side, faces -z. Swapping two indices would turn a face over.
std::vector<std::array<float, 9>> dracoBoxTriangles()
{
    // A box 0.8 x 0.5 x 0.3 off the origin, so that no axis is symmetric about 0.
    const float c[8][3] = {{0.1f, -0.2f, 0.05f}, {0.9f, -0.2f, 0.05f}, {0.9f, 0.3f, 0.05f}, {0.1f, 0.3f, 0.05f},
                           {0.1f, -0.2f, 0.35f}, {0.9f, -0.2f, 0.35f}, {0.9f, 0.3f, 0.35f}, {0.1f, 0.3f, 0.35f}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<std::array<float, 9>> out;
    for (const auto &f : faces) {
        std::array<float, 9> t;
        for (int k = 0; k < 3; k++)
            for (int a = 0; a < 3; a++)
                t[size_t(k * 3 + a)] = c[f[k]][a];
        out.push_back(t);
    }
    return out;
}

Bytes dracoBoxStream(int quantisationBits, bool sequential)
{
    std::vector<std::array<float, 9>> triangles = dracoBoxTriangles();
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(int(triangles.size()));
    int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    int texCoord = builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32);
    for (size_t f = 0; f < triangles.size(); f++) {
        const float *t = triangles[f].data();
        builder.SetAttributeValuesForFace(position, draco::FaceIndex(uint32_t(f)), t, t + 3, t + 6);
        // x and y double as the texture coordinate, skipping z at 2, 5 and 8. Corners that meet
        // therefore agree in both attributes, which leaves eight distinct pairs among the 36
        // corners.
        const float uv[6] = {t[0], t[1], t[3], t[4], t[6], t[7]};
        builder.SetAttributeValuesForFace(texCoord, draco::FaceIndex(uint32_t(f)), uv, uv + 2, uv + 4);
    }
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    draco::Encoder encoder;
    encoder.SetSpeedOptions(5, 5);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, quantisationBits);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    if (sequential)
        encoder.SetEncodingMethod(draco::MESH_SEQUENTIAL_ENCODING);
    draco::EncoderBuffer buffer;
    if (!mesh || !encoder.EncodeMeshToBuffer(*mesh, &buffer).ok())
        return Bytes();
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

uint32_t dracoPointCount(const Bytes &stream)
{
    draco::DecoderBuffer buffer;
    // Init keeps a pointer to the bytes without copying them, so stream has to outlive the
    // decoding.
    buffer.Init(reinterpret_cast<const char *>(stream.data()), stream.size());
    draco::Decoder decoder;
    // Mesh streams decode here too, as a draco::Mesh is a PointCloud.
    auto decoded = decoder.DecodePointCloudFromBuffer(&buffer);
    return decoded.ok() ? decoded.value()->num_points() : 0;
}

Bytes lyingDracoPointCloud(uint32_t claimedPoints)
{
    draco::PointCloudBuilder builder;
    builder.Start(3);
    int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    for (uint32_t i = 0; i < 3; i++) {
        const float p[3] = {0.25f * float(i), 0.5f, 1.0f - 0.125f * float(i)};
        builder.SetAttributeValueForPoint(position, draco::PointIndex(i), p);
    }
    std::unique_ptr<draco::PointCloud> cloud = builder.Finalize(false);
    draco::Encoder encoder;
    encoder.SetEncodingMethod(draco::POINT_CLOUD_SEQUENTIAL_ENCODING);
    draco::EncoderBuffer buffer;
    // The count takes bytes 11 to 14 (5 + 2 + 1 + 1 + 2 = 11 come before it), so a stream under 15
    // bytes has no room for the overwrite.
    if (!cloud || !encoder.EncodePointCloudToBuffer(*cloud, &buffer).ok() || buffer.size() < 15)
        return Bytes();
    Bytes stream(buffer.data(), buffer.data() + buffer.size());
    // The header: "DRACO", version (2 bytes), geometry type, method, flags (2 bytes); then the
    // point count, 32 bits little-endian.
    storeU32(&stream[11], claimedPoints);
    return stream;
}

Bytes dracoGlb(const Bytes &stream, int mode, uint32_t points, uint32_t corners, bool withTexCoord)
{
    Bytes bin = stream;
    // GLB chunks are padded to four bytes: a stream of 59 becomes 60. The buffer below declares
    // the padded length, the buffer view the stream's own, which keeps the padding out of the
    // Draco data.
    while (bin.size() % 4)
        bin.push_back(0);
    json accessors = json::array({{{"componentType", 5126}, {"count", points}, {"type", "VEC3"}}});
    json attributes = {{"POSITION", 0}};
    // Draco attribute ids, whereas attributes holds accessor indices. The two agree because
    // dracoBoxStream adds the position first and the texture coordinate second.
    json ids = {{"POSITION", 0}};
    if (withTexCoord) {
        accessors.push_back({{"componentType", 5126}, {"count", points}, {"type", "VEC2"}});
        attributes["TEXCOORD_0"] = 1;
        ids["TEXCOORD_0"] = 1;
    }
    json primitive = {{"attributes", attributes}, {"mode", mode},
                      {"extensions", {{"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", ids}}}}}};
    // Zero corners leaves the primitive without indices, as a point cloud needs. Otherwise the
    // index is that of the accessor just added: 2 with texture coordinates, 1 without.
    if (corners > 0) {
        accessors.push_back({{"componentType", 5125}, {"count", corners}, {"type", "SCALAR"}});
        primitive["indices"] = accessors.size() - 1;
    }
    json doc = {{"asset", {{"version", "2.0"}}},
                {"extensionsUsed", {"KHR_draco_mesh_compression"}},
                {"extensionsRequired", {"KHR_draco_mesh_compression"}},
                {"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", stream.size()}}}},
                {"accessors", accessors},
                {"materials", {{{"name", "slate"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.4, 0.5, 0.6, 1}}}}}}},
                {"meshes", {{{"name", "crate"}, {"primitives", {primitive}}}}},
                {"nodes", {{{"name", "crate"}, {"mesh", 0}}}},
                {"scenes", {{{"nodes", {0}}}}},
                {"scene", 0}};
    // doc holds its own copy of primitive by now, so the material has to be set inside doc to
    // reach the output.
    doc["meshes"][0]["primitives"][0]["material"] = 0;
    return packGlb(doc.dump(), bin);
}
