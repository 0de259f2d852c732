// Writes the worst inputs under 1 MB this project knows how to make for the converter's commands
// that read files from strangers, for bench/hostile_inputs.sh to time:
//
//   import/  shared-picture.glb   an 8192 x 8192 1-bit PNG shared by 400 materials that differ
//                                 only in their base colour
//            jpeg-scans.glb       a progressive 8192 x 8192 JPEG of 100 scans, the most allowed
//            colours.glb          16 pictures of 1024 x 1024, every texel a colour of its own
//            one-name.glb         12,000 nodes of one name, 3,000 materials of one name
//            images.gltf          one 500 KB picture (noise.png) named by 1,000 images
//            buffers.gltf         one 500 KB file (data.bin) named by 1,000 buffers
//            text-chunk.glb       a PNG of a few bytes whose text chunk claims 2 GB
//            merge-flood.glb      10,001 positions whose merge keys, as the vertex merge hashed
//                                 them before its table was keyed, fall in one bucket of the
//                                 standard library's table; 54 primitives of the same 9,999
//                                 triangles over them (539,946 triangles)
//            merge-plain.glb      its plain twin: the same triangles over ordinary positions
//            material-list.glb    5,000 materials used and 70,000 other names in the root's
//                                 list of the model's materials (material-list-plain.glb:
//                                 the same without the list)
//            extensions.glb       one unknown extension named 20,000 times in extensionsUsed
//                                 (extensions-plain.glb: named once)
//            arithmetic-jpeg.glb  a progressive 8192 x 8192 JPEG with arithmetic coding and
//                                 no subsampling: 384 MB of coefficients for its decoder
//                                 (baseline-jpeg.glb: the same picture as a baseline JPEG)
//            long-side.glb        a PNG of 1,000,000 x 1 (square-side.glb: 1000 x 1000)
//   unpack/  overlap.LAB          18,000 entries over the same 500 KB
//            many.LAB             27,000 members of a few bytes, each its own name
//   model/   faces.3do            8,500 quads over the whole view, on one material
//            nodes.3do            4,000 nodes, each with a mesh of its own, nested 29 deep
//            (skin.mat, one.cmp)
//   import/  carried-vertices.glb a model as `converter gltf` writes it, its mesh of one triangle
//                                 carrying 250 vertices no face uses (with their own bytes), then
//                                 placed by 9,000 more nodes of different scales
//                                 (carried-vertices-plain.glb: the same without what is carried)
//            carried-faces.glb    the same with 2,000 faces without area carried instead, under
//                                 6,000 more nodes (carried-faces-plain.glb: without them)
//
//     make_hostile FOLDER
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamefiles.h"
#include "glbparts.h"
#include "readcmp.h"
#include "read3do.h"
#include "readmat.h"
#include "texture.h"
#include "gltfexport.h"
#include "imagewrite.h"
#include "lab.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A failed write ends the program with status 1, so callers go on without a check. A file of
// 1,000,000 bytes or more is kept and only reported, and the exit status stays 0.
void put(const fs::path &path, const Bytes &bytes)
{
    fs::create_directories(path.parent_path());
    if (!writeBytesFile(path.string(), bytes)) {
        fprintf(stderr, "make_hostile: cannot write %s\n", path.string().c_str());
        exit(1);
    }
    if (bytes.size() >= 1000000)
        fprintf(stderr, "make_hostile: %s is %zu bytes, not under 1 MB\n", path.string().c_str(), bytes.size());
}

