#include "readLab.h"

#include "files.h"

#include <cstring>
#include <memory>

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// The copy buffer: one for every walk, each copy overwriting it from its start.
unsigned char copyBuffer[maxMemberSize];

constexpr int64_t headerSize = 16;
constexpr int64_t entrySize = 16;

bool matchesExtension(const std::string &name)
{
    // Case-sensitive, anywhere in the name: "a.3do.bak" matches, "A.3DO" does not.
    return name.find(".3do") != std::string::npos || name.find(".mat") != std::string::npos ||
           name.find(".cmp") != std::string::npos;
}

// Reads a name one byte at a time: up to and including a zero byte, or up to a 0xFF byte or the
// end of the stream, neither of which is kept. False when 32 bytes have been kept, whatever the
// 32nd is; name then holds what was read.
bool readName(FILE *archive, std::string &name)
{
    name.clear();
    for (size_t kept = 1;; kept++) {
        int ch = fgetc(archive);
        if (ch == EOF || ch == 0xFF)
            return true;
        if (kept == nameBufferSize)
            return false;
        if (ch == 0)
            return true;
        name.push_back(char(ch));
    }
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

    std::string name;
    for (int32_t i = 0; i < walk.fileCount; i++) {
        // Each entry is read from its own start, whatever the previous one read.
        if (fseek(archive, long(headerSize + entrySize * i), SEEK_SET) != 0)
            return damaged(walk, "directory entry " + std::to_string(i) + " cannot be read");
        int32_t nameOffset = getInt(archive);
        int32_t dataOffset = getInt(archive);
        int32_t size = getInt(archive);
        if (ferror(archive) || feof(archive))
            return damaged(walk, "directory entry " + std::to_string(i) + " cannot be read");

        // A name outside the archive is the empty name, which matches nothing.
        int64_t namePos = nameDirectory + nameOffset;
        name.clear();
        if (namePos >= 0 && namePos < archiveSize) {
            if (fseek(archive, long(namePos), SEEK_SET) != 0)
                return damaged(walk, "the name of entry " + std::to_string(i) + " cannot be read");
            if (!readName(archive, name))
                return fail(walk, LabStatus::nameTooLong, name);
            if (ferror(archive))
                return damaged(walk, "the name of entry " + std::to_string(i) + " cannot be read");
        }
        if (!matchesExtension(name))
            continue;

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
    return walkLab(archive.get(), outputDir);
}
