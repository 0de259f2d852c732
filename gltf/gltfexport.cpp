#include "gltfexport.h"

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "fileio.h"
#include "names.h"
#include "pngfile.h"

using nlohmann::json;

namespace {

// glTF constants.
const int glFloat = 5126;
const int glUnsignedShort = 5123;
const int glUnsignedInt = 5125;
const int glArrayBuffer = 34962;
const int glElementArrayBuffer = 34963;
const int glLinear = 9729;
const int glLinearMipmapLinear = 9987;
const int glRepeat = 10497;
const int modeTriangles = 4;

// Everything the document's buffer holds, and the JSON that describes it.
struct GltfBuilder {
    json doc;
    std::vector<unsigned char> buffer;

    // Appends bytes at a 4-byte boundary as a new buffer view; returns its index.
    int addView(const void *data, size_t size, int target)
    {
        while (buffer.size() % 4 != 0)
            buffer.push_back(0);
        size_t offset = buffer.size();
        const auto *bytes = static_cast<const unsigned char *>(data);
        buffer.insert(buffer.end(), bytes, bytes + size);
        json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}};
        if (target != 0)
            view["target"] = target;
        doc["bufferViews"].push_back(view);
        return int(doc["bufferViews"].size()) - 1;
    }

    int addAccessor(json accessor)
    {
        doc["accessors"].push_back(std::move(accessor));
        return int(doc["accessors"].size()) - 1;
    }
};

// A texture coordinate in texels as the renderer hands it to GL: divided by the texture's size,
// 0 along an axis without texels.
float scaleTexel(float texels, int32_t size)
{
    return size != 0 ? texels / float(size) : 0.0f;
}

// One primitive of a mesh: the faces of one material, fanned into triangles over corners that
// share position and texture coordinate.
struct Primitive {
    std::vector<float> positions;  // x, y, z per corner
    std::vector<float> texCoords;  // u, v per corner
    std::vector<uint32_t> indices;
    std::map<std::pair<int32_t, int32_t>, uint32_t> corners;  // (vertex, texture vertex) -> index
};

uint32_t cornerIndex(Primitive &p, const MESH *mesh, const TEXTURE *tex, int32_t vi, int32_t ti)
{
    auto found = p.corners.find({vi, ti});
    if (found != p.corners.end())
        return found->second;
    uint32_t index = uint32_t(p.corners.size());
    p.corners[{vi, ti}] = index;
    const vertex &v = mesh->vertices[vi];
    p.positions.insert(p.positions.end(), {v.x, v.y, v.z});
    // The PNG holds the texture's first row at the bottom, and glTF counts v from the top of the
    // picture: 1 - t is the same spot on the same texel as the viewer's t.
    const texVertex &t = mesh->texVertices[ti];
    p.texCoords.push_back(scaleTexel(t.u, tex->width));
    p.texCoords.push_back(1.0f - scaleTexel(t.v, tex->height));
    return index;
}

// Whether the positions of corners a, b and c lie on one line, within the rounding of their
// single-precision coordinates: the triangle's height over its longest side is less than a
// millionth of that side (two corners at one place count as on a line with the third).
bool onOneLine(const Primitive &p, uint32_t a, uint32_t b, uint32_t c)
{
    double u[3], v[3], w[3];
    for (size_t k = 0; k < 3; k++) {
        u[k] = double(p.positions[b * 3 + k]) - double(p.positions[a * 3 + k]);
        v[k] = double(p.positions[c * 3 + k]) - double(p.positions[a * 3 + k]);
        w[k] = v[k] - u[k];
    }
    auto squared = [](const double x[3]) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; };
    double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
    // |cross| is twice the area: the longest side times the height over it.
    double longest = std::max(squared(u), std::max(squared(v), squared(w)));
    return squared(cross) <= 1e-12 * longest * longest;
}

