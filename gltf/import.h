// The way back in: a glTF 2.0 model (.glb, or .gltf with its files) turned into the game's files,
// one 3DO model, one MAT material per texture used and one CMP colormap for all of them.
//
// importGltf is the core: it takes the glTF's bytes, reads the files they name only through the
// reader it is given, and returns the files to write (or the one line that says why not). It
// never prints, never writes a file and never ends the process, except when memory runs out.
//
// How the glTF maps onto the model:
// - The default scene's node tree becomes the model's nodes, depth first, linked first child /
//   next sibling: children in the order the export wrote into their extras, else in their glTF
//   order (siblings of one name an editor numbered, "tail", "tail.001", by their numbers). The
//   export's root (marked so in its extras, or a root without a mesh that carries just the
//   viewer's fixed orientation Ry(180) * Rx(-90)) is taken off when it is the only one: its
//   children are the model's top level, and roots beside it (an object added in an editor) join
//   them after. Every other root gets the fixed orientation undone, so the model stands z up as
//   the viewer wants.
// - Each node's translation and rotation become position, yaw, pitch and roll, composed by the
//   renderer as T(position) * Rz(yaw) * Rx(pitch) * Ry(roll). What a node cannot hold (scale,
//   shear, mirroring) is baked into the vertices of its mesh and carried down to its children;
//   a note says so for each such node. Where the transform read back agrees with the values the
//   export wrote into the node's extras (but for an editor's rounding, 1e-6), those values are
//   taken. A node without a mesh whose child is a leaf with a mesh and a bare translation, marked
//   as its pivot in the extras or named "<name>_pivot" (either name perhaps with an editor's
//   ".NNN"), gets that mesh back with the translation as its pivot.
// - Node and mesh names are the ones in the export's extras; without them an editor's ".NNN"
//   is taken off a name that shares its stem with another (gltfextras.h).
// - Triangles, strips and fans become faces (points and lines are left out with a note);
//   positions become vertices, texture coordinates texture vertices in texels of the face's
//   material, with v counted from the bottom row as the viewer samples it. A mesh whose
//   triangles are still those the export wrote gets back its own polygons, vertices and texture
//   vertices from the face structure in its extras (facestructure.h); any other has its equal
//   positions and texture vertices merged and its triangles joined into convex polygons
//   (polygons.h).
// - One material per base-colour texture used, in the model's order the export wrote into the
//   root's extras, then in the glTF's order (and per base colour of untextured materials,
//   which get a small solid texture). All of them share one palette of at most 255 colours,
//   made by an exact count when the colours fit and by libimagequant otherwise; index 0 is left
//   for see-through texels (alpha below the material's cutoff, one half unless the material
//   says otherwise; none in opaque materials). Given a colormap, texels map to its nearest
//   colour instead, and no colormap is written.
// - Names that do not fit the format's fields (or the archive's 30-character member names, for
//   file names) are cut and made unique, and file names that repeat are made unique, each with
//   a note. Node and mesh names that fit may repeat, as in the game's files.
//
// Outside input: every count, accessor range and index is checked before use, images are
// decoded only when their declared size fits what their bytes could hold, and the model's size
// is bounded before it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "folderfiles.h"  // UriFileReader, folderFileReader
#include "gltfdraco.h"    // DracoDecoder
#include "result.h"
#include "structs.h"

// The largest material written: its file must fit a member the extractor can copy (1080000
// bytes, 100 of them the header). Larger textures are scaled down to fit.
constexpr size_t maxMaterialPixels = 1080000 - 100;
// The longest side of a material written: the largest texture side GL takes, beyond which the
// viewer and render refuse a material. Longer textures are scaled down to it.
constexpr uint32_t maxMaterialSide = 16384;
// Textures whose decoded size would pass this are refused.
constexpr size_t maxDecodedPixels = size_t(8192) * 8192;
// Geometry decoded from compressed buffer views may take this many bytes in all; a file that
// claims more is refused before anything is decoded.
constexpr size_t maxDecodedGeometryBytes = size_t(256) << 20;
// Models whose 3DO file would pass this are refused.
constexpr size_t maxModelBytes = size_t(128) << 20;

struct ImportOptions {
    std::string name;              // the model's name: NAME.3do, NAME.cmp, the model name field
    const CMP *colormap = nullptr; // when set, textures are mapped into it; no colormap is written
    size_t budget = maxImportBytes;  // what the import may hold at once (the tests use less)
    // Asked for each material file name before it is given to a material, with the model's
    // file name and the material file's bytes: why that name may not be used in the folder the
    // files go to (a file of that name there belongs to another model and holds other bytes),
    // or nothing when it may. Unset, every name may be used.
    std::function<std::string(const std::string &modelFile, const std::string &materialFile,
                              const Bytes &bytes)>
        outputCheck;
    // A texture that is missing or cannot be read (no file, no picture the import reads, a
    // damaged picture) refuses the model; without strict its materials are drawn in their
    // base colour (grey when that is white) instead, with one line naming the texture.
    bool strict = false;
    // The whole model times this (any finite number above 0). A model still far larger or
    // smaller than the game's (modelsize.h) gets a line that says so.
    double scale = 1.0;
    // Decodes the streams of KHR_draco_mesh_compression (gltfdraco.h); without one, a file that
    // needs it is refused by the extension's name.
    DracoDecoder decodeDraco;
};

struct ImportedFile {
    std::string name;  // plain file name
    Bytes bytes;
};

using ImportedFiles = std::vector<ImportedFile>;  // NAME.3do first, then the materials, then NAME.cmp

// Imports the glTF held in data (binary when it starts with the .glb magic, JSON otherwise).
// The value is the files to write; the problem, when refused, and the notes (one line per change
// the model needed, in order) are about the glTF given and leave its path empty, for the caller
// to name it. A refusal gives no files and no notes, but for files that do not read back, which
// keep the notes made up to there.
Result<ImportedFiles> importGltf(const unsigned char *data, size_t size, const ImportOptions &options,
                                 const UriFileReader &readFile);
