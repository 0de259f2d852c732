// The URIs of a glTF's buffers and images, read as URIs are: a data: URI of any media type
// (RFC 2397: "data:[<media type>][;base64],<data>", the data percent-encoded when not base64)
// decoded to its bytes, whatever type it names, and a file's URI percent-decoded without
// taking '+' for a space. What the bytes are is judged afterwards by their signature, as for
// a file's bytes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

// Whether uri is a data: URI (the scheme in any case).
bool isDataUri(const std::string &uri);

// The bytes of a data: URI, or a one-line problem (its path left empty) when it has no comma or
// its data is no base64 (or its percent escapes are broken).
Result<std::vector<unsigned char>> decodeDataUri(const std::string &uri);

// uri with its %XX escapes decoded; '+' stays '+'. Broken escapes stay as written.
std::string percentDecoded(const std::string &uri);

// Rewrites the glTF's buffer and image URIs into the forms the glTF reader takes as meant: each
// data: URI as "data:application/octet-stream;base64," with its bytes in plain base64, and each
// '+' in a buffer file's URI as "%2B" (the reader would take it for a space). The value says
// whether anything changed; a data: URI that does not decode is refused with one line naming its
// buffer or image (the problem's path left empty: the glTF being read).
Result<bool> normaliseUris(nlohmann::json &root);
