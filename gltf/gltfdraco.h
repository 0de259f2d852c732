// The primitives of KHR_draco_mesh_compression, decoded by a decoder the caller gives.
//
// libdraco cannot be trusted with a stream's counts (dracodecode.h), so the import never calls
// it itself: the caller hands it a DracoDecoder, which the converter makes of its decoder
// program run under a memory and time limit. The decoder's output is read as outside input
// (dracoframes.h), and each decoded primitive gets accessors of its own on a new buffer holding
// the decoded values and triangles; the accessors the file gave for it are left as they were.
// A primitive is decoded when the file requires the extension or one of the accessors it
// compresses has no data of its own; otherwise its plain accessors are read.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "bytes.h"
#include "result.h"

namespace tinygltf {
class Model;
}

struct DracoRun {
    enum Ending { finished, outOfMemory, outOfTime, failed } ending = failed;
    Bytes output;       // the decoder's frames, when finished
    std::string error;  // one line, when failed: why the decoder could not run or stopped
};

// Decodes stream[0..size) into frames of at most outputLimit bytes (a longer output fails).
using DracoDecoder = std::function<DracoRun(const unsigned char *stream, size_t size, size_t outputLimit)>;

// Decodes every Draco primitive of the model that needs it, taking the decoded bytes from
// budget. indicesTakenOff lists the (mesh, primitive) pairs whose indices accessor without data
// was taken off before the glTF was read (gltfextensions.h). Without a decoder a file that needs
// one is refused by the extension's name. A refusal is one line naming the mesh and primitive
// (its path left empty: the glTF being read).
Result<Nothing> decodeDracoPrimitives(tinygltf::Model &model, const DracoDecoder &decoder,
                                      const std::set<std::pair<int, int>> &indicesTakenOff, size_t &budget);
