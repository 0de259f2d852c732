#include "gltfexport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "bytes.h"
#include "carried.h"
#include "facestructure.h"
#include "fileio.h"
#include "flathash.h"
#include "names.h"
#include "nodetransform.h"
#include "pngfile.h"
#include "writeback.h"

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

// Everything the document's buffer holds, and the JSON that describes it. The meshes' carried
// strings, megabytes of base64 that the JSON writer would only copy and scan for characters to
// escape (it has none), are held apart: the document holds a stand-in for each (standIn), and
// the text written gets the string in its place.
struct GltfBuilder {
    json doc;
    std::vector<unsigned char> buffer;
    std::vector<std::string> held;
    std::vector<size_t> heldMesh;  // per held string, the glTF mesh whose extras hold it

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

// The corners already in a primitive, by (vertex, texture vertex): a flat hash table, open
// addressing with linear probing over a power-of-two number of slots, at most half of them
// used, doubled when that is reached, hashed under the process's key (flathash.h) so that a
// model cannot choose corners that fall on one slot. A key packs both positions into 64 bits,
// plus 1, so that no key is 0, the mark of an empty slot (positions are never negative).
struct CornerTable {
    std::vector<uint64_t> keys = std::vector<uint64_t>(1024, 0);
    std::vector<uint32_t> values = std::vector<uint32_t>(1024, 0);
    size_t used = 0;

    static uint64_t keyOf(int32_t vi, int32_t ti)
    {
        return (uint64_t(uint32_t(vi)) << 32 | uint32_t(ti)) + 1;
    }

    size_t slotOf(uint64_t key) const
    {
        size_t mask = keys.size() - 1;
        size_t slot = size_t(keyedHash(key, 0x9E3779B97F4A7C15ull)) & mask;
        while (keys[slot] != 0 && keys[slot] != key)
            slot = (slot + 1) & mask;
        return slot;
    }

    void grow()
    {
        std::vector<uint64_t> oldKeys = std::move(keys);
        std::vector<uint32_t> oldValues = std::move(values);
        keys.assign(oldKeys.size() * 2, 0);
        values.assign(oldValues.size() * 2, 0);
        for (size_t i = 0; i < oldKeys.size(); i++)
            if (oldKeys[i] != 0) {
                size_t slot = slotOf(oldKeys[i]);
                keys[slot] = oldKeys[i];
                values[slot] = oldValues[i];
            }
    }
};

// One primitive of a mesh: the faces of one material, fanned into triangles over corners that
// share position and texture coordinate. Corners are numbered in the order they first come.
// The corner sets of the triangles written, sorted: a flat set as the corner table, each slot a
// triangle's three corners, all ones in a free slot (no corner has that number).
struct TriangleSet {
    // Compared field by field: std::array's == calls memcmp, a call per probe.
    struct Slot {
        uint32_t a, b, c;
    };
    std::vector<Slot> slots = std::vector<Slot>(16, Slot{UINT32_MAX, UINT32_MAX, UINT32_MAX});
    size_t used = 0;

    static size_t hashOf(uint32_t a, uint32_t b, uint32_t c)
    {
        return size_t(keyedHash(uint64_t(a) << 32 | b, c));
    }

    // The slot of (a, b, c), or the free slot where it would go (a free slot's a is all ones).
    size_t slotOf(uint32_t a, uint32_t b, uint32_t c) const
    {
        size_t mask = slots.size() - 1, slot = hashOf(a, b, c) & mask;
        for (;;) {
            const Slot &s = slots[slot];
            if (s.a == UINT32_MAX || (s.a == a && s.b == b && s.c == c))
                return slot;
            slot = (slot + 1) & mask;
        }
    }

    void reserve(size_t n)
    {
        size_t size = 16;
        while (size / 2 < n)
            size *= 2;
        if (size > slots.size())
            rehash(size);
    }

