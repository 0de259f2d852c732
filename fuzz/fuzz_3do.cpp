// Fuzz harness of the 3DO reader: parse3do with its validation, then an independent check of
// everything the renderer follows without checking, walked the way the renderer walks it.
#include <cstdint>
#include <memory>
#include <vector>

#include "harness.h"
#include "read3do.h"

namespace {

// Feeds raw bytes to parse3do and checks the model that comes back from the top down: fuzz3do
// hands it to checkModel, which runs checkMesh on each mesh, range-checks the node links and last
// calls walkNodes from node 0. Errors travel up as strings: an empty one means no violation, and
// the first non-empty one ends the check. The order matters, because each step indexes only with
// lists and ids that an earlier step has tested. The libFuzzer entry passes the outcome to
// abortOnViolation.
bool inList(int32_t id, int32_t count)
{
    return id >= 0 && id < count;
}

// Node links use -1 for "none". With a count of 0, -1 is the only value that passes.
bool linkOk(int32_t id, int32_t count)
{
    return id == -1 || inList(id, count);
}

// A list must be there exactly when its count says it has entries.
bool listMatches(const void *list, int32_t count)
{
    return count >= 0 && (count == 0 || list != nullptr);
}

std::string checkMesh(const MODL *modl, const MESH *mesh, const std::string &where)
{
    if (!mesh->name)
        return where + "has no name";
    if (!listMatches(mesh->vertices, mesh->numVerts) || !listMatches(mesh->normals, mesh->numVerts))
        return where + "vertex or normal list does not match its count";
    // listMatches lets a count of 0 pass with any pointer, so lists left over without vertices
    // need this test of their own.
    if (mesh->numVerts == 0 && (mesh->vertices || mesh->normals))
        return where + "has vertex lists but no vertices";
    if (!listMatches(mesh->texVertices, mesh->numTexVerts))
        return where + "texture vertex list does not match its count";
    if (!listMatches(mesh->faces, mesh->numFaces))
        return where + "face list does not match its count";
    // What drawMESH reads for every corner, so that an index the validation let through shows
    // as a wrong value here or as an out-of-bounds read under AddressSanitizer.
    volatile float sink = 0;
    for (int32_t f = 0; f < mesh->numFaces; f++) {
        const FACE *face = mesh->faces[f];
        std::string at = where + "face " + std::to_string(f) + ": ";
        if (!face)
            return at + "missing";
        // -1 is not accepted here: a face must name a material, so a model with faces needs at
        // least one.
        if (!inList(face->materialIndex, modl->numMaterials))
            return at + "material index out of range";
        if (!listMatches(face->vertexIndices, face->numVerts) ||
            !listMatches(face->texVertexIndices, face->numVerts))
            return at + "index lists do not match the corner count";
        // Both indices are tested before either is used in the reads below. A face with no corners
        // skips the loop and passes.
        for (int32_t j = 0; j < face->numVerts; j++) {
            if (!inList(face->vertexIndices[j], mesh->numVerts))
                return at + "vertex index out of range";
            if (!inList(face->texVertexIndices[j], mesh->numTexVerts))
                return at + "texture vertex index out of range";
            // sink is volatile, so the compiler must keep these reads although nothing uses the
            // sum.
            sink = sink + mesh->vertices[face->vertexIndices[j]].x +
                   mesh->texVertices[face->texVertexIndices[j]].u;
        }
    }
    // Normals are read per vertex and not per corner, so vertices that no face names are covered
    // too.
    for (int32_t v = 0; v < mesh->numVerts; v++)
        sink = sink + mesh->normals[v].z;
    return "";
}

// The renderer's walk: siblings in a loop at one depth, first children one level deeper.
std::string walkNodes(const MODL *modl, int32_t id, int depth, std::vector<char> &reached)
{
    // Only children recurse; siblings reuse this frame, so a long sibling chain costs no stack.
    for (;;) {
        // Node 0 starts at depth 1, so a chain of exactly maxNodeDepth nodes passes and one more
        // fails. This also bounds the recursion.
        if (depth > maxNodeDepth)
            return "node " + std::to_string(id) + " is drawn deeper than maxNodeDepth";
        // The marks are shared by the whole walk, which makes loops end: if 0 has sibling 1 and 1
        // has sibling 0, the third step finds 0 already marked.
        if (reached[size_t(id)])
            return "node " + std::to_string(id) + " is drawn twice";
        reached[size_t(id)] = 1;
        const NODE *node = modl->nodes[id];
        if (node->childId != -1) {
            std::string error = walkNodes(modl, node->childId, depth + 1, reached);
            if (!error.empty())
                return error;
        }
        if (node->siblingId == -1)
            return "";
        id = node->siblingId;
    }
}

std::string checkModel(const MODL *modl)
{
    if (!modl->name)
        return "model has no name";
    if (!listMatches(modl->materials, modl->numMaterials) ||
        !listMatches(modl->textures, modl->numMaterials))
        return "material or texture list does not match its count";
    for (int32_t i = 0; i < modl->numMaterials; i++) {
        if (!modl->materials[i])
            return "material " + std::to_string(i) + " has no name";
        // The reader must leave the texture slots null; only the list itself has to be there.
        if (modl->textures[i])
            return "texture slot " + std::to_string(i) + " is filled by the reader";
    }
    if (!listMatches(modl->meshes, modl->numMeshes))
        return "mesh list does not match its count";
    for (int32_t m = 0; m < modl->numMeshes; m++) {
        std::string where = "mesh " + std::to_string(m) + ": ";
        if (!modl->meshes[m])
            return where + "missing";
        std::string error = checkMesh(modl, modl->meshes[m], where);
        if (!error.empty())
            return error;
    }
    if (!listMatches(modl->nodes, modl->numNodes))
        return "node list does not match its count";
    for (int32_t i = 0; i < modl->numNodes; i++) {
        const NODE *node = modl->nodes[i];
        std::string where = "node " + std::to_string(i) + ": ";
        if (!node || !node->name)
            return where + "missing or without a name";
        // This has to finish for every node before the walk, which indexes nodes and reached with
        // these ids unchecked.
        if (!linkOk(node->meshId, modl->numMeshes) || !linkOk(node->parentId, modl->numNodes) ||
            !linkOk(node->childId, modl->numNodes) || !linkOk(node->siblingId, modl->numNodes))
            return where + "mesh id or link out of range";
    }
    // The walk starts by reading node 0, so an empty model must stop here.
    if (modl->numNodes == 0)
        return "";
    std::vector<char> reached(size_t(modl->numNodes), 0);
    // Nodes that cannot be reached from node 0 are not reported; the walk only rejects repeats and
    // excess depth.
    return walkNodes(modl, 0, 1, reached);
}

}  // namespace

FuzzOutcome fuzz3do(const unsigned char *data, size_t size)
{
    Result<ModelPtr> result = parse3do(data, size);
    if (result.ok) {
        if (!result.value)
            return {false, "accepted without a model"};
        return {true, checkModel(result.value.get())};
    }
    // A refusal has rules too: it must return no model and must give a reason.
    if (result.value)
        return {false, "refused but returned a model"};
    if (result.problem.what.empty())
        return {false, "refused without saying why"};
    return {false, ""};
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("3do", fuzz3do(data, size));
    return 0;
}
#endif
