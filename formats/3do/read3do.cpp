#include "read3do.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

int32_t getInt(Cursor &c, const char *what)
{
    return int32_t(getU32(c, what));
}

float getFloat(Cursor &c, const char *what)
{
    uint32_t bits = getU32(c, what);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

// A name field holds a name ended by a zero byte; a field without one keeps all its bytes.
// When field is given, the whole field is copied into it as stored.
static char *getNameField(Cursor &c, size_t width, const char *what, unsigned char *field)
{
    if (!need(c, width, what))
        return nullptr;
    const void *zero = memchr(c.p, 0, width);
    size_t len = zero ? size_t(static_cast<const unsigned char *>(zero) - c.p) : width;
    char *name = static_cast<char *>(allocZeroed(len + 1, "getString"));
    memcpy(name, c.p, len);
    if (field)
        memcpy(field, c.p, width);
    c.p += width;
    return name;
}

char *getString(Cursor &c, unsigned char *field)
{
    return getNameField(c, 32, "a 32-byte name", field);
}

char *getString64(Cursor &c, unsigned char *field)
{
    return getNameField(c, 64, "a 64-byte name", field);
}

// The n bytes at the cursor into out, as skipBytes steps over them.
static void keepBytes(Cursor &c, unsigned char *out, size_t n, const char *what)
{
    if (need(c, n, what)) {
        memcpy(out, c.p, n);
        c.p += n;
    }
}

static vertex getVertex(Cursor &c, const char *what)
{
    vertex v;
    v.x = getFloat(c, what);
    v.y = getFloat(c, what);
    v.z = getFloat(c, what);
    return v;
}

// The count check covers the whole list, so its values are read without a check each.
vertex *getVertices(Cursor &c, int32_t numVerts)
{
    if (!countFits(c, numVerts, 12, "vertex count"))
        return nullptr;
    vertex *list = static_cast<vertex *>(allocUnfilled(size_t(numVerts) * sizeof(vertex), "getVertices"));
    const unsigned char *p = c.p;
    for (int32_t i = 0; i < numVerts; i++, p += 12)
        list[i] = {loadFloat(p), loadFloat(p + 4), loadFloat(p + 8)};
    c.p = p;
    return list;
}

texVertex *getTexVertices(Cursor &c, int32_t numTexVerts)
{
    if (!countFits(c, numTexVerts, 8, "texture vertex count"))
        return nullptr;
    texVertex *list = static_cast<texVertex *>(
        allocUnfilled(size_t(numTexVerts) * sizeof(texVertex), "getTexVertices"));
    const unsigned char *p = c.p;
    for (int32_t i = 0; i < numTexVerts; i++, p += 8)
        list[i] = {loadFloat(p), loadFloat(p + 4)};
    c.p = p;
    return list;
}

static int32_t *getIndices(Cursor &c, int32_t count)
{
    int32_t *list = static_cast<int32_t *>(allocZeroed(size_t(count) * sizeof(int32_t), "readFace"));
    for (int32_t i = 0; i < count; i++)
        list[i] = getInt(c, "a face index");
    return list;
}

// Face block, 80 + 8n bytes for n corners:
//   0 skipped (20), 20 n, 24 skipped (40), 64 normal x y z,
//   76 n vertex indices, 76 + 4n n texture vertex indices, 76 + 8n material index.
FACE *readFace(Cursor &c)
{
    FACE *face = createFACE();
    keepBytes(c, face->header, 20, "a face header");
    int32_t n = getInt(c, "a face corner count");
    keepBytes(c, face->fields, 40, "a face header");
    face->faceNormal = getVertex(c, "a face normal");
    if (!countFits(c, n, 8, "face corner count"))
        return face;
    face->numVerts = n;
    face->vertexIndices = getIndices(c, n);
    face->texVertexIndices = getIndices(c, n);
    face->materialIndex = getInt(c, "a face material index");
    return face;
}

// readFace's reads in readFace's order, storing nothing: the cursor fails where readFace's would,
// with the same message. Returns the corner count.
static int32_t skimFace(Cursor &c)
{
    skipBytes(c, 20, "a face header");
    int32_t n = getInt(c, "a face corner count");
    skipBytes(c, 40, "a face header");
    getVertex(c, "a face normal");
    if (!countFits(c, n, 8, "face corner count"))
        return 0;
    skipBytes(c, size_t(n) * 8, "a face index");
    getInt(c, "a face material index");
    return n;
}

// Adds up the corners of numFaces face blocks from p on; false at the first block that does not
// lie whole before end, which is exactly where readFace would fail: a block takes 80 + 8n bytes.
static bool countCorners(const unsigned char *p, const unsigned char *end, int32_t numFaces,
                         size_t &corners)
{
    corners = 0;
    for (int32_t i = 0; i < numFaces; i++) {
        size_t left = size_t(end - p);
        if (left < 80)
            return false;
        int32_t n = int32_t(loadU32(p + 20));
        if (n < 0 || size_t(n) > (left - 80) / 8)
            return false;
        corners += size_t(n);
        p += 80 + 8 * size_t(n);
    }
    return true;
}

// What the reading of a mesh's faces saw of their positions while they were at hand: whether
// every corner's vertex and texture vertex index lies in the mesh's lists, and the highest
// material index (as unsigned, so a negative one counts as too high). The validation then need
// not read the faces of a mesh whose positions all fit again.
struct FacePositions {
    bool cornersFit = true;
    uint32_t topMaterial = 0;
};

// Reads numFaces face blocks that were checked to lie whole in the input into the mesh's face
// block, handing each face its index lists from the block's index room (none for no corners).
// The block comes unfilled, so every field of every record is written here.
static void fillFaces(Cursor &c, const FaceBlock &block, int32_t numFaces, int32_t numVerts,
                      int32_t numTexVerts, FacePositions &seen)
{
    const unsigned char *p = c.p;
    int32_t *next = block.indices;
    // The counts were read as not negative, so an index is in its list exactly when it is below
    // the count as an unsigned value.
    const uint32_t verts = uint32_t(numVerts), texVerts = uint32_t(numTexVerts);
    bool fit = true;
    uint32_t topMaterial = 0;
    for (int32_t i = 0; i < numFaces; i++) {
        FACE *face = block.list[i];
        int32_t n = int32_t(loadU32(p + 20));
        face->numVerts = n;
        memcpy(face->header, p, 20);
        memcpy(face->fields, p + 24, 40);
        face->faceNormal = {loadFloat(p + 64), loadFloat(p + 68), loadFloat(p + 72)};
        p += 76;
        if (n > 0) {
            face->vertexIndices = next;
            face->texVertexIndices = next + n;
            for (int32_t j = 0; j < n; j++, p += 4) {
                uint32_t v = loadU32(p), t = loadU32(p + 4 * size_t(n));
                next[j] = int32_t(v);
                next[n + j] = int32_t(t);
                fit &= (v < verts) & (t < texVerts);
            }
            p += 4 * size_t(n);
            next += 2 * n;
        } else {
            face->vertexIndices = nullptr;
            face->texVertexIndices = nullptr;
        }
        uint32_t material = loadU32(p);
        face->materialIndex = int32_t(material);
        topMaterial = material > topMaterial ? material : topMaterial;
        p += 4;
    }
    c.p = p;
    seen.cornersFit = fit;
    seen.topMaterial = topMaterial;
}

// Mesh block, 96 + 32V + 8T bytes plus its faces, for V vertices and T texture vertices:
//   0 name (32), 32 skipped (16), 48 V, 52 T, 56 F, 60 V vertices (12 each),
//   then T texture vertices (8 each), 8V skipped, F face blocks, V normals (12 each),
//   and 36 skipped.
static MESH *readMeshSeen(Cursor &c, FacePositions &seen)
{
    MESH *mesh = createMESH();
    mesh->name = getString(c, mesh->nameField);
    keepBytes(c, mesh->header, 16, "a mesh header");
    int32_t numVerts = getInt(c, "a mesh vertex count");
    int32_t numTexVerts = getInt(c, "a mesh texture vertex count");
    int32_t numFaces = getInt(c, "a mesh face count");
    if (c.failed)
        return mesh;
    if (numVerts != 0) {
        mesh->vertices = getVertices(c, numVerts);
        if (c.failed)
            return mesh;
    }
    mesh->numVerts = numVerts;
    if (numTexVerts != 0) {
        mesh->texVertices = getTexVertices(c, numTexVerts);
        if (c.failed)
            return mesh;
    }
    mesh->numTexVerts = numTexVerts;
    // countFits above bounded numVerts by 12-byte records in what remains.
    if (numVerts > 0 && need(c, size_t(numVerts) * 8, "skipped vertex data")) {
        mesh->vertexData = static_cast<unsigned char *>(allocUnfilled(size_t(numVerts) * 8, "readMesh"));
        memcpy(mesh->vertexData, c.p, size_t(numVerts) * 8);
        c.p += size_t(numVerts) * 8;
    } else {
        skipBytes(c, size_t(numVerts) * 8, "skipped vertex data");
    }
    // Each face block takes at least 80 bytes.
    if (!countFits(c, numFaces, 80, "mesh face count"))
        return mesh;
    // The faces go into one block sized by their corners, so they are walked twice: first to
    // add up the corners, checking that every face block lies whole in the input, then to fill
    // the block. When a block does not, the careful walk finds it and says what is wrong.
    size_t corners;
    if (!countCorners(c.p, c.end, numFaces, corners)) {
        Cursor walk = c;
        corners = 0;
        for (int32_t i = 0; i < numFaces; i++) {
            corners += size_t(skimFace(walk));
            if (walk.failed) {
                c = walk;
                c.error = "face " + std::to_string(i) + ": " + c.error;
                return mesh;
            }
        }
    }
    FaceBlock block = createFaceBlock(numFaces, corners);
    mesh->faces = block.list;
    mesh->numFaces = numFaces;
    fillFaces(c, block, numFaces, numVerts, numTexVerts, seen);
    if (numVerts != 0)
        mesh->normals = getVertices(c, numVerts);
    keepBytes(c, mesh->trailer, 36, "a mesh trailer");
    return mesh;
}

MESH *readMesh(Cursor &c)
{
    FacePositions seen;
    return readMeshSeen(c, seen);
}

// Node block, 184 bytes plus 4 for each presence flag that is set:
//   0 name (64), 64 skipped (12), 76 mesh id, 80 skipped, 84 hasParent, 88 skipped,
//   92 hasChild, 96 hasSibling, 100 pivot x y z, 112 position x y z, 124 pitch, 128 yaw,
//   132 roll, 136 skipped (48), then parent, child and sibling ids where their flags are set.
NODE *readNode(Cursor &c)
{
    NODE *node = createNODE();
    node->name = getString64(c, node->nameField);
    keepBytes(c, node->header, 12, "a node header");
    node->meshId = getInt(c, "a node mesh id");
    keepBytes(c, node->field80, 4, "a node header");
    int32_t hasParent = getInt(c, "a node presence flag");
    keepBytes(c, node->field88, 4, "a node header");
    int32_t hasChild = getInt(c, "a node presence flag");
    int32_t hasSibling = getInt(c, "a node presence flag");
    node->hasParent = hasParent;
    node->hasChild = hasChild;
    node->hasSibling = hasSibling;
    node->pivot = getVertex(c, "a node pivot");
    node->position = getVertex(c, "a node position");
    node->pitch = getFloat(c, "a node angle");
    node->yaw = getFloat(c, "a node angle");
    node->roll = getFloat(c, "a node angle");
    keepBytes(c, node->trailer, 48, "a node trailer");
    if (hasParent != 0)
        node->parentId = getInt(c, "a node parent id");
    if (hasChild != 0)
        node->childId = getInt(c, "a node child id");
    if (hasSibling != 0)
        node->siblingId = getInt(c, "a node sibling id");
    return node;
}

const char geosetsProblem[] = "Found more than one geoset!";

static bool checkModel(const MODL *modl, std::string &error, const std::vector<FacePositions> *seen);

// File: 0 skipped, 4 M, 8 M material names (32 each), model name (32), skipped (4),
// geoset count, mesh count, the mesh blocks, skipped (4), node count, the node blocks.
// What follows the last node block is kept, unread.
Result<ModelPtr> parse3do(const unsigned char *data, size_t size)
{
    Cursor c = makeCursor(data, size);
    ModelPtr owned(createMODL());
    MODL *modl = owned.get();
    Result<ModelPtr> result;
    std::vector<FacePositions> seen;

    keepBytes(c, modl->header, 4, "the file header");
    int32_t numMaterials = getInt(c, "the material count");
    if (countFits(c, numMaterials, 32, "material count")) {
        modl->materialFields = static_cast<unsigned char *>(
            allocZeroed(size_t(numMaterials) * 32, "read3do"));
        modl->materials = static_cast<char **>(
            allocZeroed(size_t(numMaterials) * sizeof(char *), "read3do"));
        modl->textures = static_cast<TEXTURE **>(
            allocZeroed(size_t(numMaterials) * sizeof(TEXTURE *), "read3do"));
        modl->numMaterials = numMaterials;
        for (int32_t i = 0; i < numMaterials; i++)
            modl->materials[i] = getString(c, modl->materialFields + 32 * size_t(i));
    }
    modl->name = getString(c, modl->nameField);
    keepBytes(c, modl->geosetHeader, 4, "the geoset header");
    int32_t geosets = getInt(c, "the geoset count");
    if (!c.failed && geosets != 1) {
        result.problem.what = geosetsProblem;
        return result;
    }

    int32_t numMeshes = getInt(c, "the mesh count");
    // Each mesh block takes at least 96 bytes.
    if (countFits(c, numMeshes, 96, "mesh count")) {
        modl->meshes = static_cast<MESH **>(allocZeroed(size_t(numMeshes) * sizeof(MESH *), "read3do"));
        modl->numMeshes = numMeshes;
        seen.resize(size_t(numMeshes));
        for (int32_t i = 0; i < numMeshes && !c.failed; i++) {
            modl->meshes[i] = readMeshSeen(c, seen[size_t(i)]);
            if (c.failed)
                c.error = "mesh " + std::to_string(i) + ": " + c.error;
        }
    }

    keepBytes(c, modl->nodeHeader, 4, "the node header");
    int32_t numNodes = getInt(c, "the node count");
    // Each node block takes at least 184 bytes.
    if (countFits(c, numNodes, 184, "node count")) {
        modl->nodes = static_cast<NODE **>(allocZeroed(size_t(numNodes) * sizeof(NODE *), "read3do"));
        modl->numNodes = numNodes;
        for (int32_t i = 0; i < numNodes && !c.failed; i++) {
            modl->nodes[i] = readNode(c);
            if (c.failed)
                c.error = "node " + std::to_string(i) + ": " + c.error;
        }
    }

    if (c.failed) {
        result.problem.what = c.error;
        return result;
    }
    // What follows the last node is kept as it is.
    if (c.p < c.end) {
        modl->numTrailing = size_t(c.end - c.p);
        modl->trailing = static_cast<unsigned char *>(allocZeroed(modl->numTrailing, "read3do"));
        memcpy(modl->trailing, c.p, modl->numTrailing);
    }
    if (!checkModel(modl, result.problem.what, &seen))
        return result;
    result.value = std::move(owned);
    result.ok = true;
    return result;
}

static bool inList(int32_t id, int32_t count)
{
    return id >= 0 && id < count;
}

static bool linkValid(int32_t id, int32_t count)
{
    return id == -1 || inList(id, count);
}

static bool validateMesh(const MODL *modl, const MESH *mesh, int32_t m, std::string &error)
{
    // The place of a fault is put into words only when there is one.
    auto where = [m](int32_t f) {
        return "mesh " + std::to_string(m) + ", face " + std::to_string(f) + ": ";
    };
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        if (!inList(face->materialIndex, modl->numMaterials)) {
            error = where(f) + "material index " + std::to_string(face->materialIndex) +
                    " is not one of the " + std::to_string(modl->numMaterials) + " materials";
            return false;
        }
        for (int32_t j = 0; j < face->numVerts; j++) {
            if (!inList(face->vertexIndices[j], mesh->numVerts)) {
                error = where(f) + "vertex index " + std::to_string(face->vertexIndices[j]) +
                        " is not one of the mesh's " + std::to_string(mesh->numVerts) + " vertices";
                return false;
            }
            if (!inList(face->texVertexIndices[j], mesh->numTexVerts)) {
                error = where(f) + "texture vertex index " + std::to_string(face->texVertexIndices[j]) +
                        " is not one of the mesh's " + std::to_string(mesh->numTexVerts) +
                        " texture vertices";
                return false;
            }
        }
    }
    return true;
}

