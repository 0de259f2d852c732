#include "lab.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// The copy buffer: one for every walk, each copy overwriting it from its start.
unsigned char copyBuffer[maxMemberSize];

// A name as it lies in the archive's bytes: size bytes from p.
struct NameBytes {
    const unsigned char *p = nullptr;
    size_t size = 0;
    std::string text() const { return std::string(reinterpret_cast<const char *>(p), size); }
};

bool matchesExtension(const NameBytes &name)
{
    // Case-sensitive, anywhere in the name: "a.3do.bak" matches, "A.3DO" does not. One pass
    // over the name's bytes, since every entry of a directory of millions is tested.
    const unsigned char *p = name.p;
    for (size_t k = 0; k + 4 <= name.size; k++) {
        if (p[k] != '.')
            continue;
        if ((p[k + 1] == '3' && p[k + 2] == 'd' && p[k + 3] == 'o') ||
            (p[k + 1] == 'm' && p[k + 2] == 'a' && p[k + 3] == 't') ||
            (p[k + 1] == 'c' && p[k + 2] == 'm' && p[k + 3] == 'p'))
            return true;
    }
    return false;
}

enum class NameEnd { complete, tooLong, cut };

// Takes a name from the bytes [p, end) by the name rule: up to and including a zero byte, or up
// to a 0xFF byte, which is not kept. tooLong when a 32nd byte would be kept, whatever it is (the
// name then holds the 31 bytes before it); cut when the bytes end first (the caller decides
// whether that is the end of the archive).
NameEnd takeName(const unsigned char *p, const unsigned char *end, NameBytes &name)
{
    // Only the first 32 bytes can matter; the first zero or 0xFF among them ends the name.
    const size_t avail = std::min(size_t(end - p), nameBufferSize);
    const size_t first = labNameLength(p, avail);
    name.p = p;
    // A zero or 0xFF before the 32nd byte ends the name, and so does a 0xFF as the 32nd byte,
    // which is not kept; any other 32nd byte makes it too long.
    if (first < avail && (first < nameBufferSize - 1 || p[first] == 0xFF)) {
        name.size = first;
        return NameEnd::complete;
    }
    if (avail == nameBufferSize) {
        name.size = nameBufferSize - 1;
        return NameEnd::tooLong;
    }
    name.size = avail;
    return NameEnd::cut;
}

// size bytes of the archive from offset start, held in memory.
struct Block {
    int64_t start = 0;
    size_t size = 0;
    std::unique_ptr<unsigned char[]> bytes;
};

enum class BlockRead { done, noMemory, failed };

// Reads size bytes at offset start, which the caller checked lie inside the archive, with one
// read.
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

