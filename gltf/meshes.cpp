// The import's meshes: primitives turned into faces, vertices and texture vertices, with the
// model's size bounded before anything is built.
#include <algorithm>
#include <climits>
#include <cmath>

#include "gltfextras.h"
#include "importer.h"
#include "meshrebuild.h"

namespace gltfimport {

namespace {

// A texture coordinate through KHR_texture_transform: scaled, then rotated, then offset, as
//   | u' |   | cos r   sin r | | sx u |   | ox |
//   | v' | = | -sin r  cos r | | sy v | + | oy |
void transformUv(const TextureTransform &t, double u, double v, double &tu, double &tv)
{
    // The order matters because scale and offset do not commute with the turn. With scale 2, a
    // quarter turn and offset (0.5, 0), the coordinate (0.25, 0) scales to (0.5, 0), turns to (0,
    // -0.5) and ends at (0.5, -0.5).
    double su = u * t.scale[0], sv = v * t.scale[1];
    double c = std::cos(t.rotation), s = std::sin(t.rotation);
    tu = c * su + s * sv + t.offset[0];
    tv = -s * su + c * sv + t.offset[1];
}

}  // namespace

bool Importer::primitiveFaces(const tinygltf::Primitive &p, size_t vertexCount,
                    std::vector<std::array<uint32_t, 3>> &faces, const std::string &at)
{
    std::vector<uint32_t> indices;
    if (p.indices >= 0) {
        Result<AccessorData> read =
            accessorData(g, p.indices, {TINYGLTF_TYPE_SCALAR},
                         {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                          TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
        if (!read.ok) {
            error = at + ": " + read.problem.what;
            return false;
        }
        const AccessorData &a = read.value;
        indices.resize(a.count);
        for (size_t i = 0; i < a.count; i++) {
            double v = componentValue(a, i, 0);
            if (v >= double(vertexCount))
                return fail(at + ": index " + std::to_string(i) + " is " +
                            std::to_string(uint64_t(v)) + ", past its " +
                            std::to_string(vertexCount) + " vertices");
            indices[i] = uint32_t(v);
        }
    } else {
        indices.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; i++)
            indices[i] = uint32_t(i);
    }
    size_t n = indices.size();
    faces.reserve(faces.size() + (p.mode == TINYGLTF_MODE_TRIANGLES ? n / 3 : n >= 2 ? n - 2 : 0));
    if (p.mode == TINYGLTF_MODE_TRIANGLES) {
        for (size_t i = 0; i + 2 < n; i += 3)
            faces.push_back({indices[i], indices[i + 1], indices[i + 2]});
    } else if (p.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        for (size_t i = 0; i + 2 < n; i++)
            faces.push_back(i % 2 == 0 ? std::array<uint32_t, 3>{indices[i], indices[i + 1], indices[i + 2]}
                                       : std::array<uint32_t, 3>{indices[i + 1], indices[i], indices[i + 2]});
    } else if (p.mode == TINYGLTF_MODE_TRIANGLE_FAN) {
        for (size_t i = 1; i + 1 < n; i++)
            faces.push_back({indices[0], indices[i], indices[i + 1]});
    }
    return true;
}

bool Importer::isFaceMode(int mode)
{
    return mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
           mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

bool Importer::meshBytes(int gm, uint64_t &bytes)
{
    if (gm < 0 || size_t(gm) >= g.meshes.size())
        return fail("mesh " + std::to_string(gm) + " does not exist");
    bytes = 96;
    for (size_t pi = 0; pi < g.meshes[size_t(gm)].primitives.size(); pi++) {
        const tinygltf::Primitive &p = g.meshes[size_t(gm)].primitives[pi];
        if (!isFaceMode(p.mode))
            continue;
        // Counts only from accessors that lie inside their buffers: each is then bounded by
        // the file's own size. Types are checked when the mesh is built.
        auto pos = p.attributes.find("POSITION");
        if (pos == p.attributes.end())
            continue;
        const std::vector<int> anyType = {TINYGLTF_TYPE_SCALAR, TINYGLTF_TYPE_VEC2,
                                          TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4};
        const std::vector<int> anyComponent = {
            TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
            TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
            TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_COMPONENT_TYPE_FLOAT};
        std::string at = "mesh " + std::to_string(gm) + " primitive " + std::to_string(pi) + ": ";
        Result<AccessorData> a = accessorData(g, pos->second, anyType, anyComponent);
        if (!a.ok) {
            error = at + a.problem.what;
            return false;
        }
        uint64_t vertices = a.value.count, corners = a.value.count;
        if (p.indices >= 0) {
            a = accessorData(g, p.indices, anyType, anyComponent);
            if (!a.ok) {
                error = at + a.problem.what;
                return false;
            }
            corners = a.value.count;
        }
        // In the 3DO file a vertex takes 40 bytes (position, texture vertex, the skipped
        // block, normal) and a triangle 104 (its header, normal, three vertex and three
        // texture-vertex indices, material): a list makes a triangle of every three corners,
        // a strip or a fan one of every corner after the first two.
        uint64_t triangles = p.mode == TINYGLTF_MODE_TRIANGLES ? corners / 3
                             : corners >= 2                    ? corners - 2
                                                               : 0;
        bytes += 40 * vertices + 104 * triangles;
    }
    return true;
}

bool Importer::estimateMeshes(const std::set<int> &meshes)
{
    // Each mesh counted once, however many nodes use it (a mesh that two nodes bake
    // differently is counted again when it is built); a mesh whose accessors are damaged is
    // left to its own node, which says so. What the error held is kept as it was.
    const std::string before = error;
    uint64_t total = modelBytes;
    for (int gm : meshes) {
        uint64_t bytes;
        if (meshBytes(gm, bytes))
            total += bytes;
        error = before;
        if (total > maxModelBytes)
            return fail("the model would take more than " + std::to_string(maxModelBytes >> 20) +
                        " MB as a 3DO file");
    }
    return true;
}

bool Importer::estimateMesh(int gm)
{
    uint64_t bytes;
    if (!meshBytes(gm, bytes))
        return false;
    if (bytes > maxModelBytes || modelBytes > maxModelBytes - bytes)
        return fail("the model would take more than " + std::to_string(maxModelBytes >> 20) +
                    " MB as a 3DO file");
    // The mesh as built, the 3DO file written and read back: about three times its bytes.
    if (!hold(bytes * 3, "mesh " + std::to_string(gm)))
        return false;
    modelBytes += size_t(bytes);
    meshEstimate = size_t(bytes);
    return true;
}

bool Importer::carriedMesh(int gm, const CarriedMesh *&out)
{
    out = nullptr;
    auto found = carriedMeshes.find(gm);
    if (found == carriedMeshes.end()) {
        CarriedMesh carried;
        std::string text;
        if (extrasString(ourExtras(g.meshes[size_t(gm)].extras), "data", text)) {
            // The blob unpacks to about the mesh's 3DO block, which holds what the glTF does not
            // draw as well (vertices no face uses, faces without area): the glTF's own size does
            // not bound it, the model's does. What it unpacks to is held in the budget below.
            size_t others = modelBytes > meshEstimate ? modelBytes - meshEstimate : 0;
            Result<Bytes> raw = unpackCarried(text, maxModelBytes > others ? maxModelBytes - others : 0);
            if (!raw.ok)
                return fail("mesh " + std::to_string(gm) + ": " + raw.problem.what);
            Result<CarriedMesh> read = readMeshBlob(raw.value);
            const size_t rawSize = raw.value.size();
            // The blob's memory goes back before the mesh is built.
            Bytes().swap(raw.value);
            if (!read.ok)
                return fail("mesh " + std::to_string(gm) + ": " + read.problem.what);
            carried = std::move(read.value);
            // The estimate holds three times the mesh's bytes (the mesh as built, the 3DO file
            // written and read back), which covers the carried record beside them up to the
            // mesh's size: it is held again only for what it adds beyond that, which the file
            // written and read back grow by as well. (Held whole, a model of more than about
            // 65 MB that the export wrote could not come back.)
            size_t beyond = rawSize > meshEstimate ? rawSize - meshEstimate : 0;
            if (releasedCarried.count(gm))
                beyond = 0;
            if (!hold(3 * beyond, "mesh " + std::to_string(gm) + "'s carried data")) {
                freeMESH(carried.mesh);
                return false;
            }
        }
        found = carriedMeshes.emplace(gm, std::move(carried)).first;
    }
    if (found->second.mesh)
        out = &found->second;
    return true;
}

void Importer::countMeshUses()
{
    meshUsesLeft.assign(g.meshes.size(), 0);
    for (const tinygltf::Node &node : g.nodes)
        if (node.mesh >= 0 && size_t(node.mesh) < meshUsesLeft.size())
            meshUsesLeft[size_t(node.mesh)]++;
}

void Importer::meshUsed(int gm)
{
    if (gm < 0 || size_t(gm) >= meshUsesLeft.size() || --meshUsesLeft[size_t(gm)] != 0)
        return;
    auto found = carriedMeshes.find(gm);
    if (found == carriedMeshes.end())
        return;
    if (found->second.mesh)
        freeMESH(found->second.mesh);
    carriedMeshes.erase(found);
    releasedCarried.insert(gm);
}

bool Importer::buildMesh(int gm, const Mat4 &bake, int &meshId)
{
    std::vector<double> bakeKey(bake.m, bake.m + 16);
    if (skinJoints)
        bakeKey.push_back(skinIndex);
    auto found = meshFor.find({gm, bakeKey});
    if (found != meshFor.end()) {
        meshId = found->second;
        return true;
    }
    if (!estimateMesh(gm))
        return false;
    const tinygltf::Mesh &src = g.meshes[size_t(gm)];
    MeshDesc mesh;
    std::string wanted;
    if (!extrasString(ourExtras(src.extras), "name", wanted) || fieldText(wanted).empty())
        wanted = fieldText(meshOriginal[size_t(gm)]);
    if (wanted.empty())
        wanted = "mesh" + std::to_string(gm);
    mesh.name = meshNames.fit(fieldText(wanted), notes);
    std::vector<PrimitiveTriangles> primitives;
    Mat4 normalMatrix = identity4(), inv;
    bool normalsOk = inverse3(bake, inv);
    if (normalsOk)
        normalMatrix = transpose3(inv);
    for (size_t pi = 0; pi < src.primitives.size(); pi++) {
        const tinygltf::Primitive &p = src.primitives[pi];
        std::string at = "mesh " + std::to_string(gm) + " primitive " + std::to_string(pi);
        if (p.mode >= 0 && p.mode <= 3) {
            notes.push_back(at + ": points and lines make no faces, left out");
            continue;
        }
        if (!isFaceMode(p.mode))
            return fail(at + ": unknown mode " + std::to_string(p.mode));
        auto pos = p.attributes.find("POSITION");
        if (pos == p.attributes.end())
            return fail(at + " has no positions");
        // Positions, normals and texture coordinates as floats or in the integer forms of
        // KHR_mesh_quantization; the node's transform carries the scale and offset.
        Result<AccessorData> readPositions = accessorData(g, pos->second, {TINYGLTF_TYPE_VEC3}, anyNumberComponent);
        if (!readPositions.ok) {
            error = at + ": " + readPositions.problem.what;
            return false;
        }
        const AccessorData positions = readPositions.value;
        int material, texCoord;
        if (!useMaterial(p.material, material, texCoord))
            return false;
        const MaterialOut &mat = materials[size_t(material)];
        TextureTransform uvTransform;
        auto transform = transforms.find(p.material);
        if (mat.key.image >= 0 && transform != transforms.end()) {
            uvTransform = transform->second;
            if (uvTransform.texCoord >= 0)
                texCoord = uvTransform.texCoord;
        }

        AccessorData uvs, normals;
        bool hasUv = false, hasNormals = false;
        auto uv = p.attributes.find("TEXCOORD_" + std::to_string(texCoord));
        if (mat.key.image >= 0 && uv != p.attributes.end()) {
            Result<AccessorData> read = accessorData(g, uv->second, {TINYGLTF_TYPE_VEC2}, anyNumberComponent);
            if (!read.ok) {
                error = at + ": " + read.problem.what;
                return false;
            }
            uvs = read.value;
            hasUv = true;
        }
        auto nrm = p.attributes.find("NORMAL");
        if (nrm != p.attributes.end()) {
            Result<AccessorData> read =
                accessorData(g, nrm->second, {TINYGLTF_TYPE_VEC3},
                             {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE,
                              TINYGLTF_COMPONENT_TYPE_SHORT});
            if (!read.ok) {
                error = at + ": " + read.problem.what;
                return false;
            }
            normals = read.value;
            hasNormals = true;
        }
        if ((hasUv && uvs.count != positions.count) || (hasNormals && normals.count != positions.count))
            return fail(at + ": its attributes have different counts");

        std::vector<std::array<uint32_t, 3>> faces;
        if (!primitiveFaces(p, positions.count, faces, at))
            return false;

        // A skinned mesh: each vertex by its own matrix (instances.cpp), translation included.
        std::vector<Mat4> skinned;
        if (skinJoints && !skinnedMatrices(p, positions.count, bake, *skinJoints, skinned, at))
            return false;

        PrimitiveTriangles prim;
        prim.primitive = int32_t(pi);
        prim.material = material;
        prim.width = mat.width;
        prim.height = mat.height;
        prim.corners.resize(positions.count);
        for (size_t i = 0; i < positions.count; i++) {
            Corner &c = prim.corners[i];
            double x = componentValue(positions, i, 0), y = componentValue(positions, i, 1),
                   z = componentValue(positions, i, 2);
            c.raw = {float(x), float(y), float(z)};
            c.position = skinned.empty() ? apply(bake, x, y, z, false) : apply(skinned[i], x, y, z, true);
            if (!std::isfinite(c.position.x) || !std::isfinite(c.position.y) ||
                !std::isfinite(c.position.z))
                return fail(at + ": position " + std::to_string(i) + " is not a finite number");
            c.texel = {0, 0};
            c.uv = {0, 0};
            if (hasUv) {
                double u, w;
                transformUv(uvTransform, componentValue(uvs, i, 0), componentValue(uvs, i, 1), u, w);
                c.uv = {float(u), float(w)};
                c.texel = {float(u * mat.width), float((1 - w) * mat.height)};
                if (!std::isfinite(c.texel.u) || !std::isfinite(c.texel.v))
                    return fail(at + ": texture coordinate " + std::to_string(i) +
                                " is not a finite number");
            }
            c.normal = {0, 0, 0};
            if (!skinned.empty()) {
                Mat4 vertexInverse;
                normalsOk = inverse3(skinned[i], vertexInverse);
                normalMatrix = normalsOk ? transpose3(vertexInverse) : identity4();
            }
            if (hasNormals && normalsOk) {
                vertex n = apply(normalMatrix, componentValue(normals, i, 0),
                                 componentValue(normals, i, 1), componentValue(normals, i, 2), false);
                double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
                c.normal = len > 1e-20 && std::isfinite(len)
                               ? vertex{float(n.x / len), float(n.y / len), float(n.z / len)}
                               : vertex{0, 0, 0};
            }
        }
        prim.triangles = std::move(faces);
        primitives.push_back(std::move(prim));
    }
    // The estimate is already in the budget: the mesh may take that and what is left.
    const CarriedMesh *carried = nullptr;
    if (!carriedMesh(gm, carried))
        return false;
    if (carried) {
        if (!rebuildFromCarried(*carried, bake, primitives, mesh)) {
            rebuildFromTriangles(primitives, mesh);
            takeCarriedStretches(*carried, mesh);
        }
    } else if (!rebuildFromStructure(ourExtras(src.extras), bake, primitives,
                                     meshEstimate + (maxModelBytes - modelBytes), mesh)) {
        rebuildFromTriangles(primitives, mesh);
    }
    // The loose vertices of a face structure are not in the estimate: the mesh as built
    // takes its place in the budget.
    size_t built = 96 + 32 * mesh.vertices.size() + 8 * mesh.texVertices.size();
    for (const FaceDesc &f : mesh.faces)
        built += 80 + 8 * f.vertexIndices.size();
    if (built > meshEstimate) {
        if (built - meshEstimate > maxModelBytes - modelBytes)
            return fail("the model would take more than " + std::to_string(maxModelBytes >> 20) +
                        " MB as a 3DO file");
        modelBytes += built - meshEstimate;
    }
    meshId = int(model.meshes.size());
    model.meshes.push_back(std::move(mesh));
    int32_t recorded;
    meshRecorded.push_back(extrasInt(ourExtras(src.extras), "index", recorded) && recorded >= 0 ? recorded : -1);
    meshFromCarried.push_back(carried ? 1 : 0);
    meshFor[{gm, bakeKey}] = meshId;
    return true;
}

}  // namespace gltfimport
