// The import's state while one glTF becomes the game's files, and its steps: the node tree and
// nodes (scene.cpp), the materials, their texels and the palette (materials.cpp), the meshes
// (meshes.cpp), and the files written (import.cpp). Internal to the glTF library; importGltf in
// import.h is its entry point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accessors.h"
#include "carried.h"
#include "gamefiles.h"
#include "gltfreader.h"
#include "imagereader.h"
#include "import.h"
#include "importnames.h"
#include "read3do.h"  // maxNodeDepth
#include "texels.h"
#include "transforms.h"

namespace gltfimport {

struct MatCarried {
    Bytes bytes;          // the material file as exported
    MAT *mat = nullptr;   // read from it
};

struct Importer {
    Importer(const tinygltf::Model &gltf, const ImportOptions &importOptions,
             const std::map<int, std::vector<unsigned char>> &images,
             const std::map<int, TextureTransform> &baseColourTransforms)
        : g(gltf), options(importOptions), imageBytes(images), transforms(baseColourTransforms),
          targetColormap(importOptions.colormap)
    {
    }

    const tinygltf::Model &g;
    const ImportOptions &options;
    std::string error;
    // One line per change the model needed, in order; importGltf gives them as its notes.
    std::vector<std::string> notes;
    std::vector<ImportedFile> files;  // by writeFiles: NAME.3do, the materials, NAME.cmp

    std::vector<int> parentOf;                   // per glTF node, -1 for none
    std::map<MaterialKey, int> materialIndex;    // key -> position in materials
    std::vector<MaterialOut> materials;
    std::map<int, RgbaImage> decoded;            // image -> its pixels at the material's size
    // Images whose file is missing or cannot be read, with the line that says so (from the
    // reader), and the images found unreadable so far, each noted once.
    const std::map<int, std::string> *imageProblems = nullptr;
    // By texture: the WebP or AVIF image it reads instead of its source (gltfextensions.h).
    const std::map<int, int> *textureImages = nullptr;
    std::set<int> unreadableImages;
    bool imageUnreadable = false;                // set by decodeImage when it fails so
    size_t decodedPixels = 0;                    // declared by the images decoded so far
    const std::map<int, std::vector<unsigned char>> &imageBytes;
    const std::map<int, TextureTransform> &transforms;  // of the base colour texture, by material

    ModelDesc model;
    std::map<std::pair<int, std::vector<double>>, int> meshFor;  // (glTF mesh, bake) -> mesh
    size_t modelBytes = 60;
    size_t meshEstimate = 0;  // what estimateMesh counted for the mesh being built
    NameTable nodeNames{"node name", 63, "", false, {}};
    NameTable meshNames{"mesh name", 31, "", false, {}};
    // glTF names with the unique form of an editor taken off (gltfextras.h), per node and mesh.
    std::vector<std::string> nodeOriginal, meshOriginal;
    // Per model node and mesh: its place in the exported model's list, from the extras; -1 when
    // they say none.
    std::vector<int64_t> nodeRecorded, meshRecorded;

    bool fail(const std::string &what)
    {
        if (error.empty())
            error = what;
        return false;
    }

    // What the import holds, counted against options.budget before each large allocation: the
    // reader's files (set from its context), decoded images, materials' texels and indices,
    // the model. False with the refusal when bytes more would pass the limit.
    size_t heldBytes = 0;
    bool hold(uint64_t bytes, const std::string &what)
    {
        if (heldBytes > options.budget || bytes > options.budget - heldBytes)
            return fail(what + " would take the import past the " + std::to_string(options.budget >> 20) +
                        " MB one import may hold");
        heldBytes += size_t(bytes);
        return true;
    }

    // The image that stands for image i: the first of those that share its bytes (the same
    // buffer view, or the same URI), so that each picture is decoded once and materials made of
    // the same picture are one.
    std::map<std::pair<int, std::string>, int> imageOfSource;
    int sourceImage(int i)
    {
        const tinygltf::Image &image = g.images[size_t(i)];
        std::pair<int, std::string> key =
            image.bufferView >= 0 ? std::make_pair(image.bufferView, std::string()) : std::make_pair(-1, image.uri);
        return imageOfSource.emplace(key, i).first->second;
    }

    // The node tree (scene.cpp).
    bool checkTree(std::vector<int> &roots);

    bool localMatrix(int n, Mat4 &out);

    // A model node placed by frame: its position and angles, what it cannot hold in rest (with
    // a note when that is more than rounding), its name fitted; at names it in a refusal.
    bool placeNode(const Mat4 &frame, const std::string &name, const std::string &at, NodeDesc &node,
                   Mat4 &rotation, Mat4 &rest);

    // Instances and skins (instances.cpp).
    std::vector<Mat4> worldOf;      // per glTF node, once worked out
    std::vector<bool> worldKnown;
    bool worldMatrix(int n, Mat4 &out);
    // The instance transforms of node n's EXT_mesh_gpu_instancing, none when it has none.
    bool instanceMatrices(int n, std::vector<Mat4> &out);
    // For node n with a skin: the inverse of its world matrix, and per joint its world matrix
    // times its inverse bind matrix.
    bool skinPose(int n, Mat4 &undo, std::vector<Mat4> &joints);
    // Per vertex of primitive p, bake times the blend of its joints by its weights.
    bool skinnedMatrices(const tinygltf::Primitive &p, size_t vertexCount, const Mat4 &bake,
                         const std::vector<Mat4> &joints, std::vector<Mat4> &out, const std::string &at);
    // The joints of the skin whose mesh is being built, null for meshes without one.
    const std::vector<Mat4> *skinJoints = nullptr;
    int skinIndex = -1;