// --- The header and the directory, as both the walk and the directory reader read them ----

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
HeadFault readLabHead(FILE *archive, LabHead &head)
{
    // The archive's size bounds every offset the directory gives.
    if (!fileSize(archive, head.archiveSize))
        return HeadFault::unreadable;

    // Header: 8 bytes not read, file count, name directory size.
    if (head.archiveSize < labHeaderSize)
        return HeadFault::headerCut;
    unsigned char header[labHeaderSize];
    if (fread(header, 1, sizeof header, archive) != sizeof header)
        return HeadFault::headerUnreadable;
    head.fileCount = loadI32(header + 8);
    head.nameDirectorySize = loadI32(header + 12);
    head.headerRead = true;

    // A directory that does not fit in the archive is refused before anything is written.
    head.entries = head.fileCount > 0 ? head.fileCount : 0;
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

// The words for the faults that both readers word alike.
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

// Finds the name at archive offset pos, which lies inside the archive: in the name block when
// the name lies wholly in it, else read from the stream into spare. A name that runs to the
// archive's end ends there.
NameEnd nameAt(FILE *archive, const Block &names, int64_t pos, int64_t archiveSize,
               unsigned char (&spare)[nameBufferSize], NameBytes &name, bool &readFailed)
{
    const int64_t blockEnd = names.start + int64_t(names.size);
    if (pos >= names.start && pos < blockEnd) {
        const unsigned char *begin = names.bytes.get();
        NameEnd end = takeName(begin + (pos - names.start), begin + names.size, name);
        if (end != NameEnd::cut)
            return end;
        if (blockEnd == archiveSize)
            return NameEnd::complete;
    }
    // Outside the name block: at most 32 bytes from where the offset points.
    size_t want = size_t(std::min<int64_t>(int64_t(nameBufferSize), archiveSize - pos));
    if (!seekFile(archive, pos) || fread(spare, 1, want, archive) != want) {
        readFailed = true;
        return NameEnd::complete;
    }
    NameEnd end = takeName(spare, spare + want, name);
    return end == NameEnd::cut ? NameEnd::complete : end;
}

std::string entryLine(int32_t index, const std::string &name, const std::string &why)
{
    return "Skipped entry " + std::to_string(index) + ", \"" + escapeName(name) + "\": " + why + "\n";
}

LabWalk fail(LabWalk walk, LabStatus status, const std::string &name)
{
    walk.status = status;
    walk.failedName = name;
    return walk;
}

LabWalk damaged(LabWalk walk, const std::string &what)
{
    walk.status = LabStatus::damaged;
    walk.problem.what = what;
    return walk;
}

enum class Copy { done, notCreated, failed };

// Copies the size bytes at dataOffset of the archive, which the caller checked lie inside it,
// into folder/name: into a new temporary file, which then replaces whatever stood under the
// name. Nothing that already stands in the folder is opened, so a planted link or FIFO leads
// nowhere; a failed copy removes its temporary file and leaves an earlier file of that name as
// it was.
#ifndef _WIN32
// The member goes from the archive's descriptor to the new file's without a stream: a small one
// in the kernel with copy_file_range where the system has it, else with one pread into the copy
// buffer and one write. That is an open, one or two calls to copy, a close and the rename per
// member, no seek. (Measured on ext4: for members of 1 to 16 KB both copies take the same time,
// copy_file_range with one call fewer; for members of 1 MB its in-kernel copy took a third
// longer than pread and write, so large members are read and written.)
const size_t kernelCopyLimit = 65536;

static bool writeAll(int out, const unsigned char *bytes, size_t n)
{
    while (n > 0) {
        ssize_t put = write(out, bytes, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        n -= size_t(put);
    }
    return true;
}

static bool copyRange(int in, int64_t offset, size_t n, int out)
{
#if defined(__linux__)
    // Cleared for good once the system says it cannot copy between these files.
    static bool kernelCopy = true;
    while (kernelCopy && n > 0 && n <= kernelCopyLimit) {
        off_t from = off_t(offset);
        ssize_t done = copy_file_range(in, &from, out, nullptr, n, 0);
        if (done > 0) {
            offset += done;
            n -= size_t(done);
        } else if (done == 0) {
            return false;  // the archive ends before the member does
        } else if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                   errno == EBADF || errno == EPERM) {
            kernelCopy = false;
        } else if (errno != EINTR) {
            return false;
        }
    }
#endif
    while (n > 0) {
        size_t part = n < sizeof copyBuffer ? n : sizeof copyBuffer;
        ssize_t got = pread(in, copyBuffer, part, off_t(offset));
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, copyBuffer, size_t(got)))
            return false;
        offset += got;
        n -= size_t(got);
    }
    return true;
}

Copy copyMember(FILE *archive, int32_t dataOffset, int32_t size, const std::string &folder,
                const std::string &name)
{
    std::string tempPath;
    int out = createTempDescriptor(folder, name, tempPath);
    if (out < 0)
        return Copy::notCreated;
    // A stream without a descriptor (one over memory) is read through the stream instead.
    int in = fileno(archive);
    size_t n = size_t(size);
    bool ok = size == 0 ||
              (in >= 0 ? copyRange(in, dataOffset, n, out)
                       : fseek(archive, long(dataOffset), SEEK_SET) == 0 &&
                             fread(copyBuffer, 1, n, archive) == n && writeAll(out, copyBuffer, n));
    if (close(out) != 0)
        ok = false;
    if (!ok) {
        unlink(tempPath.c_str());
        return Copy::failed;
    }
    // A name taken by a folder cannot be replaced: the file cannot be created there.
    if (!replaceFile(tempPath, folder + "/" + name)) {
        unlink(tempPath.c_str());
        return Copy::notCreated;
    }
    return Copy::done;
}
#else
Copy copyMember(FILE *archive, int32_t dataOffset, int32_t size, const std::string &folder,
                const std::string &name)
{
    std::string tempPath;
    FILE *out = createTempFile(folder, name, tempPath);
    if (!out)
        return Copy::notCreated;
    // The member goes out in one write straight from the copy buffer; through the stream's own
    // buffer it would take two, and a look at the file for the buffer's size.
    setvbuf(out, nullptr, _IONBF, 0);
    bool ok = true;
    if (size > 0) {
        size_t n = size_t(size);
        ok = seekFile(archive, dataOffset) &&
             fread(copyBuffer, 1, n, archive) == n && !ferror(archive) &&
             fwrite(copyBuffer, 1, n, out) == n;
    }
    if (fclose(out) != 0)
        ok = false;
    if (!ok) {
        remove(tempPath.c_str());
        return Copy::failed;
    }
    // A name taken by a folder cannot be replaced: the file cannot be created there.
    if (!replaceFile(tempPath, folder + "/" + name)) {
        remove(tempPath.c_str());
        return Copy::notCreated;
    }
    return Copy::done;
}
#endif

