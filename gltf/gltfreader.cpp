#include "gltfreader.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "datauris.h"
#include "gltfschema.h"
#include "names.h"

namespace {

GltfReadContext &contextOf(void *userData)
{
    return *static_cast<GltfReadContext *>(userData);
}

// tinygltf asks for a URI as given and then as "./" + URI: both name the same file inside the
// glTF's folder, and both go through the same checks.
bool fileExists(const std::string &path, void *userData)
{
    GltfReadContext &c = contextOf(userData);
    if (c.files.count(path))
        return true;
    std::string why;
    if (!c.isPlainRelativePath(path)) {
        why = "the URI \"" + escapeName(path.substr(0, 200)) +
              "\" is no plain relative path inside the glTF's folder";
    } else if (c.readFile) {
        Result<std::vector<unsigned char>> read = c.readFile(path);
        if (read.ok) {
            c.files[path] = std::move(read.value);
            return true;
        }
        why = read.problem.what;
    } else {
        why = "\"" + escapeName(path.substr(0, 200)) + "\" cannot be read: no files beside this glTF";
    }
    if (c.refused.empty())
        c.refused = why;
    return false;
}

std::string expandFilePath(const std::string &path, void *)
{
    return path;
}

bool readWholeFile(std::vector<unsigned char> *out, std::string *err, const std::string &path,
                   void *userData)
{
    GltfReadContext &c = contextOf(userData);
    auto found = c.files.find(path);
    if (found == c.files.end()) {
        if (err)
            *err = "not read";
        return false;
    }
    // Each buffer keeps a copy of its file; an image's copy is given back in keepImage.
    if (c.heldBytes > c.budget || found->second.size() > c.budget - c.heldBytes) {
        if (c.refused.empty())
            c.refused = "the files its buffers and images name come to more than the " +
                        std::to_string(c.budget >> 20) + " MB one import may hold";
        return false;
    }
    c.heldBytes += found->second.size();
    *out = found->second;
    return true;
}

bool writeWholeFile(std::string *err, const std::string &, const std::vector<unsigned char> &, void *)
{
    if (err)
        *err = "the import writes no files through the glTF reader";
    return false;
}

// Keeps the encoded bytes of an image given by a data: URI (part of the glTF itself, already
// counted); those in a buffer view are read later from the checked view (the pointer handed over
// for them is not checked against the buffer), and image files are read by readImageFiles.
bool keepImage(tinygltf::Image *image, const int index, std::string *, std::string *, int, int,
               const unsigned char *bytes, int size, void *userData)
{
    if (image->bufferView >= 0)
        return true;
    GltfReadContext &c = contextOf(userData);
    if (!c.firstImageOfUri.emplace(image->uri, index).second)
        return true;
    if (bytes && size > 0)
        c.imageBytes[index].assign(bytes, bytes + size);
    return true;
}

// The files of the images named by URI, each read once under the first image that names it and
// counted as held. A URI that is no plain relative path inside the glTF's folder refuses the
// file, as a buffer's does; a file that is missing or cannot be read is noted for its image.
bool readImageFiles(const tinygltf::Model &model, GltfReadContext &c)
{
    for (size_t i = 0; i < model.images.size(); i++) {
        const tinygltf::Image &image = model.images[i];
        if (image.bufferView >= 0 || image.uri.empty() || isDataUri(image.uri))
            continue;
        if (!c.firstImageOfUri.emplace(image.uri, int(i)).second)
            continue;
        std::string path = percentDecoded(image.uri);
        std::string shownPath = "\"" + escapeName(path.substr(0, 200)) + "\"";
        if (!c.isPlainRelativePath(path)) {
            c.refused = "the URI " + shownPath + " is no plain relative path inside the glTF's folder";
            return false;
        }
        if (!c.readFile) {
            c.imageProblems[int(i)] = shownPath + " cannot be read: no files beside this glTF";
            continue;
        }
        Result<std::vector<unsigned char>> read = c.readFile(path);
        if (!read.ok) {
            if (isOutsideFolderProblem(read.problem)) {
                c.refused = read.problem.what;
                return false;
            }
            c.imageProblems[int(i)] = read.problem.what;
            continue;
        }
        std::vector<unsigned char> &bytes = read.value;
        if (c.heldBytes > c.budget || bytes.size() > c.budget - c.heldBytes) {
            c.refused = "the files its buffers and images name come to more than the " +
                        std::to_string(c.budget >> 20) + " MB one import may hold";
            return false;
        }
        c.heldBytes += bytes.size();
        c.imageBytes[int(i)] = std::move(bytes);
    }
    return true;
}

// The reader's words as they are, but for bytes outside printable ASCII, written as \xHH: quotes
// stay quotes.
std::string readableLine(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += char(c);
    return out;
}

std::string firstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.empty() ? "it cannot be read" : readableLine(line.substr(0, 300));
}

// The .glb container, checked before the glTF reader sees it:
//   header, 12 bytes:  magic "glTF", version 2, total length
//   chunk 0:           length, type "JSON", the JSON text
//   chunk 1 (if any):  length, type "BIN\0", the binary buffer
struct JsonChunk {
    const unsigned char *text = nullptr;
    size_t size = 0;
};

