// The listing of `converter list`, as text or as JSON.
#pragma once

#include <string>

#include "lab.h"

// One line per member (offset, size, name with unprintable bytes escaped) under a heading, then
// the totals and one line per finding (overlapping members, repeated names: findLabFindings);
// or with json, one JSON object with the archive's path, its members, its totals and its
// findings.
std::string formatLabListing(const std::string &path, const LabDirectory &dir, bool json);

// Names from the game's files are bytes and need not be UTF-8, which JSON text must be: such a
// name goes into JSON as its text with U+FFFD for the bytes that are not UTF-8, and beside it
// as jsonNameBytes gives it, so that a reader can tell two such names apart and use the exact
// bytes (as file names, for instance).
bool isUtf8(const std::string &text);
// The name's bytes as lowercase hexadecimal, two digits a byte ("\xE9.mat": "e92e6d6174").
std::string jsonNameBytes(const std::string &name);
