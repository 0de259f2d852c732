/*
 * Walks a parsed model's node tree from node 0 and gathers a triangle count and a bounding box.
 * addNode hands a node's placement down to its children, while one shared ShownModel collects the
 * results. A model without nodes is still ok, with no triangles and the box left inverted, low at
 * HUGE_VAL and high at -HUGE_VAL.
 */
#include "shownmodel.h"

#include <algorithm>

#include "read3do.h"
#include "structs.h"
#include "testsupport.h"

namespace {

void addNode(const MODL *m, int k, const Mat4 &above, ShownModel &out)
{
    const NODE *n = m->nodes[k];
    // Read from the right: roll acts on a point first, then pitch, then yaw, then the position.
    // Another order would place turned nodes elsewhere.
    Mat4 place = multiply(above, multiply(translation(n->position.x, n->position.y, n->position.z),
                                          multiply(rotation(n->yaw, 2), multiply(rotation(n->pitch, 0), rotation(n->roll, 1)))));
    if (n->meshId >= 0) {
        const MESH *mesh = m->meshes[n->meshId];
        // Kept apart from place, because the children must not inherit the pivot.
        Mat4 pivoted = multiply(place, translation(n->pivot.x, n->pivot.y, n->pivot.z));
        for (int f = 0; f < mesh->numFaces; f++) {
            out.triangles += mesh->faces[f]->numVerts - 2;
            for (int c = 0; c < mesh->faces[f]->numVerts; c++) {
                const vertex &v = mesh->vertices[mesh->faces[f]->vertexIndices[c]];
                Vec3 p = transform(pivoted, v.x, v.y, v.z);
                for (size_t a = 0; a < 3; a++) {
                    out.low[a] = std::min(out.low[a], p[a]);
                    out.high[a] = std::max(out.high[a], p[a]);
                }
            }
        }
    }
    if (n->childId >= 0)
        addNode(m, n->childId, place, out);
    // A sibling hangs from the same parent, so it gets above rather than place.
    if (n->siblingId >= 0)
        addNode(m, n->siblingId, above, out);
}

}  // namespace

Result<ShownModel> shownModelOf(const std::string &path)
{
    Result<ShownModel> shown;
    Bytes b = readBytesFile(path);
    Result<ModelPtr> r = parse3do(b.data(), b.size());
    if (!r.ok) {
        shown.problem = {path, r.problem.what};
        return shown;
    }
    if (r.value->numNodes > 0)
        addNode(r.value.get(), 0, multiply(rotation(180, 1), rotation(-90, 0)), shown.value);
    shown.ok = true;
    return shown;
}
