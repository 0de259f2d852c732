// The folder sandbox of the glTF reader: the files a .gltf names by URI are read only when the
// URI is a plain relative path and resolves, links followed, to a regular file inside the
// glTF's own folder.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

// Reads the file a buffer or image URI names. path is already checked to be a plain relative
// path (no absolute path, no "..", no backslash or colon); the reader resolves it inside the
// glTF's folder. The file's bytes, or a one-line problem when it cannot be read, whose words
// name the path (the problem's own path is left empty).
using UriFileReader = std::function<Result<std::vector<unsigned char>>(const std::string &path)>;

// A reader of files inside folder only: the path, resolved with links followed, must lie inside
// the resolved folder and name a regular file of at most maxUriFileBytes.
UriFileReader folderFileReader(const std::string &folder);

// Whether a problem of folderFileReader says that the path leads outside the folder (rather
// than that the file is missing or cannot be read).
bool isOutsideFolderProblem(const Problem &problem);
constexpr size_t maxUriFileBytes = size_t(512) << 20;

// What one import may hold at once: the files its buffers and images name (each file counted
// once for its images, however often they name it, and once for every buffer that names it,
// since each buffer keeps its own copy), its decoded images, its materials' texels and its
// model. Refused with one line before it is passed. Half a gigabyte leaves room, below 1 GB,
// for what the import makes beside it (the written files, libimagequant's working copies).
constexpr size_t maxImportBytes = size_t(512) << 20;

// True when path is a relative path that stays where it starts: not empty, no leading '/', no
// backslash or colon, no ".." component and no control bytes.
bool isPlainRelativePath(const std::string &path);
