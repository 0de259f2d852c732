// Packing files into a new LAB archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "result.h"

// Longest member name packing writes: the extractor keeps at most 30 characters with the
// terminating zero.
constexpr size_t maxPackedNameLength = 30;

// Packs the files, in the order given and under their base names, into a new archive at
// outPath. Refused before anything is written: a base name that is not a plain file name, is
// longer than maxPackedNameLength, holds a 0xFF byte (which ends a name in the directory) or
// appears twice (ignoring the case of ASCII letters, since the archive's users unpack on file
// systems that ignore it); a file that is no regular file or cannot be read, or is larger than
// maxMemberSize (the extractor stops at such a member and copies nothing after it); members
// whose offsets would not fit the format. The archive is written beside outPath and renamed when
// complete: it appears whole or not at all.
// The problem names the file it is about: a member file or the archive.
Result<Nothing> packLab(const std::string &outPath, const std::vector<std::string> &files);

// The files to become members: each one's base name and size, in the order given.
struct MemberFiles {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
};

// The checks of packLab on the files to become members, in the order given, before anything is
// written. Not ok with the first refusal (the file and what is wrong), for every reason packLab
// gives.
Result<MemberFiles> checkMemberFiles(const std::vector<std::string> &files);

// Appends the whole of the file at path, which must still hold exactly size bytes, to out. A
// failed write leaves problem.path empty for the caller to name its output.
Result<Nothing> appendMemberFile(const std::string &path, uint64_t size, FILE *out);
