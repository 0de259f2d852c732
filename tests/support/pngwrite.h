// PNG files for test inputs, encoded by stb_image_write rather than by the project's own encoder,
// so that what the import reads is made the way other programs make it.
#pragma once

#include <stb_image_write.h>

#include <vector>

// width * height RGBA pixels (top row first) as PNG bytes.
inline std::vector<unsigned char> pngBytes(int width, int height,
                                           const std::vector<unsigned char> &rgba)
{
    std::vector<unsigned char> out;
    stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *o = static_cast<std::vector<unsigned char> *>(context);
            o->insert(o->end(), static_cast<unsigned char *>(data),
                      static_cast<unsigned char *>(data) + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}