// --- The converter's archive commands ------------------------------------------------------

constexpr size_t copyBlock = 65536;

std::string memberWhere(size_t index)
{
    return "member " + std::to_string(index);
}

// Reads the name at pos, which lies inside the archive, the way the extractor does: up to a zero
// byte, a 0xFF byte or the end of the archive, none of which is kept. False when it runs on past
// maxListedNameLength bytes or cannot be read.
bool readNameAt(FILE *archive, int64_t pos, int64_t archiveSize, std::string &name)
{
    unsigned char bytes[maxListedNameLength + 1];
    size_t want = size_t(std::min<int64_t>(int64_t(sizeof bytes), archiveSize - pos));
    if (!seekFile(archive, pos) || fread(bytes, 1, want, archive) != want)
        return false;
    size_t length = labNameLength(bytes, want);
    if (length == sizeof bytes)
        return false;
    name.assign(reinterpret_cast<const char *>(bytes), length);
    return true;
}

std::string errnoText()
{
    return strerror(errno);
}

// Copies size bytes from the archive's offset into the file out, block by block, and closes it.
bool copyOut(FILE *archive, int64_t offset, int64_t size, FILE *outFile, std::string &why)
{
    File out(outFile, fclose);
    if (!seekFile(archive, offset)) {
        why = "cannot be read from the archive";
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[copyBlock]);
    for (int64_t left = size; left > 0;) {
        size_t n = left < int64_t(copyBlock) ? size_t(left) : copyBlock;
        if (fread(block.get(), 1, n, archive) != n) {
            why = "cannot be read from the archive";
            return false;
        }
        if (fwrite(block.get(), 1, n, out.get()) != n) {
            why = "cannot be written (" + errnoText() + ")";
            return false;
        }
        left -= int64_t(n);
    }
    if (fclose(out.release()) != 0) {
        why = "cannot be written (" + errnoText() + ")";
        return false;
    }
    return true;
}

// Opens path for reading when it is a regular file; otherwise null with why set.
FILE *openInput(const std::string &path, std::string &why)
{
    OpenedFile in = openRegularFile(path);
    if (in.status == OpenStatus::notRegular)
        why = "not a regular file";
    else if (in.status != OpenStatus::opened)
        why = "cannot open: " + errnoText();
    return in.file;
}

// Appends the whole of the file at path, which must still hold exactly size bytes.
bool copyIn(const std::string &path, uint64_t size, FILE *out, Problem &problem)
{
    std::string why;
    File in(openInput(path, why), fclose);
    if (!in) {
        problem = {path, why};
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[copyBlock]);
    uint64_t copied = 0;
    size_t got;
    while ((got = fread(block.get(), 1, copyBlock, in.get())) > 0) {
        if (copied + got > size)
            break;
        if (fwrite(block.get(), 1, got, out) != got) {
            problem = {"", "cannot be written (" + errnoText() + ")"};
            return false;
        }
        copied += got;
    }
    if (ferror(in.get())) {
        problem = {path, "cannot be read"};
        return false;
    }
    if (copied != size || got != 0) {
        problem = {path, "changed its size while it was being packed"};
        return false;
    }
    return true;
}

}  // namespace

LabEntry labEntryAt(const unsigned char *p)
{
    return {loadI32(p), loadI32(p + 4), loadI32(p + 8)};
}

size_t labNameLength(const unsigned char *p, size_t avail)
{
    size_t n = 0;
    while (n < avail && p[n] != 0 && p[n] != 0xFF)
        n++;
    return n;
}