Result<JsonChunk> checkGlb(const unsigned char *data, size_t size)
{
    Result<JsonChunk> result;
    std::string &error = result.problem.what;
    if (size < 20) {
        error = "damaged glTF binary: the header is cut short (20 bytes needed, " +
                std::to_string(size) + " present)";
        return result;
    }
    uint32_t version = loadU32(data + 4), length = loadU32(data + 8);
    if (version == 1) {
        error = gltfVersion1Problem(" (binary)");
        return result;
    }
    if (version != 2) {
        error = "glTF binary version " + std::to_string(version) + " is not 2";
        return result;
    }
    if (length > size || length < 20) {
        error = "damaged glTF binary: its length " + std::to_string(length) + " does not match the " +
                std::to_string(size) + " bytes of the file";
        return result;
    }
    uint32_t chunk = loadU32(data + 12);
    if (memcmp(data + 16, "JSON", 4) != 0 || chunk > length - 20) {
        error = "damaged glTF binary: its JSON chunk of " + std::to_string(chunk) +
                " bytes does not fit in the file";
        return result;
    }
    size_t next = 20 + size_t(chunk);
    if (next < length) {
        if (length - next < 8 || loadU32(data + next) > length - next - 8) {
            error = "damaged glTF binary: the chunk after the JSON does not fit in the file";
            return result;
        }
    }
    result.value = {data + 20, chunk};
    result.ok = true;
    return result;
}

// The .glb with another JSON chunk (padded with spaces to four bytes) and the rest as it was:
// the binary chunk after it keeps its bytes. The container was checked by checkGlb.
std::vector<unsigned char> glbWithJson(const unsigned char *data, const unsigned char *jsonText,
                                       size_t jsonSize, const std::string &newJson)
{
    std::string text = newJson;
    while (text.size() % 4 != 0)
        text += ' ';
    size_t restAt = size_t(jsonText - data) + jsonSize;
    size_t length = loadU32(data + 8);
    size_t rest = length > restAt ? length - restAt : 0;
    std::vector<unsigned char> out;
    auto put32 = [&out](size_t v) {
        for (int k = 0; k < 4; k++)
            out.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    out.insert(out.end(), data, data + 8);
    put32(20 + text.size() + rest);
    put32(text.size());
    out.insert(out.end(), data + 16, data + 20);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), data + restAt, data + restAt + rest);
    return out;
}

}  // namespace

size_t jsonDepth(const unsigned char *p, size_t n, size_t limit)
{
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (inString) {
            if (c == '\\')
                i++;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return deepest;
}

Result<Nothing> readGltf(const unsigned char *data, size_t size, const UriFileReader &readFile,
                         GltfReadContext &context, tinygltf::Model &model)
{
    Result<Nothing> result;
    std::string &problem = result.problem.what;
    const bool binary = size >= 4 && memcmp(data, "glTF", 4) == 0;
    const unsigned char *jsonText = data;
    size_t jsonSize = size;
    if (binary) {
        Result<JsonChunk> glb = checkGlb(data, size);
        if (!glb.ok) {
            problem = glb.problem.what;
            return result;
        }
        jsonText = glb.value.text;
        jsonSize = glb.value.size;
    }
    const size_t depthLimit = 64;
    if (jsonDepth(jsonText, jsonSize, depthLimit) > depthLimit) {
        problem = "damaged glTF: its JSON nests deeper than " + std::to_string(depthLimit) + " levels";
        return result;
    }
    if (size > size_t(UINT32_MAX)) {
        problem = "the glTF is larger than 4 GB";
        return result;
    }
    // The extensions first: a file that needs one the import does not read is refused by its
    // name before anything else is said about it.
    Result<ExtensionsRead> extensions = readGltfExtensions(jsonText, jsonSize);
    if (!extensions.ok) {
        problem = extensions.problem.what;
        return result;
    }
    context.extensions = std::move(extensions.value.extensions);
    const std::string &rewrittenJson = extensions.value.json;
    std::vector<unsigned char> rewrittenFile;
    if (extensions.value.rewritten) {
        if (binary)
            rewrittenFile = glbWithJson(data, jsonText, jsonSize, rewrittenJson);
        else
            rewrittenFile.assign(rewrittenJson.begin(), rewrittenJson.end());
        if (rewrittenFile.size() > size_t(UINT32_MAX)) {
            problem = "the glTF is larger than 4 GB";
            return result;
        }
        data = rewrittenFile.data();
        size = rewrittenFile.size();
    }
    context.readFile = readFile;
    context.isPlainRelativePath = isPlainRelativePath;

    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({fileExists, expandFilePath, readWholeFile, writeWholeFile, &context});
    loader.SetImageLoader(keepImage, &context);
    std::string err, warn;
    bool ok = false;
    try {
        if (binary)
            ok = loader.LoadBinaryFromMemory(&model, &err, &warn, data, unsigned(size), "");
        else
            ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char *>(data),
                                            unsigned(size), "");
    } catch (const std::exception &e) {
        ok = false;
        err = e.what();
    }
    if (!context.refused.empty()) {
        problem = context.refused;
        return result;
    }
    if (!ok) {
        problem = "damaged glTF: " + firstLine(err);
        return result;
    }
    if (!readImageFiles(model, context)) {
        problem = context.refused;
        return result;
    }
    // The same refusal for JSON that only the glTF reader could parse.
    for (const std::string &name : model.extensionsRequired)
        if (!extensionIsRead(name)) {
            problem = unreadExtensionProblem(name);
            return result;
        }
    result.ok = true;
    return result;
}