// A glTF document with one binary buffer and a quad mesh whose primitives take the materials.
struct Doc {
    json doc = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", json::array()}}}},
                {"nodes", json::array()}, {"meshes", json::array()}, {"accessors", json::array()},
                {"bufferViews", json::array()}, {"materials", json::array()}, {"textures", json::array()},
                {"images", json::array()}};
    Bytes bin;

    // Appends b to the buffer and returns the index of its view. The padding comes before the
    // offset is read, so each view starts on a multiple of 4, as float and 32-bit index accessors
    // require: after 10 bytes, two zeros are added and the view starts at 12. The zeros belong to
    // no view's length.
    int view(const Bytes &b)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", b.size()}});
        bin.insert(bin.end(), b.begin(), b.end());
        return int(doc["bufferViews"].size()) - 1;
    }

    int accessor(const Bytes &b, int componentType, size_t count, const char *type)
    {
        doc["accessors"].push_back({{"bufferView", view(b)}, {"componentType", componentType}, {"count", count}, {"type", type}});
        return int(doc["accessors"].size()) - 1;
    }

    // One mesh of a quad per material in [first, first + n), on one node.
    void quads(int first, int n, const std::string &nodeName = "n")
    {
        Bytes pos, uv, idx;
        for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f})
            putFloat(pos, f);
        for (float f : {0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f})
            putFloat(uv, f);
        for (int i : {0, 1, 2, 0, 2, 3})
            putInt(idx, i);
        // 5126 and 5125 are glTF's codes for 32-bit floats and unsigned 32-bit integers. All n
        // primitives share these three accessors, so the geometry stays at 48 + 32 + 24 = 104
        // bytes whether a mesh has 1 material or 3,000. The materials themselves must be in doc,
        // at the indices first to first + n - 1.
        int p = accessor(pos, 5126, 4, "VEC3"), t = accessor(uv, 5126, 4, "VEC2"), x = accessor(idx, 5125, 6, "SCALAR");
        json primitives = json::array();
        for (int k = first; k < first + n; k++)
            primitives.push_back({{"attributes", {{"POSITION", p}, {"TEXCOORD_0", t}}}, {"indices", x}, {"material", k}});
        doc["meshes"].push_back({{"primitives", primitives}});
        node({{"name", nodeName}, {"mesh", int(doc["meshes"].size()) - 1}});
    }

    // Each node becomes a root of the scene, so the hierarchy stays flat.
    void node(const json &n)
    {
        doc["nodes"].push_back(n);
        doc["scenes"][0]["nodes"].push_back(int(doc["nodes"].size()) - 1);
    }

    // Works on a copy, with the buffer's length taken from bin as it stands, so call it after the
    // last view is added. Empty lists are dropped because glTF requires these arrays to have at
    // least one item when present.
    Bytes glb() const
    {
        json d = doc;
        d["buffers"] = {{{"byteLength", bin.size()}}};
        for (const char *key : {"materials", "textures", "images"})
            if (d[key].empty())
                d.erase(key);
        return packGlb(d.dump(), bin);
    }
};

// A little generator of bytes that differ from record to record, as a game's files hold them
// (xorshift32: word() is the next state, next() a byte of its upper bits).
struct Noise {
    uint32_t state = 2463534242u;
    uint32_t word()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    unsigned char next()
    {
        return static_cast<unsigned char>(word() >> 11);
    }
    Bytes bytes(size_t n)
    {
        Bytes b(n);
        for (unsigned char &c : b)
            c = next();
        return b;
    }
};

Bytes noisePng(int w, int h)
{
    std::vector<unsigned char> px(size_t(w) * size_t(h) * 4);
    Noise noise{12345};
    for (unsigned char &c : px)
        c = static_cast<unsigned char>(noise.word());
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    return pngBytes(w, h, px);
}

// A 16 x 16 PNG with an iTXt chunk after its header that claims 2 GB; the file ends there.
Bytes textChunkPng()
{
    std::vector<unsigned char> px(16 * 16 * 4, 200);
    Bytes png = pngBytes(16, 16, px);
    // Keeps the 8-byte signature and the header chunk: 8 bytes of length and type, 13 of data, 4
    // of checksum. The next chunk's length, 0x7FFFFFF0, is 2,147,483,632, yet 16 bytes follow, so
    // a reader that allocates by the claimed length asks for 2 GB.
    png.resize(8 + 8 + 13 + 4);
    png.insert(png.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'i', 'T', 'X', 't'});
    png.insert(png.end(), 16, 'a');
    return png;
}

