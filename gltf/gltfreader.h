// The glTF reader (tinygltf) with every check of the glTF's bytes before and around it: the .glb
// container, the JSON's nesting depth, and file access restricted so that the glTF's buffers and
// images are read only from data: URIs, the .glb's own binary chunk, or plain relative paths
// handed to the caller's reader. Images are not decoded here: their bytes are kept for the import, which
// checks their declared size before decoding.
#pragma once

#include "tinygltfoptions.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "folderfiles.h"
#include "gltfextensions.h"
#include "result.h"

struct GltfReadContext {
    // Reads a file named by a URI that isPlainRelativePath accepted.
    UriFileReader readFile;
    bool (*isPlainRelativePath)(const std::string &) = nullptr;
    // Filled by the read: the encoded bytes of every image not held in a buffer view, under the
    // first image that names its URI.
    std::map<int, std::vector<unsigned char>> imageBytes;
    // Filled by the read: the first URI refused or not read, as one line.
    std::string refused;
    // Filled by the read: for each image whose file is missing or cannot be read (under the
    // first image that names its URI), the line that says so. The import draws its materials
    // without it, or refuses the file with that line.
    std::map<int, std::string> imageProblems;
    std::map<std::string, std::vector<unsigned char>> files;  // files read, by URI
    // Filled by the read, before the glTF reader sees the file: what its extensions say.
    GltfExtensions extensions;
    // Bytes held for the import: every buffer's copy of its file, every image file once; and
    // the most it may hold.
    size_t heldBytes = 0;
    size_t budget = maxImportBytes;
    // The first image of each URI: only its bytes are kept, the others share them.
    std::map<std::string, int> firstImageOfUri;
};

// The deepest nesting of arrays and objects in JSON text (outside strings), counted before a
// JSON parser sees it, since parts of the parsers recurse once per level; counting stops past
// limit.
size_t jsonDepth(const unsigned char *p, size_t n, size_t limit);

// Reads the glTF held in data from memory: binary when it starts with the .glb magic, whose
// container is checked first, JSON otherwise. The JSON's nesting is bounded before the parser
// sees it, and files named by URI are read only through readFile, for URIs that
// isPlainRelativePath accepts. Then, before the glTF reader sees it, a file that requires an
// extension the import does not read is refused by its name (readGltfExtensions). Refused with
// one line (the problem's path left empty: the glTF given) when the glTF is damaged or names a
// file that is refused or cannot be read.
Result<Nothing> readGltf(const unsigned char *data, size_t size, const UriFileReader &readFile,
                         GltfReadContext &context, tinygltf::Model &model);
