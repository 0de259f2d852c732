#include "carried.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#include "cursor.h"
#include "read3do.h"
#include "writeback.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const unsigned char *p, size_t n)
{
    std::string out;
    out.resize((n + 2) / 3 * 4);
    char *o = &out[0];
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (i < n) {
        uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

// Per byte, its value in the alphabet, -1 for a byte outside it. Made when the program is
// compiled: threads that unpack at once read the same table, and none writes it.
struct Base64Values {
    signed char value[256];
};

constexpr Base64Values base64Values()
{
    Base64Values t{};
    for (int c = 0; c < 256; c++)
        t.value[c] = -1;
    for (int k = 0; k < 64; k++)
        t.value[static_cast<unsigned char>(alphabet[k])] = static_cast<signed char>(k);
    return t;
}

constexpr Base64Values base64Table = base64Values();

// Strict base64: the alphabet in groups of four, "=" only as the padding of the last group.
bool unbase64(const std::string &text, Bytes &out)
{
    const signed char *value = base64Table.value;
    if (text.size() % 4 != 0)
        return false;
    out.resize(text.size() / 4 * 3);
    unsigned char *o = out.data();
    for (size_t i = 0; i < text.size(); i += 4) {
        int pad = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                pad++;
                v <<= 6;
                continue;
            }
            if (value[c] < 0 || pad > 0)
                return false;
            v = v << 6 | uint32_t(value[c]);
        }
        *o++ = static_cast<unsigned char>(v >> 16);
        if (pad < 2)
            *o++ = static_cast<unsigned char>(v >> 8);
        if (pad < 1)
            *o++ = static_cast<unsigned char>(v);
    }
    out.resize(size_t(o - out.data()));
    return true;
}

void putBytes(Bytes &out, const unsigned char *p, size_t n)
{
    out.insert(out.end(), p, p + n);
}

void putVertex(Bytes &out, const vertex &v)
{
    putFloat(out, v.x);
    putFloat(out, v.y);
    putFloat(out, v.z);
}

// The four magic bytes, as the little-endian word they make, then the version.
void putMagic(Bytes &out, const char *magic)
{
    putInt(out, loadI32(reinterpret_cast<const unsigned char *>(magic)));
    putInt(out, 1);
}

bool readMagic(Cursor &c, const char *magic, std::string &error)
{
    if (!need(c, 8, "the carried header") || memcmp(c.p, magic, 4) != 0 || loadI32(c.p + 4) != 1) {
        error = std::string("carried data is not a \"") + magic + "\" blob of version 1";
        return false;
    }
    c.p += 8;
    return true;
}

// A block of length bytes read by its own reader, which must take all of it.
template <typename Record, typename Reader>
bool readBlock(Cursor &c, Reader reader, void (*release)(Record *), Record *&out, const char *what,
               std::string &error)
{
    int32_t length = getInt(c, what);
    if (c.failed || length < 0 || !need(c, size_t(length), what)) {
        error = std::string("carried ") + what + " does not fit its blob";
        return false;
    }
    Cursor block = makeCursor(c.p, size_t(length));
    Record *r = reader(block);
    if (block.failed || block.p != block.end) {
        error = std::string("carried ") + what + " is damaged" + (block.failed ? ": " + block.error : "");
        release(r);
        return false;
    }
    c.p += size_t(length);
    out = r;
    return true;
}