LabWalk walkLab(FILE *archive, const std::string &outputDir)
{
    LabWalk walk;

    LabHead head;
    HeadFault fault = readLabHead(archive, head);
    walk.headerRead = head.headerRead;
    walk.fileCount = head.fileCount;
    walk.nameDirectorySize = head.nameDirectorySize;
    switch (fault) {
    case HeadFault::none:
        break;
    case HeadFault::headerUnreadable:
        return damaged(walk, "the header cannot be read");
    case HeadFault::directoryUnreadable:
        return damaged(walk, "its directory cannot be read");
    default:
        return damaged(walk, headFaultText(fault, head));
    }
    const int64_t archiveSize = head.archiveSize;
    const int64_t nameDirectory = head.nameDirectory;

    // The name block is the name directory as the header sizes it, cut at the archive's end,
    // read with one read and walked in memory; a name offset that points elsewhere is still
    // followed, with a read of its own. A file count of 0 or below walks no entry.
    Block names;
    int64_t namesSize = std::min<int64_t>(std::max<int32_t>(walk.nameDirectorySize, 0),
                                          archiveSize - nameDirectory);
    switch (readBlock(archive, nameDirectory, namesSize, names)) {
    case BlockRead::done:
        break;
    case BlockRead::noMemory:
        return damaged(walk, "its name directory of " + std::to_string(namesSize) +
                                 " bytes does not fit in memory");
    case BlockRead::failed:
        return damaged(walk, "its name directory cannot be read");
    }

    unsigned char spare[nameBufferSize];
    for (int32_t i = 0; i < walk.fileCount; i++) {
        const LabEntry entry = labEntryAt(head.directory.bytes.get() + labEntrySize * i);
        const int32_t nameOffset = entry.nameOffset;
        const int32_t dataOffset = entry.dataOffset;
        const int32_t size = entry.size;

        // A name outside the archive is the empty name, which matches nothing.
        int64_t namePos = nameDirectory + nameOffset;
        NameBytes nameBytes;
        if (namePos >= 0 && namePos < archiveSize) {
            bool readFailed = false;
            NameEnd nameEnd =
                nameAt(archive, names, namePos, archiveSize, spare, nameBytes, readFailed);
            if (readFailed)
                return damaged(walk, "the name of entry " + std::to_string(i) + " cannot be read");
            if (nameEnd == NameEnd::tooLong)
                return fail(walk, LabStatus::nameTooLong, nameBytes.text());
        }
        if (!matchesExtension(nameBytes))
            continue;
        const std::string name = nameBytes.text();

        // The name becomes a path: only a plain file name stays inside the output folder.
        if (!isPlainFileName(name)) {
            walk.skipped.push_back(entryLine(i, name, "not a plain file name"));
            continue;
        }
        if (size < 0) {
            walk.skipped.push_back(entryLine(i, name, "negative size " + std::to_string(size)));
            continue;
        }
        if (dataOffset < 0) {
            walk.skipped.push_back(
                entryLine(i, name, "negative data offset " + std::to_string(dataOffset)));
            continue;
        }
        if (size > maxMemberSize) {
            walk.memberSize = size;
            return fail(walk, LabStatus::tooBig, name);
        }
        // Checked before the output file is created, so that an earlier file of that name is
        // left as it was. A member without data may stand anywhere.
        if (size > 0 && (size > archiveSize || dataOffset > archiveSize - size))
            return fail(walk, LabStatus::copyFailed, name);

        Copy copy = copyMember(archive, dataOffset, size, outputDir, name);
        if (copy == Copy::notCreated)
            return fail(walk, LabStatus::cannotCreate, name);
        if (copy == Copy::failed)
            return fail(walk, LabStatus::copyFailed, name);
        walk.written++;
    }
    return walk;
}

LabWalk walkLabFile(const std::string &path, const std::string &outputDir)
{
    OpenedFile opened = openRegularFile(path);
    LabWalk walk;
    if (opened.status == OpenStatus::notFound) {
        walk.status = LabStatus::notOpened;
        return walk;
    }
    // A FIFO would never end and a device never run out; only a regular file is an archive.
    if (opened.status == OpenStatus::notRegular) {
        walk = damaged(walk, "it is not a regular file");
        walk.problem.path = path;
        return walk;
    }
    File archive(opened.file, fclose);
    // The walk reads the directory and each member in blocks of its own, so a member is one read
    // straight into the copy buffer rather than one through the stream's buffer and one past it.
    setvbuf(archive.get(), nullptr, _IONBF, 0);
    walk = walkLab(archive.get(), outputDir);
    if (walk.status == LabStatus::damaged)
        walk.problem.path = path;
    return walk;
}

