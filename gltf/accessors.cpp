/*
 * Turns a glTF accessor into a plain pointer, stride and count that can be read without further
 * range checks. viewBytes checks a buffer view against its buffer, accessorData checks the
 * accessor against that view, and componentValue then reads single numbers as doubles. The order
 * matters: componentValue tests nothing itself and relies on an AccessorData that came back with
 * ok set. The pointers lead into the model's own buffers, so they last only as long as those stay
 * unchanged.
 */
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
        // Zero means a type that is not read here. accessorData divides by a stride that may come
        // from this size, so its callers must allow only component types listed above.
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
        // Two- and three-column matrices also end here, so they must not be among the types a
        // caller allows.
        return 0;
    }
}

Result<ViewBytes> viewBytes(const tinygltf::Model &g, int viewIndex)
{
    Result<ViewBytes> result;
    if (viewIndex < 0 || size_t(viewIndex) >= g.bufferViews.size()) {
        result.problem.what = "buffer view " + std::to_string(viewIndex) + " does not exist";
        return result;
    }
    const tinygltf::BufferView &view = g.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= g.buffers.size()) {
        result.problem.what = "buffer view " + std::to_string(viewIndex) + ": buffer " +
                              std::to_string(view.buffer) + " does not exist";
        return result;
    }
    const std::vector<unsigned char> &buffer = g.buffers[size_t(view.buffer)].data;
    // The first test keeps the subtraction in the second from wrapping. With a buffer of 100 bytes
    // and a view of 40, the offset may be at most 60.
    if (view.byteLength > buffer.size() || view.byteOffset > buffer.size() - view.byteLength) {
        result.problem.what = "buffer view " + std::to_string(viewIndex) + ": its " +
                              std::to_string(view.byteLength) + " bytes at offset " +
                              std::to_string(view.byteOffset) + " run past the end of buffer " +
                              std::to_string(view.buffer) + " (" + std::to_string(buffer.size()) + " bytes)";
        return result;
    }
    result.value = {buffer.data() + view.byteOffset, view.byteLength};
    result.ok = true;
    return result;
}

Result<AccessorData> accessorData(const tinygltf::Model &g, int index, const std::vector<int> &types,
                                  const std::vector<int> &componentTypes)
{
    Result<AccessorData> result;
    // Fields are filled in as the checks go on, so after a failure the value may be half set; ok
    // is what tells.
    AccessorData &out = result.value;
    std::string at = "accessor " + std::to_string(index);
    if (index < 0 || size_t(index) >= g.accessors.size()) {
        result.problem.what = at + " does not exist";
        return result;
    }
    const tinygltf::Accessor &a = g.accessors[size_t(index)];
    if (std::find(types.begin(), types.end(), a.type) == types.end() ||
        std::find(componentTypes.begin(), componentTypes.end(), a.componentType) ==
            componentTypes.end()) {
        result.problem.what = at + " has a type (" + std::to_string(a.type) + ", component type " +
                              std::to_string(a.componentType) + ") that does not fit its use";
        return result;
    }
    if (a.sparse.isSparse) {
        result.problem.what = at + " is sparse, which the import does not read";
        return result;
    }
    if (a.bufferView < 0) {
        result.problem.what = at + " has no buffer view";
        return result;
    }
    Result<ViewBytes> view = viewBytes(g, a.bufferView);
    if (!view.ok) {
        result.problem.what = at + ": " + view.problem.what;
        return result;
    }
    const unsigned char *data = view.value.data;
    size_t length = view.value.length;
    out.componentType = a.componentType;
    out.components = componentCount(a.type);
    out.normalized = a.normalized;
    size_t element = componentSize(a.componentType) * size_t(out.components);
    // The index needs no check of its own, since viewBytes has already refused a view that does
    // not exist. A stride of 0 means tightly packed elements, and one larger than the element is
    // normal for interleaved data.
    int declared = g.bufferViews[size_t(a.bufferView)].byteStride;
    if (declared < 0 || (declared != 0 && size_t(declared) < element)) {
        result.problem.what = at + ": byte stride " + std::to_string(declared) + " is smaller than its elements";
        return result;
    }
    out.stride = declared ? size_t(declared) : element;
    // With an offset of 4, elements of 12 bytes, a stride of 16 and a view of 100 bytes, the test
    // below computes (100 - 4 - 12) / 16 = 5. That allows six elements, the last ending at 4 + 80
    // + 12 = 96.
    out.count = a.count;
    // The last element ends at byteOffset + (count - 1) * stride + element, within the view:
    // checked by subtraction and division, so that no product can overflow.
    if (a.count > 0 && (a.byteOffset > length || element > length - a.byteOffset ||
                        (a.count - 1) > (length - a.byteOffset - element) / out.stride)) {
        result.problem.what = at + ": its " + std::to_string(a.count) +
                              " elements run past the end of buffer view " + std::to_string(a.bufferView);
        return result;
    }
    out.base = data + a.byteOffset;
    result.ok = true;
    return result;
}

// The caller keeps i below count and c below components.
double componentValue(const AccessorData &a, size_t i, int c)
{
    const unsigned char *p = a.base + i * a.stride + size_t(c) * componentSize(a.componentType);
    switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        // Copied rather than read through a float pointer, because the address need not be aligned
        // for one.
        memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return a.normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        // The signed range has one more negative value: -128 / 127 falls just below -1 and is
        // raised to it. The 16-bit case does the same for -32768.
        return a.normalized ? std::max(int8_t(p[0]) / 127.0, -1.0) : int8_t(p[0]);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        // Put together low byte first whatever the host's byte order: 0x34, 0x12 gives 0x1234.
        unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
        return a.normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v = int16_t(uint16_t(p[0] | p[1] << 8));
        return a.normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        // The normalized flag is not applied here, and a double holds every 32-bit value exactly.
        return double(loadU32(p));
    }
    return 0;
}

// Unsigned 32-bit integers are left out, so accessorData refuses them wherever this list is
// passed.
const std::vector<int> anyNumberComponent = {
    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
    TINYGLTF_COMPONENT_TYPE_SHORT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT};

}  // namespace gltfimport