    void rehash(size_t size)
    {
        std::vector<Slot> old(size, Slot{UINT32_MAX, UINT32_MAX, UINT32_MAX});
        old.swap(slots);
        for (const Slot &t : old)
            if (t.a != UINT32_MAX)
                slots[slotOf(t.a, t.b, t.c)] = t;
    }

    // Whether t was new.
    bool insert(const std::array<uint32_t, 3> &t)
    {
        size_t slot = slotOf(t[0], t[1], t[2]);
        if (slots[slot].a != UINT32_MAX)
            return false;
        slots[slot] = {t[0], t[1], t[2]};
        if (++used * 2 > slots.size())
            rehash(slots.size() * 2);
        return true;
    }
};

struct Primitive {
    std::vector<float> positions;  // x, y, z per corner
    std::vector<float> texCoords;  // u, v per corner
    std::vector<uint32_t> indices;
    CornerTable corners;
    TriangleSet triangles;  // corner sets written, sorted
};

// A new corner of the primitive, numbered after those before it.
uint32_t addCorner(Primitive &p, const MESH *mesh, const TEXTURE *tex, int32_t vi, int32_t ti)
{
    uint32_t index = uint32_t(p.positions.size() / 3);
    const vertex &v = mesh->vertices[vi];
    p.positions.insert(p.positions.end(), {v.x, v.y, v.z});
    // The PNG holds the texture's first row at the bottom, and glTF counts v from the top of the
    // picture: 1 - t is the same spot on the same texel as the viewer's t.
    const texVertex &t = mesh->texVertices[ti];
    p.texCoords.push_back(scaleTexel(t.u, tex->width));
    p.texCoords.push_back(1.0f - scaleTexel(t.v, tex->height));
    return index;
}

// The primitive's corner of (vertex, texture vertex), made when it is new.
uint32_t cornerIndex(Primitive &p, const MESH *mesh, const TEXTURE *tex, int32_t vi, int32_t ti)
{
    uint64_t key = CornerTable::keyOf(vi, ti);
    size_t slot = p.corners.slotOf(key);
    if (p.corners.keys[slot] == key)
        return p.corners.values[slot];
    uint32_t index = addCorner(p, mesh, tex, vi, ti);
    p.corners.keys[slot] = key;
    p.corners.values[slot] = index;
    if (++p.corners.used * 2 > p.corners.keys.size())
        p.corners.grow();
    return index;
}

// Names as an editor that wants every name different makes them (Blender: "tail", "tail.001",
// "tail.002"): the first of a name keeps it, each later one gets the next free ".NNN", so that
// the editor has nothing to rename and the numbers follow the drawing order.
struct UniqueNames {
    std::set<std::string> taken;
    std::map<std::string, int> lastNumber;

    // name made unique; suffix is what was added ("" or ".NNN").
    std::string give(const std::string &name, std::string &suffix)
    {
        suffix.clear();
        if (taken.insert(name).second)
            return name;
        int &n = lastNumber[name];
        for (;;) {
            char number[16];
            snprintf(number, sizeof number, ".%03d", ++n);
            suffix = number;
            if (taken.insert(name + suffix).second)
                return name + suffix;
        }
    }

    // base + suffix when that is free, else base + suffix made unique.
    std::string giveWith(const std::string &base, const std::string &suffix)
    {
        std::string ignored;
        return give(base + suffix, ignored);
    }
};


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

// What the glTF mesh of one model mesh holds, made apart from the document so that meshes can
// be made side by side: per material that draws something, the corners and triangles with the
// bounds of the corners, then the position check and the carried structure.
struct PrimitiveOut {
    int32_t material = 0;
    std::vector<float> positions, texCoords;
    std::vector<uint32_t> indices;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

struct MeshOut {
    std::vector<PrimitiveOut> primitives;  // in material order; none when no face draws anything
    std::string check, carried;
};

// Work run on a thread of its own from construction until wait(), which hands on what it threw;
// joined also when the caller leaves by an exception.
struct AsideWork {
    std::thread thread;
    std::exception_ptr failure;