// The glTF mesh of mesh, or -1 when it has no face that draws anything.
int addMesh(GltfBuilder &b, const MODL *model, const MESH *mesh)
{
    std::map<int32_t, Primitive> byMaterial;
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        if (face->numVerts < 3)
            continue;  // a polygon of fewer than three corners covers nothing
        const TEXTURE *tex = model->textures[face->materialIndex];
        Primitive &p = byMaterial[face->materialIndex];
        uint32_t first =
            cornerIndex(p, mesh, tex, face->vertexIndices[0], face->texVertexIndices[0]);
        uint32_t prev =
            cornerIndex(p, mesh, tex, face->vertexIndices[1], face->texVertexIndices[1]);
        for (int32_t j = 2; j < face->numVerts; j++) {
            uint32_t next =
                cornerIndex(p, mesh, tex, face->vertexIndices[j], face->texVertexIndices[j]);
            // A triangle with a corner twice, or with its corners on one line (a corner in the
            // middle of the polygon's edge, fanned), has no area and draws nothing; the face's
            // other triangles cover all of it.
            if (first != prev && prev != next && next != first &&
                !onOneLine(p, first, prev, next))
                p.indices.insert(p.indices.end(), {first, prev, next});
            prev = next;
        }
    }

    json primitives = json::array();
    for (auto &[materialIndex, p] : byMaterial) {
        if (p.indices.empty())
            continue;
        size_t count = p.corners.size();
        float lo[3] = {p.positions[0], p.positions[1], p.positions[2]};
        float hi[3] = {lo[0], lo[1], lo[2]};
        for (size_t i = 0; i < count; i++)
            for (int k = 0; k < 3; k++) {
                lo[k] = std::fmin(lo[k], p.positions[i * 3 + size_t(k)]);
                hi[k] = std::fmax(hi[k], p.positions[i * 3 + size_t(k)]);
            }
        int posView =
            b.addView(p.positions.data(), p.positions.size() * sizeof(float), glArrayBuffer);
        int position = b.addAccessor({{"bufferView", posView},
                                      {"componentType", glFloat},
                                      {"count", count},
                                      {"type", "VEC3"},
                                      {"min", {lo[0], lo[1], lo[2]}},
                                      {"max", {hi[0], hi[1], hi[2]}}});
        int uvView =
            b.addView(p.texCoords.data(), p.texCoords.size() * sizeof(float), glArrayBuffer);
        int texCoord = b.addAccessor({{"bufferView", uvView},
                                      {"componentType", glFloat},
                                      {"count", count},
                                      {"type", "VEC2"}});
        int indexView, indexType;
        if (count <= 65535) {
            std::vector<uint16_t> shortIndices(p.indices.begin(), p.indices.end());
            indexView =
                b.addView(shortIndices.data(), shortIndices.size() * 2, glElementArrayBuffer);
            indexType = glUnsignedShort;
        } else {
            indexView = b.addView(p.indices.data(), p.indices.size() * 4, glElementArrayBuffer);
            indexType = glUnsignedInt;
        }
        int indices = b.addAccessor({{"bufferView", indexView},
                                     {"componentType", indexType},
                                     {"count", p.indices.size()},
                                     {"type", "SCALAR"}});
        primitives.push_back({{"attributes", {{"POSITION", position}, {"TEXCOORD_0", texCoord}}},
                              {"indices", indices},
                              {"material", materialIndex},
                              {"mode", modeTriangles}});
    }
    if (primitives.empty())
        return -1;
    b.doc["meshes"].push_back({{"name", mesh->name}, {"primitives", primitives}});
    return int(b.doc["meshes"].size()) - 1;
}

// The rotation R = Rz(yaw) Rx(pitch) Ry(roll) (angles in degrees, each a right-handed turn about
// its axis, as glRotatef makes them) as a unit quaternion x, y, z, w.
struct Quaternion {
    double x, y, z, w;
};