void putBlock(Bytes &out, const Bytes &block)
{
    putInt(out, int32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

}  // namespace

namespace {

// A zlib stream at level 1 written as its blob is handed over, in pieces or whole. deflate's
// output does not depend on how its input is split between calls, so the pieces make the stream
// that one call over the whole blob makes. The stream grows as deflate writes it, from an eighth
// of the expected blob: a buffer of the compressed size bound, made zeroed, would take as much
// memory as the blob and be touched all over for a stream of a tenth of it.
struct Deflater {
    z_stream z;
    Bytes packed;
    size_t used = 0, step = 0;
};

void startDeflate(Deflater &d, size_t expected)
{
    memset(&d.z, 0, sizeof d.z);
    d.step = expected / 8 + 1024;
    if (deflateInit(&d.z, 1) != Z_OK) {
        printf("Could not allocate memory in packCarried()\n");
        exit(1);
    }
}

// Gives n bytes at p to the stream; with flush Z_FINISH they are the last, and the stream ends.
void deflateBytes(Deflater &d, const unsigned char *p, size_t n, int flush)
{
    d.z.next_in = const_cast<unsigned char *>(p);
    d.z.avail_in = uInt(n);
    // Without Z_FINISH, done once deflate has taken all of the input (what it holds back goes
    // out with the next call); with it, once the stream has ended.
    while (flush == Z_FINISH || d.z.avail_in != 0) {
        if (d.packed.size() - d.used < 64) {
            size_t room = std::max(d.packed.size(), d.step);
            d.packed.reserve(d.used + room);
            d.packed.resize(d.used + room);
        }
        d.z.next_out = d.packed.data() + d.used;
        d.z.avail_out = uInt(std::min<size_t>(d.packed.size() - d.used, UINT32_MAX));
        int status = deflate(&d.z, flush);
        d.used = size_t(d.z.next_out - d.packed.data());
        if (status == Z_STREAM_END)
            return;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            printf("Could not allocate memory in packCarried()\n");
            exit(1);
        }
    }
}

std::string finishDeflate(Deflater &d)
{
    deflateBytes(d, nullptr, 0, Z_FINISH);
    deflateEnd(&d.z);
    return base64(d.packed.data(), d.used);
}

// The bytes of a blob written so far, handed to the stream whenever a piece of this size has
// gathered, so that a mesh of many megabytes goes through one buffer that stays in the cache.
const size_t deflatePiece = 1 << 18;

struct BlobStream {
    Deflater deflater;
    Bytes piece;
};

void spill(BlobStream &s)
{
    if (s.piece.size() >= deflatePiece) {
        deflateBytes(s.deflater, s.piece.data(), s.piece.size(), Z_NO_FLUSH);
        s.piece.clear();
    }
}

// The blob writer's output: a whole blob in memory, or a stream that takes it in pieces.
struct BlobOut {
    Bytes &bytes;
    BlobStream *stream;
    void spill()
    {
        if (stream)
            ::spill(*stream);
    }
};

size_t meshRecordSize(const MESH *mesh)
{
    size_t v = mesh->numVerts > 0 ? size_t(mesh->numVerts) : 0;
    size_t t = mesh->numTexVerts > 0 ? size_t(mesh->numTexVerts) : 0;
    size_t bytes = 96 + 32 * v + 8 * t;
    for (int32_t f = 0; f < mesh->numFaces; f++)
        bytes += 80 + 8 * size_t(mesh->faces[f]->numVerts);
    return bytes;
}

// As write3do's mesh block, from the record: the 3DO reader's layout in mesh and face order.
void putMeshRecordTo(BlobOut out, const MESH *mesh)
{
    size_t v = mesh->numVerts > 0 ? size_t(mesh->numVerts) : 0;
    size_t t = mesh->numTexVerts > 0 ? size_t(mesh->numTexVerts) : 0;
    Bytes &o = out.bytes;
    if (!out.stream)
        o.reserve(o.size() + meshRecordSize(mesh));
    putBytes(o, mesh->nameField, 32);
    putBytes(o, mesh->header, 16);
    putInt(o, mesh->numVerts);
    putInt(o, mesh->numTexVerts);
    putInt(o, mesh->numFaces);
    for (size_t i = 0; i < v; i++) {
        putVertex(o, mesh->vertices[i]);
        out.spill();
    }
    for (size_t i = 0; i < t; i++) {
        putFloat(o, mesh->texVertices[i].u);
        putFloat(o, mesh->texVertices[i].v);
        out.spill();
    }
    for (size_t i = 0; i < v; i++) {
        if (mesh->vertexData)
            putBytes(o, mesh->vertexData + 8 * i, 8);
        else
            o.insert(o.end(), 8, 0);
        out.spill();
    }
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        putBytes(o, face->header, 20);
        putInt(o, face->numVerts);
        putBytes(o, face->fields, 40);
        putVertex(o, face->faceNormal);
        for (int32_t j = 0; j < face->numVerts; j++)
            putInt(o, face->vertexIndices[j]);
        for (int32_t j = 0; j < face->numVerts; j++)
            putInt(o, face->texVertexIndices[j]);
        putInt(o, face->materialIndex);
        out.spill();
    }
    for (size_t i = 0; i < v; i++) {
        putVertex(o, mesh->normals ? mesh->normals[i] : vertex{0, 0, 0});
        out.spill();
    }
    putBytes(o, mesh->trailer, 36);
}

// The mesh blob of carried.h's layout, to out: the head (magic, version, the mesh block), then
// the tail (per face its primitive, per fan triangle whether it was written).
void putMeshBlobHead(BlobOut out, const MESH *mesh)
{
    putMagic(out.bytes, "QVm1");
    putInt(out.bytes, int32_t(meshRecordSize(mesh)));
    putMeshRecordTo(out, mesh);
}

