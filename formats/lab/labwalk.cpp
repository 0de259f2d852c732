#include "labwalk.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

std::string entryText(int32_t index, const std::string &name)
{
    return "entry " + std::to_string(index) + ", \"" + escapeName(name) + "\"";
}

std::string skippedLine(int32_t index, const std::string &name, const std::string &why)
{
    return "Skipped " + entryText(index, name) + ": " + why;
}

// The walk stopped at entry index, whose name is name, for status: what is wrong in what.
Result<LabWalk> fail(Result<LabWalk> walk, LabStatus status, int32_t index, const std::string &name,
                     const std::string &what)
{
    walk.value.status = status;
    walk.value.failedName = name;
    walk.problem.what = entryText(index, name) + ": " + what;
    return walk;
}

Result<LabWalk> damaged(Result<LabWalk> walk, const std::string &what)
{
    walk.value.status = LabStatus::damaged;
    walk.problem.what = what;
    return walk;
}

enum class Copy { done, notCreated, failed };

// The folder the members go into: its path, and where the system has O_TMPFILE its descriptor,
// opened once for the walk (-1 when it cannot be opened: the members then go by path).
struct OutputFolder {
    std::string path;
    int fd = -1;
    explicit OutputFolder(const std::string &folder) : path(folder)
    {
#if defined(__linux__) && defined(O_TMPFILE)
        fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    }
    ~OutputFolder()
    {
#ifndef _WIN32
        if (fd >= 0)
            close(fd);
#endif
    }
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;
};

// Copies the size bytes at dataOffset of the archive, which the caller checked lie inside it,
// into folder/name: into a new temporary file, which then replaces whatever stood under the
// name. Nothing that already stands in the folder is opened, so a planted link or FIFO leads
// nowhere; a failed copy removes its temporary file and leaves an earlier file of that name as
// it was.
#ifndef _WIN32
// Members are read from the archive's descriptor without a stream, into the copy buffer, and
// written from it with one write. Archives hold their members one after the other, so where a
// member starts at the end of the one before, the read takes what follows as well, up to
// readAhead bytes (or the member's size when larger): the next members are then in memory
// already, and a small member costs an open, a write, the link and a close. A member anywhere
// else is read alone. (Measured on ext4, 5,000 members of 1 to 16 KB: 5 % less time than a
// copy_file_range per member; members of 1 MB were a third slower through copy_file_range.)
const size_t readAhead = 262144;

struct MemberSource {
    int fd = -1;             // the archive's descriptor, -1 for a stream without one
    int64_t start = 0;       // the archive bytes the copy buffer holds: from start, size bytes
    size_t size = 0;
    int64_t lastEnd = -1;    // where the member read last ends
};