Quaternion multiply(const Quaternion &a, const Quaternion &b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quaternion axisTurn(double degrees, int axis)
{
    const double pi = 3.14159265358979323846;
    double half = degrees * pi / 360.0;
    double s = std::sin(half);
    Quaternion q = {0, 0, 0, std::cos(half)};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = s;
    return q;
}

Quaternion nodeRotation(const NODE *node)
{
    Quaternion q = multiply(multiply(axisTurn(node->yaw, 2), axisTurn(node->pitch, 0)),
                            axisTurn(node->roll, 1));
    double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

bool isZero(const vertex &v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The nodes of the model reached from node 0 as glTF nodes; returns the glTF indices of node 0
// and its siblings, in drawing order.
json addNodes(GltfBuilder &b, const MODL *model)
{
    std::vector<int> meshOf(size_t(model->numMeshes), -2);  // -2: not made yet
    auto gltfMesh = [&](int32_t meshId) {
        if (meshOf[size_t(meshId)] == -2)
            meshOf[size_t(meshId)] = addMesh(b, model, model->meshes[meshId]);
        return meshOf[size_t(meshId)];
    };

    // Made in a walk with an explicit stack, so that long sibling chains and deep nesting stay
    // off the call stack. Each entry is the first node of a sibling chain and the place where
    // the glTF indices of the chain go (the root's list or a node's children).
    json topLevel = json::array();
    if (model->numNodes == 0)
        return topLevel;
    struct Chain {
        int32_t first;
        int parent;  // glTF node whose children the chain joins; -1 for the top level
    };
    std::vector<Chain> pending = {{0, -1}};
    while (!pending.empty()) {
        Chain chain = pending.back();
        pending.pop_back();
        for (int32_t id = chain.first; id != -1; id = model->nodes[id]->siblingId) {
            const NODE *node = model->nodes[id];
            Quaternion q = nodeRotation(node);
            json entry = {{"name", node->name}};
            if (!isZero(node->position))
                entry["translation"] = {node->position.x, node->position.y, node->position.z};
            if (q.x != 0 || q.y != 0 || q.z != 0)
                entry["rotation"] = {q.x, q.y, q.z, q.w};
            b.doc["nodes"].push_back(entry);
            int index = int(b.doc["nodes"].size()) - 1;
            if (chain.parent == -1)
                topLevel.push_back(index);
            else
                b.doc["nodes"][size_t(chain.parent)]["children"].push_back(index);

            int mesh = node->meshId != -1 ? gltfMesh(node->meshId) : -1;
            if (mesh != -1 && isZero(node->pivot)) {
                b.doc["nodes"][size_t(index)]["mesh"] = mesh;
            } else if (mesh != -1) {
                // The pivot moves only the node's own mesh: it goes on a child of its own, drawn
                // before the node's children, which do not inherit it.
                b.doc["nodes"].push_back(
                    {{"name", std::string(node->name) + "_pivot"},
                     {"translation", {node->pivot.x, node->pivot.y, node->pivot.z}},
                     {"mesh", mesh}});
                b.doc["nodes"][size_t(index)]["children"].push_back(int(b.doc["nodes"].size()) - 1);
            }
            if (node->childId != -1)
                pending.push_back({node->childId, index});
        }
    }
    return topLevel;
}

// A relative URI of a file name: everything but unreserved characters percent-encoded.
std::string uriOf(const std::string &name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string portableName(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            c = '_';
    return out;
}

// A 32-bit field of the GLB container, little-endian.
void appendUint32(std::vector<unsigned char> &out, uint32_t value)
{
    putInt(out, int32_t(value));
}

// GLB: a 12-byte header ("glTF", version 2, total length), then a JSON chunk padded with spaces
// and a BIN chunk padded with zeros, each as length, type and data.
std::vector<unsigned char> packGlb(const std::string &jsonText,
                                   const std::vector<unsigned char> &bin)
{
    std::string text = jsonText;
    while (text.size() % 4 != 0)
        text += ' ';
    std::vector<unsigned char> data = bin;
    while (data.size() % 4 != 0)
        data.push_back(0);
    std::vector<unsigned char> out;
    size_t total = 12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size());
    appendUint32(out, 0x46546C67);  // "glTF"
    appendUint32(out, 2);
    appendUint32(out, uint32_t(total));
    appendUint32(out, uint32_t(text.size()));
    appendUint32(out, 0x4E4F534A);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    if (!data.empty()) {
        appendUint32(out, uint32_t(data.size()));
        appendUint32(out, 0x004E4942);  // "BIN\0"
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace

bool isGlbPath(const std::string &outPath)
{
    return outPath.size() >= 4 && lowerAscii(outPath.substr(outPath.size() - 4)) == ".glb";
}

bool buildGltfFiles(const MODL *model, const std::string &outPath, std::vector<OutputFile> &files,
                    std::string &error)
{
    bool glb = isGlbPath(outPath);
    std::string folder = folderOf(outPath);
    std::string stem = stemOf(baseNameOf(outPath));
    files.clear();

    GltfBuilder b;
    b.doc["asset"] = {{"version", "2.0"}, {"generator", "Quorvane model tools converter"}};
    b.doc["nodes"] = json::array();
    b.doc["meshes"] = json::array();
    b.doc["accessors"] = json::array();
    b.doc["bufferViews"] = json::array();

    // The viewer's fixed orientation, Ry(180) Rx(-90), turns the model's z up into glTF's y up
    // and its front (+y) towards +z: (x, y, z) goes to (-x, z, y), the quaternion (0, s, s, 0)
    // with s = sqrt(1/2).
    const double s = std::sqrt(0.5);
    b.doc["nodes"].push_back({{"name", model->name}, {"rotation", {0.0, s, s, 0.0}}});
    json topLevel = addNodes(b, model);
    if (!topLevel.empty())
        b.doc["nodes"][0]["children"] = topLevel;
    b.doc["scenes"] = json::array({{{"name", model->name}, {"nodes", {0}}}});
    b.doc["scene"] = 0;

    if (model->numMaterials > 0) {
        b.doc["samplers"] = json::array({{{"magFilter", glLinear},
                                          {"minFilter", glLinearMipmapLinear},
                                          {"wrapS", glRepeat},
                                          {"wrapT", glRepeat}}});
        b.doc["images"] = json::array();
        b.doc["textures"] = json::array();
        b.doc["materials"] = json::array();
        b.doc["extensionsUsed"] = json::array({"KHR_materials_unlit"});
    }
    std::map<std::string, int> imageNames;
    for (int32_t i = 0; i < model->numMaterials; i++) {
        int width = 0, height = 0;
        std::vector<unsigned char> pixels = textureImage(model->textures[i], width, height);
        std::vector<unsigned char> png;
        if (!encodePNG(pixels.data(), width, height, png, error))
            return false;
        std::string name = model->materials[i];
        json image = {{"name", name}};
        if (glb) {
            image["bufferView"] = b.addView(png.data(), png.size(), 0);
            image["mimeType"] = "image/png";
        } else {
            // One file per material, named after it with letters, digits, '-', '_' and '.'
            // only (other bytes become '_'), so that the name reads the same on every system and
            // in every URI decoder; a name that comes twice gets the material's position.
            std::string fileName = stem + "_" + portableName(stemOf(name));
            if (imageNames[fileName]++ > 0)
                fileName += "_" + std::to_string(i);
            fileName += ".png";
            image["uri"] = uriOf(fileName);
            files.push_back({folder + "/" + fileName, std::move(png)});
        }
        b.doc["images"].push_back(image);
        b.doc["textures"].push_back({{"sampler", 0}, {"source", i}});
        b.doc["materials"].push_back({{"name", name},
                                      {"pbrMetallicRoughness",
                                       {{"baseColorTexture", {{"index", i}}},
                                        {"metallicFactor", 0.0},
                                        {"roughnessFactor", 1.0}}},
                                      {"extensions", {{"KHR_materials_unlit", json::object()}}},
                                      {"alphaMode", "MASK"},
                                      {"doubleSided", true}});
    }

    // Arrays that stayed empty are left out, as glTF asks.
    for (const char *key : {"meshes", "accessors", "bufferViews"})
        if (b.doc[key].empty())
            b.doc.erase(key);
    if (!b.buffer.empty()) {
        json buffer = {{"byteLength", b.buffer.size()}};
        if (!glb) {
            std::string binName = stem + ".bin";
            buffer["uri"] = uriOf(binName);
            files.push_back({folder + "/" + binName, b.buffer});
        }
        b.doc["buffers"] = json::array({buffer});
    }

    // Names from the model file need not be UTF-8: invalid bytes become U+FFFD.
    std::string text = b.doc.dump(glb ? -1 : 2, ' ', false, json::error_handler_t::replace);
    if (glb) {
        files.push_back({outPath, packGlb(text, b.buffer)});
    } else {
        text += '\n';
        files.push_back({outPath, std::vector<unsigned char>(text.begin(), text.end())});
    }
    return true;
}