bool readLabDirectory(FILE *archive, LabDirectory &dir, Problem &problem)
{
    dir = LabDirectory();
    LabHead head;
    HeadFault fault = readLabHead(archive, head);
    dir.archiveSize = head.archiveSize;
    dir.fileCount = head.fileCount;
    dir.nameDirectorySize = head.nameDirectorySize;
    switch (fault) {
    case HeadFault::none:
        break;
    case HeadFault::unreadable:
    case HeadFault::directoryUnreadable:
        problem.what = "cannot be read";
        return false;
    default:
        problem.what = "damaged archive: " + headFaultText(fault, head);
        return false;
    }
    // Refused here; the extractor's walk walks no entry instead.
    if (dir.fileCount < 0) {
        problem.what = "damaged archive: negative file count " + std::to_string(dir.fileCount);
        return false;
    }
    const int64_t nameDirectory = head.nameDirectory;

    for (size_t i = 0; i < size_t(dir.fileCount); i++) {
        const LabEntry e = labEntryAt(head.directory.bytes.get() + labEntrySize * int64_t(i));
        const int32_t nameOffset = e.nameOffset;
        LabMemberInfo m{"", e.dataOffset, e.size};
        std::string at = "damaged archive: " + memberWhere(i);
        int64_t namePos = nameDirectory + nameOffset;
        if (namePos < 0 || namePos >= dir.archiveSize) {
            problem.what = at + ": its name lies outside the archive (name offset " +
                           std::to_string(nameOffset) + ")";
            return false;
        }
        if (!readNameAt(archive, namePos, dir.archiveSize, m.name)) {
            problem.what = at + ": its name is longer than " + std::to_string(maxListedNameLength) +
                           " bytes or cannot be read";
            return false;
        }
        at += " \"" + escapeName(m.name) + "\"";
        if (m.size < 0 || m.dataOffset < 0) {
            problem.what = at + ": negative " + (m.size < 0 ? "size " + std::to_string(m.size)
                                                          : "data offset " + std::to_string(m.dataOffset));
            return false;
        }
        // By subtraction, so that the check cannot overflow.
        if (m.size > dir.archiveSize || m.dataOffset > dir.archiveSize - m.size) {
            problem.what = at + ": its " + std::to_string(m.size) + " bytes at offset " +
                           std::to_string(m.dataOffset) + " run past the end of the archive (" +
                           std::to_string(dir.archiveSize) + " bytes)";
            return false;
        }
        dir.members.push_back(std::move(m));
    }
    return true;
}

LabFindings findLabFindings(const LabDirectory &dir)
{
    LabFindings found;
    std::vector<size_t> order;
    for (size_t i = 0; i < dir.members.size(); i++)
        if (dir.members[i].size > 0)
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return dir.members[a].dataOffset != dir.members[b].dataOffset
                   ? dir.members[a].dataOffset < dir.members[b].dataOffset
                   : a < b;
    });
    // Every member was checked to lie inside the archive: offset + size fits in 64 bits.
    int64_t furthestEnd = -1;
    size_t furthest = 0;
    for (size_t i : order) {
        const LabMemberInfo &m = dir.members[i];
        if (m.dataOffset < furthestEnd)
            found.overlaps.push_back({std::min(furthest, i), std::max(furthest, i)});
        int64_t end = int64_t(m.dataOffset) + m.size;
        if (end > furthestEnd)
            furthestEnd = end, furthest = i;
    }
    std::sort(found.overlaps.begin(), found.overlaps.end(), [](const LabOverlap &a, const LabOverlap &b) {
        return a.member != b.member ? a.member < b.member : a.earlier < b.earlier;
    });
    std::map<std::string, size_t> firstOfName;
    for (size_t i = 0; i < dir.members.size(); i++) {
        auto inserted = firstOfName.emplace(lowerAscii(dir.members[i].name), i);
        if (!inserted.second)
            found.repeats.push_back({inserted.first->second, i});
    }
    return found;
}

std::string overlapLine(const LabOverlap &o)
{
    return "members " + std::to_string(o.earlier) + " and " + std::to_string(o.member) + " overlap";
}

