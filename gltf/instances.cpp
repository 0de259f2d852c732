// Meshes a glTF places more than once or bends by a skeleton, as a viewer shows them:
// - EXT_mesh_gpu_instancing: every instance of a node's mesh (its translation, rotation and scale
//   applied before the node's own transform) becomes a model node of its own below the node,
//   all of them sharing the mesh where the same part of their transform is baked in.
// - Skins: the mesh in its rest pose, each vertex at the blend of its joints' world matrices
//   times their inverse bind matrices by its weights; the mesh node's own transform is not
//   applied (glTF says to ignore it), so the vertices are brought into the node's frame by the
//   inverse of its world matrix.
#include <cmath>

#include "importer.h"

namespace gltfimport {

namespace {

// Affine inverse: the linear part inverted, the translation taken back through it.
bool inverseAffine(const Mat4 &a, Mat4 &r)
{
    if (!inverse3(a, r))
        return false;
    for (int i = 0; i < 3; i++)
        r.m[i * 4 + 3] = -(r.m[i * 4] * a.m[3] + r.m[i * 4 + 1] * a.m[7] + r.m[i * 4 + 2] * a.m[11]);
    return isFinite(r);
}

Mat4 fromQuaternion(double x, double y, double z, double w)
{
    Mat4 r = identity4();
    r.m[0] = 1 - 2 * (y * y + z * z), r.m[1] = 2 * (x * y - z * w), r.m[2] = 2 * (x * z + y * w);
    r.m[4] = 2 * (x * y + z * w), r.m[5] = 1 - 2 * (x * x + z * z), r.m[6] = 2 * (y * z - x * w);
    r.m[8] = 2 * (x * z - y * w), r.m[9] = 2 * (y * z + x * w), r.m[10] = 1 - 2 * (x * x + y * y);
    return r;
}

const tinygltf::Value *instancingOf(const tinygltf::Node &node)
{
    auto found = node.extensions.find("EXT_mesh_gpu_instancing");
    return found == node.extensions.end() ? nullptr : &found->second;
}

}  // namespace

bool Importer::worldMatrix(int n, Mat4 &out)
{
    if (worldOf.size() != g.nodes.size()) {
        worldOf.assign(g.nodes.size(), Mat4());
        worldKnown.assign(g.nodes.size(), false);
    }
    if (worldKnown[size_t(n)]) {
        out = worldOf[size_t(n)];
        return true;
    }
    // The chain up to a node whose world is known, or a root; the tree was checked, so it ends.
    std::vector<int> chain;
    for (int k = n; k >= 0 && !worldKnown[size_t(k)]; k = parentOf[size_t(k)])
        chain.push_back(k);
    for (size_t i = chain.size(); i-- > 0;) {
        int k = chain[i];
        Mat4 local;
        if (!localMatrix(k, local))
            return false;
        int parent = parentOf[size_t(k)];
        Mat4 world = parent >= 0 ? multiply(worldOf[size_t(parent)], local) : local;
        if (!isFinite(world))
            return fail("node " + std::to_string(k) + ": its world transform is not a finite number");
        worldOf[size_t(k)] = world;
        worldKnown[size_t(k)] = true;
    }
    out = worldOf[size_t(n)];
    return true;
}

bool Importer::instanceMatrices(int n, std::vector<Mat4> &out)
{
    out.clear();
    const tinygltf::Value *record = instancingOf(g.nodes[size_t(n)]);
    if (!record)
        return true;
    std::string at = "node " + std::to_string(n) + ": its EXT_mesh_gpu_instancing";
    if (!record->IsObject() || !record->Has("attributes") || !record->Get("attributes").IsObject())
        return fail(at + " has no attributes");
    const tinygltf::Value &attributes = record->Get("attributes");
    struct Attribute {
        const char *name;
        int type;
        std::vector<int> components;
        AccessorData data;
        bool present = false;
    };
    Attribute list[] = {
        {"TRANSLATION", TINYGLTF_TYPE_VEC3, anyNumberComponent, {}},
        {"ROTATION", TINYGLTF_TYPE_VEC4, anyNumberComponent, {}},
        {"SCALE", TINYGLTF_TYPE_VEC3, anyNumberComponent, {}},
    };
    size_t count = 0;
    bool any = false;
    for (Attribute &a : list) {
        if (!attributes.Has(a.name))
            continue;
        const tinygltf::Value &index = attributes.Get(a.name);
        if (!index.IsInt() || index.Get<int>() < 0)
            return fail(at + ": its " + a.name + " is no accessor index");
        Result<AccessorData> read = accessorData(g, index.Get<int>(), {a.type}, a.components);
        if (!read.ok) {
            error = at + ": " + a.name + ": " + read.problem.what;
            return false;
        }
        a.data = read.value;
        if (any && a.data.count != count)
            return fail(at + ": its attributes have different counts");
        count = a.data.count;
        any = a.present = true;
    }
    if (!any)
        return fail(at + " has no attributes");
    // Each instance becomes a model node: bounded like the model's own bytes, before the list
    // is made (a node record takes about 120 bytes of the 3DO file).
    if (count > (maxModelBytes - modelBytes) / 120)
        return fail(at + ": its " + std::to_string(count) + " instances would take the model past " +
                    std::to_string(maxModelBytes >> 20) + " MB as a 3DO file");
    modelBytes += 120 * count;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        Mat4 t = identity4(), r = identity4(), s = identity4();
        if (list[0].present)
            t.m[3] = componentValue(list[0].data, i, 0), t.m[7] = componentValue(list[0].data, i, 1),
            t.m[11] = componentValue(list[0].data, i, 2);
        if (list[1].present) {
            double x = componentValue(list[1].data, i, 0), y = componentValue(list[1].data, i, 1),
                   z = componentValue(list[1].data, i, 2), w = componentValue(list[1].data, i, 3);
            double len = std::sqrt(x * x + y * y + z * z + w * w);
            if (!(len > 1e-12) || !std::isfinite(len))
                return fail(at + ": the rotation of instance " + std::to_string(i) + " is no unit quaternion");
            r = fromQuaternion(x / len, y / len, z / len, w / len);
        }
        if (list[2].present)
            s.m[0] = componentValue(list[2].data, i, 0), s.m[5] = componentValue(list[2].data, i, 1),
            s.m[10] = componentValue(list[2].data, i, 2);
        Mat4 m = multiply(t, multiply(r, s));
        if (!isFinite(m))
            return fail(at + ": the transform of instance " + std::to_string(i) + " is not a finite number");
        out.push_back(m);
    }
    return true;
}

