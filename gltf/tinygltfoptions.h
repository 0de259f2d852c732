// tinygltf as the glTF reader uses it: no image decoding or writing of its own (the import checks
// and decodes images itself), no file access of its own (files come only through the reader's
// callbacks). Included by gltfreader.h and by tinygltf.cpp, which compiles the implementation.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>
