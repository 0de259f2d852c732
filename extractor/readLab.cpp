#include "readLab.h"

#include "files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// The copy buffer: one for every walk, each copy overwriting it from its start.
unsigned char copyBuffer[maxMemberSize];

constexpr int64_t headerSize = 16;
constexpr int64_t entrySize = 16;

int32_t intAt(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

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
    const void *zero = memchr(p, 0, avail);
    const void *ff = memchr(p, 0xFF, avail);
    size_t first = avail;
    if (zero)
        first = size_t(static_cast<const unsigned char *>(zero) - p);
    if (ff)
        first = std::min(first, size_t(static_cast<const unsigned char *>(ff) - p));
    name.p = p;
    // A zero or 0xFF before the 32nd byte ends the name, and so does a 0xFF as the 32nd byte,
    // which is not kept; any other 32nd byte makes it too long.
    if ((zero || ff) && (first < nameBufferSize - 1 || p[first] == 0xFF)) {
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
    if (fseek(archive, long(start), SEEK_SET) != 0 ||
        fread(block.bytes.get(), 1, block.size, archive) != block.size)
        return BlockRead::failed;
    return BlockRead::done;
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
    if (fseek(archive, long(pos), SEEK_SET) != 0 || fread(spare, 1, want, archive) != want) {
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

LabWalk damaged(LabWalk walk, const std::string &problem)
{
    walk.status = LabStatus::damaged;
    walk.problem = problem;
    return walk;
}

enum class Copy { done, notCreated, failed };

// Copies the size bytes at dataOffset of the archive, which the caller checked lie inside it,
// into folder/name: one read and one write through the copy buffer into a new temporary file,
// which then replaces whatever stood under the name. Nothing that already stands in the folder
// is opened, so a planted link or FIFO leads nowhere; a failed copy removes its temporary file
// and leaves an earlier file of that name as it was.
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
        ok = fseek(archive, long(dataOffset), SEEK_SET) == 0 &&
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

}  // namespace

int32_t getInt(FILE *archive)
{
    unsigned char b[4] = {0, 0, 0, 0};
    size_t got = fread(b, 1, sizeof b, archive);
    (void)got;  // bytes not read stay zero; the walk checks the stream's state itself
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

LabWalk walkLab(FILE *archive, const std::string &outputDir)
{
    LabWalk walk;

    // The archive's size bounds every offset the directory gives.
    if (fseek(archive, 0, SEEK_END) != 0)
        return damaged(walk, "it cannot be read");
    long end = ftell(archive);
    if (end < 0 || fseek(archive, 0, SEEK_SET) != 0)
        return damaged(walk, "it cannot be read");
    const int64_t archiveSize = end;

    if (archiveSize < headerSize)
        return damaged(walk, "the header is cut short (16 bytes needed, " +
                                 std::to_string(archiveSize) + " present)");
    getInt(archive);
    getInt(archive);
    walk.fileCount = getInt(archive);
    walk.nameDirectorySize = getInt(archive);
    if (ferror(archive) || feof(archive))
        return damaged(walk, "the header cannot be read");
    walk.headerRead = true;

    // A file count of 0 or below walks no entry; a directory that does not fit in the archive
    // is refused before anything is written.
    const int64_t fileCount = walk.fileCount > 0 ? walk.fileCount : 0;
    if (fileCount > (archiveSize - headerSize) / entrySize)
        return damaged(walk, "its directory of " + std::to_string(fileCount) +
                                 " entries runs past the end of the archive (" +
                                 std::to_string(headerSize + entrySize * fileCount) +
                                 " bytes needed, " + std::to_string(archiveSize) + " present)");
    const int64_t nameDirectory = headerSize + entrySize * fileCount;

    // The directory and the name block, each read with one read and then walked in memory. The
    // directory fits in the archive (checked above). The name block is the name directory as
    // the header sizes it, cut at the archive's end; a name offset that points elsewhere is
    // still followed, with a read of its own.
    Block directory;
    switch (readBlock(archive, headerSize, entrySize * fileCount, directory)) {
    case BlockRead::done:
        break;
    case BlockRead::noMemory:
        return damaged(walk, "its directory of " + std::to_string(fileCount) +
                                 " entries does not fit in memory");
    case BlockRead::failed:
        return damaged(walk, "its directory cannot be read");
    }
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
        const unsigned char *entry = directory.bytes.get() + entrySize * i;
        int32_t nameOffset = intAt(entry);
        int32_t dataOffset = intAt(entry + 4);
        int32_t size = intAt(entry + 8);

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
    if (opened.status == OpenStatus::notRegular)
        return damaged(walk, "it is not a regular file");
    File archive(opened.file, fclose);
    // The walk reads the directory and each member in blocks of its own, so a member is one read
    // straight into the copy buffer rather than one through the stream's buffer and one past it.
    setvbuf(archive.get(), nullptr, _IONBF, 0);
    return walkLab(archive.get(), outputDir);
}
