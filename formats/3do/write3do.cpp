#include "write3do.h"

#include <cstring>

#include "files.h"

FaceDesc makeFace(std::vector<int32_t> vertexIndices, std::vector<int32_t> texVertexIndices,
                  int32_t materialIndex, vertex normal)
{
    FaceDesc f;
    f.vertexIndices = std::move(vertexIndices);
    f.texVertexIndices = std::move(texVertexIndices);
    f.materialIndex = materialIndex;
    f.normal = normal;
    return f;
}

NodeDesc makeNode(const std::string &name, int32_t meshId, int32_t childId, int32_t siblingId)
{
    NodeDesc n;
    n.name = name;
    n.meshId = meshId;
    n.childId = childId;
    n.siblingId = siblingId;
    return n;
}

static void putVertex(Bytes &out, const vertex &v)
{
    putFloat(out, v.x);
    putFloat(out, v.y);
    putFloat(out, v.z);
}

// A stretch the reader steps over: its bytes when the description holds all of them.
static void putStretch(Bytes &out, const Bytes &bytes, size_t size, unsigned char fill)
{
    if (bytes.size() == size)
        out.insert(out.end(), bytes.begin(), bytes.end());
    else
        putFill(out, size, fill);
}

template <size_t N>
static void putStretch(Bytes &out, const FaceStretch<N> &stretch, unsigned char fill)
{
    if (stretch.held)
        out.insert(out.end(), stretch.bytes, stretch.bytes + N);
    else
        putFill(out, N, fill);
}

void putNameField(Bytes &out, const std::string &name, const Bytes &field, size_t width)
{
    if (field.size() != width) {
        putName(out, name, width);
        return;
    }
    size_t start = out.size();
    out.insert(out.end(), field.begin(), field.end());
    size_t len = name.size() < width ? name.size() : width;
    memcpy(out.data() + start, name.data(), len);
    if (len < width)
        out[start + len] = 0;
}

void putFaceBlock(Bytes &out, const FaceDesc &face, unsigned char fill)
{
    putStretch(out, face.header, fill);
    putInt(out, int32_t(face.vertexIndices.size()));
    putStretch(out, face.fields, fill);
    putVertex(out, face.normal);
    for (int32_t i : face.vertexIndices)
        putInt(out, i);
    for (int32_t i : face.texVertexIndices)
        putInt(out, i);
    putInt(out, face.materialIndex);
}

static void putMesh(Bytes &out, const MeshDesc &mesh, unsigned char fill, std::vector<size_t> &faces)
{
    putNameField(out, mesh.name, mesh.nameField, 32);
    putStretch(out, mesh.header, 16, fill);
    putInt(out, int32_t(mesh.vertices.size()));
    putInt(out, int32_t(mesh.texVertices.size()));
    putInt(out, int32_t(mesh.faces.size()));
    for (const vertex &v : mesh.vertices)
        putVertex(out, v);
    for (const texVertex &t : mesh.texVertices) {
        putFloat(out, t.u);
        putFloat(out, t.v);
    }
    putStretch(out, mesh.vertexData, 8 * mesh.vertices.size(), fill);
    for (const FaceDesc &face : mesh.faces) {
        faces.push_back(out.size());
        putFaceBlock(out, face, fill);
    }
    for (size_t i = 0; i < mesh.vertices.size(); i++)
        putVertex(out, i < mesh.normals.size() ? mesh.normals[i] : vertex{0, 0, 0});
    putStretch(out, mesh.trailer, 36, fill);
}

void putMeshBlock(Bytes &out, const MeshDesc &mesh, unsigned char fill)
{
    std::vector<size_t> faces;
    putMesh(out, mesh, fill, faces);
}

void putNodeBlock(Bytes &out, const NodeDesc &node, unsigned char fill)
{
    int32_t hasParent = node.hasParent.value_or(node.parentId != -1);
    int32_t hasChild = node.hasChild.value_or(node.childId != -1);
    int32_t hasSibling = node.hasSibling.value_or(node.siblingId != -1);
    putNameField(out, node.name, node.nameField, 64);
    putStretch(out, node.header, 12, fill);
    putInt(out, node.meshId);
    putStretch(out, node.field80, 4, fill);
    putInt(out, hasParent);
    putStretch(out, node.field88, 4, fill);
    putInt(out, hasChild);
    putInt(out, hasSibling);
    putVertex(out, node.pivot);
    putVertex(out, node.position);
    putFloat(out, node.pitch);
    putFloat(out, node.yaw);
    putFloat(out, node.roll);
    putStretch(out, node.trailer, 48, fill);
    if (hasParent != 0)
        putInt(out, node.parentId);
    if (hasChild != 0)
        putInt(out, node.childId);
    if (hasSibling != 0)
        putInt(out, node.siblingId);
}

// The most bytes the file of model can take, so that its buffer is sized once: the header with
// its names, each mesh (96 bytes of its own, 40 per vertex with its normal, 8 per texture vertex,
// 80 per face and 8 per corner) and each node (196 bytes with all three links).
static size_t mostBytesOf(const ModelDesc &model)
{
    size_t bytes = 60 + 32 * model.materials.size() + 196 * model.nodes.size() + model.trailing.size();
    for (const MeshDesc &mesh : model.meshes) {
        bytes += 96 + 40 * mesh.vertices.size() + 8 * mesh.texVertices.size();
        for (const FaceDesc &face : mesh.faces)
            bytes += 80 + 4 * (face.vertexIndices.size() + face.texVertexIndices.size());
    }
    return bytes;
}

Bytes write3do(const ModelDesc &model, unsigned char fill, ModelLayout *layout)
{
    ModelLayout local;
    ModelLayout &at = layout ? *layout : local;
    at = ModelLayout();
    // The buffer is sized once and written front to back. It is not advised for huge pages:
    // measured on the import of a 124 MB model, its huge pages took three times as long to make
    // as small ones, and their time swung from run to run with what other processes had freed.
    Bytes out;
    out.reserve(mostBytesOf(model));
    putStretch(out, model.header, 4, fill);
    putInt(out, int32_t(model.materials.size()));
    for (size_t i = 0; i < model.materials.size(); i++)
        putNameField(out, model.materials[i],
                     i < model.materialFields.size() ? model.materialFields[i] : Bytes(), 32);
    putNameField(out, model.name, model.nameField, 32);
    putStretch(out, model.geosetHeader, 4, fill);
    putInt(out, model.geosets);
    at.meshCount = out.size();
    putInt(out, int32_t(model.meshes.size()));
    for (const MeshDesc &mesh : model.meshes) {
        at.meshes.push_back(out.size());
        at.faces.emplace_back();
        putMesh(out, mesh, fill, at.faces.back());
    }
    putStretch(out, model.nodeHeader, 4, fill);
    at.nodeCount = out.size();
    putInt(out, int32_t(model.nodes.size()));
    for (const NodeDesc &node : model.nodes) {
        at.nodes.push_back(out.size());
        putNodeBlock(out, node, fill);
    }
    out.insert(out.end(), model.trailing.begin(), model.trailing.end());
    return out;
}
