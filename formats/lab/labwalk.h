// The extractor's walk over a LAB archive: every member whose name holds ".3do", ".mat" or ".cmp"
// copied into a folder, an entry it cannot use skipped with a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "labformat.h"
#include "result.h"

// The name buffer's size. A name is kept with its terminating zero, and a 32nd byte kept,
// whatever its value, makes the name too long: a name ended by a zero byte holds at most 30
// characters. A 0xFF byte or the end of the archive ends a name without being kept, so a name of
// 31 characters ended that way is kept.
constexpr size_t nameBufferSize = 32;

enum class LabStatus {
    done,          // the directory was walked to its end and the archive closed
    notOpened,     // the archive could not be opened (walkLabFile only); nothing was read
    damaged,       // not a regular file, header or directory cut short, or unreadable
    nameTooLong,   // a member name reached 32 bytes
    cannotCreate,  // an output file could not be created
    tooBig,        // a matching member is larger than maxMemberSize: see memberSize
    copyFailed,    // a member's data runs past the archive's end, or a read, write or close failed
};

// What the walk read and did, as far as it got.
struct LabWalk {
    LabStatus status = LabStatus::done;  // how it ended: done exactly when the result is ok
    bool headerRead = false;        // fileCount and nameDirectorySize hold the header's values
    int32_t fileCount = 0;
    int32_t nameDirectorySize = 0;
    int32_t memberSize = 0;         // tooBig: the size that was refused
    std::string failedName;         // the member name for nameTooLong (as far as read),
                                    // cannotCreate, tooBig and copyFailed
    int32_t written = 0;            // output files written completely
};

// Walks the archive open in archive (any seekable stream, an fmemopen one included), which path
// names, from its start, writing members into outputDir (the program passes "."). The directory
// and the name directory are each read with one read and walked in memory. Each member is written
// to a temporary file that then replaces whatever stands under its name, so nothing that stands
// in outputDir before (a link, a FIFO, a file) is ever opened or written through. A member that
// fails leaves no file of its own behind, and an earlier file of its name as it was; members
// written before stay complete. The stream stays open.
//
// Entries that are skipped with a note, and the walk goes on: a matching name that is not a plain
// file name, a negative member size, a negative data offset. Each note names path and reads
// "Skipped entry 3, \"../a.mat\": not a plain file name", in directory order. Entries whose name
// matches none of the three extensions (an empty name, from a name offset outside the archive,
// included) are passed over without a note.
//
// ok when the directory was walked to its end; otherwise value.status says what stopped it and
// the problem names path and says what is wrong, in one line.
Result<LabWalk> walkLab(FILE *archive, const std::string &path, const std::string &outputDir);

// Opens the archive at path and walks it; notOpened when it cannot be opened, damaged without
// reading anything when it is not a regular file.
Result<LabWalk> walkLabFile(const std::string &path, const std::string &outputDir);
