// The listing of `converter list`, as text or as JSON.
#pragma once

#include <string>

#include "lab.h"

// One line per member (offset, size, name with unprintable bytes escaped) under a heading, then
// the totals and one line per finding (overlapping members, repeated names: findLabFindings);
// or with json, one JSON object with the archive's path, its members, its totals and its
// findings.
std::string formatLabListing(const std::string &path, const LabDirectory &dir, bool json);
