#include "accessors.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace gltfimport {

size_t componentSize(int type)
{
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
        return 4;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

bool viewBytes(const tinygltf::Model &g, int viewIndex, const unsigned char *&data, size_t &length,
               std::string &error)
{
    if (viewIndex < 0 || size_t(viewIndex) >= g.bufferViews.size()) {
        error = "buffer view " + std::to_string(viewIndex) + " does not exist";
        return false;
    }
    const tinygltf::BufferView &view = g.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= g.buffers.size()) {
        error = "buffer view " + std::to_string(viewIndex) + ": buffer " +
                std::to_string(view.buffer) + " does not exist";
        return false;
    }
    const std::vector<unsigned char> &buffer = g.buffers[size_t(view.buffer)].data;
    if (view.byteLength > buffer.size() || view.byteOffset > buffer.size() - view.byteLength) {
        error = "buffer view " + std::to_string(viewIndex) + ": its " +
                std::to_string(view.byteLength) + " bytes at offset " +
                std::to_string(view.byteOffset) + " run past the end of buffer " +
                std::to_string(view.buffer) + " (" + std::to_string(buffer.size()) + " bytes)";
        return false;
    }
    data = buffer.data() + view.byteOffset;
    length = view.byteLength;
    return true;
}

bool accessorData(const tinygltf::Model &g, int index, const std::vector<int> &types,
                  const std::vector<int> &componentTypes, AccessorData &out, std::string &error)
{
    std::string at = "accessor " + std::to_string(index);
    if (index < 0 || size_t(index) >= g.accessors.size()) {
        error = at + " does not exist";
        return false;
    }
    const tinygltf::Accessor &a = g.accessors[size_t(index)];
    if (std::find(types.begin(), types.end(), a.type) == types.end() ||
        std::find(componentTypes.begin(), componentTypes.end(), a.componentType) ==
            componentTypes.end()) {
        error = at + " has a type (" + std::to_string(a.type) + ", component type " +
                std::to_string(a.componentType) + ") that does not fit its use";
        return false;
    }
    if (a.sparse.isSparse) {
        error = at + " is sparse, which the import does not read";
        return false;
    }
    if (a.bufferView < 0) {
        error = at + " has no buffer view";
        return false;
    }
    const unsigned char *data;
    size_t length;
    if (!viewBytes(g, a.bufferView, data, length, error)) {
        error = at + ": " + error;
        return false;
    }
    out.componentType = a.componentType;
    out.components = componentCount(a.type);
    out.normalized = a.normalized;
    size_t element = componentSize(a.componentType) * size_t(out.components);
    int declared = g.bufferViews[size_t(a.bufferView)].byteStride;
    if (declared < 0 || (declared != 0 && size_t(declared) < element)) {
        error = at + ": byte stride " + std::to_string(declared) + " is smaller than its elements";
        return false;
    }
    out.stride = declared ? size_t(declared) : element;
    out.count = a.count;
    // The last element ends at byteOffset + (count - 1) * stride + element, within the view:
    // checked by subtraction and division, so that no product can overflow.
    if (a.count > 0 && (a.byteOffset > length || element > length - a.byteOffset ||
                        (a.count - 1) > (length - a.byteOffset - element) / out.stride)) {
        error = at + ": its " + std::to_string(a.count) + " elements run past the end of buffer view " +
                std::to_string(a.bufferView);
        return false;
    }
    out.base = data + a.byteOffset;
    return true;
}

double componentValue(const AccessorData &a, size_t i, int c)
{
    const unsigned char *p = a.base + i * a.stride + size_t(c) * componentSize(a.componentType);
    switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return a.normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return a.normalized ? std::max(int8_t(p[0]) / 127.0, -1.0) : int8_t(p[0]);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        return a.normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v = int16_t(uint16_t(p[0] | p[1] << 8));
        return a.normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return double(loadU32(p));
    }
    return 0;
}

const std::vector<int> anyNumberComponent = {
    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
    TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};

}  // namespace gltfimport
