// The names of the import: text from the glTF shown in messages, and the names of nodes, meshes
// and material files cut to the format's fields and made unique.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "names.h"

namespace gltfimport {

// Text from the glTF (names, URIs, the decoder's words, which quote the file's bytes) as it goes
// into a message: at most 200 bytes, anything outside printable ASCII escaped.
std::string shown(const std::string &text);

bool isUtf8Continuation(unsigned char c);

// At most width bytes, not cutting a UTF-8 sequence in two.
std::string cutTo(const std::string &name, size_t width);

// Hands out names of one kind, each cut to width bytes (the stem before suffix, for file names).
// A name that had to be cut is made different from every name handed out before, and so is
// every file name (ignoring the case of ASCII letters, as the archives do); names of nodes and
// meshes that fit may repeat, as they may in the game's files. A file name that Windows keeps
// for a device (CON, NUL, COM1, ... with any extension: isWindowsPlainName) gets a '_' after
// its device part, on every system, so that the files are the same everywhere. A name the
// caller's check turns down (refuse gives why, or nothing when the name may be used) is made
// different too. Each name that is not the one wanted gets a note that says why.
struct NameTable {
    std::string kind;
    size_t width;
    std::string suffix;  // ".mat" for material files: kept whole after the cut
    bool unique;         // every name different, not only those cut
    std::set<std::string> used;
    // Per wanted name (in lower case), the tag to try first: a name wanted n times is tried
    // from where the one before it ended, so that n such names take O(n log n), not O(n^2).
    std::map<std::string, int> nextTag = {};

    std::string fit(const std::string &wanted, std::vector<std::string> &notes,
                    const std::function<std::string(const std::string &)> &refuse = {});
};

// stem with a '_' after the part before its first dot ("con.x" gives "con_.x"), at most width
// bytes: a name that is no device name on Windows whatever the extension after it.
std::string withoutDevice(const std::string &stem, size_t width);

// A material file name from a glTF name: letters, digits, '_', '-' and '.' kept, others made '_'.
std::string fileStem(std::string name);

// A name as it may stand in a name field: up to the first zero byte.
std::string fieldText(const std::string &name);

}  // namespace gltfimport