    template <class Work>
    explicit AsideWork(Work work)
        : thread([this, work] {
              try {
                  work();
              } catch (...) {
                  failure = std::current_exception();
              }
          })
    {
    }
    AsideWork(const AsideWork &) = delete;
    AsideWork &operator=(const AsideWork &) = delete;
    ~AsideWork()
    {
        if (thread.joinable())
            thread.join();
    }
    void wait()
    {
        thread.join();
        if (failure)
            std::rethrow_exception(failure);
    }
};

// The parts of the glTF mesh of the model's mesh meshId (MeshOut above). With aside, the mesh
// block of the carried blob, which does not depend on the triangles, is packed on a thread of
// its own while the faces are fanned.
MeshOut makeMesh(const MODL *model, int32_t meshId, bool aside)
{
    const MESH *mesh = model->meshes[meshId];
    PackedMeshPtr head;
    std::unique_ptr<AsideWork> packing;
    if (aside)
        packing.reset(new AsideWork([&head, mesh] { head = packMeshHead(mesh); }));
    // The triangles of each material first, so that each primitive's indices are sized once.
    std::vector<size_t> triangles(size_t(model->numMaterials), 0);
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        if (face->numVerts >= 3)
            triangles[size_t(face->materialIndex)] += size_t(face->numVerts) - 2;
    }
    std::map<int32_t, Primitive> byMaterial;
    // Per face whether it wrote a triangle, and per fan triangle whether it was written: the
    // carried structure (carried.h).
    std::vector<char> faceWrote(size_t(mesh->numFaces), 0);
    std::vector<unsigned char> written;
    written.reserve(triangles.empty() ? 0 : size_t(mesh->numFaces));
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        if (face->numVerts < 3)
            continue;  // a polygon of fewer than three corners covers nothing
        const TEXTURE *tex = model->textures[face->materialIndex];
        Primitive &p = byMaterial[face->materialIndex];
        if (p.indices.capacity() == 0) {
            // At most three new corners per triangle: memory reserved and never used is never
            // touched, so it costs nothing.
            size_t most = 3 * triangles[size_t(face->materialIndex)];
            p.indices.reserve(most);
            p.positions.reserve(3 * most);
            p.texCoords.reserve(2 * most);
            p.triangles.reserve(triangles[size_t(face->materialIndex)]);
        }
        const int32_t *vi = face->vertexIndices, *ti = face->texVertexIndices;
        uint32_t first = cornerIndex(p, mesh, tex, vi[0], ti[0]);
        uint32_t prev = cornerIndex(p, mesh, tex, vi[1], ti[1]);
        for (int32_t j = 2; j < face->numVerts; j++) {
            uint32_t next = cornerIndex(p, mesh, tex, vi[j], ti[j]);
            // A triangle with a corner twice, or with its corners on one line (a corner in the
            // middle of the polygon's edge, fanned), has no area and draws nothing; the face's
            // other triangles cover all of it.
            if (first != prev && prev != next && next != first &&
                !onOneLine(p, first, prev, next)) {
                std::array<uint32_t, 3> triangle = {first, prev, next};
                std::array<uint32_t, 3> sorted = triangle;
                std::sort(sorted.begin(), sorted.end());
                // Editors keep one face per set of corners (Blender deletes the others), so a
                // triangle over corners already used, such as the back of a two-sided face, gets
                // corners of its own.
                if (!p.triangles.insert(sorted))
                    triangle = {addCorner(p, mesh, tex, vi[0], ti[0]),
                                addCorner(p, mesh, tex, vi[j - 1], ti[j - 1]),
                                addCorner(p, mesh, tex, vi[j], ti[j])};
                p.indices.insert(p.indices.end(), triangle.begin(), triangle.end());
                written.push_back(1);
                faceWrote[size_t(f)] = 1;
            } else {
                written.push_back(0);
            }
            prev = next;
        }
    }

