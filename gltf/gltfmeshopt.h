// The buffer views of EXT_meshopt_compression, decoded with meshoptimizer's decoders.
//
// Each compressed view is decoded into a buffer of its own, appended to the model's buffers, and
// the view is pointed at it (offset 0, its count * byteStride bytes), so that the accessors on it
// read the decoded bytes as they would read plain ones. Before anything is allocated, the
// compressed range is checked against its buffer, the decoded size against what the codec can
// make of that many bytes and against the bytes left in the budget, which the decoded sizes are
// taken from. When a view cannot be decoded, the problem says why in one line (its path left
// empty: the glTF being read); the model may then hold some decoded views and is only fit to be
// freed.
#pragma once

#include <string>
#include <vector>

#include "gltfextensions.h"
#include "result.h"

namespace tinygltf {
class Model;
}

Result<Nothing> decodeMeshoptViews(tinygltf::Model &model, const std::vector<MeshoptView> &views, size_t &budget);
