// The import's node tree: the scene's roots, each node's frame, and the model's nodes made from
// them with what their transforms cannot hold baked into their meshes.
#include <algorithm>
#include <cmath>
#include <set>

#include "importer.h"

namespace gltfimport {

bool Importer::checkTree(std::vector<int> &roots)
{
    parentOf.assign(g.nodes.size(), -1);
    for (size_t n = 0; n < g.nodes.size(); n++)
        for (int c : g.nodes[n].children) {
            if (c < 0 || size_t(c) >= g.nodes.size())
                return fail("node " + std::to_string(n) + ": child " + std::to_string(c) +
                            " does not exist");
            if (parentOf[size_t(c)] != -1 || size_t(c) == n)
                return fail("node " + std::to_string(c) + " has more than one parent");
            parentOf[size_t(c)] = int(n);
        }
    if (g.scenes.empty()) {
        // No scene: every node without a parent is a root, in node order.
        for (size_t n = 0; n < g.nodes.size(); n++)
            if (parentOf[n] == -1)
                roots.push_back(int(n));
    } else {
        int scene = g.defaultScene >= 0 ? g.defaultScene : 0;
        if (size_t(scene) >= g.scenes.size())
            return fail("the default scene " + std::to_string(scene) + " does not exist");
        roots = g.scenes[size_t(scene)].nodes;
    }
    std::set<int> seen;
    for (int r : roots) {
        if (r < 0 || size_t(r) >= g.nodes.size())
            return fail("scene node " + std::to_string(r) + " does not exist");
        if (parentOf[size_t(r)] != -1)
            return fail("scene node " + std::to_string(r) + " is also the child of node " +
                        std::to_string(parentOf[size_t(r)]));
        if (!seen.insert(r).second)
            return fail("scene node " + std::to_string(r) + " is listed twice");
    }
    // Each node has at most one parent and the roots have none, so the walk from the roots
    // is a tree: it cannot come back to a node.
    return true;
}

bool Importer::localMatrix(int n, Mat4 &out)
{
    const tinygltf::Node &node = g.nodes[size_t(n)];
    std::string at = "node " + std::to_string(n);
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16)
            return fail(at + ": its matrix does not have 16 numbers");
        out = fromColumnMajor(node.matrix);
    } else {
        if ((!node.translation.empty() && node.translation.size() != 3) ||
            (!node.rotation.empty() && node.rotation.size() != 4) ||
            (!node.scale.empty() && node.scale.size() != 3))
            return fail(at + ": its translation, rotation or scale has the wrong length");
        Mat4 t = identity4(), r = identity4(), s = identity4();
        if (!node.translation.empty())
            t.m[3] = node.translation[0], t.m[7] = node.translation[1], t.m[11] = node.translation[2];
        if (!node.rotation.empty()) {
            double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                   w = node.rotation[3];
            double len = std::sqrt(x * x + y * y + z * z + w * w);
            if (!(len > 1e-12) || !std::isfinite(len))
                return fail(at + ": its rotation is no unit quaternion");
            x /= len, y /= len, z /= len, w /= len;
            r.m[0] = 1 - 2 * (y * y + z * z), r.m[1] = 2 * (x * y - z * w), r.m[2] = 2 * (x * z + y * w);
            r.m[4] = 2 * (x * y + z * w), r.m[5] = 1 - 2 * (x * x + z * z), r.m[6] = 2 * (y * z - x * w);
            r.m[8] = 2 * (x * z - y * w), r.m[9] = 2 * (y * z + x * w), r.m[10] = 1 - 2 * (x * x + y * y);
        }
        if (!node.scale.empty())
            s.m[0] = node.scale[0], s.m[5] = node.scale[1], s.m[10] = node.scale[2];
        out = multiply(t, multiply(r, s));
    }
    if (!isFinite(out))
        return fail(at + ": its transform holds a number that is not finite");
    return true;
}

bool Importer::isPivotChild(int parent, int c)
{
    const tinygltf::Node &node = g.nodes[size_t(c)];
    Mat4 m;
    if (node.mesh < 0 || !node.children.empty() || node.name != g.nodes[size_t(parent)].name + "_pivot" ||
        !localMatrix(c, m))
        return false;
    return maxDifference3(linearPart(m), identity4()) < 1e-6;
}