    if (packing)
        packing->wait();

    MeshOut out;
    std::map<int32_t, int32_t> primitiveOf;  // material -> position among the primitives
    PositionCheck check;
    for (auto &[materialIndex, p] : byMaterial) {
        if (p.indices.empty())
            continue;
        primitiveOf[materialIndex] = int32_t(out.primitives.size());
        check.addCount(uint32_t(p.indices.size() / 3));
        for (uint32_t i : p.indices)
            check.addPosition(p.positions[i * 3], p.positions[i * 3 + 1], p.positions[i * 3 + 2]);
        PrimitiveOut prim;
        prim.material = materialIndex;
        size_t count = p.positions.size() / 3;
        for (int k = 0; k < 3; k++)
            prim.lo[k] = prim.hi[k] = p.positions[size_t(k)];
        for (size_t i = 0; i < count; i++)
            for (int k = 0; k < 3; k++) {
                prim.lo[k] = std::fmin(prim.lo[k], p.positions[i * 3 + size_t(k)]);
                prim.hi[k] = std::fmax(prim.hi[k], p.positions[i * 3 + size_t(k)]);
            }
        prim.positions = std::move(p.positions);
        prim.texCoords = std::move(p.texCoords);
        prim.indices = std::move(p.indices);
        out.primitives.push_back(std::move(prim));
        p = Primitive();  // its tables are not needed any more
    }
    if (out.primitives.empty())
        return out;
    if (!head)
        head = packMeshHead(mesh);

    std::vector<int32_t> primitiveOfFace(size_t(mesh->numFaces), -1);
    for (int32_t f = 0; f < mesh->numFaces; f++)
        if (faceWrote[size_t(f)])
            primitiveOfFace[size_t(f)] = primitiveOf[mesh->faces[f]->materialIndex];
    out.check = check.text();
    out.carried = packMeshTail(std::move(head), primitiveOfFace, written);
    return out;
}

// The meshes named by nodes (the rest are not drawn), made side by side on up to as many
// threads as the machine has cores. Each is made on its own: the output is the same however
// many threads there are.
std::vector<MeshOut> makeMeshes(const MODL *model)
{
    std::vector<char> named(size_t(model->numMeshes), 0);
    for (int32_t n = 0; n < model->numNodes; n++)
        if (model->nodes[n]->meshId >= 0 && model->nodes[n]->meshId < model->numMeshes)
            named[size_t(model->nodes[n]->meshId)] = 1;
    std::vector<int32_t> todo;
    size_t faces = 0;
    for (int32_t m = 0; m < model->numMeshes; m++)
        if (named[size_t(m)]) {
            todo.push_back(m);
            faces += size_t(model->meshes[m]->numFaces);
        }
    std::vector<MeshOut> out(size_t(model->numMeshes));
    // Threads only where there is work enough to share: starting one costs about what a few
    // thousand faces do.
    unsigned cores = std::thread::hardware_concurrency();
    unsigned threads = cores == 0 || faces < 50000 ? 1 : cores;
    threads = unsigned(std::max<size_t>(1, std::min<size_t>(threads, todo.size())));
    // A large mesh packs its carried mesh block aside while its faces are fanned, when there are
    // cores for a second thread beside each mesh's.
    auto aside = [&](int32_t m) { return cores >= 2 * threads && model->meshes[m]->numFaces >= 20000; };
    if (threads <= 1) {
        for (int32_t m : todo)
            out[size_t(m)] = makeMesh(model, m, aside(m));
        return out;
    }
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(threads);
    auto work = [&](unsigned t) {
        try {
            for (size_t i; (i = next.fetch_add(1)) < todo.size();)
                out[size_t(todo[i])] = makeMesh(model, todo[i], aside(todo[i]));
        } catch (...) {
            failures[t] = std::current_exception();
            next = todo.size();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; t++)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread &thread : pool)
        thread.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return out;
}