std::string repeatLine(const LabDirectory &dir, const LabRepeat &r)
{
    return memberWhere(r.member) + " \"" + escapeName(dir.members[r.member].name) +
           "\" repeats the name of " + memberWhere(r.earlier) + " \"" +
           escapeName(dir.members[r.earlier].name) + "\" (ignoring case)";
}

UnpackResult unpackLab(const std::string &path, const std::string &outDir)
{
    UnpackResult result;
    result.problem.path = path;
    File archive(openInput(path, result.problem.what), fclose);
    if (!archive)
        return result;
    LabDirectory dir;
    if (!readLabDirectory(archive.get(), dir, result.problem))
        return result;
    LabFindings found = findLabFindings(dir);
    if (!found.overlaps.empty()) {
        result.problem.what = overlapLine(found.overlaps[0]) +
                              ": their bytes would be written more than once, nothing unpacked";
        return result;
    }

    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        result.problem = {outDir, "cannot be made a folder (" + ec.message() + ")"};
        return result;
    }
    std::map<std::string, size_t> writtenNames;  // lower case -> member
    for (size_t i = 0; i < dir.members.size(); i++) {
        const LabMemberInfo &m = dir.members[i];
        // The name becomes a path: only a plain file name stays inside the output folder.
        if (!isPlainFileName(m.name)) {
            result.skipped.push_back(memberWhere(i) + " \"" + escapeName(m.name) +
                                     "\": not a plain file name, not unpacked");
            continue;
        }
        // A second member of one name would replace the first (on Windows also when only the
        // case differs): the first one stays.
        auto named = writtenNames.emplace(lowerAscii(m.name), i);
        if (!named.second) {
            result.skipped.push_back(repeatLine(dir, {named.first->second, i}) + ", not unpacked");
            continue;
        }
        // Written to a new temporary file beside it (created exclusively, following no link) and
        // put in place of whatever stands under the name only when complete.
        std::string final = outDir + "/" + m.name;
        std::string temp, why;
        FILE *out = createTempFile(outDir, m.name, temp);
        if (!out) {
            result.problem = {final, "cannot be created (" + errnoText() + ")"};
            return result;
        }
        if (!copyOut(archive.get(), m.dataOffset, m.size, out, why)) {
            remove(temp.c_str());
            result.problem = {final, why};
            return result;
        }
        if (!replaceFile(temp, final)) {
            result.problem = {final, "cannot be written (" + errnoText() + ")"};
            remove(temp.c_str());
            return result;
        }
        result.written++;
    }
    result.ok = true;
    result.problem = Problem();
    return result;
}

bool checkMemberFiles(const std::vector<std::string> &files, std::vector<std::string> &names,
                      std::vector<uint64_t> &sizes, Problem &problem)
{
    names.clear();
    sizes.clear();
    std::set<std::string> seen;
    for (const std::string &file : files) {
        std::string name = fs::path(file).filename().string();
        if (!isPlainFileName(name)) {
            problem = {file, "\"" + escapeName(name) + "\" is not a plain file name for an archive member"};
            return false;
        }
        if (name.size() > maxPackedNameLength) {
            problem = {file, "the name \"" + escapeName(name) + "\" is longer than the archive's " +
                                 std::to_string(maxPackedNameLength) + " characters"};
            return false;
        }
        if (name.find('\xFF') != std::string::npos) {
            problem = {file, "the name \"" + escapeName(name) + "\" holds a 0xFF byte, which ends a name in the archive"};
            return false;
        }
        if (!seen.insert(lowerAscii(name)).second) {
            problem = {file, "the name \"" + escapeName(name) + "\" appears twice"};
            return false;
        }
        // Opened here only to know it is a regular file and its size; copyIn opens it again and
        // checks that it still holds that many bytes.
        std::string why;
        File in(openInput(file, why), fclose);
        if (!in) {
            problem = {file, why};
            return false;
        }
        int64_t end = 0;
        if (!fileSize(in.get(), end)) {
            problem = {file, "cannot be read"};
            return false;
        }
        uint64_t size = uint64_t(end);
        if (size > uint64_t(maxMemberSize)) {
            problem = {file, "its " + std::to_string(size) + " bytes are more than the " +
                                 std::to_string(maxMemberSize) +
                                 " bytes the extractor copies for one member"};
            return false;
        }
        names.push_back(name);
        sizes.push_back(size);
    }
    return true;
}

