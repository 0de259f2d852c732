// The glTF's accessors: every read checked against its buffer view and buffer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gltfreader.h"
#include "result.h"

namespace gltfimport {

struct AccessorData {
    const unsigned char *base = nullptr;
    size_t count = 0;
    size_t stride = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

size_t componentSize(int type);

int componentCount(int type);

struct ViewBytes {
    const unsigned char *data = nullptr;
    size_t length = 0;
};

// The byte range [offset, offset + length) of a buffer view, checked against its buffer. The
// problem (one line, naming the view) leaves its path empty: it is about the glTF being read.
Result<ViewBytes> viewBytes(const tinygltf::Model &g, int viewIndex);

// The accessor's elements, checked: an allowed component type and element type, no sparse
// storage, and every element inside its buffer view. The problem names the accessor.
Result<AccessorData> accessorData(const tinygltf::Model &g, int index, const std::vector<int> &types,
                                  const std::vector<int> &componentTypes);

double componentValue(const AccessorData &a, size_t i, int c);

// The component types an attribute may have with KHR_mesh_quantization: floats and 8- and 16-bit
// integers, normalised or plain (read as the accessor says by componentValue).
extern const std::vector<int> anyNumberComponent;

}  // namespace gltfimport
