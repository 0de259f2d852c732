// The LAB writer: whole archives, and the header and directory alone for members streamed after
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "labformat.h"

struct LabMember {
    std::string name;     // raw bytes; written with a terminating zero
    Bytes data;
    uint32_t field = 0;   // the entry's last 4 bytes, which the readers skip
};

// Header, one 16-byte directory entry per member, the name directory, then the members' data
// back to back in member order. The header's first 8 bytes are the 8 bytes at tag, or with no
// tag those of an archive the converter packs.
Bytes writeLab(const std::vector<LabMember> &members, const unsigned char *tag = nullptr);

// The same archive's header, directory and name directory alone (the converter's tag, entries'
// last 4 bytes zero), for members of the given names and sizes whose data is then appended back
// to back in member order by the caller (so that large members need not be held in memory).
// False when an offset would not fit the format's signed 32-bit fields.
bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out);

// Header with fileCount, then the given entries (which may point where the layout does not
// allow), name directory and whatever follows it: the raw form writeLabDirectory uses, and the
// one the tests, fuzz seeds and benchmarks make damaged and hostile archives with. The header's
// first 8 bytes as for writeLab; entry i's last 4 bytes are fields[i], zero past its end.
Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest, const unsigned char *tag = nullptr,
                  const std::vector<uint32_t> &fields = {});
