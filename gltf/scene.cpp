// The import's node tree: the scene's roots, each node's frame, and the model's nodes made from
// them with what their transforms cannot hold baked into their meshes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

#include "gltfextras.h"
#include "importer.h"
#include "writeback.h"

namespace gltfimport {

namespace {

// Whether a value read back is the value written, but for an editor's rounding.
bool nearValue(double read, double written)
{
    return std::fabs(read - written) <= 1e-6 + 1e-6 * std::fabs(written);
}

// Whether every number stays finite as a float.
bool finiteFloats(const std::vector<double> &values)
{
    for (double v : values)
        if (!std::isfinite(float(v)))
            return false;
    return true;
}

}  // namespace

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
    if (node.mesh < 0 || !node.children.empty())
        return false;
    std::string role;
    if (!extrasString(ourExtras(node.extras), "role", role) || role != "pivot") {
        const std::string &parentName = g.nodes[size_t(parent)].name;
        std::string childStem, parentStem;
        int number;
        splitNumbered(node.name, childStem, number);
        splitNumbered(parentName, parentStem, number);
        if (node.name != parentName + "_pivot" && childStem != parentName + "_pivot" &&
            childStem != parentStem + "_pivot")
            return false;
    }
    Mat4 m;
    if (!localMatrix(c, m))
        return false;
    return maxDifference3(linearPart(m), identity4()) < 1e-6;
}

std::vector<int> Importer::siblingOrder(const std::vector<int> &nodes)
{
    std::vector<std::pair<int64_t, int>> keyed;
    bool anyOrder = false;
    for (int n : nodes) {
        int32_t order;
        bool has = extrasInt(ourExtras(g.nodes[size_t(n)].extras), "order", order);
        anyOrder = anyOrder || has;
        keyed.push_back({has ? int64_t(order) : INT64_MAX, n});
    }
    std::vector<int> out;
    if (anyOrder) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &k : keyed)
            out.push_back(k.second);
        return out;
    }
    std::map<std::string, std::vector<std::pair<int, int>>> groups;  // stem -> (number, node)
    std::vector<std::string> stemOf;
    for (int n : nodes) {
        std::string stem;
        int number;
        splitNumbered(g.nodes[size_t(n)].name, stem, number);
        groups[stem].push_back({number, n});
        stemOf.push_back(stem);
    }
    for (auto &group : groups)
        std::stable_sort(group.second.begin(), group.second.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    std::map<std::string, size_t> taken;
    for (const std::string &stem : stemOf)
        out.push_back(groups[stem][taken[stem]++].second);
    return out;
}

