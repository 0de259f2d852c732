// A textured model as a glTF 2.0 asset: nodes, meshes, materials, textures and their PNG images,
// laid out either as one binary .glb or as a .gltf JSON file with its buffer and images beside it.
//
// The node tree is the renderer's: a root node with the viewer's fixed orientation, under it one
// node per model node reached from node 0, linked in drawing order, each with the transform the
// renderer composes. The model's records are only read.
//
// For the way back through an editor: node and mesh names are made unique the way Blender makes
// them ("tail", "tail.001"), and the extras say what glTF cannot (gltfextras.h): each node's own
// name, place among its siblings and values, the root's and the pivots' roles, the material order,
// and each mesh's face structure (facestructure.h). A triangle over corners that an earlier
// triangle of its primitive already used gets corners of its own, since editors keep one face per
// set of corners.
#pragma once

#include <string>
#include <vector>

#include "fileio.h"  // OutputFile
#include "structs.h"

struct GltfOptions {
    // Materials marked unlit (KHR_materials_unlit), drawn with their texture's own colours as
    // the viewer draws them; without, plain metal-free, fully rough materials, which clients
    // that do not know the extension (f3d 1.3) light and texture instead of drawing white.
    bool unlit = true;
    // The files the model's textures were made from, carried whole in the extras (carried.h)
    // so that the import can give them back byte for byte: the colormap, and per material of the
    // model its material (null or missing: not carried).
    const CMP *colormap = nullptr;
    std::vector<const MAT *> materials;
    // The file the model was read from, named by a failure that is about the model itself (a
    // number that is not finite); left empty, such a failure names the output path.
    std::string modelPath;
};

// The glTF files of model, whose textures must all be filled, to be written to outPath: for a
// path ending in ".glb" (any case) one binary file, otherwise the JSON file at outPath and, beside
// it, "<stem>.bin" and one "<stem>_<material>.png" per material, named by the JSON's relative
// URIs, each image file's name different from the others also when case is ignored. Not ok
// when the model holds a number that is not finite (problem.path: options.modelPath, or outPath
// when that is empty; problem.what naming the first such number: "node 2 \"arm\": its position,
// rotation or pivot is not a finite number"; glTF has no place for them: JSON writes them as
// null, and a validator refuses them in accessors) or a picture cannot be encoded (problem.path:
// outPath).
Result<std::vector<OutputFile>> buildGltfFiles(const MODL *model, const std::string &outPath,
                                               const GltfOptions &options = GltfOptions());

// The binary form of a glTF document: its JSON text and its binary chunk (left out when empty)
// in one GLB container.
std::vector<unsigned char> packGlb(const std::string &jsonText, const std::vector<unsigned char> &bin);

// Whether outPath names the binary form.
bool isGlbPath(const std::string &outPath);