bool appendMemberFile(const std::string &path, uint64_t size, FILE *out, Problem &problem)
{
    return copyIn(path, size, out, problem);
}

bool packLab(const std::string &outPath, const std::vector<std::string> &files, Problem &problem)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    if (!checkMemberFiles(files, names, sizes, problem))
        return false;
    Bytes head;
    if (!writeLabDirectory(names, sizes, head)) {
        problem = {outPath, "the files do not fit in one archive (offsets above 2147483647 bytes)"};
        return false;
    }

    // Written to a new temporary file beside the archive, put in place only when every byte is
    // out.
    fs::path outFile(outPath);
    std::string folder = outFile.has_parent_path() ? outFile.parent_path().string() : ".";
    std::string temp;
    File out(createTempFile(folder, outFile.filename().string(), temp), fclose);
    if (!out) {
        problem = {outPath, "cannot be created (" + errnoText() + ")"};
        return false;
    }
    bool ok = fwrite(head.data(), 1, head.size(), out.get()) == head.size();
    if (!ok)
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
    for (size_t i = 0; ok && i < files.size(); i++) {
        ok = copyIn(files[i], sizes[i], out.get(), problem);
        if (!ok && problem.path.empty())
            problem.path = outPath;
    }
    if (fclose(out.release()) != 0 && ok) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    if (ok && !replaceFile(temp, outPath)) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    if (!ok)
        remove(temp.c_str());
    return ok;
}

// --- The writer -----------------------------------------------------------------------------

namespace {

// The first 8 bytes of the header of an archive the converter makes.
const unsigned char packTag[8] = {'Q', 'V', 'L', 'A', 'B', 0, 0, 1};

// The entries and the name directory of members of the given names and sizes laid out one after
// the other; false when an offset would not fit the format's signed 32-bit fields.
bool layOutLab(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
               std::vector<LabEntry> &entries, Bytes &nameDirectory)
{
    for (const std::string &name : names) {
        nameDirectory.insert(nameDirectory.end(), name.begin(), name.end());
        nameDirectory.push_back(0);
    }
    // Every name offset and data offset, and the last member's end, must fit a signed 32-bit
    // field: the data offsets are the largest and grow with each member.
    const uint64_t limit = uint64_t(INT32_MAX);
    uint64_t dataOffset = 16 + 16 * uint64_t(names.size()) + nameDirectory.size();
    if (names.size() != sizes.size() || dataOffset > limit)
        return false;
    size_t nameOffset = 0;
    for (size_t i = 0; i < names.size(); i++) {
        if (sizes[i] > limit || dataOffset > limit - sizes[i])
            return false;
        entries.push_back({int32_t(nameOffset), int32_t(dataOffset), int32_t(sizes[i])});
        nameOffset += names[i].size() + 1;
        dataOffset += sizes[i];
    }
    return true;
}

}  // namespace

Bytes writeLabRaw(int32_t fileCount, const std::vector<LabEntry> &entries, const Bytes &nameDirectory,
                  const Bytes &rest, const unsigned char *tag, const std::vector<uint32_t> &fields)
{
    if (!tag)
        tag = packTag;
    Bytes out(tag, tag + 8);
    putInt(out, fileCount);
    putInt(out, int32_t(nameDirectory.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        const LabEntry &e = entries[i];
        putInt(out, e.nameOffset);
        putInt(out, e.dataOffset);
        putInt(out, e.size);
        putInt(out, int32_t(i < fields.size() ? fields[i] : 0));
    }
    out.insert(out.end(), nameDirectory.begin(), nameDirectory.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool writeLabDirectory(const std::vector<std::string> &names, const std::vector<uint64_t> &sizes,
                       Bytes &out)
{
    std::vector<LabEntry> entries;
    Bytes nameDirectory;
    if (!layOutLab(names, sizes, entries, nameDirectory))
        return false;
    out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes());
    return true;
}

Bytes writeLab(const std::vector<LabMember> &members, const unsigned char *tag)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> fields;
    for (const LabMember &m : members) {
        names.push_back(m.name);
        sizes.push_back(m.data.size());
        fields.push_back(m.field);
    }
    std::vector<LabEntry> entries;
    Bytes nameDirectory;
    layOutLab(names, sizes, entries, nameDirectory);
    Bytes out = writeLabRaw(int32_t(names.size()), entries, nameDirectory, Bytes(), tag, fields);
    for (const LabMember &m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}
