// What the export writes into glTF extras for the way back, read back by the import, and the
// forms an editor gives names when it keeps no extras.
//
// The export puts one object under the key "3do" in the extras of (in a node's extras as the
// JSON text of the object, a string: assimp's scene combiner stops on node metadata that holds
// objects or arrays; files written before hold the object itself, and both are read):
//   the root node      {"role": "root", "name": model name, "materials": [material names]}
//   each model node    {"name": its name in the model, "index": its place in the model's list,
//                       "order": its place among its siblings,
//                       "position": [x, y, z], "angles": [pitch, yaw, roll] and, for a node
//                       whose mesh has a pivot, "pivot": [x, y, z]: its values as the model
//                       holds them, which an editor's rounding of the transform would not give}
//   a pivot's child    {"role": "pivot"}
//   each mesh          {"name": ..., "index": its place in the model's list, "faces": ...,
//                       "vertices": ..., "textureVertices": ..., "check": ...}, the face
//                       structure of facestructure.h
// Blender keeps extras as custom properties and writes them back when its exporter's
// "Include > Custom Properties" is ticked.
//
// Node and mesh names are made unique in the form Blender gives them ("tail", "tail.001"), so
// that Blender keeps them as they are. Without the extras the import undoes that form where the
// names show it: a trailing ".NNN" is taken off a name when another name of the same kind has the
// same stem, and siblings of one stem are put in the order of their numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gltfreader.h"
#include "result.h"

namespace gltfimport {

// Each node's "3do" JSON text read into the object it holds, so that ourExtras sees one form
// whichever the file has. Refused with one line naming the node (the problem's path left empty:
// the glTF being read) when the text is not the JSON of an object (or nests deeper than the
// object's own arrays).
Result<Nothing> readNodeExtras(tinygltf::Model &g);

// The export's object in extras, or null when there is none.
const tinygltf::Value *ourExtras(const tinygltf::Value &extras);

// A string or a whole number under key of the export's object; false when absent or of another
// type (a number must be a whole number within int32).
bool extrasString(const tinygltf::Value *object, const char *key, std::string &out);
bool extrasInt(const tinygltf::Value *object, const char *key, int32_t &out);
// The count numbers of an array under key; false when absent, of another length, or not all
// finite numbers.
bool extrasNumbers(const tinygltf::Value *object, const char *key, size_t count, std::vector<double> &out);
// The strings of an array under key; false when absent or not an array of strings.
bool extrasStrings(const tinygltf::Value *object, const char *key, std::vector<std::string> &out);

// The stem and the number of a name in Blender's unique form ("tail.001": "tail" and 1); a name
// without a trailing "." and three or more digits is its own stem, with number 0.
void splitNumbered(const std::string &name, std::string &stem, int &number);

// Names of one kind (nodes, or meshes) with the Blender form taken off where it was added: a
// name keeps its ".NNN" unless another name of the list has the same stem.
std::vector<std::string> originalNames(const std::vector<std::string> &names);

}  // namespace gltfimport
