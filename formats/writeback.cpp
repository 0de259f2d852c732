/*
 * Copies the records into descriptions from the top down: a model gathers its meshes, each mesh
 * its faces, then come the nodes. Raw stretches pass through one helper that turns a null pointer
 * or zero length into an empty vector, and negative counts are taken as zero before they become
 * sizes. A colormap has no description, so its file bytes are built at once.
 */
#include "writeback.h"

#include <cstring>
#include <optional>

namespace {

Bytes bytesOf(const unsigned char *p, size_t n)
{
    return p && n > 0 ? Bytes(p, p + n) : Bytes();
}

}  // namespace

FaceDesc describeFACE(const FACE *face)
{
    FaceDesc f;
    size_t n = face->numVerts > 0 ? size_t(face->numVerts) : 0;
    // Neither array is tested for null, so a face with a positive numVerts must have both, each
    // with numVerts elements.
    f.vertexIndices.assign(face->vertexIndices, face->vertexIndices + n);
    f.texVertexIndices.assign(face->texVertexIndices, face->texVertexIndices + n);
    f.materialIndex = face->materialIndex;
    f.normal = face->faceNormal;
    f.header.assign(face->header, face->header + sizeof face->header);
    f.fields.assign(face->fields, face->fields + sizeof face->fields);
    return f;
}

MeshDesc describeMESH(const MESH *mesh)
{
    MeshDesc m;
    m.name = mesh->name ? mesh->name : "";
    size_t v = mesh->numVerts > 0 ? size_t(mesh->numVerts) : 0;
    size_t t = mesh->numTexVerts > 0 ? size_t(mesh->numTexVerts) : 0;
    if (mesh->vertices)
        m.vertices.assign(mesh->vertices, mesh->vertices + v);
    if (mesh->normals)
        m.normals.assign(mesh->normals, mesh->normals + v);
    if (mesh->texVertices)
        m.texVertices.assign(mesh->texVertices, mesh->texVertices + t);
    // A negative count turned into size_t would ask for a huge reserve and throw; the loop below
    // simply does not run for one.
    m.faces.reserve(size_t(mesh->numFaces > 0 ? mesh->numFaces : 0));
    for (int32_t i = 0; i < mesh->numFaces; i++)
        m.faces.push_back(describeFACE(mesh->faces[i]));
    m.nameField = bytesOf(mesh->nameField, sizeof mesh->nameField);
    m.header = bytesOf(mesh->header, sizeof mesh->header);
    m.vertexData = bytesOf(mesh->vertexData, 8 * v);
    m.trailer = bytesOf(mesh->trailer, sizeof mesh->trailer);
    return m;
}

NodeDesc describeNODE(const NODE *node)
{
    NodeDesc n;
    n.name = node->name ? node->name : "";
    n.meshId = node->meshId;
    n.pivot = node->pivot;
    n.position = node->position;
    n.pitch = node->pitch;
    n.yaw = node->yaw;
    n.roll = node->roll;
    n.parentId = node->parentId;
    n.childId = node->childId;
    n.siblingId = node->siblingId;
    // A flag as stored where it still says what the id says; the writer's own otherwise.
    auto flag = [](int32_t stored, int32_t id) {
        // A stored 5 with id 0 agrees and is kept as 5, not made 1; a stored 1 with id -1
        // disagrees, as after a link was cut in memory, and is dropped.
        return (stored != 0) == (id != -1) ? std::optional<int32_t>(stored) : std::nullopt;
    };
    n.hasParent = flag(node->hasParent, node->parentId);
    n.hasChild = flag(node->hasChild, node->childId);
    n.hasSibling = flag(node->hasSibling, node->siblingId);
    n.nameField = bytesOf(node->nameField, sizeof node->nameField);
    n.header = bytesOf(node->header, sizeof node->header);
    n.field80 = bytesOf(node->field80, sizeof node->field80);
    n.field88 = bytesOf(node->field88, sizeof node->field88);
    n.trailer = bytesOf(node->trailer, sizeof node->trailer);
    return n;
}

ModelDesc describeMODL(const MODL *modl)
{
    ModelDesc m;
    m.name = modl->name ? modl->name : "";
    // A null name still takes a place as an empty string, so later names keep their index and stay
    // paired with their 32 bytes: material 2's start at byte 64.
    for (int32_t i = 0; i < modl->numMaterials; i++) {
        m.materials.push_back(modl->materials[i] ? modl->materials[i] : "");
        m.materialFields.push_back(bytesOf(modl->materialFields + 32 * size_t(i), 32));
    }
    for (int32_t i = 0; i < modl->numMeshes; i++)
        m.meshes.push_back(describeMESH(modl->meshes[i]));
    for (int32_t i = 0; i < modl->numNodes; i++)
        m.nodes.push_back(describeNODE(modl->nodes[i]));
    m.header = bytesOf(modl->header, sizeof modl->header);
    m.nameField = bytesOf(modl->nameField, sizeof modl->nameField);
    m.geosetHeader = bytesOf(modl->geosetHeader, sizeof modl->geosetHeader);
    m.nodeHeader = bytesOf(modl->nodeHeader, sizeof modl->nodeHeader);
    m.trailing = bytesOf(modl->trailing, modl->numTrailing);
    return m;
}

MatDesc describeMAT(const MAT *mat)
{
    MatDesc d;
    // Both come from the raw header because parseMAT sets numEntries only for a positive count: a
    // file holding -3 there must get -3 back.
    d.type = loadI32(mat->header + 8);
    d.num = loadI32(mat->header + 12);
    d.width = mat->width;
    d.height = mat->height;
    size_t pixels = mat->width > 0 && mat->height > 0 ? size_t(mat->width) * size_t(mat->height) : 0;
    d.indices = bytesOf(mat->indices, pixels);
    d.header = bytesOf(mat->header, sizeof mat->header);
    d.entries = bytesOf(mat->entries, 40 * size_t(mat->numEntries > 0 ? mat->numEntries : 0));
    d.sizeTail = bytesOf(mat->sizeTail, sizeof mat->sizeTail);
    d.after = bytesOf(mat->after, mat->numAfter);
    return d;
}

Bytes colormapBytes(const CMP *cmp)
{
    std::array<colour, 256> pallette;
    memcpy(pallette.data(), cmp->pallette, sizeof cmp->pallette);
    Bytes out = writeCMP(pallette, 0, bytesOf(cmp->header, sizeof cmp->header),
                         bytesOf(cmp->tables, cmp->numTables));
    // This only shortens: with 1000 bytes built, a size of 900 cuts them to 900, while 1200 leaves
    // 1000 and adds no zeros.
    if (cmp->size < out.size())
        out.resize(cmp->size);
    return out;
}
