/*
 * Measures a model by running its mesh vertices through the node tree into one common space, and
 * resizes it by multiplying lengths while leaving angles alone. Matrices are built afresh for a
 * measurement and not kept, so a model can be measured again after scaling. The note works from
 * the measured number alone and does not touch the model.
 */
#include "modelsize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "transforms.h"

namespace gltfimport {

namespace {

// A node's place in the model: its parents' chain times T(position) * Rz(yaw) Rx(pitch) Ry(roll),
// as the renderer composes it.
Mat4 nodePlace(const NodeDesc &n)
{
    Mat4 m = rotationOf(n.yaw, n.pitch, n.roll);
    // Writing the position into the last column, after the rotation is built, gives translation
    // times rotation without a multiplication.
    m.m[3] = n.position.x, m.m[7] = n.position.y, m.m[11] = n.position.z;
    return m;
}

bool finite(const vertex &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

vertex scaled(const vertex &v, double s)
{
    return {float(v.x * s), float(v.y * s), float(v.z * s)};
}

}  // namespace

double modelAcross(const ModelDesc &model)
{
    // Each node's matrix once its parent's is known; the import's node lists are trees.
    std::vector<Mat4> place(model.nodes.size());
    std::vector<char> known(model.nodes.size(), 0);
    double lowest[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, highest[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // Parents may come later in the list than their children, so each pass climbs to a root or an
    // already placed node, then fills in downwards. If node 0 has parent 2, the chain is 0, 2 and
    // node 2 is placed first; the pass for node 2 then finds nothing to do.
    for (size_t start = 0; start < model.nodes.size(); start++) {
        std::vector<size_t> chain;
        for (int32_t k = int32_t(start); k >= 0 && size_t(k) < model.nodes.size() && !known[size_t(k)];
             k = model.nodes[size_t(k)].parentId)
            chain.push_back(size_t(k));
        for (size_t i = chain.size(); i-- > 0;) {
            size_t k = chain[i];
            int32_t parent = model.nodes[k].parentId;
            Mat4 own = nodePlace(model.nodes[k]);
            place[k] = parent >= 0 && size_t(parent) < model.nodes.size() ? multiply(place[size_t(parent)], own) : own;
            known[k] = 1;
        }
    }
    for (size_t k = 0; k < model.nodes.size(); k++) {
        const NodeDesc &n = model.nodes[k];
        if (n.meshId < 0 || size_t(n.meshId) >= model.meshes.size())
            continue;
        for (const vertex &v : model.meshes[size_t(n.meshId)].vertices) {
            // The pivot is added before the node's matrix, so it turns with the mesh, but it is
            // not part of place and child nodes do not inherit it.
            vertex p = apply(place[k], double(v.x) + n.pivot.x, double(v.y) + n.pivot.y, double(v.z) + n.pivot.z, true);
            const double c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; a++) {
                lowest[a] = std::min(lowest[a], c[a]);
                highest[a] = std::max(highest[a], c[a]);
            }
        }
    }
    // The bounds are still inverted when no vertex was measured.
    if (lowest[0] > highest[0])
        return 0;
    return std::max({highest[0] - lowest[0], highest[1] - lowest[1], highest[2] - lowest[2]});
}

Result<Nothing> scaleModel(ModelDesc &model, double scale)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    // Positions are relative to the parent, so scaling each one once scales the whole chain.
    for (NodeDesc &n : model.nodes) {
        n.position = scaled(n.position, scale);
        n.pivot = scaled(n.pivot, scale);
        if (!finite(n.position) || !finite(n.pivot)) {
            error = "node \"" + n.name.substr(0, 63) + "\": its position is not a finite number at a scale of " +
                    std::to_string(scale);
            return result;
        }
    }
    for (MeshDesc &mesh : model.meshes)
        for (vertex &v : mesh.vertices) {
            v = scaled(v, scale);
            if (!finite(v)) {
                error = "mesh \"" + mesh.name.substr(0, 31) + "\": a vertex is not a finite number at a scale of " +
                        std::to_string(scale);
                return result;
            }
        }
    result.ok = true;
    return result;
}

std::string sizeNote(double across)
{
    // The negated test also catches NaN. The silent range is 0.175 to 5.6, ends included.
    if (!(across > 0) || (across <= 4 * gameModelLargest && across >= gameModelSmallest / 4))
        return "";
    // A scale of two significant digits that brings it to about one unit.
    double s = 1.0 / across, step = std::pow(10.0, std::floor(std::log10(s)) - 1);
    // For 30 units across, s is 0.0333 and step 0.001, which gives 0.033 and a resulting size of
    // 0.99.
    s = std::round(s / step) * step;
    char scale[32], size[32], brought[32];
    // This format would show 250 as 2.5e+02, so scales from 1 up are printed again as whole
    // numbers.
    snprintf(scale, sizeof scale, "%.2g", s);
    if (s >= 1)
        snprintf(scale, sizeof scale, "%.0f", s);
    snprintf(size, sizeof size, across >= 1 ? "%.0f" : "%.2g", across);
    snprintf(brought, sizeof brought, "%.2g", across * s);
    return std::string("the model is ") + size + " units across, far " +
           (across > gameModelLargest ? "larger" : "smaller") +
           " than the game's models (0.7 to 1.4 units): a scale of " + scale + " brings it to " + brought;
}

}  // namespace gltfimport