void putMeshBlobTail(BlobOut out, const std::vector<int32_t> &primitives,
                     const std::vector<unsigned char> &written)
{
    Bytes &o = out.bytes;
    putInt(o, int32_t(primitives.size()));
    for (int32_t p : primitives) {
        putInt(o, p);
        out.spill();
    }
    putInt(o, int32_t(written.size()));
    for (size_t i = 0; i < written.size(); i += deflatePiece) {
        putBytes(o, written.data() + i, std::min(deflatePiece, written.size() - i));
        out.spill();
    }
}

}  // namespace

std::string packCarried(const Bytes &raw)
{
    Deflater d;
    startDeflate(d, raw.size());
    deflateBytes(d, raw.data(), raw.size(), Z_NO_FLUSH);
    return finishDeflate(d);
}

struct PackedMesh {
    BlobStream stream;
};

void PackedMeshFree::operator()(PackedMesh *packed) const
{
    if (packed)
        deflateEnd(&packed->stream.deflater.z);
    delete packed;
}

PackedMeshPtr packMeshHead(const MESH *mesh)
{
    PackedMeshPtr packed(new PackedMesh);
    BlobStream &s = packed->stream;
    startDeflate(s.deflater, 20 + meshRecordSize(mesh) + 5 * size_t(std::max(mesh->numFaces, 0)));
    s.piece.reserve(deflatePiece + 4096);
    putMeshBlobHead({s.piece, &s}, mesh);
    return packed;
}

std::string packMeshTail(PackedMeshPtr packed, const std::vector<int32_t> &primitives,
                         const std::vector<unsigned char> &written)
{
    BlobStream &s = packed->stream;
    putMeshBlobTail({s.piece, &s}, primitives, written);
    deflateBytes(s.deflater, s.piece.data(), s.piece.size(), Z_NO_FLUSH);
    std::string text = finishDeflate(s.deflater);
    delete packed.release();  // its stream has ended
    return text;
}

std::string packMeshBlob(const MESH *mesh, const std::vector<int32_t> &primitives,
                         const std::vector<unsigned char> &written)
{
    return packMeshTail(packMeshHead(mesh), primitives, written);
}