// The size bytes at offset, in the copy buffer (size at most its size); nullptr when the archive
// ends before them or cannot be read.
static const unsigned char *memberBytes(MemberSource &source, int64_t offset, size_t size)
{
    if (offset >= source.start && offset + int64_t(size) <= source.start + int64_t(source.size)) {
        source.lastEnd = offset + int64_t(size);
        return copyBuffer + (offset - source.start);
    }
    size_t want = offset == source.lastEnd ? std::max(size, readAhead) : size;
    size_t got = 0;
    source.size = 0;
    while (got < size) {
        ssize_t n = pread(source.fd, copyBuffer + got, want - got, off_t(offset) + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        got += size_t(n);
    }
    source.start = offset;
    source.size = got;
    source.lastEnd = offset + int64_t(size);
    return copyBuffer;
}

static bool copyBytes(MemberSource &source, int64_t offset, size_t size, int out)
{
    if (size == 0)
        return true;
    const unsigned char *bytes = memberBytes(source, offset, size);
    return bytes && writeAll(out, bytes, size);
}

#if defined(__linux__) && defined(O_TMPFILE)
// Gives the unnamed file out its name in the folder: straight from its descriptor where the
// kernel lets a process name a file it opened itself (AT_EMPTY_PATH without privileges, Linux
// 6.10 on), else through the file's entry in /proc/self/fd. The first refusal of the direct way
// switches to the other for good.
static int linkUnnamed(int out, int folder, const char *name)
{
    static bool direct = true;
    if (direct) {
        if (linkat(out, "", folder, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1;
        direct = false;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", out);
    return linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
}

// The member written into an unnamed file of the folder (O_TMPFILE) that gets its name only once
// it is whole: no temporary name to make, rename or remove. That saves about a third of the time
// of small members on ext4 (measured: 5,000 members of 8 KB, 160 ms against 260 ms with a named
// temporary file and its rename). The calls name the file relative to the folder's descriptor,
// so that no call walks the folder's path again. A name that already stands is replaced as
// before, the whole file linked under a temporary name first and renamed over it. False when the
// folder's file system (or a system without /proc) cannot do this: the caller then writes the
// member the usual way, and every later member too.
static bool copyMemberUnnamed(MemberSource &source, int32_t dataOffset, int32_t size, int folder,
                              const std::string &name, Copy &result)
{
    static bool available = true;
    if (!available || folder < 0)
        return false;
    int out = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out < 0) {
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL)
            available = false;
        return false;
    }
    if (!copyBytes(source, dataOffset, size_t(size), out)) {
        close(out);  // the unnamed file goes with its descriptor
        result = Copy::failed;
        return true;
    }
    if (linkUnnamed(out, folder, name.c_str()) == 0) {
        // A close that fails may have lost written bytes: the name goes again.
        if (close(out) != 0) {
            unlinkat(folder, name.c_str(), 0);
            result = Copy::failed;
            return true;
        }
        result = Copy::done;
        return true;
    }
    if (errno != EEXIST) {
        close(out);
        available = false;
        return false;
    }
    static const std::string pid = std::to_string(getpid());
    const std::string stem = name + "." + pid;
    std::string tempName;
    for (int n = 0; n < 100 && tempName.empty(); n++) {
        std::string candidate = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
        if (linkUnnamed(out, folder, candidate.c_str()) == 0)
            tempName = candidate;
        else if (errno != EEXIST)
            break;
    }
    bool closed = close(out) == 0;
    if (tempName.empty()) {
        result = Copy::notCreated;
        return true;
    }
    if (!closed) {
        unlinkat(folder, tempName.c_str(), 0);
        result = Copy::failed;
        return true;
    }
    // A name taken by a folder cannot be replaced: the file cannot be created there.
    if (renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) {
        unlinkat(folder, tempName.c_str(), 0);
        result = Copy::notCreated;
        return true;
    }
    result = Copy::done;
    return true;
}
#endif

Copy copyMember(FILE *archive, MemberSource &source, int32_t dataOffset, int32_t size,
                const OutputFolder &output, const std::string &name)
{
#if defined(__linux__) && defined(O_TMPFILE)
    Copy unnamed;
    if (source.fd >= 0 && copyMemberUnnamed(source, dataOffset, size, output.fd, name, unnamed))
        return unnamed;
#endif
    std::string tempPath;
    int out = createTempDescriptor(output.path, name, tempPath);
    if (out < 0)
        return Copy::notCreated;
    // A stream without a descriptor (one over memory) is read through the stream instead.
    size_t n = size_t(size);
    bool ok = source.fd >= 0 ? copyBytes(source, dataOffset, n, out)
                             : n == 0 || (fseek(archive, long(dataOffset), SEEK_SET) == 0 &&
                                          fread(copyBuffer, 1, n, archive) == n &&
                                          writeAll(out, copyBuffer, n));
    if (close(out) != 0)
        ok = false;
    if (!ok) {
        unlink(tempPath.c_str());
        return Copy::failed;
    }
    // A name taken by a folder cannot be replaced: the file cannot be created there.
    if (!replaceFile(tempPath, output.path + "/" + name)) {
        unlink(tempPath.c_str());
        return Copy::notCreated;
    }
    return Copy::done;
}
#else
struct MemberSource {};

Copy copyMember(FILE *archive, MemberSource &, int32_t dataOffset, int32_t size,
                const OutputFolder &output, const std::string &name)
{
    const std::string &folder = output.path;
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

}  // namespace

Result<LabWalk> walkLab(FILE *archive, const std::string &path, const std::string &outputDir)
{
    Result<LabWalk> walk;
    walk.problem.path = path;
    LabWalk &w = walk.value;

    LabHead head;
    HeadFault fault = readLabHead(archive, head);
    w.headerRead = head.headerRead;
    w.fileCount = head.fileCount;
    w.nameDirectorySize = head.nameDirectorySize;
    switch (fault) {
    case HeadFault::none:
        break;
    case HeadFault::headerUnreadable:
        return damaged(std::move(walk), "the header cannot be read");
    case HeadFault::directoryUnreadable:
        return damaged(std::move(walk), "its directory cannot be read");
    default:
        return damaged(std::move(walk), headFaultText(fault, head));
    }
    const int64_t archiveSize = head.archiveSize;
    const int64_t nameDirectory = head.nameDirectory;

    // The name block is the name directory as the header sizes it, cut at the archive's end,
    // read with one read and walked in memory; a name offset that points elsewhere is still
    // followed, with a read of its own. A file count of 0 or below walks no entry.
    Block names;
    int64_t namesSize = std::min<int64_t>(std::max<int32_t>(w.nameDirectorySize, 0),
                                          archiveSize - nameDirectory);
    switch (readBlock(archive, nameDirectory, namesSize, names)) {
    case BlockRead::done:
        break;
    case BlockRead::noMemory:
        return damaged(std::move(walk), "its name directory of " + std::to_string(namesSize) +
                                 " bytes does not fit in memory");
    case BlockRead::failed:
        return damaged(std::move(walk), "its name directory cannot be read");
    }

    const OutputFolder output(outputDir);
    MemberSource source;
#ifndef _WIN32
    source.fd = fileno(archive);
#endif
    unsigned char spare[nameBufferSize];
    for (int32_t i = 0; i < w.fileCount; i++) {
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
                return damaged(std::move(walk),
                               "the name of entry " + std::to_string(i) + " cannot be read");
            if (nameEnd == NameEnd::tooLong)
                return fail(std::move(walk), LabStatus::nameTooLong, i, nameBytes.text(),
                            "its name reaches " + std::to_string(nameBufferSize) + " bytes");
        }
        if (!matchesExtension(nameBytes))
            continue;
        const std::string name = nameBytes.text();

        // The name becomes a path: only a plain file name stays inside the output folder.
        if (!isPlainFileName(name)) {
            walk.notes.push_back({path, skippedLine(i, name, "not a plain file name")});
            continue;
        }
        if (size < 0) {
            walk.notes.push_back({path, skippedLine(i, name, "negative size " + std::to_string(size))});
            continue;
        }
        if (dataOffset < 0) {
            walk.notes.push_back(
                {path, skippedLine(i, name, "negative data offset " + std::to_string(dataOffset))});
            continue;
        }
        if (size > maxMemberSize) {
            w.memberSize = size;
            return fail(std::move(walk), LabStatus::tooBig, i, name,
                        "its " + std::to_string(size) + " bytes are more than the " +
                            std::to_string(maxMemberSize) + " bytes one member may hold");
        }
        // Checked before the output file is created, so that an earlier file of that name is
        // left as it was. A member without data may stand anywhere.
        if (size > 0 && (size > archiveSize || dataOffset > archiveSize - size))
            return fail(std::move(walk), LabStatus::copyFailed, i, name,
                        "its data runs past the end of the archive");

        Copy copy = copyMember(archive, source, dataOffset, size, output, name);
        if (copy == Copy::notCreated)
            return fail(std::move(walk), LabStatus::cannotCreate, i, name,
                        "its file cannot be created");
        if (copy == Copy::failed)
            return fail(std::move(walk), LabStatus::copyFailed, i, name, "its data could not be copied");
        w.written++;
    }
    walk.ok = true;
    walk.problem = Problem();
    return walk;
}

Result<LabWalk> walkLabFile(const std::string &path, const std::string &outputDir)
{
    OpenedFile opened = openRegularFile(path);
    Result<LabWalk> walk;
    walk.problem.path = path;
    if (opened.status == OpenStatus::notFound) {
        walk.value.status = LabStatus::notOpened;
        walk.problem.what = "cannot be opened";
        return walk;
    }
    // A FIFO would never end and a device never run out; only a regular file is an archive.
    if (opened.status == OpenStatus::notRegular)
        return damaged(std::move(walk), "it is not a regular file");
    File archive(opened.file, fclose);
    // The walk reads the directory and each member in blocks of its own, so a member is one read
    // straight into the copy buffer rather than one through the stream's buffer and one past it.
    setvbuf(archive.get(), nullptr, _IONBF, 0);
    return walkLab(archive.get(), path, outputDir);
}