bool Importer::skinPose(int n, Mat4 &undo, std::vector<Mat4> &joints)
{
    const tinygltf::Node &node = g.nodes[size_t(n)];
    std::string at = "node " + std::to_string(n);
    if (node.skin < 0 || size_t(node.skin) >= g.skins.size())
        return fail(at + ": skin " + std::to_string(node.skin) + " does not exist");
    const tinygltf::Skin &skin = g.skins[size_t(node.skin)];
    at += ": skin " + std::to_string(node.skin);
    Mat4 world;
    if (!worldMatrix(n, world))
        return false;
    if (!inverseAffine(world, undo))
        return fail(at + ": the world transform of its mesh node cannot be undone (a scale of 0)");
    AccessorData inverseBind;
    bool hasInverseBind = skin.inverseBindMatrices >= 0;
    if (hasInverseBind) {
        Result<AccessorData> read =
            accessorData(g, skin.inverseBindMatrices, {TINYGLTF_TYPE_MAT4}, {TINYGLTF_COMPONENT_TYPE_FLOAT});
        if (!read.ok) {
            error = at + ": its inverse bind matrices: " + read.problem.what;
            return false;
        }
        inverseBind = read.value;
        if (inverseBind.count < skin.joints.size())
            return fail(at + ": " + std::to_string(inverseBind.count) + " inverse bind matrices for " +
                        std::to_string(skin.joints.size()) + " joints");
    }
    joints.clear();
    joints.reserve(skin.joints.size());
    for (size_t j = 0; j < skin.joints.size(); j++) {
        int joint = skin.joints[j];
        if (joint < 0 || size_t(joint) >= g.nodes.size())
            return fail(at + ": joint node " + std::to_string(joint) + " does not exist");
        Mat4 jointWorld, bind = identity4();
        if (!worldMatrix(joint, jointWorld))
            return false;
        if (hasInverseBind) {
            std::vector<double> column(16);
            for (int k = 0; k < 16; k++)
                column[size_t(k)] = componentValue(inverseBind, j, k);
            bind = fromColumnMajor(column);
        }
        Mat4 m = multiply(jointWorld, bind);
        if (!isFinite(m))
            return fail(at + ": joint " + std::to_string(j) + " has a matrix that is not a finite number");
        joints.push_back(m);
    }
    return true;
}