namespace {

// The zlib stream a carried string holds: the string decoded from base64.
Result<Bytes> packedOf(const std::string &text)
{
    Result<Bytes> r;
    r.ok = unbase64(text, r.value);
    if (!r.ok) {
        r.value.clear();
        r.problem.what = "carried data is not base64";
    }
    return r;
}

// The room a blob is first given: a few times its packed size (the carried mesh blocks take
// about thirteen), within the limit.
size_t firstRoom(const Bytes &packed, size_t limit)
{
    return std::min(limit, packed.size() < SIZE_MAX / 16 ? packed.size() * 16 + 65536 : limit);
}

// The blob of the zlib stream packed, inflated straight into raw a piece at a time (each piece
// made part of raw just before the stream fills it, so that it is still in the cache). Room for
// the first guess at its size is reserved at once, rather than in doublings that copy it over and
// touch twice the memory; room not used is never touched. raw never grows past the limit: when
// it is full at the limit, one byte more from the stream means the blob passes it, whatever the
// stream holds after that.
Result<Bytes> inflateStream(const Bytes &packed, size_t limit)
{
    Result<Bytes> r;
    Bytes &raw = r.value;
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        r.problem.what = "carried data cannot be unpacked";
        return r;
    }
    z.next_in = const_cast<unsigned char *>(packed.data());
    z.avail_in = uInt(packed.size());
    const size_t piece = size_t(1) << 20;
    raw.reserve(firstRoom(packed, limit));
    size_t produced = 0;
    int status = Z_OK;
    for (;;) {
        if (produced == limit) {
            unsigned char probe;
            z.next_out = &probe;
            z.avail_out = 1;
            status = inflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0) {
                inflateEnd(&z);
                r.problem.what = "carried data unpacks to more than the " + std::to_string(limit) +
                                 " bytes it may take";
                return r;
            }
            break;
        }
        size_t space = std::min(piece, limit - produced);
        raw.resize(produced + space);
        z.next_out = raw.data() + produced;
        z.avail_out = uInt(space);
        status = inflate(&z, Z_NO_FLUSH);
        produced += space - z.avail_out;
        raw.resize(produced);
        if (status != Z_OK)
            break;
    }
    bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) {
        r.problem.what = "carried data is not a whole zlib stream";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

Result<Bytes> unpackCarried(const std::string &text, size_t limit)
{
    Result<Bytes> decoded = packedOf(text);
    if (!decoded.ok)
        return decoded;
    const Bytes &packed = decoded.value;
    // A blob within its first room is inflated whole by libdeflate, straight into its buffer
    // (several times faster than zlib's stream). Only a whole stream that it takes so is used:
    // any other (damaged, larger than that room, or with bytes after it) goes through zlib's
    // stream, which says what is wrong with it, the limit before damage past it.
    if (libdeflate_decompressor *d = libdeflate_alloc_decompressor()) {
        Result<Bytes> r;
        r.value.resize(firstRoom(packed, limit));
        size_t in = 0, out = 0;
        libdeflate_result status = libdeflate_zlib_decompress_ex(d, packed.data(), packed.size(), r.value.data(),
                                                                 r.value.size(), &in, &out);
        libdeflate_free_decompressor(d);
        if (status == LIBDEFLATE_SUCCESS && in == packed.size()) {
            r.value.resize(out);
            r.ok = true;
            return r;
        }
    }
    return inflateStream(packed, limit);
}

Result<Bytes> unpackCarriedByStream(const std::string &text, size_t limit)
{
    Result<Bytes> decoded = packedOf(text);
    return decoded.ok ? inflateStream(decoded.value, limit) : decoded;
}

void putMeshRecord(Bytes &out, const MESH *mesh)
{
    putMeshRecordTo({out, nullptr}, mesh);
}

void putNodeRecord(Bytes &out, const NODE *node)
{
    putNodeBlock(out, describeNODE(node));
}

Bytes meshBlob(const MESH *mesh, const std::vector<int32_t> &primitives, const std::vector<unsigned char> &written)
{
    Bytes out;
    putMeshBlobHead({out, nullptr}, mesh);
    putMeshBlobTail({out, nullptr}, primitives, written);
    return out;
}

Bytes nodeBlob(const NODE *node)
{
    Bytes out;
    putMagic(out, "QVn1");
    Bytes block;
    putNodeRecord(block, node);
    putBlock(out, block);
    return out;
}

Bytes modelBlob(const MODL *model, const std::vector<char> &meshHeld, const std::vector<char> &nodeHeld)
{
    Bytes out;
    putMagic(out, "QVr1");
    putBytes(out, model->header, 4);
    putInt(out, model->numMaterials);
    for (int32_t i = 0; i < model->numMaterials; i++) {
        if (model->materialFields)
            putBytes(out, model->materialFields + 32 * size_t(i), 32);
        else
            putName(out, model->materials[i], 32);
    }
    putBytes(out, model->nameField, 32);
    putBytes(out, model->geosetHeader, 4);
    putBytes(out, model->nodeHeader, 4);
    putInt(out, model->numMeshes);
    putInt(out, model->numNodes);
    int32_t unheld = 0;
    for (int32_t i = 0; i < model->numMeshes; i++)
        unheld += meshHeld[size_t(i)] ? 0 : 1;
    putInt(out, unheld);
    for (int32_t i = 0; i < model->numMeshes; i++)
        if (!meshHeld[size_t(i)]) {
            putInt(out, i);
            Bytes block;
            putMeshRecord(block, model->meshes[i]);
            putBlock(out, block);
        }
    unheld = 0;
    for (int32_t i = 0; i < model->numNodes; i++)
        unheld += nodeHeld[size_t(i)] ? 0 : 1;
    putInt(out, unheld);
    for (int32_t i = 0; i < model->numNodes; i++)
        if (!nodeHeld[size_t(i)]) {
            putInt(out, i);
            Bytes block;
            putNodeRecord(block, model->nodes[i]);
            putBlock(out, block);
        }
    putInt(out, int32_t(model->numTrailing));
    putBytes(out, model->trailing, model->numTrailing);
    return out;
}

Result<CarriedMesh> readMeshBlob(const Bytes &blob)
{
    Result<CarriedMesh> r;
    std::string &error = r.problem.what;
    Cursor c = makeCursor(blob.data(), blob.size());
    MESH *mesh = nullptr;
    if (!readMagic(c, "QVm1", error) || !readBlock<MESH>(c, readMesh, freeMESH, mesh, "mesh block", error))
        return r;
    int32_t faces = getInt(c, "the face count");
    bool ok = !c.failed && faces == mesh->numFaces && countFits(c, faces, 4, "face count");
    std::vector<int32_t> primitives;
    size_t fanTriangles = 0;
    for (int32_t f = 0; ok && f < faces; f++) {
        primitives.push_back(int32_t(loadU32(c.p)));
        c.p += 4;
        if (mesh->faces[f]->numVerts >= 3)
            fanTriangles += size_t(mesh->faces[f]->numVerts) - 2;
    }
    int32_t count = ok ? getInt(c, "the triangle count") : 0;
    ok = ok && !c.failed && count >= 0 && size_t(count) == fanTriangles && size_t(c.end - c.p) == size_t(count);
    // Every corner must name a vertex and a texture vertex of the mesh.
    for (int32_t f = 0; ok && f < faces; f++) {
        const FACE *face = mesh->faces[f];
        for (int32_t j = 0; ok && j < face->numVerts; j++)
            ok = face->vertexIndices[j] >= 0 && face->vertexIndices[j] < mesh->numVerts &&
                 face->texVertexIndices[j] >= 0 && face->texVertexIndices[j] < mesh->numTexVerts;
    }
    if (!ok) {
        error = "carried mesh's face list is damaged";
        freeMESH(mesh);
        return r;
    }
    r.value.mesh = mesh;
    r.value.primitives = std::move(primitives);
    r.value.written.assign(c.p, c.end);
    r.ok = true;
    return r;
}

Result<NODE *> readNodeBlob(const Bytes &blob)
{
    Result<NODE *> r;
    r.value = nullptr;
    std::string &error = r.problem.what;
    Cursor c = makeCursor(blob.data(), blob.size());
    NODE *node = nullptr;
    if (!readMagic(c, "QVn1", error) || !readBlock<NODE>(c, readNode, freeNODE, node, "node block", error))
        return r;
    if (c.p != c.end) {
        freeNODE(node);
        error = "carried node has bytes after its block";
        return r;
    }
    r.value = node;
    r.ok = true;
    return r;
}

void freeCarriedModel(CarriedModel &model)
{
    for (auto &m : model.meshes)
        freeMESH(m.second);
    for (auto &n : model.nodes)
        freeNODE(n.second);
    model.meshes.clear();
    model.nodes.clear();
}

Result<CarriedModel> readModelBlob(const Bytes &blob)
{
    Result<CarriedModel> r;
    CarriedModel &out = r.value;
    std::string &error = r.problem.what;
    Cursor c = makeCursor(blob.data(), blob.size());
    if (!readMagic(c, "QVr1", error))
        return r;
    auto take = [&](Bytes &to, size_t n) {
        if (need(c, n, "carried model data")) {
            to.assign(c.p, c.p + n);
            c.p += n;
        }
    };
    take(out.header, 4);
    int32_t materials = getInt(c, "the material count");
    if (!c.failed && countFits(c, materials, 32, "material count"))
        for (int32_t i = 0; i < materials; i++) {
            out.materialFields.emplace_back();
            take(out.materialFields.back(), 32);
        }
    take(out.nameField, 32);
    take(out.geosetHeader, 4);
    take(out.nodeHeader, 4);
    out.numMeshes = getInt(c, "the mesh count");
    out.numNodes = getInt(c, "the node count");
    int32_t meshes = getInt(c, "the mesh count");
    // Each entry takes at least its index, its length and the smallest block.
    if (!c.failed && countFits(c, meshes, 8 + 96, "carried mesh count"))
        for (int32_t i = 0; i < meshes && !c.failed; i++) {
            int32_t index = getInt(c, "a mesh index");
            MESH *mesh = nullptr;
            if (c.failed)
                error = "carried model data is damaged: " + c.error;
            if (c.failed || !readBlock<MESH>(c, readMesh, freeMESH, mesh, "mesh block", error)) {
                freeCarriedModel(out);
                return r;
            }
            out.meshes.push_back({index, mesh});
        }
    int32_t nodes = getInt(c, "the node count");
    if (!c.failed && countFits(c, nodes, 8 + 184, "carried node count"))
        for (int32_t i = 0; i < nodes && !c.failed; i++) {
            int32_t index = getInt(c, "a node index");
            NODE *node = nullptr;
            if (c.failed)
                error = "carried model data is damaged: " + c.error;
            if (c.failed || !readBlock<NODE>(c, readNode, freeNODE, node, "node block", error)) {
                freeCarriedModel(out);
                return r;
            }
            out.nodes.push_back({index, node});
        }
    int32_t trailing = getInt(c, "the trailing count");
    if (!c.failed && trailing >= 0)
        take(out.trailing, size_t(trailing));
    if (c.failed || trailing < 0 || c.p != c.end) {
        freeCarriedModel(out);
        error = "carried model data is damaged" + (c.failed ? ": " + c.error : std::string());
        return r;
    }
    r.ok = true;
    return r;
}