// The merge key the vertex merge once gave a position: its three coordinates' bits through an
// FNV-style mix, used as it is as the key of a std::unordered_map (whose hash of an integer is
// the integer itself, and whose bucket is that modulo its bucket count).
uint64_t oldMix(uint64_t h, uint32_t bits)
{
    h ^= bits;
    h *= 0x100000001B3ull;
    return h ^ (h >> 29);
}

uint64_t oldMergeKey(float x, float y, float z)
{
    uint32_t bx, by, bz;
    memcpy(&bx, &x, 4);
    memcpy(&by, &y, 4);
    memcpy(&bz, &z, 4);
    return oldMix(oldMix(oldMix(0xCBF29CE484222325ull, bx), by), bz);
}

// The mesh of the merge flood: positions (x, y, z per vertex) under 54 primitives that each
// take all of them as the strip-like triangles (i, i + 1, i + 2) of one index list.
Bytes mergeGlb(const std::vector<float> &xyz)
{
    Doc d;
    Bytes pos, idx;
    for (float f : xyz)
        putFloat(pos, f);
    const size_t vertices = xyz.size() / 3;
    for (size_t i = 0; i + 2 < vertices; i++)
        for (size_t k : {i, i + 1 + (i & 1), i + 2 - (i & 1)}) {
            idx.push_back(static_cast<unsigned char>(k & 0xFF));
            idx.push_back(static_cast<unsigned char>(k >> 8));
        }
    int p = d.accessor(pos, 5126, vertices, "VEC3"), x = d.accessor(idx, 5123, (vertices - 2) * 3, "SCALAR");
    d.doc["materials"].push_back({{"name", "stone"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.6, 0.5, 0.4, 1.0}}}}});
    json primitives = json::array();
    for (int k = 0; k < 54; k++)
        primitives.push_back({{"attributes", {{"POSITION", p}}}, {"indices", x}, {"material", 0}});
    d.doc["meshes"].push_back({{"name", "rubble"}, {"primitives", primitives}});
    d.node({{"name", "rubble"}, {"mesh", 0}});
    return d.glb();
}

void makeMergeFlood(const fs::path &dir)
{
    const size_t n = 10001;
    // The bucket count such a table has once it holds n keys.
    std::unordered_map<uint64_t, std::vector<int32_t>> probe;
    for (size_t i = 0; i < n; i++)
        probe[i];
    const uint64_t buckets = probe.bucket_count();
    // Positions on a small heightfield: x and z over a grid, y searched upwards from its
    // cell's height until the key falls in the bucket of the first.
    std::vector<float> flood, plain;
    uint64_t bucket = 0;
    for (size_t i = 0; i < n; i++) {
        float x = float(i % 100) * 0.25f, z = float(i / 100) * 0.25f;
        float y = 1.0f + 0.01f * float((i * 37) % 11);
        plain.insert(plain.end(), {x, y, z});
        if (i == 0)
            bucket = oldMergeKey(x, y, z) % buckets;
        while (oldMergeKey(x, y, z) % buckets != bucket)
            y = std::nextafter(y, 2.0f);
        flood.insert(flood.end(), {x, y, z});
    }
    put(dir / "merge-flood.glb", mergeGlb(flood));
    put(dir / "merge-plain.glb", mergeGlb(plain));
}