bool Importer::placeNode(const Mat4 &frame, const std::string &name, const std::string &at, NodeDesc &node,
                         Mat4 &rotation, Mat4 &rest)
{
    if (!isFinite(frame))
        return fail(at + ": its transform, with the scales above it, is not a finite number");
    splitRotation(frame, rotation, rest);
    if (!isFinite(rotation) || !isFinite(rest))
        return fail(at + ": its transform does not split into finite rotation and scale");
    bool baked = maxDifference3(rest, identity4()) > 1e-6;
    if (!baked)
        rest = identity4();
    node.name = nodeNames.fit(fieldText(name), notes);
    if (baked)
        notes.push_back("node \"" + shown(node.name) +
                               "\": scale, shear or mirroring baked into the vertices below it");
    node.position = {float(frame.m[3]), float(frame.m[7]), float(frame.m[11])};
    toYawPitchRoll(rotation, node.yaw, node.pitch, node.roll);
    // Rounding noise of undoing the orientation (1e-16 where the file said 0) is dropped.
    for (float *v : {&node.position.x, &node.position.y, &node.position.z, &node.yaw, &node.pitch,
                     &node.roll})
        if (std::fabs(*v) < 1e-9f)
            *v = 0;
    if (!std::isfinite(node.position.x) || !std::isfinite(node.position.y) ||
        !std::isfinite(node.position.z))
        return fail(at + ": its position is not a finite number");
    if (!std::isfinite(node.yaw) || !std::isfinite(node.pitch) || !std::isfinite(node.roll))
        return fail(at + ": its rotation is not a finite number");
    return true;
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
    std::string own;
    if (!extrasString(ourExtras(src.extras), "name", own) || fieldText(own).empty())
        own = fieldText(nodeOriginal[size_t(n)]);
    if (own.empty())
        own = "node" + std::to_string(n);
    NodeDesc node;
    Mat4 rotation, rest;
    if (!placeNode(frame, own, at, node, rotation, rest))
        return false;
    node.parentId = parent;
    // The model's own values, where the transform read back still says the same.
    const tinygltf::Value *extras = ourExtras(src.extras);
    std::vector<double> position, angles;
    if (extrasNumbers(extras, "position", 3, position) && nearValue(node.position.x, position[0]) &&
        nearValue(node.position.y, position[1]) && nearValue(node.position.z, position[2]) &&
        finiteFloats(position))
        node.position = {float(position[0]), float(position[1]), float(position[2])};
    if (extrasNumbers(extras, "angles", 3, angles) && finiteFloats(angles) &&
        maxDifference3(rotationOf(angles[1], angles[0], angles[2]), rotation) < 1e-6) {
        node.pitch = float(angles[0]);
        node.yaw = float(angles[1]);
        node.roll = float(angles[2]);
    }
    // The node's block as the export carried it: its stretches and flags, and its values' own
    // bits where they are still the ones read back. A node without one (made in an editor)
    // takes the stretches of its parent, or of the first node at the top level.
    int32_t carriedMeshId = -1;
    vertex carriedPivot = {NAN, NAN, NAN};
    std::string data;
    if (extrasString(extras, "data", data)) {
        Result<Bytes> raw = unpackCarried(data, 4096);
        if (!raw.ok)
            return fail(at + ": " + raw.problem.what);
        Result<NODE *> c = readNodeBlob(raw.value);
        if (!c.ok)
            return fail(at + ": " + c.problem.what);
        NodeDesc kept = describeNODE(c.value);
        freeNODE(c.value);
        auto same = [](float a, float b) { return a == b; };
        if (same(node.position.x, kept.position.x) && same(node.position.y, kept.position.y) &&
            same(node.position.z, kept.position.z))
            node.position = kept.position;
        if (same(node.pitch, kept.pitch) && same(node.yaw, kept.yaw) && same(node.roll, kept.roll)) {
            node.pitch = kept.pitch;
            node.yaw = kept.yaw;
            node.roll = kept.roll;
        }
        node.nameField = kept.nameField;
        node.header = kept.header;
        node.field80 = kept.field80;
        node.field88 = kept.field88;
        node.trailer = kept.trailer;
        node.hasParent = kept.hasParent;
        node.hasChild = kept.hasChild;
        node.hasSibling = kept.hasSibling;
        carriedMeshId = kept.meshId;
        carriedPivot = kept.pivot;
    } else if (!model.nodes.empty()) {
        const NodeDesc &from = parent >= 0 ? model.nodes[size_t(parent)] : model.nodes[0];
        node.header = from.header;
        node.field80 = from.field80;
        node.field88 = from.field88;
        node.trailer = from.trailer;
    }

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
            std::vector<double> pivot;
            if (extrasNumbers(extras, "pivot", 3, pivot) && nearValue(node.pivot.x, pivot[0]) &&
                nearValue(node.pivot.y, pivot[1]) && nearValue(node.pivot.z, pivot[2]) &&
                finiteFloats(pivot))
                node.pivot = {float(pivot[0]), float(pivot[1]), float(pivot[2])};
            if (node.pivot.x == carriedPivot.x && node.pivot.y == carriedPivot.y && node.pivot.z == carriedPivot.z)
                node.pivot = carriedPivot;
            meshSource = g.nodes[size_t(pivotChild)].mesh;
        }
    }
    // The export makes no pivot child for a pivot of zeros or of a node without a mesh: the
    // carried pivot is the one the node had.
    if (pivotChild == -1 && !std::isnan(carriedPivot.x))
        node.pivot = carriedPivot;
    index = int(model.nodes.size());
    model.nodes.push_back(node);
    nodeCarriedMesh.push_back(meshSource < 0 ? carriedMeshId : -1);
    int32_t recorded;
    nodeRecorded.push_back(extrasInt(extras, "index", recorded) && recorded >= 0 ? recorded : -1);
    // Instances of the node's mesh are nodes of their own below it (instances.cpp).
    std::vector<Mat4> instances;
    if (meshSource == src.mesh && !instanceMatrices(n, instances))
        return false;
    if (meshSource >= 0 && instances.empty()) {
        int meshId;
        bool built;
        if (src.skin >= 0 && meshSource == src.mesh) {
            // The skinned mesh in its rest pose, brought into this node's frame.
            Mat4 undo;
            std::vector<Mat4> joints;
            if (!skinPose(n, undo, joints))
                return false;
            skinJoints = &joints;
            skinIndex = src.skin;
            built = buildMesh(meshSource, multiply(rest, undo), meshId);
            skinJoints = nullptr;
            skinIndex = -1;
        } else {
            built = buildMesh(meshSource, rest, meshId);
        }
        if (!built) {
            // A vertex that is not finite once baked comes from this node's scale: named with it.
            if (error.find("is not a finite number") != std::string::npos)
                error = at + ": " + error;
            return false;
        }
        model.nodes[size_t(index)].meshId = meshId;
    }

    int previous = -1;
    for (size_t k = 0; k < instances.size(); k++) {
        if (depth + 1 > maxNodeDepth)
            return fail("the node tree is deeper than the " + std::to_string(maxNodeDepth) +
                        " levels the viewer draws");
        NodeDesc instance;
        Mat4 instanceRotation, instanceRest;
        std::string instanceAt = at + " instance " + std::to_string(k);
        if (!placeNode(multiply(rest, instances[k]), own + "_" + std::to_string(k), instanceAt, instance,
                       instanceRotation, instanceRest))
            return false;
        instance.parentId = index;
        int child = int(model.nodes.size());
        model.nodes.push_back(instance);
        nodeRecorded.push_back(-1);
        int meshId;
        if (!buildMesh(meshSource, instanceRest, meshId))
            return false;
        model.nodes[size_t(child)].meshId = meshId;
        if (previous == -1)
            model.nodes[size_t(index)].childId = child;
        else
            model.nodes[size_t(previous)].siblingId = child;
        previous = child;
    }
    meshUsed(meshSource);
    for (int c : siblingOrder(src.children)) {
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

bool Importer::isModelRoot(int r)
{
    const tinygltf::Node &node = g.nodes[size_t(r)];
    if (node.mesh >= 0)
        return false;
    std::string role;
    if (extrasString(ourExtras(node.extras), "role", role) && role == "root")
        return true;
    Mat4 m;
    return localMatrix(r, m) && maxDifference4(m, fixedOrientation()) < 1e-5;
}

bool Importer::addScene()
{
    std::vector<int> roots;
    if (!checkTree(roots))
        return false;
    std::vector<std::string> names;
    for (const tinygltf::Node &node : g.nodes)
        names.push_back(node.name);
    nodeOriginal = originalNames(names);
    names.clear();
    for (const tinygltf::Mesh &mesh : g.meshes)
        names.push_back(mesh.name);
    meshOriginal = originalNames(names);

    // The model's top level with the frame each node stands in. The converter's own export
    // puts the whole model under one root that carries the fixed orientation; that node is
    // taken off and its children are the model's top level, and roots added beside it (an
    // object an editor added to the scene) join them after. Every other root gets the fixed
    // orientation undone.
    std::vector<std::pair<int, Mat4>> top;
    int modelRoot = -1;
    for (int r : roots)
        if (isModelRoot(r))
            modelRoot = modelRoot == -1 ? r : -2;
    if (!error.empty())
        return false;
    const tinygltf::Value *rootExtras = nullptr;
    if (modelRoot >= 0) {
        Mat4 m;
        if (!localMatrix(modelRoot, m))
            return false;
        Mat4 under = multiply(fixedOrientation(), m);
        for (int c : siblingOrder(g.nodes[size_t(modelRoot)].children))
            top.push_back({c, under});
        rootExtras = ourExtras(g.nodes[size_t(modelRoot)].extras);
        modelRootNode = modelRoot;
    }
    for (int r : siblingOrder(roots))
        if (r != modelRoot)
            top.push_back({r, fixedOrientation()});

    // The materials in the model's order the export wrote into the root's extras, then the
    // rest in the glTF's order (the export writes one per material of the model, in the
    // model's order), the default material last: the order of first use would depend on the
    // node tree.
    std::set<int> used, usedMeshes;
    std::vector<int> stack;
    for (const auto &t : top)
        stack.push_back(t.first);
    while (!stack.empty()) {
        const tinygltf::Node &node = g.nodes[size_t(stack.back())];
        stack.pop_back();
        stack.insert(stack.end(), node.children.begin(), node.children.end());
        if (node.mesh >= 0)
            usedMeshes.insert(node.mesh);
        if (node.mesh >= 0 && size_t(node.mesh) < g.meshes.size())
            for (const tinygltf::Primitive &p : g.meshes[size_t(node.mesh)].primitives)
                if (isFaceMode(p.mode))
                    used.insert(p.material < 0 ? INT32_MAX : p.material);
    }
    std::vector<std::string> modelMaterials;
    extrasStrings(rootExtras, "materials", modelMaterials);
    // Each name's first place in that list, looked up once per material used.
    std::map<std::string, size_t> placeOf;
    for (size_t k = 0; k < modelMaterials.size(); k++)
        placeOf.emplace(modelMaterials[k], k);
    auto place = [&](const std::string &name) {
        auto found = placeOf.find(name);
        return found == placeOf.end() ? SIZE_MAX : found->second;
    };
    std::vector<std::pair<size_t, int>> materialOrder;
    for (int gm : used) {
        size_t rank = SIZE_MAX;
        if (gm != INT32_MAX && size_t(gm) < g.materials.size()) {
            std::string name = g.materials[size_t(gm)].name, stem;
            int number;
            splitNumbered(name, stem, number);
            rank = std::min(place(name), place(stem));
        }
        materialOrder.push_back({rank, gm});
    }
    std::stable_sort(materialOrder.begin(), materialOrder.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : materialOrder) {
        int index, texCoord;
        if (!useMaterial(entry.second == INT32_MAX ? -1 : entry.second, index, texCoord))
            return false;
    }

    if (!estimateMeshes(usedMeshes))
        return false;

    readCarriedModel(rootExtras);
    if (!error.empty())
        return false;
    countMeshUses();
    int previous = -1;
    for (const auto &[r, frame] : top) {
        int index;
        if (!addNode(r, frame, -1, 1, index))
            return false;
        if (previous != -1)
            model.nodes[size_t(previous)].siblingId = index;
        previous = index;
    }
    addCarriedRecords();
    giveNewMeshesStretches();
    restoreListOrder();
    settleFlags();
    return true;
}

void Importer::readCarriedModel(const tinygltf::Value *rootExtras)
{
    std::string data;
    if (!extrasString(rootExtras, "data", data))
        return;
    // The blob holds the model's own fields and the records no glTF object holds: bounded by
    // what a model may take.
    Result<Bytes> raw = unpackCarried(data, maxModelBytes);
    if (!raw.ok) {
        fail("the root node's carried data: " + raw.problem.what);
        return;
    }
    Result<CarriedModel> read = readModelBlob(raw.value);
    if (!read.ok) {
        fail("the root node's carried data: " + read.problem.what);
        return;
    }
    carriedModel = std::move(read.value);
    if (!hold(raw.value.size() * 3, "the root node's carried data"))
        return;
    hasCarriedModel = true;
    model.header = carriedModel.header;
    model.nameField = carriedModel.nameField;
    model.geosetHeader = carriedModel.geosetHeader;
    model.nodeHeader = carriedModel.nodeHeader;
    model.trailing = carriedModel.trailing;
}

// The meshes and nodes the root carried because no glTF object holds them, put back at their
// places in the lists; a node whose carried block names a mesh that no glTF mesh drew gets it.
void Importer::addCarriedRecords()
{
    if (!hasCarriedModel)
        return;
    std::map<int32_t, int32_t> meshAt;  // exported mesh id -> position in model.meshes
    for (size_t i = 0; i < meshRecorded.size(); i++)
        if (meshRecorded[i] >= 0)
            meshAt[int32_t(meshRecorded[i])] = int32_t(i);
    for (auto &[index, mesh] : carriedModel.meshes) {
        if (meshAt.count(index))
            continue;
        MeshDesc m = describeMESH(mesh);
        // Its faces' materials as the import numbers them: the one of the same name, else the
        // first.
        for (FaceDesc &f : m.faces) {
            int32_t stored = f.materialIndex;
            f.materialIndex = 0;
            if (stored < 0 || size_t(stored) >= carriedModel.materialFields.size())
                continue;
            const Bytes &field = carriedModel.materialFields[size_t(stored)];
            std::string name(field.begin(), std::find(field.begin(), field.end(), 0));
            for (size_t k = 0; k < materials.size(); k++)
                if (materials[k].wantedName == name)
                    f.materialIndex = int32_t(k);
        }
        meshAt[index] = int32_t(model.meshes.size());
        model.meshes.push_back(std::move(m));
        meshRecorded.push_back(index);
        meshFromCarried.push_back(1);
    }
    for (size_t i = 0; i < nodeCarriedMesh.size(); i++) {
        auto found = meshAt.find(nodeCarriedMesh[i]);
        if (nodeCarriedMesh[i] >= 0 && found != meshAt.end() && model.nodes[i].meshId < 0)
            model.nodes[i].meshId = found->second;
    }
    std::map<int32_t, int32_t> nodeAt;  // exported node id -> position in model.nodes
    for (size_t i = 0; i < nodeRecorded.size(); i++)
        if (nodeRecorded[i] >= 0)
            nodeAt[int32_t(nodeRecorded[i])] = int32_t(i);
    size_t first = model.nodes.size();
    for (auto &[index, node] : carriedModel.nodes) {
        if (nodeAt.count(index))
            continue;
        nodeAt[index] = int32_t(model.nodes.size());
        model.nodes.push_back(describeNODE(node));
        nodeRecorded.push_back(index);
    }
    // Their links and meshes, from the exported model's numbers to the import's.
    auto moved = [](const std::map<int32_t, int32_t> &at, int32_t id) {
        auto found = at.find(id);
        return found != at.end() ? found->second : -1;
    };
    for (size_t i = first; i < model.nodes.size(); i++) {
        NodeDesc &n = model.nodes[i];
        n.meshId = n.meshId >= 0 ? moved(meshAt, n.meshId) : -1;
        n.parentId = n.parentId >= 0 ? moved(nodeAt, n.parentId) : -1;
        n.childId = n.childId >= 0 ? moved(nodeAt, n.childId) : -1;
        n.siblingId = n.siblingId >= 0 ? moved(nodeAt, n.siblingId) : -1;
    }
}

void Importer::giveNewMeshesStretches()
{
    size_t from = SIZE_MAX;
    for (size_t i = 0; i < model.meshes.size(); i++)
        if (meshFromCarried[i] && (from == SIZE_MAX || uint64_t(meshRecorded[i]) < uint64_t(meshRecorded[from])))
            from = i;
    if (from == SIZE_MAX)
        return;
    const MeshDesc &like = model.meshes[from];
    for (size_t i = 0; i < model.meshes.size(); i++) {
        if (meshFromCarried[i])
            continue;
        MeshDesc &m = model.meshes[i];
        m.header = like.header;
        m.trailer = like.trailer;
        m.vertexData.clear();
        if (like.vertexData.size() >= 8)
            for (size_t v = 0; v < m.vertices.size(); v++)
                m.vertexData.insert(m.vertexData.end(), like.vertexData.begin(), like.vertexData.begin() + 8);
        if (!like.faces.empty())
            for (FaceDesc &f : m.faces) {
                f.header = like.faces[0].header;
                f.fields = like.faces[0].fields;
            }
    }
}

// A presence flag as carried while it still says what its link says, the writer's otherwise.
void Importer::settleFlags()
{
    for (NodeDesc &n : model.nodes) {
        if (n.hasParent && (*n.hasParent != 0) != (n.parentId != -1))
            n.hasParent.reset();
        if (n.hasChild && (*n.hasChild != 0) != (n.childId != -1))
            n.hasChild.reset();
        if (n.hasSibling && (*n.hasSibling != 0) != (n.siblingId != -1))
            n.hasSibling.reset();
    }
}

namespace {

// The positions of a list in the order of their recorded places, those without one after;
// out[k] is the position that goes to place k.
std::vector<size_t> recordedOrder(const std::vector<int64_t> &recorded)
{
    std::vector<size_t> order(recorded.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int64_t ka = recorded[a] < 0 ? INT64_MAX : recorded[a], kb = recorded[b] < 0 ? INT64_MAX : recorded[b];
        return ka < kb;
    });
    return order;
}

}  // namespace

