#include "labwalk.h"

#include <algorithm>
#include <cerrno>
#include <memory>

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

#if defined(__linux__) && defined(O_TMPFILE)
// The member written into an unnamed file of the folder (O_TMPFILE) that gets its name only once
// it is whole (linkat through /proc/self/fd): no temporary name to make, rename or remove. That
// saves about a third of the time of small members on ext4 (measured: 5,000 members of 8 KB,
// 160 ms against 260 ms with a named temporary file and its rename). A name that already stands
// is replaced as before, the whole file linked under a temporary name first and renamed over it.
// False when the folder's file system (or a system without /proc) cannot do this: the caller
// then writes the member the usual way, and every later member too.
static bool copyMemberUnnamed(int in, int32_t dataOffset, int32_t size, const std::string &folder,
                              const std::string &name, Copy &result)
{
    static bool available = true;
    if (!available)
        return false;
    int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out < 0) {
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL)
            available = false;
        return false;
    }
    if (size > 0 && !copyRange(in, dataOffset, size_t(size), out)) {
        close(out);  // the unnamed file goes with its descriptor
        result = Copy::failed;
        return true;
    }
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", out);
    const std::string path = folder + "/" + name;
    if (linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // A close that fails may have lost written bytes: the name goes again.
        if (close(out) != 0) {
            unlink(path.c_str());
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
    const std::string stem = path + "." + pid;
    std::string tempPath;
    for (int n = 0; n < 100 && tempPath.empty(); n++) {
        std::string candidate = stem + (n == 0 ? "" : "-" + std::to_string(n)) + ".tmp";
        if (linkat(AT_FDCWD, self, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            tempPath = candidate;
        else if (errno != EEXIST)
            break;
    }
    bool closed = close(out) == 0;
    if (tempPath.empty()) {
        result = Copy::notCreated;
        return true;
    }
    if (!closed) {
        unlink(tempPath.c_str());
        result = Copy::failed;
        return true;
    }
    // A name taken by a folder cannot be replaced: the file cannot be created there.
    if (!replaceFile(tempPath, path)) {
        unlink(tempPath.c_str());
        result = Copy::notCreated;
        return true;
    }
    result = Copy::done;
    return true;
}
#endif

Copy copyMember(FILE *archive, int32_t dataOffset, int32_t size, const std::string &folder,
                const std::string &name)
{
    // A stream without a descriptor (one over memory) is read through the stream instead.
    int in = fileno(archive);
#if defined(__linux__) && defined(O_TMPFILE)
    Copy unnamed;
    if (in >= 0 && copyMemberUnnamed(in, dataOffset, size, folder, name, unnamed))
        return unnamed;
#endif
    std::string tempPath;
    int out = createTempDescriptor(folder, name, tempPath);
    if (out < 0)
        return Copy::notCreated;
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

}  // namespace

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