void makeImports(const fs::path &dir)
{
    makeMergeFlood(dir);
    {
        Doc d;
        d.doc["images"].push_back({{"bufferView", d.view(textChunkPng())}, {"mimeType", "image/png"}});
        d.doc["textures"].push_back({{"source", 0}});
        d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
        d.quads(0, 1);
        put(dir / "text-chunk.glb", d.glb());
    }
    {
        Doc d;
        Bytes rows(pngRowBytes(8192, 1, 0) * 8192, 0xA5);
        d.doc["images"].push_back({{"bufferView", d.view(pngBytesRaw(8192, 8192, 1, 0, false, rows))}, {"mimeType", "image/png"}});
        d.doc["textures"].push_back({{"source", 0}});
        for (int k = 0; k < 400; k++)
            d.doc["materials"].push_back({{"name", "m" + std::to_string(k)},
                                          {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}},
                                                                    {"baseColorFactor", {1.0, k / 400.0, 1.0, 1.0}}}}});
        d.quads(0, 400);
        put(dir / "shared-picture.glb", d.glb());
    }
    {
        Doc d;
        std::vector<unsigned char> grey(size_t(8192) * 8192, 128);
        d.doc["images"].push_back({{"bufferView", d.view(jpegBytesOfScans(8192, 8192, grey, 100))}, {"mimeType", "image/jpeg"}});
        d.doc["textures"].push_back({{"source", 0}});
        d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
        d.quads(0, 1);
        put(dir / "jpeg-scans.glb", d.glb());
    }
    {
        Doc d;
        for (int k = 0; k < 16; k++) {
            std::vector<unsigned char> px;
            px.reserve(size_t(1024) * 1024 * 4);
            for (int y = 0; y < 1024; y++)
                for (int x = 0; x < 1024; x++)
                    px.insert(px.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y * 4 + (x >> 8)),
                                         static_cast<unsigned char>(k * 16 + (y >> 6)), 255});
            d.doc["images"].push_back({{"bufferView", d.view(pngBytes(1024, 1024, px))}, {"mimeType", "image/png"}});
            d.doc["textures"].push_back({{"source", k}});
            d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", k}}}}}});
        }
        d.quads(0, 16);
        put(dir / "colours.glb", d.glb());
    }
    {
        Doc d;
        for (int k = 0; k < 3000; k++)
            d.doc["materials"].push_back({{"name", "paint"}, {"pbrMetallicRoughness", {{"baseColorFactor", {1.0, k / 3000.0, 0.5, 1.0}}}}});
        d.quads(0, 3000, "same");
        for (int k = 1; k < 12000; k++)
            d.node({{"name", "same"}, {"mesh", 0}});
        put(dir / "one-name.glb", d.glb());
    }
    {
        // The materials are named by numbers, the list by other names: every lookup misses.
        for (bool withList : {true, false}) {
            Doc d;
            for (int k = 0; k < 5000; k++)
                d.doc["materials"].push_back({{"name", std::to_string(k)}});
            json primitives = json::array();
            d.quads(0, 0);
            for (int k = 0; k < 5000; k++)
                primitives.push_back({{"attributes", {{"POSITION", 0}}}, {"indices", 2}, {"material", k}});
            d.doc["meshes"][0]["primitives"] = primitives;
            json names = json::array();
            for (int k = 0; k < 70000; k++)
                names.push_back("x" + std::to_string(k));
            const double s = 0.7071067811865476;
            json root = {{"name", "root"}, {"rotation", {0.0, s, s, 0.0}}, {"children", {0}},
                         {"extras", {{"3do", {{"role", "root"}, {"name", "list"}}}}}};
            if (withList)
                root["extras"]["3do"]["materials"] = names;
            d.doc["nodes"].push_back(root);
            d.doc["scenes"][0]["nodes"] = {int(d.doc["nodes"].size()) - 1};
            put(dir / (withList ? "material-list.glb" : "material-list-plain.glb"), d.glb());
        }
    }
    {
        for (int times : {20000, 1}) {
            Doc d;
            d.doc["materials"].push_back({{"name", "paint"}});
            d.quads(0, 1);
            d.doc["extensionsUsed"] = json::array();
            for (int k = 0; k < times; k++)
                d.doc["extensionsUsed"].push_back("VENDOR_unknown");
            put(dir / (times > 1 ? "extensions.glb" : "extensions-plain.glb"), d.glb());
        }
    }
    {
        // A smooth picture: small in either coding.
        const int side = 8192;
        std::vector<unsigned char> rgb(size_t(side) * side * 3);
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                unsigned char *p = &rgb[(size_t(y) * side + size_t(x)) * 3];
                p[0] = static_cast<unsigned char>(x >> 5), p[1] = static_cast<unsigned char>(y >> 5), p[2] = 90;
            }
        for (bool arithmetic : {true, false}) {
            Doc d;
            Bytes jpeg = arithmetic ? jpegBytesArithmetic(side, side, rgb) : jpegBytes(side, side, rgb, 90);
            d.doc["images"].push_back({{"bufferView", d.view(jpeg)}, {"mimeType", "image/jpeg"}});
            d.doc["textures"].push_back({{"source", 0}});
            d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
            d.quads(0, 1);
            put(dir / (arithmetic ? "arithmetic-jpeg.glb" : "baseline-jpeg.glb"), d.glb());
        }
    }
    {
        for (bool longSide : {true, false}) {
            int w = longSide ? 1000000 : 1000, h = longSide ? 1 : 1000;
            std::vector<unsigned char> px(size_t(w) * size_t(h) * 4, 200);
            Doc d;
            d.doc["images"].push_back({{"bufferView", d.view(pngBytes(w, h, px))}, {"mimeType", "image/png"}});
            d.doc["textures"].push_back({{"source", 0}});
            d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
            d.quads(0, 1);
            put(dir / (longSide ? "long-side.glb" : "square-side.glb"), d.glb());
        }
    }
    put(dir / "noise.png", noisePng(250, 500));
    {
        Doc d;
        for (int k = 0; k < 1000; k++) {
            d.doc["images"].push_back({{"uri", "noise.png"}});
            d.doc["textures"].push_back({{"source", k}});
            d.doc["materials"].push_back({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", k}}}}}});
        }
        d.quads(0, 1000);
        json doc = d.doc;
        doc["buffers"] = {{{"byteLength", d.bin.size()}, {"uri", "quads.bin"}}};
        put(dir / "quads.bin", d.bin);
        std::string text = doc.dump();
        put(dir / "images.gltf", Bytes(text.begin(), text.end()));
    }
    {
        Doc d;
        d.doc["materials"].push_back({{"name", "paint"}});
        d.quads(0, 1);
        Bytes data = d.bin;
        data.resize(500000, 0);
        put(dir / "data.bin", data);
        json doc = d.doc;
        doc.erase("textures");
        doc.erase("images");
        doc["buffers"] = json::array();
        for (int k = 0; k < 1000; k++)
            doc["buffers"].push_back({{"byteLength", data.size()}, {"uri", "data.bin"}});
        std::string text = doc.dump();
        put(dir / "buffers.gltf", Bytes(text.begin(), text.end()));
    }
}

void makeArchives(const fs::path &dir)
{
    {
        const int n = 18000;
        Bytes names;
        std::vector<LabEntry> entries;
        for (int i = 0; i < n; i++) {
            std::string name = "m" + std::to_string(i) + ".mat";
            entries.push_back({int32_t(names.size()), 0, 500000});
            names.insert(names.end(), name.begin(), name.end());
            names.push_back(0);
        }
        // The data begins after the 16-byte header, 288,000 bytes of entries and 186,890 of names,
        // at 474,906, which is known only once every name is in. With the one block of 500,000
        // bytes the archive is 974,906 bytes, while its entries claim 9 GB.
        int32_t dataStart = int32_t(16 + 16 * n + names.size());
        for (LabEntry &e : entries)
            e.dataOffset = dataStart;
        put(dir / "overlap.LAB", writeLabRaw(n, entries, names, Bytes(500000, 0x33)));
    }
    {
        std::vector<LabMember> members;
        // The members hold 108,000 bytes in all, so the cost lies in their number, not their size.
        for (int i = 0; i < 27000; i++)
            members.push_back({std::to_string(i) + ".txt", Bytes(4, static_cast<unsigned char>(i))});
        put(dir / "many.LAB", writeLab(members));
    }
}

void makeModels(const fs::path &dir)
{
    {
        ModelDesc m;
        m.name = "faces";
        m.materials = {"skin.mat"};
        MeshDesc mesh;
        mesh.name = "wall";
        mesh.vertices = {{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}};
        mesh.texVertices = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
        // Each face reuses the same four corners, so the quads lie exactly on top of each other
        // and each one covers the full 100 x 100 area.
        for (int f = 0; f < 8500; f++)
            mesh.faces.push_back(makeFace({0, 1, 2, 3}, {0, 1, 2, 3}, 0));
        m.meshes = {mesh};
        m.nodes = {makeNode("wall", 0)};
        put(dir / "faces.3do", write3do(m));
    }
    {
        ModelDesc m;
        m.name = "nodes";
        m.materials = {"skin.mat"};
        MeshDesc mesh;
        mesh.name = "bit";
        mesh.vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0, 0.1f}};
        mesh.texVertices = {{0, 0}, {64, 0}, {0, 64}};
        mesh.faces = {makeFace({0, 1, 2}, {0, 1, 2}, 0)};
        m.meshes = {mesh};
        // Chains of 29 (the viewer's depth), one after the other as siblings at the top.
        const int n = 4000, depth = 29;
        // Nodes 0 to 28 form the first chain, 29 to 57 the second: node 0 has child 1 and sibling
        // 29, node 28 has parent 27 and no child. The last chain starts at 3973 and has 27 nodes,
        // so the checks against n keep its links from pointing past node 3999.
        for (int i = 0; i < n; i++) {
            int level = i % depth;
            NodeDesc node = makeNode("node" + std::to_string(i), 0);
            node.position = {0.01f, 0, 0.01f};
            node.yaw = 3;
            if (level > 0)
                node.parentId = i - 1;
            if (level + 1 < depth && i + 1 < n)
                node.childId = i + 1;
            if (level == 0 && i + depth < n)
                node.siblingId = i + depth;
            m.nodes.push_back(node);
        }
        put(dir / "nodes.3do", write3do(m));
    }
    MatDesc mat;
    mat.num = 1;
    mat.width = 64;
    mat.height = 64;
    // Indices run from 1 to 255 and start again at 1, so index 0 doesn't occur.
    for (int i = 0; i < 64 * 64; i++)
        mat.indices.push_back(static_cast<unsigned char>(1 + i % 255));
    put(dir / "skin.mat", writeMAT(mat));
    std::array<colour, 256> palette{};
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 128};
    put(dir / "one.cmp", writeCMP(palette));
}

