#include "import.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gltfdraco.h"
#include "gltfextras.h"
#include "gltfmeshopt.h"
#include "importer.h"
#include "lab.h"  // maxMemberSize
#include "modelsize.h"
#include "read3do.h"
#include "readcmp.h"
#include "readmat.h"
#include "writeback.h"

namespace gltfimport {

void Importer::writeFiles()
{
    NameTable modelNames{"model name", 31, "", false, {}};
    NameTable fileNames{"file name", 30, ".3do", true, {}};
    model.name = modelNames.fit(options.name, notes);
    std::string stem = fileNames.fit(options.name, notes);
    stem.resize(stem.size() - 4);

    // The names the materials want, for the lines about their carried data; the names they get
    // are chosen below, once their bytes are known.
    auto wantedOf = [&](size_t k) {
        std::string wanted = fileStem(materials[k].wantedName);
        return wanted.empty() ? stem + "_" + std::to_string(k) : wanted;
    };
    {
        NameTable wantedFiles{"material", 30, ".mat", true, {}};
        std::vector<std::string> unused;
        for (size_t k = 0; k < materials.size(); k++)
            materials[k].fileName = wantedFiles.fit(wantedOf(k), unused);
    }

    std::array<colour, 256> palette;
    std::vector<std::vector<unsigned char>> indices;
    makeIndices(palette, indices);
    const CMP *inEffect = targetColormap;
    // A material without a carried file (made in an editor) takes the first carried material's
    // header, type, first entry and the bytes after its size, with one image of its own.
    const MatCarried *firstCarried = nullptr;
    for (const MaterialOut &m : materials)
        if ((firstCarried = carriedMaterial(m)) != nullptr)
            break;
    std::vector<Bytes> matFiles;
    for (size_t k = 0; k < materials.size(); k++) {
        const MaterialOut &m = materials[k];
        MatDesc mat;
        mat.type = 2;
        mat.num = 1;
        const MatCarried *carried = carriedMaterial(m);
        if (carried && inEffect && sameTexels(carried->mat, inEffect, m)) {
            // The texture is the one exported: the material file as it was.
            matFiles.push_back(carried->bytes);
            continue;
        }
        if (carried) {
            // A changed texture: everything of the material but its first image as it was.
            mat = describeMAT(carried->mat);
        } else if (firstCarried) {
            MatDesc like = describeMAT(firstCarried->mat);
            mat.type = like.type;
            mat.header = like.header;
            mat.sizeTail = like.sizeTail;
            if (like.entries.size() >= 40)
                mat.entries.assign(like.entries.begin(), like.entries.begin() + 40);
        }
        mat.width = m.width;
        mat.height = m.height;
        mat.indices = std::move(indices[k]);
        matFiles.push_back(writeMAT(mat, 0));
    }

    // The material files' names: each checked against the output folder with its bytes.
    NameTable materialFiles{"material", 30, ".mat", true, {}};
    for (size_t k = 0; k < materials.size(); k++) {
        std::function<std::string(const std::string &)> refuse;
        if (options.outputCheck)
            refuse = [&](const std::string &name) { return options.outputCheck(stem + ".3do", name, matFiles[k]); };
        materials[k].fileName = materialFiles.fit(wantedOf(k), notes, refuse);
        model.materials.push_back(materials[k].fileName);
    }

    // Material name fields as carried, for the materials of the same name.
    for (const std::string &name : model.materials) {
        Bytes field;
        for (const Bytes &f : carriedModel.materialFields)
            if (std::string(f.begin(), std::find(f.begin(), f.end(), 0)) == name) {
                field = f;
                break;
            }
        model.materialFields.push_back(field);
    }

    files.push_back({stem + ".3do", write3do(model, 0)});
    for (size_t k = 0; k < materials.size(); k++)
        files.push_back({materials[k].fileName, std::move(matFiles[k])});
    if (!carriedColormap.empty() && inEffect == carriedCmp.get())
        files.push_back({stem + ".cmp", carriedColormap});
    else if (!options.colormap)
        files.push_back({stem + ".cmp", writeCMP(palette, 0)});
}

void Importer::useCarriedColormap()
{
    if (options.colormap || modelRootNode < 0)
        return;
    std::string text;
    if (!extrasString(ourExtras(g.nodes[size_t(modelRootNode)].extras), "colormap", text))
        return;
    Result<Bytes> unpacked = unpackCarried(text, 1 << 20);
    if (!unpacked.ok) {
        notes.push_back("the colormap carried by the root node is left out: " + unpacked.problem.what);
        return;
    }
    Bytes &bytes = unpacked.value;
    carriedCmp = parseCMP(bytes.data(), bytes.size()).value;
    carriedColormap = std::move(bytes);
    targetColormap = carriedCmp.get();
}

const MatCarried *Importer::carriedMaterial(const MaterialOut &m)
{
    if (m.gltfMaterial < 0 || size_t(m.gltfMaterial) >= g.materials.size())
        return nullptr;
    auto found = carriedMats.find(m.gltfMaterial);
    if (found != carriedMats.end())
        return found->second.mat ? &found->second : nullptr;
    MatCarried &c = carriedMats[m.gltfMaterial];
    std::string text;
    if (!extrasString(ourExtras(g.materials[size_t(m.gltfMaterial)].extras), "data", text))
        return nullptr;
    // A material file is at most what the extractor copies for one member, and a bit.
    Result<Bytes> unpacked = unpackCarried(text, 2 * maxMaterialPixels + 4096);
    if (!unpacked.ok) {
        notes.push_back("material \"" + m.fileName + "\": its carried data is left out: " + unpacked.problem.what);
        return nullptr;
    }
    c.bytes = std::move(unpacked.value);
    Result<MatPtr> read = parseMAT(c.bytes.data(), c.bytes.size());
    if (!read.ok) {
        notes.push_back("material \"" + m.fileName + "\": its carried data is left out: " + read.problem.what);
        return nullptr;
    }
    c.mat = read.value.release();
    return &c;
}

// Whether the texels of m are what the carried material gives with the colormap: index 0 seen
// through, every other index its colour.
bool Importer::sameTexels(const MAT *mat, const CMP *cmp, const MaterialOut &m)
{
    if (mat->width != m.width || mat->height != m.height)
        return false;
    size_t count = size_t(m.width) * size_t(m.height);
    if (m.rgb.size() != count || m.clear.size() != count)
        return false;
    for (size_t i = 0; i < count; i++) {
        unsigned char index = mat->indices[i];
        if ((index == 0) != (m.clear[i] != 0))
            return false;
        const colour &c = cmp->pallette[index];
        if (index != 0 && m.rgb[i] != (uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue))
            return false;
    }
    return true;
}

// Every number the model file would hold, after every transform and bake (loose vertices of a
// face structure included), is finite as a float: a 3e38 under a scale of 4 is no number the
// viewer can draw or the export can write.
Result<Nothing> checkFinite(const ModelDesc &model)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    auto finite = [](const vertex &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (size_t i = 0; i < model.meshes.size(); i++) {
        const MeshDesc &mesh = model.meshes[i];
        std::string at = "mesh \"" + shown(mesh.name) + "\"";
        for (size_t v = 0; v < mesh.vertices.size(); v++)
            if (!finite(mesh.vertices[v])) {
                error = at + ": vertex " + std::to_string(v) + " is not a finite number once transformed";
                return result;
            }
        for (size_t v = 0; v < mesh.normals.size(); v++)
            if (!finite(mesh.normals[v])) {
                error = at + ": the normal of vertex " + std::to_string(v) + " is not a finite number";
                return result;
            }
        for (size_t t = 0; t < mesh.texVertices.size(); t++)
            if (!std::isfinite(mesh.texVertices[t].u) || !std::isfinite(mesh.texVertices[t].v)) {
                error = at + ": texture vertex " + std::to_string(t) + " is not a finite number";
                return result;
            }
        for (size_t f = 0; f < mesh.faces.size(); f++)
            if (!finite(mesh.faces[f].normal)) {
                error = at + ": the normal of face " + std::to_string(f) + " is not a finite number";
                return result;
            }
    }
    for (const NodeDesc &node : model.nodes)
        if (!finite(node.position) || !finite(node.pivot) || !std::isfinite(node.pitch) ||
            !std::isfinite(node.yaw) || !std::isfinite(node.roll)) {
            error = "node \"" + shown(node.name) + "\": its position, pivot or rotation is not a finite number";
            return result;
        }
    result.ok = true;
    return result;
}

// The written files must read back through the project's own readers with their validation.
Result<Nothing> checkFiles(const std::vector<ImportedFile> &files)
{
    Result<Nothing> result;
    std::string &error = result.problem.what;
    for (const ImportedFile &f : files) {
        const std::string ext = f.name.substr(f.name.size() - 4);
        if (ext == ".3do") {
            Result<ModelPtr> m = parse3do(f.bytes.data(), f.bytes.size());
            if (!m.ok) {
                error = "the model written does not read back: " + m.problem.what;
                return result;
            }
        } else if (ext == ".mat") {
            Result<MatPtr> m = parseMAT(f.bytes.data(), f.bytes.size());
            if (!m.ok) {
                error = f.name + " written does not read back: " + m.problem.what;
                return result;
            }
        }
    }
    result.ok = true;
    return result;
}

}  // namespace gltfimport

