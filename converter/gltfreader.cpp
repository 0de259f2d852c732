// tinygltf's implementation, compiled once; it writes files through streams it does not include.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "gltfreader.h"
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
    } else {
        std::vector<unsigned char> bytes;
        if (c.readFile && c.readFile(path, bytes, why)) {
            c.files[path] = std::move(bytes);
            return true;
        }
        if (!c.readFile)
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
    *out = found->second;
    return true;
}

bool writeWholeFile(std::string *err, const std::string &, const std::vector<unsigned char> &, void *)
{
    if (err)
        *err = "the import writes no files through the glTF reader";
    return false;
}

// Keeps the encoded bytes of an image given by URI; those in a buffer view are read later from
// the checked view (the pointer handed over for them is not checked against the buffer).
bool keepImage(tinygltf::Image *image, const int index, std::string *, std::string *, int, int,
               const unsigned char *bytes, int size, void *userData)
{
    if (image->bufferView >= 0)
        return true;
    if (bytes && size > 0)
        contextOf(userData).imageBytes[index].assign(bytes, bytes + size);
    return true;
}

std::string firstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.empty() ? "it cannot be read" : escapeName(line.substr(0, 300));
}

}  // namespace

bool readGltf(const unsigned char *data, size_t size, bool binary, GltfReadContext &context,
              tinygltf::Model &model, std::string &problem)
{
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
        return false;
    }
    if (!ok) {
        problem = "damaged glTF: " + firstLine(err);
        return false;
    }
    return true;
}
