// tinygltf's implementation, compiled once in a unit of its own, so that no declaration of ours
// follows its internal parts (mingw-w64's compiler then takes our records that hold a
// std::function for ones of less visibility). It writes files through streams it does not
// include.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
// Without its reading of image files, two parameters of its image parser go unused; where its
// header is not taken as a system header (the Windows build), that warning is not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "tinygltfoptions.h"
#pragma GCC diagnostic pop