// The stand-in of held string k: a string that the JSON writer writes as "\u0001carried k\u0001".
std::string standIn(size_t k)
{
    return "\x01" "carried " + std::to_string(k) + "\x01";
}

// The places of the stand-ins in the document's text, in order, with their quotes; false when
// the text has them in another number or order (a name of the model that reads as one), and
// then the held strings go into the document itself.
bool findStandIns(const std::string &text, size_t count, std::vector<std::pair<size_t, size_t>> &at)
{
    const std::string head = "\"\\u0001carried ";
    at.clear();
    for (size_t from = 0, found; (found = text.find(head, from)) != std::string::npos;) {
        std::string expected = "\"\\u0001carried " + std::to_string(at.size()) + "\\u0001\"";
        if (at.size() == count || text.compare(found, expected.size(), expected) != 0)
            return false;
        at.push_back({found, expected.size()});
        from = found + expected.size();
    }
    return at.size() == count;
}

// The glTF mesh of the model's mesh meshId, made of its parts (makeMesh), or -1 when it has no
// face that draws anything. Its extras carry the mesh's own name, its place in the model's list
// and its face structure (see facestructure.h).
int addMesh(GltfBuilder &b, const MODL *model, int32_t meshId, MeshOut &made, UniqueNames &meshNames)
{
    const MESH *mesh = model->meshes[meshId];
    if (made.primitives.empty())
        return -1;
    json primitives = json::array();
    for (PrimitiveOut &p : made.primitives) {
        size_t count = p.positions.size() / 3;
        int posView =
            b.addView(p.positions.data(), p.positions.size() * sizeof(float), glArrayBuffer);
        int position = b.addAccessor({{"bufferView", posView},
                                      {"componentType", glFloat},
                                      {"count", count},
                                      {"type", "VEC3"},
                                      {"min", {p.lo[0], p.lo[1], p.lo[2]}},
                                      {"max", {p.hi[0], p.hi[1], p.hi[2]}}});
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
                              {"material", p.material},
                              {"mode", modeTriangles}});
        p = PrimitiveOut();  // in the buffer now
    }
    json extras = {{"name", mesh->name}, {"index", meshId}, {"data", standIn(b.held.size())}};
    extras["check"] = made.check;
    b.held.push_back(std::move(made.carried));
    b.heldMesh.push_back(b.doc["meshes"].size());

    std::string suffix;
    b.doc["meshes"].push_back({{"name", meshNames.give(mesh->name, suffix)},
                               {"primitives", std::move(primitives)},
                               {"extras", {{"3do", std::move(extras)}}}});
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
    const NodePlacement t = nodePlacement(node);
    Quaternion q = multiply(multiply(axisTurn(t.turns[0].degrees, t.turns[0].axis),
                                     axisTurn(t.turns[1].degrees, t.turns[1].axis)),
                            axisTurn(t.turns[2].degrees, t.turns[2].axis));
    double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