void Importer::restoreListOrder()
{
    std::vector<size_t> meshOrder = recordedOrder(meshRecorded);
    std::vector<int32_t> meshAt(meshOrder.size());
    std::vector<MeshDesc> meshes;
    for (size_t k = 0; k < meshOrder.size(); k++) {
        meshAt[meshOrder[k]] = int32_t(k);
        meshes.push_back(std::move(model.meshes[meshOrder[k]]));
    }
    model.meshes = std::move(meshes);
    for (NodeDesc &n : model.nodes)
        if (n.meshId >= 0)
            n.meshId = meshAt[size_t(n.meshId)];

    std::vector<size_t> nodeOrder = recordedOrder(nodeRecorded);
    if (nodeOrder.empty() || nodeOrder[0] != 0)
        return;
    std::vector<int32_t> nodeAt(nodeOrder.size());
    for (size_t k = 0; k < nodeOrder.size(); k++)
        nodeAt[nodeOrder[k]] = int32_t(k);
    auto moved = [&](int32_t id) { return id < 0 ? id : nodeAt[size_t(id)]; };
    std::vector<NodeDesc> nodes;
    for (size_t k = 0; k < nodeOrder.size(); k++) {
        NodeDesc n = std::move(model.nodes[nodeOrder[k]]);
        n.parentId = moved(n.parentId);
        n.childId = moved(n.childId);
        n.siblingId = moved(n.siblingId);
        nodes.push_back(std::move(n));
    }
    model.nodes = std::move(nodes);
}

}  // namespace gltfimport
