// tinygltf's implementation, compiled once in a unit of its own, so that no declaration of ours
// follows its internal parts (mingw-w64's compiler then takes our records that hold a
// std::function for ones of less visibility). It writes files through streams it does not
// include.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include "tinygltfoptions.h"
