/*
 * Decides whether a file named by a glTF may be read, and reads it whole into memory.
 * isPlainRelativePath judges the text alone; the reader made by folderFileReader does not repeat
 * that test but resolves links, then checks place, kind and size before it opens anything.
 */
#include "folderfiles.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "files.h"
#include "importnames.h"  // shown

namespace fs = std::filesystem;
using gltfimport::shown;

bool isPlainRelativePath(const std::string &path)
{
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Compares whole components: "a/../b" is refused, while "a..b" is an ordinary name.
        if (part == "..")
            return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7F)
                return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

namespace {

// Shared by the reader, which ends its message with these words, and isOutsideFolderProblem, which
// recognises the problem by that ending.
const char outsideFolderWords[] = " leads outside the glTF's folder";

}  // namespace

bool isOutsideFolderProblem(const Problem &problem)
{
    const std::string &error = problem.what;
    const size_t n = sizeof outsideFolderWords - 1;
    return error.size() >= n && error.compare(error.size() - n, n, outsideFolderWords) == 0;
}

UriFileReader folderFileReader(const std::string &folder)
{
    // The folder is captured by copy, so the reader may outlive the argument.
    return [folder](const std::string &path) {
        Result<std::vector<unsigned char>> result;
        std::string &error = result.problem.what;
        std::vector<unsigned char> &bytes = result.value;
        std::error_code ec;
        fs::path root = fs::canonical(folder.empty() ? "." : folder, ec);
        if (ec) {
            error = "the glTF's folder cannot be resolved";
            return result;
        }
        // Accepts a path whose last parts do not exist; a missing file is reported by the
        // regular-file test further down.
        fs::path file = fs::weakly_canonical(root / path, ec);
        // Inside the folder: the resolved path starts with every component of the resolved
        // folder, and goes on below it.
        auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        // Components are compared, not characters: for the folder /a/model, the file /a/model2/x
        // stops at "model2" and is refused. The folder itself is refused as well.
        if (ec || rootEnd != root.end() || fileAt == file.end()) {
            error = "\"" + shown(path) + "\"" + outsideFolderWords;
            return result;
        }
        if (!fs::is_regular_file(file, ec)) {
            error = "\"" + shown(path) + "\" is not a file in the glTF's folder";
            return result;
        }
        uintmax_t size = fs::file_size(file, ec);
        if (ec || size > maxUriFileBytes) {
            error = "\"" + shown(path) + "\" is larger than " + std::to_string(maxUriFileBytes >> 20) + " MB";
            return result;
        }
        // Owns the open file and closes it on every return below.
        std::unique_ptr<FILE, int (*)(FILE *)> in(openRegularFile(file.string()).file, fclose);
        if (!in) {
            error = "\"" + shown(path) + "\" cannot be opened";
            return result;
        }
        bytes.resize(size_t(size));
        // An empty file skips the read and succeeds with no bytes; a short read counts as a
        // failure.
        if (size > 0 && fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
            error = "\"" + shown(path) + "\" cannot be read";
            return result;
        }
        result.ok = true;
        return result;
    };
}