// The model m exported as `converter gltf` exports it (a .glb with what the glTF cannot say
// carried in its extras), then its mesh placed again by `copies` more nodes under the root, each
// at a scale of its own, so that every copy is baked on its own. Written as NAME.glb, and as
// NAME-plain.glb without any extras.
void makeCarriedCopies(const fs::path &dir, const std::string &name, const ModelDesc &m, int copies)
{
    Bytes model = write3do(m);
    Result<ModelPtr> read = parse3do(model.data(), model.size());
    if (!read.ok) {
        fprintf(stderr, "make_hostile: %s: %s\n", name.c_str(), read.problem.what.c_str());
        exit(1);
    }
    ModelPtr modl = std::move(read.value);
    MatDesc skin;
    skin.num = 1;
    skin.width = skin.height = 16;
    for (int i = 0; i < 16 * 16; i++)
        skin.indices.push_back(static_cast<unsigned char>(1 + i * 7 % 250));
    Bytes matBytes = writeMAT(skin);
    MatPtr matp = parseMAT(matBytes.data(), matBytes.size()).value;
    std::array<colour, 256> palette{};
    for (int i = 0; i < 256; i++)
        palette[size_t(i)] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3), 90};
    Bytes cmpBytes = writeCMP(palette);
    CmpPtr cmp = parseCMP(cmpBytes.data(), cmpBytes.size()).value;
    if (!cmp || !matp) {
        fprintf(stderr, "make_hostile: %s: the material or colormap does not read back\n", name.c_str());
        exit(1);
    }
    modl->textures[0] = makeTEXTURE(cmp.get(), matp.get());
    GltfOptions options;
    options.colormap = cmp.get();
    options.materials = {matp.get()};
    Result<std::vector<OutputFile>> built = buildGltfFiles(modl.get(), (dir / (name + ".glb")).string(), options);
    const std::vector<OutputFile> &files = built.value;
    if (!built.ok || files.size() != 1) {
        fprintf(stderr, "make_hostile: %s: %s\n", name.c_str(), built.problem.what.c_str());
        exit(1);
    }
    Result<GlbParts> parts = splitGlb(files[0].bytes.data(), files[0].bytes.size());
    if (!parts.ok) {
        fprintf(stderr, "make_hostile: %s: %s\n", name.c_str(), parts.problem.what.c_str());
        exit(1);
    }
    json &doc = parts.value.doc;
    const Bytes &bin = parts.value.bin;
    int meshNode = -1;
    for (size_t n = 0; n < doc["nodes"].size(); n++)
        if (doc["nodes"][n].contains("mesh"))
            meshNode = int(n);
    const size_t root = doc["scenes"][size_t(0)]["nodes"][size_t(0)].get<size_t>();
    for (int c = 0; c < copies; c++) {
        double scale = 1.0 + 0.0001 * (c + 1);
        doc["nodes"][root]["children"].push_back(doc["nodes"].size());
        doc["nodes"].push_back({{"name", "copy" + std::to_string(c)},
                                {"mesh", doc["nodes"][size_t(meshNode)]["mesh"]},
                                {"translation", {0.001 * (c % 100), 0, 0.001 * (c / 100)}},
                                {"scale", {scale, scale, scale}}});
    }
    put(dir / (name + ".glb"), packGlb(doc.dump(), bin));
    dropExtras(doc);
    put(dir / (name + "-plain.glb"), packGlb(doc.dump(), bin));
}

