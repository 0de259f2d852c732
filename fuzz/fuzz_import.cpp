// Fuzz harness of the import: glTF bytes in (no files beside them), the game's files out into
// memory. A glTF accepted must give files that the project's own readers accept with their
// validation and that agree with each other; a refusal must be one line and give no files.
#include <cmath>
#include <cstdint>
#include <string>

#include "harness.h"
#include "import.h"
#include "read3do.h"
#include "readmat.h"

namespace {

// Runs importGltf on raw bytes and judges the files it returns. fuzzImport settles refusals first,
// then checks the list of files, parses the model with parse3do and each material with parseMAT,
// and last searches the model for numbers that are not finite. Each stage leans on the one before:
// the material loop, for example, indexes files by numbers that the count comparison has made
// valid. The first broken rule becomes the outcome's text, and an empty text means that the checks
// held.
bool oneLine(const std::string &s)
{
    return !s.empty() && s.find('\n') == std::string::npos;
}

}  // namespace

FuzzOutcome fuzzImport(const unsigned char *data, size_t size)
{
    ImportOptions options;
    // The expected names "fuzz.3do" and "fuzz.cmp" below follow from this.
    options.name = "fuzz";
    // The callback ignores the name asked for and touches no disk; it hands back only this
    // message.
    UriFileReader noFiles = [](const std::string &) {
        Result<std::vector<unsigned char>> none;
        none.problem.what = "no files beside a fuzzed glTF";
        return none;
    };
    Result<ImportedFiles> r = importGltf(data, size, options, noFiles);
    const ImportedFiles &files = r.value;
    FuzzOutcome outcome{r.ok, ""};
    if (!r.ok) {
        if (!oneLine(r.problem.what))
            outcome.violation = "a refusal is not one line: " + r.problem.what;
        else if (!files.empty())
            outcome.violation = "a refusal gave files";
        return outcome;
    }
    for (const Problem &note : r.notes)
        if (!oneLine(note.what))
            return {true, "a note is not one line: " + note.what};
    // The size is tested first because files[0] and back() need entries. Two files are the least:
    // a model without materials and its colormap.
    if (files.size() < 2 || files[0].name != "fuzz.3do" || files.back().name != "fuzz.cmp")
        return {true, "the files are not the model, its materials and its colormap"};
    // checkPalette in fuzz_cmp.cpp reads the colours from byte 64 on; 256 entries of three bytes
    // make the other 768.
    if (files.back().bytes.size() != 64 + 768)
        return {true, "the colormap is not 832 bytes"};

    const ImportedFile &model = files[0];
    Result<ModelPtr> m = parse3do(model.bytes.data(), model.bytes.size());
    if (!m.ok)
        return {true, "the model written is refused: " + m.problem.what};
    // modl is borrowed from m, which must outlive the checks below.
    const MODL *modl = m.value.get();
    // The model and the colormap are not materials: five files mean three materials, at files[1]
    // to files[3].
    if (size_t(modl->numMaterials) != files.size() - 2)
        return {true, "the model names another number of materials than were written"};
    if (modl->numNodes < 1)
        return {true, "the model has no nodes"};
    for (int k = 0; k < modl->numMaterials; k++) {
        const ImportedFile &f = files[size_t(k) + 1];
        // Order counts as well as spelling: material k must be file k + 1.
        if (f.name != modl->materials[k] || f.name.size() > 30)
            return {true, "material " + std::to_string(k) + " is written under another name"};
        Result<MatPtr> mat = parseMAT(f.bytes.data(), f.bytes.size());
        if (!mat.ok)
            return {true, f.name + " is refused: " + mat.problem.what};
        // A note fails the material even though parseMAT accepted it. The casts make the
        // multiplication run in size_t and not in int.
        if (!mat.notes.empty() || size_t(mat.value->width) * size_t(mat.value->height) > maxMaterialPixels)
            return {true, f.name + " is no texture the archives can hold"};
    }
    // Every number written is finite: what the renderer hands to GL (node transforms and
    // pivots, vertices, texture vertices) and what it keeps (normals, face normals).
    auto finite = [](const vertex &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (int n = 0; n < modl->numNodes; n++) {
        const NODE *node = modl->nodes[n];
        if (!finite(node->position) || !finite(node->pivot) || !std::isfinite(node->yaw) ||
            !std::isfinite(node->pitch) || !std::isfinite(node->roll))
            return {true, "node " + std::to_string(n) + " holds a number that is not finite"};
    }
    // Mesh and face pointers are followed without null tests, relying on parse3do having accepted
    // the model; fuzz_3do.cpp checks that promise.
    for (int i = 0; i < modl->numMeshes; i++) {
        const MESH *mesh = modl->meshes[i];
        // One loop serves both lists, since normals are counted by numVerts too.
        for (int v = 0; v < mesh->numVerts; v++)
            if (!finite(mesh->vertices[v]) || !finite(mesh->normals[v]))
                return {true, "a vertex or its normal is not finite"};
        for (int t = 0; t < mesh->numTexVerts; t++)
            if (!std::isfinite(mesh->texVertices[t].u) || !std::isfinite(mesh->texVertices[t].v))
                return {true, "a texture vertex is not finite"};
        for (int f = 0; f < mesh->numFaces; f++)
            if (!finite(mesh->faces[f]->faceNormal))
                return {true, "a face normal is not finite"};
    }
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("import", fuzzImport(data, size));
    return 0;
}
#endif
