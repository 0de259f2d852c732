#include "write3do.h"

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

static void putFace(Bytes &out, const FaceDesc &face, unsigned char fill)
{
    putFill(out, 20, fill);
    putInt(out, int32_t(face.vertexIndices.size()));
    putFill(out, 40, fill);
    putVertex(out, face.normal);
    for (int32_t i : face.vertexIndices)
        putInt(out, i);
    for (int32_t i : face.texVertexIndices)
        putInt(out, i);
    putInt(out, face.materialIndex);
}

static void putMesh(Bytes &out, const MeshDesc &mesh, unsigned char fill, std::vector<size_t> &faces)
{
    putName(out, mesh.name, 32);
    putFill(out, 16, fill);
    putInt(out, int32_t(mesh.vertices.size()));
    putInt(out, int32_t(mesh.texVertices.size()));
    putInt(out, int32_t(mesh.faces.size()));
    for (const vertex &v : mesh.vertices)
        putVertex(out, v);
    for (const texVertex &t : mesh.texVertices) {
        putFloat(out, t.u);
        putFloat(out, t.v);
    }
    putFill(out, 8 * mesh.vertices.size(), fill);
    for (const FaceDesc &face : mesh.faces) {
        faces.push_back(out.size());
        putFace(out, face, fill);
    }
    for (size_t i = 0; i < mesh.vertices.size(); i++)
        putVertex(out, i < mesh.normals.size() ? mesh.normals[i] : vertex{0, 0, 0});
    putFill(out, 36, fill);
}

static void putNode(Bytes &out, const NodeDesc &node, unsigned char fill)
{
    int32_t hasParent = node.hasParent.value_or(node.parentId != -1);
    int32_t hasChild = node.hasChild.value_or(node.childId != -1);
    int32_t hasSibling = node.hasSibling.value_or(node.siblingId != -1);
    putName(out, node.name, 64);
    putFill(out, 12, fill);
    putInt(out, node.meshId);
    putFill(out, 4, fill);
    putInt(out, hasParent);
    putFill(out, 4, fill);
    putInt(out, hasChild);
    putInt(out, hasSibling);
    putVertex(out, node.pivot);
    putVertex(out, node.position);
    putFloat(out, node.pitch);
    putFloat(out, node.yaw);
    putFloat(out, node.roll);
    putFill(out, 48, fill);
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
    size_t bytes = 60 + 32 * model.materials.size() + 196 * model.nodes.size();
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
    Bytes out;
    size_t most = mostBytesOf(model);
    out.reserve(most);
    adviseHugePages(out.data(), most);
    putFill(out, 4, fill);
    putInt(out, int32_t(model.materials.size()));
    for (const std::string &m : model.materials)
        putName(out, m, 32);
    putName(out, model.name, 32);
    putFill(out, 4, fill);
    putInt(out, model.geosets);
    at.meshCount = out.size();
    putInt(out, int32_t(model.meshes.size()));
    for (const MeshDesc &mesh : model.meshes) {
        at.meshes.push_back(out.size());
        at.faces.emplace_back();
        putMesh(out, mesh, fill, at.faces.back());
    }
    putFill(out, 4, fill);
    at.nodeCount = out.size();
    putInt(out, int32_t(model.nodes.size()));
    for (const NodeDesc &node : model.nodes) {
        at.nodes.push_back(out.size());
        putNode(out, node, fill);
    }
    return out;
}