void makeCarried(const fs::path &dir)
{
    Noise noise;
    auto base = [&]() {
        ModelDesc m;
        m.name = "carried";
        m.materials = {"skin.mat"};
        MeshDesc mesh;
        mesh.name = "bit";
        mesh.vertices = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0, 0.1f}};
        mesh.texVertices = {{0, 0}, {15, 0}, {0, 15}};
        FaceDesc face = makeFace({0, 1, 2}, {0, 1, 2}, 0);
        face.header = noise.bytes(20);
        face.fields = noise.bytes(40);
        mesh.faces = {face};
        m.meshes = {mesh};
        NodeDesc node = makeNode("bit", 0);
        node.trailer = noise.bytes(48);
        m.nodes = {node};
        return m;
    };
    ModelDesc vertices = base();
    MeshDesc &loose = vertices.meshes[0];
    for (int v = 0; v < 250; v++) {
        loose.vertices.push_back({0.001f * float(v), 0.05f, 0.002f * float(v % 17)});
        loose.texVertices.push_back({float(v % 16), float(v / 16 % 16)});
    }
    loose.vertexData = noise.bytes(loose.vertices.size() * 8);
    makeCarriedCopies(dir, "carried-vertices", vertices, 9000);

    ModelDesc faces = base();
    for (int f = 0; f < 2000; f++) {
        FaceDesc flat = makeFace({0, 0, f % 3}, {0, 1, 2}, 0);
        flat.header = noise.bytes(20);
        flat.fields = noise.bytes(40);
        faces.meshes[0].faces.push_back(flat);
    }
    makeCarriedCopies(dir, "carried-faces", faces, 6000);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_hostile FOLDER\n");
        return 2;
    }
    fs::path dir = argv[1];
    makeImports(dir / "import");
    makeCarried(dir / "import");
    makeArchives(dir / "unpack");
    makeModels(dir / "model");
    return 0;
}
