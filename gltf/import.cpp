#include "import.h"

#include <cstring>

#include "gltfmeshopt.h"
#include "importer.h"
#include "lab.h"  // maxMemberSize
#include "modelsize.h"
#include "read3do.h"
#include "readmat.h"

namespace gltfimport {

void Importer::writeFiles()
{
    std::vector<std::string> &notes = result.notes;
    NameTable modelNames{"model name", 31, "", false, {}};
    NameTable fileNames{"file name", 30, ".3do", true, {}};
    model.name = modelNames.fit(options.name, notes);
    std::string stem = fileNames.fit(options.name, notes);
    stem.resize(stem.size() - 4);

    NameTable materialFiles{"material", 30, ".mat", true, {}};
    for (MaterialOut &m : materials) {
        std::string wanted = fileStem(m.wantedName);
        if (wanted.empty())
            wanted = stem + "_" + std::to_string(&m - materials.data());
        m.fileName = materialFiles.fit(wanted, notes);
        model.materials.push_back(m.fileName);
    }

    std::array<colour, 256> palette;
    std::vector<std::vector<unsigned char>> indices;
    makeIndices(palette, indices);
    result.files.push_back({stem + ".3do", write3do(model, 0)});
    for (size_t k = 0; k < materials.size(); k++) {
        const MaterialOut &m = materials[k];
        MatDesc mat;
        mat.type = 2;
        mat.num = 1;
        mat.width = m.width;
        mat.height = m.height;
        mat.indices = std::move(indices[k]);
        result.files.push_back({m.fileName, writeMAT(mat, 0)});
    }
    if (!options.colormap)
        result.files.push_back({stem + ".cmp", writeCMP(palette, 0)});
}

// The written files must read back through the project's own readers with their validation.
bool checkFiles(const ImportResult &r, std::string &error)
{
    for (const ImportedFile &f : r.files) {
        const std::string ext = f.name.substr(f.name.size() - 4);
        if (ext == ".3do") {
            ModelResult m = parse3do(f.bytes.data(), f.bytes.size());
            freeMODL(m.model);
            if (m.status != ReadStatus::ok) {
                error = "the model written does not read back: " + m.error;
                return false;
            }
        } else if (ext == ".mat") {
            MatResult m = parseMAT(f.bytes.data(), f.bytes.size());
            if (!m.mat) {
                error = f.name + " written does not read back: " + m.error;
                return false;
            }
            freeMAT(m.mat);
        }
    }
    return true;
}

}  // namespace gltfimport

ImportResult importGltf(const unsigned char *data, size_t size, const ImportOptions &options,
                        const UriFileReader &readFile)
{
    ImportResult result;
    GltfReadContext context;
    context.budget = options.budget;
    tinygltf::Model g;
    if (!readGltf(data, size, readFile, context, g, result.error))
        return result;
    size_t geometryBudget = maxDecodedGeometryBytes;
    if (!decodeMeshoptViews(g, context.extensions.meshoptViews, geometryBudget, result.error))
        return result;

    result.notes = context.extensions.notes;
    gltfimport::Importer importer(g, options, result, context.imageBytes,
                                  context.extensions.baseColourTransforms);
    importer.imageProblems = &context.imageProblems;
    // What the reader holds, the glTF itself and the geometry decoded from compressed views.
    importer.heldBytes = context.heldBytes + size + (maxDecodedGeometryBytes - geometryBudget);
    if (!importer.addScene()) {
        result.error = importer.error;
        result.notes.clear();
        return result;
    }
    if (importer.model.nodes.empty()) {
        result.error = "the scene has no nodes";
        result.notes.clear();
        return result;
    }
    std::string error;
    if (options.scale != 1.0 && !gltfimport::scaleModel(importer.model, options.scale, error)) {
        result.error = error;
        result.notes.clear();
        return result;
    }
    std::string sizeLine = gltfimport::sizeNote(gltfimport::modelAcross(importer.model));
    if (!sizeLine.empty())
        result.notes.push_back(sizeLine);
    importer.writeFiles();
    if (!gltfimport::checkFiles(result, error)) {
        result.files.clear();
        result.error = error;
        return result;
    }
    // The extractor stops at an archive member larger than its copy buffer; the viewer still
    // reads such a file loose, so it is written, with a line that says so.
    for (const ImportedFile &f : result.files)
        if (f.bytes.size() > size_t(maxMemberSize))
            result.notes.push_back(f.name + " is " + std::to_string(f.bytes.size()) + " bytes, more than the " +
                                   std::to_string(maxMemberSize) +
                                   " bytes the extractor copies for one archive member; the viewer reads "
                                   "it as a loose file");
    result.ok = true;
    return result;
}