namespace {

// An import's notes and its refusal are lines about the glTF given: their path is left for the
// caller, which knows the file's name.
Result<ImportedFiles> withNotes(const std::vector<std::string> &notes)
{
    Result<ImportedFiles> result;
    for (const std::string &note : notes)
        result.notes.push_back({"", note});
    return result;
}

Result<ImportedFiles> refused(const std::string &what, const std::vector<std::string> &notes = {})
{
    Result<ImportedFiles> result = withNotes(notes);
    result.problem = {"", what};
    return result;
}

}  // namespace

Result<ImportedFiles> importGltf(const unsigned char *data, size_t size, const ImportOptions &options,
                                 const UriFileReader &readFile)
{
    GltfReadContext context;
    context.budget = options.budget;
    tinygltf::Model g;
    Result<Nothing> read = readGltf(data, size, readFile, context, g);
    if (!read.ok)
        return refused(read.problem.what);
    Result<Nothing> extras = gltfimport::readNodeExtras(g);
    if (!extras.ok)
        return refused(extras.problem.what);
    size_t geometryBudget = maxDecodedGeometryBytes;
    Result<Nothing> decoded = decodeMeshoptViews(g, context.extensions.meshoptViews, geometryBudget);
    if (decoded.ok)
        decoded = decodeDracoPrimitives(g, options.decodeDraco, context.extensions.dracoIndicesTakenOff, geometryBudget);
    if (!decoded.ok)
        return refused(decoded.problem.what);

    gltfimport::Importer importer(g, options, context.imageBytes, context.extensions.baseColourTransforms);
    importer.notes = context.extensions.notes;
    importer.imageProblems = &context.imageProblems;
    importer.textureImages = &context.extensions.textureImages;
    // What the reader holds, the glTF itself and the geometry decoded from compressed views.
    importer.heldBytes = context.heldBytes + size + (maxDecodedGeometryBytes - geometryBudget);
    if (!importer.addScene())
        return refused(importer.error);
    // What only the meshes were built from is given back before the files are made, so that
    // they take memory already in use rather than fresh pages: the carried meshes and the
    // glTF's binary buffers.
    importer.releaseCarriedMeshes();
    for (tinygltf::Buffer &buffer : g.buffers)
        std::vector<unsigned char>().swap(buffer.data);
    if (importer.model.nodes.empty())
        return refused("the scene has no nodes");
    if (options.scale != 1.0) {
        Result<Nothing> scaled = gltfimport::scaleModel(importer.model, options.scale);
        if (!scaled.ok)
            return refused(scaled.problem.what);
    }
    std::string sizeLine = gltfimport::sizeNote(gltfimport::modelAcross(importer.model));
    if (!sizeLine.empty())
        importer.notes.push_back(sizeLine);
    // A colormap carried by the export stands for the one given, unless one is given: textures
    // map into it, and it is written back as it was.
    importer.useCarriedColormap();
    Result<Nothing> finite = gltfimport::checkFinite(importer.model);
    if (!finite.ok)
        return refused(finite.problem.what);
    importer.writeFiles();
    // The model is in the files now; they are read back in the memory it held.
    importer.model = ModelDesc();
    Result<Nothing> readBack = gltfimport::checkFiles(importer.files);
    if (!readBack.ok)
        return refused(readBack.problem.what, importer.notes);
    // The extractor stops at an archive member larger than its copy buffer; the viewer still
    // reads such a file loose, so it is written, with a line that says so.
    for (const ImportedFile &f : importer.files)
        if (f.bytes.size() > size_t(maxMemberSize))
            importer.notes.push_back(f.name + " is " + std::to_string(f.bytes.size()) + " bytes, more than the " +
                                     std::to_string(maxMemberSize) +
                                     " bytes the extractor copies for one archive member; the viewer reads "
                                     "it as a loose file");
    Result<ImportedFiles> result = withNotes(importer.notes);
    result.ok = true;
    result.value = std::move(importer.files);
    return result;
}
