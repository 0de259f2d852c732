// tinygltf as the glTF reader uses it: no image decoding or writing of its own (the import checks
// and decodes images itself), no file access of its own (files come only through the reader's
// callbacks), and no reading of image files (the reader reads them itself, so that a missing
// texture is not a damaged glTF). Included by gltfreader.h and by tinygltf.cpp, which compiles the implementation.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_FS
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>
