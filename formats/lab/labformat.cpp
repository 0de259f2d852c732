/*
 * Reads the front part of a LAB archive and offers small helpers for opening files and wording
 * failures. readLabHead learns the archive's size first, then reads the header, then has readBlock
 * fetch the directory, and each step is bounded by what the one before it learnt. LabHead is
 * filled along the way, so after a fault headFaultText can still quote the sizes gathered up to
 * that point. Single entries are decoded from the directory's bytes through labEntryAt.
 */
#include "labformat.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "files.h"

LabEntry labEntryAt(const unsigned char *p)
{
    return {loadI32(p), loadI32(p + 4), loadI32(p + 8)};
}

size_t labNameLength(const unsigned char *p, size_t avail)
{
    size_t n = 0;
    // The bound is tested first, so p[n] is not read when avail is 0 or used up.
    while (n < avail && p[n] != 0 && p[n] != 0xFF)
        n++;
    return n;
}


BlockRead readBlock(FILE *archive, int64_t start, int64_t size, Block &block)
{
    block.start = start;
    block.size = size_t(size);
    if (size == 0)
        return BlockRead::done;
    block.bytes.reset(new (std::nothrow) unsigned char[block.size]);
    if (!block.bytes)
        return BlockRead::noMemory;
    if (!seekFile(archive, start) || fread(block.bytes.get(), 1, block.size, archive) != block.size)
        return BlockRead::failed;
    return BlockRead::done;
}


HeadFault readLabHead(FILE *archive, LabHead &head)
{
    // The archive's size bounds every offset the directory gives.
    if (!fileSize(archive, head.archiveSize))
        return HeadFault::unreadable;

    // Header: 8 bytes not read, file count, name directory size.
    if (head.archiveSize < labHeaderSize)
        return HeadFault::headerCut;
    unsigned char header[labHeaderSize];
    // No seek comes before this read: the stream must stand at the archive's start once fileSize
    // returns.
    if (fread(header, 1, sizeof header, archive) != sizeof header)
        return HeadFault::headerUnreadable;
    head.fileCount = loadI32(header + 8);
    head.nameDirectorySize = loadI32(header + 12);
    head.headerRead = true;

    // A directory that does not fit in the archive is refused before anything is written.
    head.entries = head.fileCount > 0 ? head.fileCount : 0;
    // The division rounds down to whole entries: a 100-byte archive has room for (100 - 16) / 16 =
    // 5, so a count of 6 is refused before memory is asked for.
    if (head.entries > (head.archiveSize - labHeaderSize) / labEntrySize)
        return HeadFault::directoryPastEnd;
    head.nameDirectory = labHeaderSize + labEntrySize * head.entries;
    switch (readBlock(archive, labHeaderSize, labEntrySize * head.entries, head.directory)) {
    case BlockRead::done:
        return HeadFault::none;
    case BlockRead::noMemory:
        return HeadFault::noMemory;
    case BlockRead::failed:
        break;
    }
    return HeadFault::directoryUnreadable;
}

std::string headFaultText(HeadFault fault, const LabHead &head)
{
    switch (fault) {
    case HeadFault::headerCut:
    case HeadFault::headerUnreadable:
        return "the header is cut short (16 bytes needed, " + std::to_string(head.archiveSize) +
               " present)";
    case HeadFault::directoryPastEnd:
        return "its directory of " + std::to_string(head.entries) +
               " entries runs past the end of the archive (" +
               std::to_string(labHeaderSize + labEntrySize * head.entries) + " bytes needed, " +
               std::to_string(head.archiveSize) + " present)";
    case HeadFault::noMemory:
        return "its directory of " + std::to_string(head.entries) + " entries does not fit in memory";
    default:
        return "it cannot be read";
    }
}

std::string errnoText()
{
    // errno must be read before another library call can change it, so callers build this text
    // right at the failure.
    return strerror(errno);
}

Result<FilePtr> openInput(const std::string &path)
{
    Result<FilePtr> result;
    OpenedFile in = openRegularFile(path);
    result.value.reset(in.file);
    result.ok = in.status == OpenStatus::opened;
    if (in.status == OpenStatus::notRegular)
        result.problem = {path, "not a regular file"};
    else if (!result.ok)
        result.problem = {path, "cannot open: " + errnoText()};
    return result;
}
