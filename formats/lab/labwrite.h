// The LAB writer: whole archives, and the header and directory alone for members streamed after
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "labformat.h"

struct LabMember {
    std::string name;  // raw bytes; written with a terminating zero
    Bytes data;
};

// Header, one 16-byte directory entry per member, the name directory, then the members' data
// back to back in member order.
Bytes writeLab(const std::vector<LabMember> &members);

// The same archive's header, directory and name directory alone, for members of the given names
// and sizes whose data is then appended back to back in member order by the caller (so that
// large members need not be held in memory). False when an offset would not fit the format's
// signed 32-bit fields.
bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out);

// Header with fileCount, then the given entries (which may point where the layout does not
// allow), name directory and whatever follows it: the raw form writeLabDirectory uses, and the
// one the tests, fuzz seeds and benchmarks make damaged and hostile archives with.
Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest);