// The first fault of the model in error, false when there is one. seen, when given, holds what
// the reader saw of each mesh's positions: a mesh whose positions all fit is not walked again.
static bool checkModel(const MODL *modl, std::string &error, const std::vector<FacePositions> *seen)
{
    for (int32_t m = 0; m < modl->numMeshes; m++) {
        if (seen && (*seen)[size_t(m)].cornersFit &&
            (modl->meshes[m]->numFaces == 0 || (*seen)[size_t(m)].topMaterial < uint32_t(modl->numMaterials)))
            continue;
        if (!validateMesh(modl, modl->meshes[m], m, error))
            return false;
    }

    for (int32_t i = 0; i < modl->numNodes; i++) {
        const NODE *node = modl->nodes[i];
        std::string where = "node " + std::to_string(i) + ": ";
        if (!linkValid(node->meshId, modl->numMeshes)) {
            error = where + "mesh id " + std::to_string(node->meshId) + " is not one of the " +
                    std::to_string(modl->numMeshes) + " meshes";
            return false;
        }
        const struct { const char *name; int32_t id; } links[] = {
            {"parent id", node->parentId}, {"child id", node->childId}, {"sibling id", node->siblingId}};
        for (const auto &link : links) {
            if (!linkValid(link.id, modl->numNodes)) {
                error = where + link.name + " " + std::to_string(link.id) + " is not one of the " +
                        std::to_string(modl->numNodes) + " nodes";
                return false;
            }
        }
    }

    // Walk the links the way drawing does, with an explicit stack so that a long chain cannot
    // overflow ours: a first child one level deeper, a sibling at the same level.
    if (modl->numNodes == 0)
        return true;
    std::vector<char> reached(size_t(modl->numNodes), 0);
    std::vector<std::pair<int32_t, int>> pending = {{0, 1}};
    while (!pending.empty()) {
        auto [id, depth] = pending.back();
        pending.pop_back();
        if (reached[size_t(id)]) {
            error = "node " + std::to_string(id) + " is reached twice by the child and sibling links";
            return false;
        }
        reached[size_t(id)] = 1;
        if (depth > maxNodeDepth) {
            error = "node " + std::to_string(id) + " is nested " + std::to_string(depth) +
                    " levels deep, more than the " + std::to_string(maxNodeDepth) + " that can be drawn";
            return false;
        }
        const NODE *node = modl->nodes[id];
        if (node->siblingId != -1)
            pending.push_back({node->siblingId, depth});
        if (node->childId != -1)
            pending.push_back({node->childId, depth + 1});
    }
    return true;
}

Result<Nothing> validate3do(const MODL *modl)
{
    Result<Nothing> result;
    result.ok = checkModel(modl, result.problem.what, nullptr);
    return result;
}
