// The LAB archive format: its layout, the decoding of the header and the directory entries, the
// rule for member names, the extractor's walk, the directory reader and the unpacking and packing
// of the converter's archive commands, and the writer. The extractor's walk and the converter's
// commands read an archive through the same header, directory and name code and differ only in
// their policy (the walk skips an entry it cannot use and goes on, the converter refuses a
// damaged archive before it writes anything) and in where the members go.
//
// Nothing here prints or ends the process: every entry point returns what happened, and the
// programs' outer layers turn that into messages and exit statuses.
//
// Archive layout (all integers signed 32-bit little-endian, offsets from the archive's start):
//   header, 16 bytes:    8 bytes not read, file count, name directory size
//   directory:           file count entries of 16 bytes from offset 16:
//                        name offset, data offset, member size, 4 bytes not read
//   name directory:      from 16 + 16 * file count, name directory size bytes; zero-terminated
//                        names, each at its name offset (a 0xFF byte or the archive's end also
//                        ends a name)
//   member data:         member size bytes at data offset
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "names.h"    // isPlainFileName, escapeName: the rule for member names
#include "problem.h"

constexpr int64_t labHeaderSize = 16;
constexpr int64_t labEntrySize = 16;

// A directory entry: where the member's name lies (from the start of the name directory), where
// its data lies, and its size, as the archive holds them.
struct LabEntry {
    int32_t nameOffset;
    int32_t dataOffset;
    int32_t size;
};

// The entry whose 16 bytes start at p.
LabEntry labEntryAt(const unsigned char *p);

// How many bytes of the avail bytes at p a member name takes: up to the first zero or 0xFF byte,
// which ends the name and is not part of it, or all of them when none is there.
size_t labNameLength(const unsigned char *p, size_t avail);

// --- The extractor's walk ------------------------------------------------------------------

// The copy buffer's size: the largest member that can be copied, in one read and one write.
constexpr int32_t maxMemberSize = 1080000;

// The name buffer's size. A name is kept with its terminating zero, and a 32nd byte kept,
// whatever its value, makes the name too long: a name ended by a zero byte holds at most 30
// characters. A 0xFF byte or the end of the archive ends a name without being kept, so a name of
// 31 characters ended that way is kept.
constexpr size_t nameBufferSize = 32;

enum class LabStatus {
    done,          // the directory was walked to its end and the archive closed
    notOpened,     // the archive could not be opened (walkLabFile only); nothing was read
    damaged,       // not a regular file, header or directory cut short, or unreadable: see
                   // problem
    nameTooLong,   // a member name reached 32 bytes
    cannotCreate,  // an output file could not be created
    tooBig,        // a matching member is larger than maxMemberSize: see memberSize
    copyFailed,    // a member's data runs past the archive's end, or a read, write or close failed
};

struct LabWalk {
    LabStatus status = LabStatus::done;
    bool headerRead = false;        // fileCount and nameDirectorySize hold the header's values
    int32_t fileCount = 0;
    int32_t nameDirectorySize = 0;
    int32_t memberSize = 0;         // tooBig: the size that was refused
    Problem problem;                // damaged: the archive (walkLabFile only) and what is wrong
    std::vector<std::string> skipped;  // one line per skipped entry, newline included, in order
    std::string failedName;         // the member name for nameTooLong (as far as read),
                                    // cannotCreate, tooBig and copyFailed
    int32_t written = 0;            // output files written completely
};

// Walks the archive open in archive (any seekable stream, an fmemopen one included) from its
// start, writing members into outputDir (the program passes "."). The directory and the name
// directory are each read with one read and walked in memory. Each member is written to a
// temporary file that then replaces whatever stands under its name, so nothing that stands in
// outputDir before (a link, a FIFO, a file) is ever opened or written through. A member that
// fails leaves no file of its own behind, and an earlier file of its name as it was; members
// written before stay complete. The stream stays open.
//
// Entries that are skipped with a line in skipped, and the walk goes on: a matching name that is
// not a plain file name, a negative member size, a negative data offset. Entries whose name
// matches none of the three extensions (an empty name, from a name offset outside the archive,
// included) are passed over without a line.
LabWalk walkLab(FILE *archive, const std::string &outputDir);

// Opens the archive at path and walks it; notOpened when it cannot be opened, damaged without
// reading anything when it is not a regular file.
LabWalk walkLabFile(const std::string &path, const std::string &outputDir);

// --- The converter's archive commands ------------------------------------------------------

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

// Reads the header, the directory and the member names of an open archive and checks that every
// name and every member's data lie inside the archive. False with what is wrong in problem.what
// (problem.path is left for the caller) when the archive is damaged.
bool readLabDirectory(FILE *archive, LabDirectory &dir, Problem &problem);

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

struct UnpackResult {
    bool ok = false;                    // the archive was read and every member with a plain
                                        // name written
    int32_t written = 0;                // members written completely
    std::vector<std::string> skipped;   // one line per member passed over, without newline
    Problem problem;                 // when the archive could not be read or a write failed
};

// Writes every member of the archive at path into outDir (created when missing) under its own
// name. Only plain file names are written, so nothing lands outside outDir; any other name, and
// a name that repeats one written before (ignoring case), is skipped with a line and the rest
// goes on. Each member is written beside its final name and renamed when complete, so a failed
// copy leaves no part of itself behind. A damaged archive, and one with overlapping members
// (whose bytes would be written more than once), is refused before anything is written.
UnpackResult unpackLab(const std::string &path, const std::string &outDir);

// Packs the files, in the order given and under their base names, into a new archive at
// outPath. Refused before anything is written: a base name that is not a plain file name, is
// longer than maxPackedNameLength, holds a 0xFF byte (which ends a name in the directory) or
// appears twice (ignoring the case of ASCII letters, since the archive's users unpack on file
// systems that ignore it); a file that is no regular file or cannot be read, or is larger than
// maxMemberSize (the extractor stops at such a member and copies nothing after it); members
// whose offsets would not fit the format. The archive is written beside outPath and renamed when
// complete: it appears whole or not at all.
bool packLab(const std::string &outPath, const std::vector<std::string> &files, Problem &problem);

// The checks of packLab on the files to become members, in the order given, before anything is
// written: names holds each file's base name and sizes its size. False with the first refusal in
// problem (the file and what is wrong), for every reason packLab gives.
bool checkMemberFiles(const std::vector<std::string> &files, std::vector<std::string> &names,
                      std::vector<uint64_t> &sizes, Problem &problem);

// Appends the whole of the file at path, which must still hold exactly size bytes, to out. A
// failed write leaves problem.path empty for the caller to name its output.
bool appendMemberFile(const std::string &path, uint64_t size, FILE *out, Problem &problem);

// --- The writer -----------------------------------------------------------------------------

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
// allow), name directory and whatever follows it. The header's first 8 bytes as for writeLab;
// entry i's last 4 bytes are fields[i], zero past the end of fields.
Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest, const unsigned char *tag = nullptr,
                  const std::vector<uint32_t> &fields = {});