    // The node that the converter's export makes for a pivot: a leaf child that only moves its
    // parent's mesh, marked so in its extras or named after its parent with "_pivot" (either
    // name perhaps with an editor's ".NNN").
    bool isPivotChild(int parent, int c);

    // Nodes of one parent in the model's sibling order: by the place the export wrote into their
    // extras (nodes without one after those with, in glTF order); without any, siblings of one
    // name stem in the order of their editor's numbers, each group in the places it holds.
    std::vector<int> siblingOrder(const std::vector<int> &nodes);

    // The node the converter's export puts over the whole model: no mesh, marked as the root in
    // its extras, or carrying just the viewer's fixed orientation.
    bool isModelRoot(int r);

    // Materials and their texels (materials.cpp).
    bool materialKeyOf(int gm, MaterialKey &key, int &texCoord);

    std::string materialName(int gm, const MaterialKey &key);

    // The model's material for a glTF material, made on first use.
    bool useMaterial(int gm, int &index, int &texCoord);

    // Image i at the size of its material: decoded once and shared by every material that uses
    // it, scaled down while decoding when it is larger than a material can be.
    bool decodeImage(int i, const RgbaImage *&out);

    bool buildTexels(MaterialOut &m);

    // The texels of material m when its image cannot be read: its base colour alone, or grey
    // when that is white.
    void plainTexels(MaterialOut &m, RgbaImage &solid);

    // Meshes (meshes.cpp).
    // Faces of a primitive in its mode: corners as positions in its vertex list.
    bool primitiveFaces(const tinygltf::Primitive &p, size_t vertexCount,
                        std::vector<std::array<uint32_t, 3>> &faces, const std::string &at);

    bool isFaceMode(int mode);

    // What one use of a glTF mesh adds to the 3DO file, from its accessors' counts, before
    // anything is built: 40 bytes per vertex, 104 per triangle, 96 per mesh.
    // The bytes mesh gm would take in the 3DO file, from its accessors' counts.
    bool meshBytes(int gm, uint64_t &bytes);
    // Refuses a model whose meshes would take more than the 3DO file's limit, before any is
    // built.
    bool estimateMeshes(const std::set<int> &meshes);
    bool estimateMesh(int gm);

    bool buildMesh(int gm, const Mat4 &bake, int &meshId);

    // What the export carried for glTF mesh gm (carried.h), unpacked and read once however many
    // nodes use the mesh; null when it carried nothing. False when what it carried is damaged.
    std::map<int, CarriedMesh> carriedMeshes;
    bool carriedMesh(int gm, const CarriedMesh *&out);
    // Per glTF mesh, the nodes that may still build it. The carried mesh goes once the last
    // has (its memory then takes the next mesh's); should one come after all, it is read again
    // without being held in the budget twice (releasedCarried).
    std::vector<int> meshUsesLeft;
    std::set<int> releasedCarried;
    void countMeshUses();
    void meshUsed(int gm);

    // What the root carried: the model's own stretches, the meshes and nodes no glTF object
    // holds, the colormap (colormapBytes, written back when no colormap was given).
    CarriedModel carriedModel;
    bool hasCarriedModel = false;
    // Per model node: the mesh id its carried block names when no glTF mesh drew it, else -1.
    std::vector<int32_t> nodeCarriedMesh;
    void readCarriedModel(const tinygltf::Value *rootExtras);
    void addCarriedRecords();
    // Per model mesh: 1 when it was made from a carried block. Meshes without one (made in an
    // editor) take the stretches of the carried mesh first in the exported model's list: its
    // header and trailer, its first face's stretches for every face, its first vertex's bytes
    // for every vertex.
    std::vector<char> meshFromCarried;
    void giveNewMeshesStretches();
    void settleFlags();

    // The colormap textures map into: the one given, else the one the export carried, which is
    // then written back as it was (carriedColormap); null: a palette of the textures' own.
    const CMP *targetColormap;
    CmpPtr carriedCmp;
    Bytes carriedColormap;
    int modelRootNode = -1;  // the export's root node, -1 when there is none
    void useCarriedColormap();

    // The material files the export carried, by glTF material, unpacked once.
    std::map<int, MatCarried> carriedMats;
    const MatCarried *carriedMaterial(const MaterialOut &m);
    bool sameTexels(const MAT *mat, const CMP *cmp, const MaterialOut &m);

    // The carried meshes are read only while the meshes are built: once the scene is made,
    // their memory goes back for the files written next.
    void releaseCarriedMeshes()
    {
        for (auto &entry : carriedMeshes)
            if (entry.second.mesh)
                freeMESH(entry.second.mesh);
        carriedMeshes.clear();
    }

    ~Importer()
    {
        releaseCarriedMeshes();
        freeCarriedModel(carriedModel);
        for (auto &entry : carriedMats)
            if (entry.second.mat)
                freeMAT(entry.second.mat);
    }

    // Nodes (scene.cpp).
    // Adds glTF node n, whose frame is pre * its local matrix, as a model node at depth (1 for
    // the top level) with its subtree; returns its position in index.
    bool addNode(int n, const Mat4 &pre, int parent, int depth, int &index);

    bool addScene();

    // The nodes and meshes put in the order of the model they were exported from, where the
    // extras say it (those without after, in the order made); the nodes only when node 0 stays
    // the first of the top level, where drawing starts.
    void restoreListOrder();

    // The one palette of every material (materials.cpp), and the files (import.cpp).
    // palette, and for each material its indices into it (materials.cpp).
    void makeIndices(std::array<colour, 256> &palette, std::vector<std::vector<unsigned char>> &indices);

    void writeFiles();
};

}  // namespace gltfimport
