// The glTF extensions the import reads, found in the JSON before the glTF reader sees it.
//
// readGltfExtensions walks the JSON once, before any other check of the glTF's content:
// - A glTF 1.0 file is named as such (gltfschema.h).
// - A file that requires an extension the import does not read is refused by its name.
// - Extensions only used that change what is drawn get a note: they are left out.
// - EXT_meshopt_compression: each compressed buffer view's parameters, checked; and the
//   fallback buffers without data (which the glTF reader would take for damaged ones) are given
//   one byte of their own, since nothing is read from them.
// - KHR_texture_transform on each material's base colour texture, checked.
// - EXT_texture_webp and EXT_texture_avif: the image each texture takes instead of its source.
// - KHR_draco_mesh_compression: a primitive's indices accessor without data of its own (its
//   triangles are in the Draco stream) is taken off the primitive, since the glTF reader refuses
//   such an accessor; the primitive is listed so that its stream is decoded.
// - Before those records are read, the types of glTF 2.0's members are checked (gltfschema.h),
//   and data: URIs of any media type are given the one form the glTF reader decodes
//   (datauris.h).
// The caller hands the JSON it gets back (rewritten only when a buffer or image needed it) to the
// glTF reader, and the records to the decoders and the import. Nothing is printed.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "result.h"

// One buffer view whose bytes are the decoded form of a compressed range of another buffer.
struct MeshoptView {
    enum Mode { attributes, triangles, indices };
    enum Filter { none, octahedral, quaternion, exponential };
    int view = -1;         // the buffer view that receives the decoded bytes
    int buffer = -1;       // the buffer holding the compressed bytes
    size_t byteOffset = 0; // of the compressed bytes in that buffer
    size_t byteLength = 0;
    size_t byteStride = 0; // of one decoded element
    size_t count = 0;      // decoded elements
    Mode mode = attributes;
    Filter filter = none;
};

// u' = [cos r  sin r] [sx 0] u + offset, the transform of KHR_texture_transform.
//      [-sin r cos r] [0 sy]
struct TextureTransform {
    double offset[2] = {0, 0};
    double rotation = 0;  // radians
    double scale[2] = {1, 1};
    int texCoord = -1;    // the texture coordinate set it names instead, -1 for none
};

struct GltfExtensions {
    std::vector<std::string> notes;               // one line per extension left out
    std::vector<MeshoptView> meshoptViews;        // in buffer view order
    std::map<int, TextureTransform> baseColourTransforms;  // by material
    std::map<int, int> textureImages;             // by texture: the WebP or AVIF image it reads
    // (mesh, primitive) of KHR_draco_mesh_compression whose indices accessor was taken off.
    std::set<std::pair<int, int>> dracoIndicesTakenOff;
};

// What readGltfExtensions finds: the extensions' records and, when a buffer or an image needed
// it, the JSON for the glTF reader to read instead.
struct ExtensionsRead {
    GltfExtensions extensions;
    bool rewritten = false;
    std::string json;  // when rewritten
};

// Reads the extensions of the JSON text json[0..size). Not ok, with one line in problem.what,
// when the file requires an extension the import does not read or one of the extensions'
// records is damaged. JSON that does not parse is left to the glTF reader, which says why: ok
// then, with no records.
Result<ExtensionsRead> readGltfExtensions(const unsigned char *json, size_t size);

// Whether a file may require the extension: the import reads it.
bool extensionIsRead(const std::string &name);

// The one line that refuses a file requiring an extension the import does not read.
std::string unreadExtensionProblem(const std::string &name);
