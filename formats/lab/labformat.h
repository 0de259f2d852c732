// The LAB archive format: its layout, the decoding of the header and the directory entries and
// the rule for member names, shared by the extractor's walk (labwalk.h) and the converter's
// directory reader (labdirectory.h). The two read an archive through the same header, directory
// and name code and differ only in their policy (the walk skips an entry it cannot use and goes
// on, the converter refuses a damaged archive before it writes anything) and in where the
// members go.
//
// Nothing in the LAB library prints or ends the process: every entry point returns what
// happened, and the programs' outer layers turn that into messages and exit statuses.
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
#include <memory>
#include <string>

#include "bytes.h"
#include "names.h"    // isPlainFileName, escapeName: the rule for member names
#include "problem.h"
#include "result.h"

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

// The largest member the extractor copies: its copy buffer's size, one read and one write per
// member. Packing refuses larger files and the import larger textures for an archive.
constexpr int32_t maxMemberSize = 1080000;

// --- Reading the header and the directory, as the walk and the directory reader both do ------

// size bytes of the archive from offset start, held in memory.
struct Block {
    int64_t start = 0;
    size_t size = 0;
    std::unique_ptr<unsigned char[]> bytes;
};

enum class BlockRead { done, noMemory, failed };

// Reads size bytes at offset start, which the caller checked lie inside the archive, with one
// read.
BlockRead readBlock(FILE *archive, int64_t start, int64_t size, Block &block);

// What stopped the reading before the entries.
enum class HeadFault {
    none,
    unreadable,           // the archive's size cannot be learnt
    headerCut,            // fewer than 16 bytes
    headerUnreadable,     // the header's bytes cannot be read
    directoryPastEnd,     // the directory does not fit in the archive
    noMemory,             // the directory does not fit in memory
    directoryUnreadable,  // the directory's bytes cannot be read
};

struct LabHead {
    int64_t archiveSize = 0;
    bool headerRead = false;     // fileCount and nameDirectorySize hold the header's values
    int32_t fileCount = 0;
    int32_t nameDirectorySize = 0;
    int64_t entries = 0;         // the file count, or 0 for a negative one
    int64_t nameDirectory = 0;   // offset of the name directory
    Block directory;             // the entries' bytes, labEntrySize each
};

// Learns the archive's size, reads the header and reads the whole directory with one read. A
// negative file count holds no entry; whether that is damage is the caller's policy.
HeadFault readLabHead(FILE *archive, LabHead &head);

// The words for the faults that both readers word alike.
std::string headFaultText(HeadFault fault, const LabHead &head);

// --- For the archive commands' files ------------------------------------------------------------

// The system's words for the last failed call (errno).
std::string errnoText();

// A stream that is closed when it goes.
struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens path for reading when it is a regular file; otherwise the problem names path and says
// why.
Result<FilePtr> openInput(const std::string &path);
