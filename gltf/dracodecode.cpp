/*
 * Decodes one Draco stream with libdraco into plain arrays: a flat list of triangle indices and,
 * for each attribute kept, its values point after point. decodeDracoStream calls decodeOrThrow and
 * turns a failed allocation into a status. decodeOrThrow copies the faces, then hands each usable
 * attribute to readAttribute, which picks the component type and has copyValues write the bytes.
 * The status becomes decoded only once all of that has succeeded.
 */
#include "dracodecode.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include <draco/compression/decode.h>
#include <draco/mesh/mesh.h>

namespace {

// The values of attribute a, point after point, converted to T.
template <typename T>
bool copyValues(const draco::PointAttribute &a, uint32_t points, Bytes &out)
{
    const int components = a.num_components();
    out.resize(size_t(points) * size_t(components) * sizeof(T));
    // Room for 16 components, the limit decodeOrThrow puts on the attributes it passes on; another
    // caller must keep to it too.
    T value[16];
    unsigned char *to = out.data();
    for (uint32_t i = 0; i < points; i++) {
        // Several points may share one stored value, which mapped_index finds. Each point gets its
        // own copy in out, so 100 points of 3 floats make 1200 bytes.
        if (!a.ConvertValue<T>(a.mapped_index(draco::PointIndex(i)), int8_t(components), value))
            return false;
        // Little-endian as the frames carry them, assembled byte by byte.
        for (int c = 0; c < components; c++) {
            unsigned char bytes[sizeof(T)];
            memcpy(bytes, &value[c], sizeof(T));
            for (size_t b = 0; b < sizeof(T); b++)
                *to++ = bytes[b];
        }
    }
    return true;
}

// The types whose values the frames carry (as themselves or as floats).
bool knownType(draco::DataType type)
{
    // Keep this list in step with the switch in readAttribute: a type named here but not there
    // would fail the whole stream instead of being left out.
    switch (type) {
    case draco::DT_INT8:
    case draco::DT_UINT8:
    case draco::DT_INT16:
    case draco::DT_UINT16:
    case draco::DT_INT32:
    case draco::DT_UINT32:
    case draco::DT_INT64:
    case draco::DT_UINT64:
    case draco::DT_FLOAT32:
    case draco::DT_FLOAT64:
        return true;
    default:
        return false;
    }
}

bool readAttribute(const draco::PointAttribute &a, uint32_t points, DracoAttribute &out)
{
    out.id = a.unique_id();
    out.components = a.num_components();
    out.normalized = a.normalized();
    switch (a.data_type()) {
    case draco::DT_INT8:
        out.componentType = 5120;
        return copyValues<int8_t>(a, points, out.values);
    case draco::DT_UINT8:
        out.componentType = 5121;
        return copyValues<uint8_t>(a, points, out.values);
    case draco::DT_INT16:
        out.componentType = 5122;
        return copyValues<int16_t>(a, points, out.values);
    case draco::DT_UINT16:
        out.componentType = 5123;
        return copyValues<uint16_t>(a, points, out.values);
    case draco::DT_UINT32:
        out.componentType = 5125;
        return copyValues<uint32_t>(a, points, out.values);
    // glTF has no component type for these integers, so they become floats, which past 2^24 cannot
    // hold every integer: 16777217 becomes 16777216. normalized is cleared because glTF allows it
    // only on integer components.
    case draco::DT_INT32:
    case draco::DT_INT64:
    case draco::DT_UINT64:
    case draco::DT_FLOAT32:
        out.componentType = 5126;
        out.normalized = false;
        return copyValues<float>(a, points, out.values);
    case draco::DT_FLOAT64: {
        // Read as doubles, then made floats here: a double past the range of floats becomes an
        // infinity (which the import refuses) instead of a conversion C++ leaves undefined.
        Bytes doubles;
        if (!copyValues<double>(a, points, doubles))
            return false;
        out.componentType = 5126;
        out.normalized = false;
        // Eight bytes per double become four per float: 2 points of 3 components take 48 bytes in
        // doubles and 24 in out.
        out.values.resize(doubles.size() / 2);
        for (size_t i = 0; i < doubles.size() / 8; i++) {
            double d;
            memcpy(&d, &doubles[i * 8], 8);
            float f = d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : float(d);
            memcpy(&out.values[i * 4], &f, 4);
        }
        return true;
    }
    default:
        // Booleans (whose stored bytes libdraco reads as bool, whatever they hold) and unknown
        // types: no glTF attribute is either. Left out.
        return false;
    }
}

DracoDecoded decodeOrThrow(const unsigned char *stream, size_t size)
{
    DracoDecoded result;
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char *>(stream), size);
    draco::Decoder decoder;
    // A mesh stream decodes to a mesh, which is a point cloud with faces.
    auto decoded = decoder.DecodePointCloudFromBuffer(&buffer);
    if (!decoded.ok()) {
        result.error = std::string("libdraco cannot decode it: ") + decoded.status().error_msg();
        return result;
    }
    // The cloud is freed on return, so everything the result needs is copied out of it below.
    std::unique_ptr<draco::PointCloud> cloud = std::move(decoded).value();
    DracoGeometry &g = result.geometry;
    g.points = cloud->num_points();
    // For a point cloud without faces the cast gives null and the indices stay empty.
    if (const draco::Mesh *mesh = dynamic_cast<const draco::Mesh *>(cloud.get())) {
        g.indices.resize(size_t(mesh->num_faces()) * 3);
        for (uint32_t f = 0; f < mesh->num_faces(); f++) {
            const draco::Mesh::Face &face = mesh->face(draco::FaceIndex(f));
            for (int k = 0; k < 3; k++) {
                uint32_t point = face[k].value();
                // Ensures that each index in a decoded result has its values in the attributes,
                // which hold g.points entries. Corner k of face f goes to 3 * f + k, so corner 1
                // of face 2 is at 7.
                if (point >= g.points) {
                    result.error = "triangle " + std::to_string(f) + " names point " + std::to_string(point) +
                                   ", past its " + std::to_string(g.points) + " points";
                    return result;
                }
                g.indices[size_t(f) * 3 + size_t(k)] = point;
            }
        }
    }
    for (int32_t i = 0; i < cloud->num_attributes(); i++) {
        const draco::PointAttribute *a = cloud->attribute(i);
        if (!a || a->num_components() < 1 || a->num_components() > 16)
            continue;
        // Tested before readAttribute, whose false ends the decoding with an error; a type skipped
        // here leaves the other attributes to come through.
        if (!knownType(a->data_type()))
            continue;
        DracoAttribute out;
        if (!readAttribute(*a, g.points, out)) {
            result.error = "attribute " + std::to_string(a->unique_id()) + "'s values cannot be read";
            return result;
        }
        g.attributes.push_back(std::move(out));
    }
    // The early returns above can leave the geometry partly filled, so a caller must go by the
    // status before using it.
    result.status = DracoDecoded::decoded;
    return result;
}

}  // namespace

DracoDecoded decodeDracoStream(const unsigned char *stream, size_t size)
{
    try {
        return decodeOrThrow(stream, size);
    } catch (const std::bad_alloc &) {
        // The result being filled was destroyed when the exception left decodeOrThrow, so a new
        // one carries the status.
        DracoDecoded result;
        result.status = DracoDecoded::outOfMemory;
        return result;
    }
}
