// The converter's reader of a LAB archive's directory: the header, every entry and every member
// name, checked against the archive before anything is listed or unpacked, and what an archive
// may hold that unpacking must not take at face value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "labformat.h"
#include "result.h"

// Longest member name the directory reader takes: no file system takes names above 255 bytes.
constexpr size_t maxListedNameLength = 255;

struct LabMemberInfo {
    std::string name;    // bytes up to the zero (or 0xFF) that ends it, as in the archive
    int32_t dataOffset;
    int32_t size;
};

struct LabDirectory {
    int64_t archiveSize = 0;
    int32_t fileCount = 0;
    int32_t nameDirectorySize = 0;
    std::vector<LabMemberInfo> members;  // in directory order
};

// Reads the header, the directory and the member names of the archive open in archive, which
// path names, and checks that every name and every member's data lie inside the archive. Not ok
// when the archive is damaged or cannot be read: the problem names path and says what is wrong.
Result<LabDirectory> readLabDirectory(FILE *archive, const std::string &path);

// What an archive may hold that unpacking must not take at face value, though the format allows
// it and the extractor copies it: members whose data share bytes (an archive of 20,000 entries
// naming the same 500 KB would unpack to 10 GB), and names that repeat an earlier member's when
// the case of ASCII letters is ignored (Windows file systems keep one file of such names).
// Members of no bytes overlap nothing. The project's own writers (pack, writeLab) lay members
// one after the other, so only a hand-made or foreign archive has overlaps.
struct LabOverlap {
    size_t earlier;  // the lower index of the two
    size_t member;
};
struct LabRepeat {
    size_t earlier;  // the first member of that name
    size_t member;
};
struct LabFindings {
    std::vector<LabOverlap> overlaps;  // one per member that starts inside the member reaching
                                       // furthest before it in the order of offsets
    std::vector<LabRepeat> repeats;    // one per member whose name repeats an earlier one
};

// Finds them in O(n log n): members sorted by offset, each checked against the furthest end
// before it; names through one ordered map.
LabFindings findLabFindings(const LabDirectory &dir);

// One line for each finding, without newline: "members 3 and 7 overlap", "member 4 \"A.MAT\"
// repeats the name of member 1 \"a.mat\" (ignoring case)".
std::string overlapLine(const LabOverlap &o);
std::string repeatLine(const LabDirectory &dir, const LabRepeat &r);

// "member N", as the lines about members name them.
std::string memberWhere(size_t index);
