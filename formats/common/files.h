// The few file operations whose safe form differs between systems: opening only regular files
// for reading, creating a temporary file that no planted link can redirect, and putting it in
// place of a file of the final name. Each is one function, so that another system's variant can
// stand beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Positions and sizes of open streams in 64 bits on every system: long, which fseek and ftell
// take, has 32 bits on Windows, where a file past 2 GB would seek to the wrong place or not at
// all and report a wrong size.

// Moves the stream to offset bytes from the start; false when the system refuses.
bool seekFile(FILE *file, int64_t offset);
// The stream's size in bytes, learnt by seeking to the end; the stream is left at its start.
// False when the size cannot be learnt or the stream cannot be moved back.
bool fileSize(FILE *file, int64_t &size);

enum class OpenStatus {
    opened,
    notFound,    // cannot be opened at all (missing, no permission, ...)
    notRegular,  // opened, but a FIFO, device, folder or socket: never read
};

struct OpenedFile {
    FILE *file;         // open for binary reading when status is opened, else null
    OpenStatus status;
    uint64_t size = 0;  // the file's size when it was opened
};

// Opens path for reading only when it is a regular file (a link to one included). The open
// itself never blocks (a FIFO without a writer would block a plain open), and the file's kind is
// checked on the open descriptor, so nothing can be swapped in between the check and the read.
OpenedFile openRegularFile(const std::string &path);

// Creates a new, empty file for binary writing in folder, named after finalName with a suffix
// that marks it as temporary ("<finalName>.<n>.tmp"). The creation is exclusive and follows no
// link: a name that already exists, as a file, a link or anything else, is never opened, and the
// next suffix is tried. Returns null when no file could be created; tempPath is then empty.
FILE *createTempFile(const std::string &folder, const std::string &finalName,
                     std::string &tempPath);

#ifndef _WIN32
// createTempFile's file as a bare descriptor, for writers that need no stream: -1 when none
// could be created.
int createTempDescriptor(const std::string &folder, const std::string &finalName,
                         std::string &tempPath);

// Writes all n bytes to the descriptor (a file or a pipe), going on after a short write or an
// interrupted one; false when a write fails.
bool writeAll(int fd, const void *bytes, size_t n);
#endif

// Puts the file at tempPath in place of finalPath in one step: whatever stood under finalPath (a
// file, a link, a FIFO) is replaced, never opened or written, and a reader sees either the old
// entry or the whole new file. False when it could not be done; tempPath then stays.
bool replaceFile(const std::string &tempPath, const std::string &finalPath);

// Asks the system to back the whole 2 MB pages inside a large block that nothing has touched yet
// with huge pages, where it allows that (Linux with transparent huge pages in "madvise" mode or
// on): a block of 100 MB is then a few dozen page faults instead of some 25,000. Only a hint,
// given only while the kernel has twice the block's size in free huge blocks; otherwise the
// block's small pages are made at once, so it is for blocks about to be written through. Blocks
// under a few MB, and systems without either, are left as they are.
void adviseHugePages(void *block, size_t size);