bool Importer::addNode(int n, const Mat4 &pre, int parent, int depth, int &index)
{
    if (depth > maxNodeDepth)
        return fail("the node tree is deeper than the " + std::to_string(maxNodeDepth) +
                    " levels the viewer draws");
    if (model.nodes.size() >= size_t(INT32_MAX / 2))
        return fail("too many nodes");
    const tinygltf::Node &src = g.nodes[size_t(n)];
    Mat4 local;
    if (!localMatrix(n, local))
        return false;
    std::string wanted = fieldText(src.name).empty() ? "node" + std::to_string(n) : fieldText(src.name);
    std::string at = "node " + std::to_string(n) + " \"" + shown(wanted) + "\"";
    // Each matrix is finite on its own, but products of them need not be (two scales of 1e200),
    // nor the parts a finite product splits into.
    Mat4 frame = multiply(pre, local);
    if (!isFinite(frame))
        return fail(at + ": its transform, with the scales above it, is not a finite number");
    Mat4 rotation, rest;
    splitRotation(frame, rotation, rest);
    if (!isFinite(rotation) || !isFinite(rest))
        return fail(at + ": its transform does not split into finite rotation and scale");
    bool baked = maxDifference3(rest, identity4()) > 1e-6;
    if (!baked)
        rest = identity4();

    NodeDesc node;
    node.name = nodeNames.fit(wanted, result.notes);
    if (baked)
        result.notes.push_back("node \"" + shown(node.name) +
                               "\": scale, shear or mirroring baked into the vertices below it");
    node.position = {float(frame.m[3]), float(frame.m[7]), float(frame.m[11])};
    toYawPitchRoll(rotation, node.yaw, node.pitch, node.roll);
    // Rounding noise of undoing the orientation (1e-16 where the file said 0) is dropped.
    for (float *v : {&node.position.x, &node.position.y, &node.position.z, &node.yaw, &node.pitch,
                     &node.roll})
        if (std::fabs(*v) < 1e-9f)
            *v = 0;
    node.parentId = parent;
    if (!std::isfinite(node.position.x) || !std::isfinite(node.position.y) ||
        !std::isfinite(node.position.z))
        return fail(at + ": its position is not a finite number");
    if (!std::isfinite(node.yaw) || !std::isfinite(node.pitch) || !std::isfinite(node.roll))
        return fail(at + ": its rotation is not a finite number");

    // A mesh of its own, or one from a leaf child that only moves it (as its pivot).
    int meshSource = src.mesh, pivotChild = -1;
    if (meshSource < 0) {
        for (int c : src.children)
            if (isPivotChild(n, c)) {
                if (pivotChild != -1) {
                    pivotChild = -1;
                    break;
                }
                pivotChild = c;
            }
        if (pivotChild != -1) {
            Mat4 m;
            localMatrix(pivotChild, m);
            node.pivot = apply(rest, m.m[3], m.m[7], m.m[11], false);
            for (float *v : {&node.pivot.x, &node.pivot.y, &node.pivot.z})
                if (std::fabs(*v) < 1e-9f)
                    *v = 0;
            if (!std::isfinite(node.pivot.x) || !std::isfinite(node.pivot.y) || !std::isfinite(node.pivot.z))
                return fail(at + ": its pivot (the translation of \"" + shown(wanted) +
                            "_pivot\", with the scales above it) is not a finite number");
            meshSource = g.nodes[size_t(pivotChild)].mesh;
        }
    }
    index = int(model.nodes.size());
    model.nodes.push_back(node);
    if (meshSource >= 0) {
        int meshId;
        if (!buildMesh(meshSource, rest, meshId)) {
            // A vertex that is not finite once baked comes from this node's scale: named with it.
            if (error.find("is not a finite number") != std::string::npos)
                error = at + ": " + error;
            return false;
        }
        model.nodes[size_t(index)].meshId = meshId;
    }

    int previous = -1;
    for (int c : src.children) {
        if (c == pivotChild)
            continue;
        int child;
        if (!addNode(c, rest, index, depth + 1, child))
            return false;
        if (previous == -1)
            model.nodes[size_t(index)].childId = child;
        else
            model.nodes[size_t(previous)].siblingId = child;
        previous = child;
    }
    return true;
}

bool Importer::addScene()
{
    std::vector<int> roots;
    if (!checkTree(roots))
        return false;
    Mat4 undo = fixedOrientation();
    // The converter's own export puts the whole model under one node that carries the fixed
    // orientation; that node is taken off, and its children are the model's top level.
    if (roots.size() == 1 && g.nodes[size_t(roots[0])].mesh < 0) {
        Mat4 m;
        if (!localMatrix(roots[0], m))
            return false;
        if (maxDifference4(m, fixedOrientation()) < 1e-5) {
            undo = multiply(fixedOrientation(), m);
            roots = g.nodes[size_t(roots[0])].children;
        }
    }
    // The materials in the glTF's order (the export writes one per material of the model,
    // in the model's order), the default material last: the order of first use would
    // depend on the node tree.
    std::set<int> used;
    std::vector<int> stack(roots.begin(), roots.end());
    while (!stack.empty()) {
        const tinygltf::Node &node = g.nodes[size_t(stack.back())];
        stack.pop_back();
        stack.insert(stack.end(), node.children.begin(), node.children.end());
        if (node.mesh >= 0 && size_t(node.mesh) < g.meshes.size())
            for (const tinygltf::Primitive &p : g.meshes[size_t(node.mesh)].primitives)
                if (isFaceMode(p.mode))
                    used.insert(p.material < 0 ? INT32_MAX : p.material);
    }
    for (int gm : used) {
        int index, texCoord;
        if (!useMaterial(gm == INT32_MAX ? -1 : gm, index, texCoord))
            return false;
    }

    int previous = -1;
    for (int r : roots) {
        int index;
        if (!addNode(r, undo, -1, 1, index))
            return false;
        if (previous != -1)
            model.nodes[size_t(previous)].siblingId = index;
        previous = index;
    }
    return true;
}

}  // namespace gltfimport