bool isZero(const vertex &v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// A node's own values under "3do" in its extras, as the JSON text of their object: assimp's scene
// combiner stops on node metadata that holds objects or arrays, and a string is what every tool
// keeps (Blender as a Custom Property of text).
json nodeExtras(const json &values)
{
    return {{"3do", values.dump(-1, ' ', false, json::error_handler_t::replace)}};
}

// The nodes of the model reached from node 0 as glTF nodes; returns the glTF indices of node 0
// and its siblings, in drawing order. Each node's extras carry its own name and its place among
// its siblings, and those of the child that holds a pivot say so: an editor that makes names
// unique and writes children in an order of its own keeps them.
json addNodes(GltfBuilder &b, const MODL *model, UniqueNames &nodeNames, std::vector<char> &meshHeld,
              std::vector<char> &nodeHeld)
{
    std::vector<MeshOut> made = makeMeshes(model);
    meshHeld.assign(size_t(model->numMeshes), 0);
    nodeHeld.assign(size_t(model->numNodes), 0);
    UniqueNames meshNames;
    std::vector<int> meshOf(size_t(model->numMeshes), -2);  // -2: not made yet
    auto gltfMesh = [&](int32_t meshId) {
        if (meshOf[size_t(meshId)] == -2)
            meshOf[size_t(meshId)] = addMesh(b, model, meshId, made[size_t(meshId)], meshNames);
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
        int order = 0;
        for (int32_t id = chain.first; id != -1; id = model->nodes[id]->siblingId, order++) {
            const NODE *node = model->nodes[id];
            Quaternion q = nodeRotation(node);
            std::string suffix;
            std::string name = nodeNames.give(node->name, suffix);
            // The node's own values beside the glTF transform, which an editor may write back
            // with rounding of its own: the import takes them when the transform still agrees.
            json extras = {{"name", node->name},
                           {"index", id},
                           {"order", order},
                           {"position", {node->position.x, node->position.y, node->position.z}},
                           {"angles", {node->pitch, node->yaw, node->roll}}};
            if (node->meshId != -1 && !isZero(node->pivot))
                extras["pivot"] = {node->pivot.x, node->pivot.y, node->pivot.z};
            extras["data"] = packCarried(nodeBlob(node));
            nodeHeld[size_t(id)] = 1;
            json entry = {{"name", name}, {"extras", nodeExtras(extras)}};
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
            if (mesh != -1)
                meshHeld[size_t(node->meshId)] = 1;
            if (mesh != -1 && isZero(node->pivot)) {
                b.doc["nodes"][size_t(index)]["mesh"] = mesh;
            } else if (mesh != -1) {
                // The pivot moves only the node's own mesh: it goes on a child of its own, drawn
                // before the node's children, which do not inherit it.
                b.doc["nodes"].push_back(
                    {{"name", nodeNames.giveWith(std::string(node->name) + "_pivot", suffix)},
                     {"translation", {node->pivot.x, node->pivot.y, node->pivot.z}},
                     {"mesh", mesh},
                     {"extras", nodeExtras({{"role", "pivot"}})}});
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

// The text of the JSON as pieces written one after another.
using TextPieces = std::vector<std::pair<const char *, size_t>>;

// GLB: a 12-byte header ("glTF", version 2, total length), then a JSON chunk padded with spaces
// and a BIN chunk padded with zeros, each as length, type and data.
std::vector<unsigned char> packGlbPieces(const TextPieces &text, const std::vector<unsigned char> &bin)
{
    size_t textLength = 0;
    for (const auto &piece : text)
        textLength += piece.second;
    size_t textSize = (textLength + 3) / 4 * 4;
    size_t binSize = (bin.size() + 3) / 4 * 4;
    size_t total = 12 + 8 + textSize + (bin.empty() ? 0 : 8 + binSize);
    std::vector<unsigned char> out;
    out.reserve(total);
    appendUint32(out, 0x46546C67);  // "glTF"
    appendUint32(out, 2);
    appendUint32(out, uint32_t(total));
    appendUint32(out, uint32_t(textSize));
    appendUint32(out, 0x4E4F534A);  // "JSON"
    for (const auto &piece : text)
        out.insert(out.end(), piece.first, piece.first + piece.second);
    out.insert(out.end(), textSize - textLength, ' ');
    if (!bin.empty()) {
        appendUint32(out, uint32_t(binSize));
        appendUint32(out, 0x004E4942);  // "BIN\0"
        out.insert(out.end(), bin.begin(), bin.end());
        out.insert(out.end(), binSize - bin.size(), 0);
    }
    return out;
}

}  // namespace

std::vector<unsigned char> packGlb(const std::string &jsonText,
                                   const std::vector<unsigned char> &bin)
{
    return packGlbPieces({{jsonText.data(), jsonText.size()}}, bin);
}

bool isGlbPath(const std::string &outPath)
{
    return outPath.size() >= 4 && lowerAscii(outPath.substr(outPath.size() - 4)) == ".glb";
}

namespace {

// Ok when every node's position, rotation and pivot, and every vertex and texture vertex, is a
// finite number; otherwise the problem names path and the first number that is not.
Result<Nothing> checkFiniteModel(const MODL *model, const std::string &path)
{
    Result<Nothing> result;
    result.problem.path = path;
    std::string &error = result.problem.what;
    auto finite = [](const vertex &v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    };
    for (int32_t n = 0; n < model->numNodes; n++) {
        const NODE *node = model->nodes[n];
        if (!finite(node->position) || !finite(node->pivot) || !std::isfinite(node->yaw) ||
            !std::isfinite(node->pitch) || !std::isfinite(node->roll)) {
            error = "node " + std::to_string(n) + " \"" + escapeName(node->name) +
                    "\": its position, rotation or pivot is not a finite number";
            return result;
        }
    }
    for (int32_t m = 0; m < model->numMeshes; m++) {
        const MESH *mesh = model->meshes[m];
        std::string at = "mesh " + std::to_string(m) + " \"" + escapeName(mesh->name) + "\"";
        for (int32_t v = 0; v < mesh->numVerts; v++)
            if (!finite(mesh->vertices[v])) {
                error = at + ": vertex " + std::to_string(v) + " is not a finite number";
                return result;
            }
        for (int32_t t = 0; t < mesh->numTexVerts; t++)
            if (!std::isfinite(mesh->texVertices[t].u) || !std::isfinite(mesh->texVertices[t].v)) {
                error = at + ": texture vertex " + std::to_string(t) + " is not a finite number";
                return result;
            }
    }
    result.ok = true;
    result.problem = Problem();
    return result;
}

}  // namespace

Result<std::vector<OutputFile>> buildGltfFiles(const MODL *model, const std::string &outPath,
                                               const GltfOptions &options)
{
    Result<std::vector<OutputFile>> result;
    std::vector<OutputFile> &files = result.value;
    Result<Nothing> finite = checkFiniteModel(model, options.modelPath.empty() ? outPath : options.modelPath);
    if (!finite.ok) {
        result.problem = finite.problem;
        return result;
    }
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
    // The buffer is reserved for the most the meshes can put in it: per triangle, three corners
    // of 20 bytes and three indices of 4 (padding to 4 bytes included). What is not used is
    // never touched. The images are added to what is left.
    size_t triangles = 0;
    for (int32_t m = 0; m < model->numMeshes; m++)
        for (int32_t f = 0; f < model->meshes[m]->numFaces; f++)
            if (model->meshes[m]->faces[f]->numVerts >= 3)
                triangles += size_t(model->meshes[m]->faces[f]->numVerts) - 2;
    b.buffer.reserve(72 * triangles + 16 * size_t(model->numMeshes) * size_t(model->numMaterials));

    const double s = std::sqrt(0.5);
    UniqueNames nodeNames;
    std::string suffix;
    json materialNames = json::array();
    for (int32_t i = 0; i < model->numMaterials; i++)
        materialNames.push_back(model->materials[i]);
    json rootExtras = {{"role", "root"}, {"name", model->name}};
    if (!materialNames.empty())
        rootExtras["materials"] = materialNames;
    b.doc["nodes"].push_back({{"name", nodeNames.give(model->name, suffix)},
                              {"rotation", {0.0, s, s, 0.0}}});
    std::vector<char> meshHeld, nodeHeld;
    json topLevel = addNodes(b, model, nodeNames, meshHeld, nodeHeld);
    // What the nodes and meshes do not carry, and the colormap, go with the root.
    rootExtras["data"] = packCarried(modelBlob(model, meshHeld, nodeHeld));
    if (options.colormap)
        rootExtras["colormap"] = packCarried(colormapBytes(options.colormap));
    b.doc["nodes"][0]["extras"] = nodeExtras(rootExtras);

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
        if (options.unlit)
            b.doc["extensionsUsed"] = json::array({"KHR_materials_unlit"});
    }
    std::set<std::string> imageNames;  // in lower case: names Windows would take for one
    for (int32_t i = 0; i < model->numMaterials; i++) {
        int width = 0, height = 0;
        std::vector<unsigned char> pixels = textureImage(model->textures[i], width, height);
        Result<std::vector<unsigned char>> encoded = encodePNG(pixels.data(), width, height);
        if (!encoded.ok) {
            result.problem = {outPath, encoded.problem.what};
            return result;
        }
        std::vector<unsigned char> &png = encoded.value;
        std::string name = model->materials[i];
        json image = {{"name", name}};
        if (glb) {
            image["bufferView"] = b.addView(png.data(), png.size(), 0);
            image["mimeType"] = "image/png";
        } else {
            // One file per material, named after it with letters, digits, '-', '_' and '.'
            // only (other bytes become '_'), so that the name reads the same on every system and
            // in every URI decoder. A name taken before, after that rule and ignoring case (as
            // Windows does), gets the material's position, and a count after it if that is
            // taken too: "a b.mat", "a_b.mat" and "a_b_1.mat" give o_a_b, o_a_b_1, o_a_b_1_2.
            std::string base = stem + "_" + portableName(stemOf(name));
            std::string fileName = base + ".png";
            for (int k = 1; imageNames.count(lowerAscii(fileName)); k++)
                fileName = base + "_" + std::to_string(i) + (k > 1 ? "_" + std::to_string(k) : "") + ".png";
            imageNames.insert(lowerAscii(fileName));
            image["uri"] = uriOf(fileName);
            files.push_back({folder + "/" + fileName, std::move(png)});
        }
        b.doc["images"].push_back(image);
        b.doc["textures"].push_back({{"sampler", 0}, {"source", i}});
        json material = {{"name", name},
                         {"pbrMetallicRoughness",
                          {{"baseColorTexture", {{"index", i}}},
                           {"metallicFactor", 0.0},
                           {"roughnessFactor", 1.0}}},
                         {"alphaMode", "MASK"},
                         {"doubleSided", true}};
        if (options.unlit)
            material["extensions"] = {{"KHR_materials_unlit", json::object()}};
        if (size_t(i) < options.materials.size() && options.materials[size_t(i)])
            material["extras"] = {{"3do", {{"data", packCarried(writeMAT(describeMAT(options.materials[size_t(i)])))}}}};
        b.doc["materials"].push_back(material);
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
    std::vector<std::pair<size_t, size_t>> at;
    if (!findStandIns(text, b.held.size(), at)) {
        for (size_t k = 0; k < b.held.size(); k++)
            b.doc["meshes"][b.heldMesh[k]]["extras"]["3do"]["data"] = std::move(b.held[k]);
        b.held.clear();
        at.clear();
        text = b.doc.dump(glb ? -1 : 2, ' ', false, json::error_handler_t::replace);
    }
    if (!glb)
        text += '\n';
    // The text between the stand-ins, and in place of each its string in quotes.
    TextPieces pieces;
    size_t from = 0;
    for (size_t k = 0; k < at.size(); k++) {
        pieces.push_back({text.data() + from, at[k].first - from});
        pieces.push_back({"\"", 1});
        pieces.push_back({b.held[k].data(), b.held[k].size()});
        pieces.push_back({"\"", 1});
        from = at[k].first + at[k].second;
    }
    pieces.push_back({text.data() + from, text.size() - from});
    if (glb) {
        files.push_back({outPath, packGlbPieces(pieces, b.buffer)});
    } else {
        std::vector<unsigned char> bytes;
        for (const auto &piece : pieces)
            bytes.insert(bytes.end(), piece.first, piece.first + piece.second);
        files.push_back({outPath, std::move(bytes)});
    }
    result.ok = true;
    return result;
}