bool Importer::skinnedMatrices(const tinygltf::Primitive &p, size_t vertexCount, const Mat4 &bake,
                               const std::vector<Mat4> &joints, std::vector<Mat4> &out, const std::string &at)
{
    // Per vertex the blend of its joints' matrices; sets of four joints and weights after the
    // first add to it. Weights that add up to 0 give the first joint all of it, as viewers do.
    std::vector<Mat4> blend(vertexCount);
    std::vector<double> total(vertexCount, 0);
    for (Mat4 &m : blend)
        for (double &v : m.m)
            v = 0;
    std::vector<int> firstJoint(vertexCount, -1);
    for (int set = 0;; set++) {
        auto jointsAt = p.attributes.find("JOINTS_" + std::to_string(set));
        auto weightsAt = p.attributes.find("WEIGHTS_" + std::to_string(set));
        if (jointsAt == p.attributes.end() || weightsAt == p.attributes.end()) {
            if (set == 0)
                return fail(at + ": it has a skin but no JOINTS_0 and WEIGHTS_0");
            break;
        }
        Result<AccessorData> readJoints =
            accessorData(g, jointsAt->second, {TINYGLTF_TYPE_VEC4},
                         {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT});
        Result<AccessorData> readWeights;
        if (readJoints.ok)
            readWeights = accessorData(g, weightsAt->second, {TINYGLTF_TYPE_VEC4},
                                       {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT});
        if (!readJoints.ok || !readWeights.ok) {
            const Problem &problem = readJoints.ok ? readWeights.problem : readJoints.problem;
            error = at + ": its skin set " + std::to_string(set) + ": " + problem.what;
            return false;
        }
        const AccessorData &jointData = readJoints.value, &weightData = readWeights.value;
        if (jointData.count != vertexCount || weightData.count != vertexCount)
            return fail(at + ": its attributes have different counts");
        for (size_t v = 0; v < vertexCount; v++)
            for (int k = 0; k < 4; k++) {
                double joint = componentValue(jointData, v, k), weight = componentValue(weightData, v, k);
                if (joint >= double(joints.size()))
                    return fail(at + ": vertex " + std::to_string(v) + " names joint " +
                                std::to_string(uint64_t(joint)) + " of a skin of " +
                                std::to_string(joints.size()));
                if (firstJoint[v] < 0)
                    firstJoint[v] = int(joint);
                if (!(weight > 0) || !std::isfinite(weight))
                    continue;
                const Mat4 &m = joints[size_t(joint)];
                for (int e = 0; e < 16; e++)
                    blend[v].m[e] += weight * m.m[e];
                total[v] += weight;
            }
    }
    out.resize(vertexCount);
    for (size_t v = 0; v < vertexCount; v++) {
        Mat4 m = blend[v];
        if (total[v] > 0)
            for (double &e : m.m)
                e /= total[v];
        else
            m = joints[size_t(firstJoint[v])];
        m.m[12] = m.m[13] = m.m[14] = 0;
        m.m[15] = 1;
        out[v] = multiply(bake, m);
    }
    return true;
}

}  // namespace gltfimport
