#include "gamefiles.h"
#include "gamebytes.h"

#include <cmath>
#include <cstring>

#include "patterns.h"

namespace {

// n bytes of little-endian words as a game's tools write them: mostly small counts and flags,
// some reals, now and then a word of bits.
Bytes stretch(size_t n, uint32_t a, uint32_t b, uint32_t c)
{
    Bytes out;
    for (size_t k = 0; out.size() < n; k++) {
        uint32_t h = hashMix(a, b * 131u + c, uint32_t(k));
        switch (h % 5) {
        case 0:
        case 1: putInt(out, int32_t(h >> 8) % 8); break;
        case 2: putFloat(out, float(h >> 12 & 1023) / 256.0f); break;
        case 3: putInt(out, int32_t(1u << (h >> 8 & 15))); break;
        default: putInt(out, int32_t(h >> 4)); break;
        }
    }
    out.resize(n);
    return out;
}

// A name field of width bytes holding name and, for some records, the rest of a longer name
// the tool wrote there before.
Bytes nameField(const std::string &name, size_t width, uint32_t a, uint32_t b)
{
    Bytes field;
    putName(field, name, width);
    if (hashMix(a, b, 77) % 3 == 0 && name.size() + 2 < width) {
        const char *rest = "_old_copy2";
        for (size_t i = name.size() + 1, k = 0; i < width && rest[k]; i++, k++)
            field[i] = static_cast<unsigned char>(rest[k]);
    }
    return field;
}

// The negative zero a tool leaves where it negated or rounded towards zero from below.
void signZeros(vertex &n, uint32_t h)
{
    for (float *c : {&n.x, &n.y, &n.z})
        if (*c == 0.0f && h % 2 == 0)
            *c = -0.0f;
}

}  // namespace

void fillModelStretches(ModelDesc &model, uint32_t seed)
{
    model.header = stretch(4, seed, 1, 0);
    model.geosetHeader = stretch(4, seed, 2, 0);
    model.nodeHeader = stretch(4, seed, 3, 0);
    model.nameField = nameField(model.name, 32, seed, 4);
    model.materialFields.clear();
    for (size_t i = 0; i < model.materials.size(); i++)
        model.materialFields.push_back(nameField(model.materials[i], 32, seed, 100 + uint32_t(i)));
    for (size_t m = 0; m < model.meshes.size(); m++) {
        MeshDesc &mesh = model.meshes[m];
        uint32_t id = uint32_t(m) + 1000;
        mesh.nameField = nameField(mesh.name, 32, seed, id);
        mesh.header = stretch(16, seed, id, 1);
        mesh.trailer = stretch(36, seed, id, 2);
        mesh.vertexData.clear();
        for (size_t v = 0; v < mesh.vertices.size(); v++) {
            Bytes b = stretch(8, seed, id, 10 + uint32_t(v));
            mesh.vertexData.insert(mesh.vertexData.end(), b.begin(), b.end());
        }
        for (size_t v = 0; v < mesh.normals.size(); v++)
            signZeros(mesh.normals[v], hashMix(seed, id, uint32_t(v)));
        for (size_t f = 0; f < mesh.faces.size(); f++) {
            FaceDesc &face = mesh.faces[f];
            face.header = stretch(20, seed, id, 1000000 + uint32_t(f));
            face.fields = stretch(40, seed, id, 2000000 + uint32_t(f));
            signZeros(face.normal, hashMix(seed, id, 3000000 + uint32_t(f)));
        }
    }
    for (size_t n = 0; n < model.nodes.size(); n++) {
        NodeDesc &node = model.nodes[n];
        uint32_t id = uint32_t(n) + 500000;
        node.nameField = nameField(node.name, 64, seed, id);
        node.header = stretch(12, seed, id, 1);
        node.field80 = stretch(4, seed, id, 2);
        node.field88 = stretch(4, seed, id, 3);
        node.trailer = stretch(48, seed, id, 4);
    }
    // Some tools leave a few bytes after the last node.
    model.trailing.clear();
    if (seed % 4 == 1)
        model.trailing = stretch(37, seed, 5, 0);
}

void fillMaterialStretches(MatDesc &mat, uint32_t seed)
{
    int32_t images = seed % 3 == 0 ? 3 : 1;
    mat.num = images;
    mat.header = stretch(76, seed, 1, 0);
    memcpy(mat.header.data(), "MAT ", 4);
    mat.entries = stretch(40 * size_t(images), seed, 2, 0);
    mat.sizeTail = stretch(16, seed, 3, 0);
    mat.after.clear();
    // Image k is the first at 1 / 2^k of its size, every 2^k-th texel of every 2^k-th row.
    for (int32_t k = 1; k < images; k++) {
        int32_t w = mat.width >> k, h = mat.height >> k;
        putInt(mat.after, w);
        putInt(mat.after, h);
        Bytes tail = stretch(16, seed, 4, uint32_t(k));
        mat.after.insert(mat.after.end(), tail.begin(), tail.end());
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                mat.after.push_back(mat.indices[size_t(y << k) * size_t(mat.width) + size_t(x << k)]);
    }
}

Bytes colormapFile(const std::array<colour, 256> &pallette, uint32_t seed)
{
    Bytes header = stretch(64, seed, 1, 0);
    memcpy(header.data(), "CMP ", 4);
    Bytes tables;
    // Light levels: level l takes each colour to the entry of the colour darkened to l / 63.
    for (int level = 0; level < 64; level++)
        for (int i = 0; i < 256; i++)
            tables.push_back(static_cast<unsigned char>(i * level / 63));
    return writeCMP(pallette, 0, header, tables);
}
