// LAB archives listed, unpacked and packed: the cores of `converter list`, `unpack` and `pack`.
//
// The cores never print and never end the process. Each returns what it did, or the one line
// that says what is wrong and the path it is about; the commands' outer layer prints that line
// and chooses the exit status. The layout of an archive is described in readLab.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Longest member name a name directory entry may hold here: the extractor keeps at most 30
// characters with the terminating zero, and no file system takes names above 255 bytes.
constexpr size_t maxListedNameLength = 255;
constexpr size_t maxPackedNameLength = 30;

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

// A failure: the file it is about and what is wrong, one line without a newline.
struct LabProblem {
    std::string path;
    std::string what;
};

// Reads the header, the directory and the member names of an open archive and checks that every
// name and every member's data lie inside the archive. False with what is wrong in problem.what
// (problem.path is left for the caller) when the archive is damaged.
bool readLabDirectory(FILE *archive, LabDirectory &dir, LabProblem &problem);

// What an archive may hold that unpacking must not take at face value, though the format allows
// it and the extractor copies it: members whose data share bytes (an archive of 20,000 entries
// naming the same 500 KB would unpack to 10 GB), and names that repeat an earlier member's when
// the case of ASCII letters is ignored (Windows file systems keep one file of such names).
// Members of no bytes overlap nothing.
struct LabOverlap {
    size_t earlier;  // overlapped first in the order of offsets; the lower index when the same
    size_t member;
};
struct LabRepeat {
    size_t earlier;  // the first member of that name
    size_t member;
};
struct LabFindings {
    std::vector<LabOverlap> overlaps;  // one per member that overlaps one before it by offset
    std::vector<LabRepeat> repeats;    // one per member whose name repeats an earlier one
};

// Finds them in O(n log n): members sorted by offset, each checked against the furthest end
// before it; names through one ordered set.
LabFindings findLabFindings(const LabDirectory &dir);

// One line for each finding, without newline: "members 3 and 7 overlap", "member 4 \"A.MAT\"
// repeats the name of member 1 \"a.mat\" (ignoring case)".
std::string overlapLine(const LabOverlap &o);
std::string repeatLine(const LabDirectory &dir, const LabRepeat &r);

// The listing of `converter list`: one line per member (offset, size, name with unprintable
// bytes escaped) under a heading, then the totals and one line per finding; or with json, one
// JSON object with the archive's path, its members, its totals and its findings.
std::string formatLabListing(const std::string &path, const LabDirectory &dir, bool json);

struct UnpackResult {
    bool ok = false;                    // the archive was read and every member with a plain
                                        // name written
    int32_t written = 0;                // members written completely
    std::vector<std::string> skipped;   // one line per member passed over, without newline
    LabProblem problem;                 // when the archive could not be read or a write failed
};

// Writes every member of the archive at path into outDir (created when missing) under its own
// name. Only plain file names are written, so nothing lands outside outDir; any other name, and
// a name that repeats one written before (ignoring case), is skipped with a line and the rest
// goes on. An archive with overlapping members is refused before anything is written, so that
// nothing writes more than the archive holds. Each member is written beside its final name and
// renamed when complete, so a failed copy leaves no part of itself behind. A damaged archive is
// refused before anything is written.
UnpackResult unpackLab(const std::string &path, const std::string &outDir);

// Packs the files, in the order given and under their base names, into a new archive at
// outPath. Refused before anything is written: a base name that is not a plain file name, is
// longer than maxPackedNameLength, holds a 0xFF byte (which ends a name in the directory) or
// appears twice (ignoring the case of ASCII letters, since the archive's users unpack on file
// systems that ignore it); a file that is no regular file or cannot be read, or is larger than
// maxMemberSize (the extractor stops at such a member and copies nothing after it); members
// whose offsets would not fit the format. The archive is written beside outPath and renamed when
// complete: it appears whole or not at all.
bool packLab(const std::string &outPath, const std::vector<std::string> &files, LabProblem &problem);
