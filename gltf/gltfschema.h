// The checks of a glTF's JSON before anything reads its content: the version it says it is, and
// the types of the members glTF 2.0 defines (an object where a list belongs, text where a number
// belongs, a required member left out). Members are named by their JSON pointer, as the Khronos
// validator names them ("/meshes/0/primitives"). Members the format does not define, and
// extensions and extras, are not looked at.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "result.h"

// Not ok, with one line in problem.what, when the file is no glTF 2.0: "1.0" (or the number 1)
// as its asset's version is glTF 1.0, which is named as such.
Result<Nothing> checkGltfVersion(const nlohmann::json &root);

// The one line for a glTF 1.0 file (also the binary container of version 1).
std::string gltfVersion1Problem(const char *form);

// Not ok, with one line in problem.what, for the first member of a type glTF 2.0 does not allow,
// or a required member that is missing.
Result<Nothing> checkGltfSchema(const nlohmann::json &root);
