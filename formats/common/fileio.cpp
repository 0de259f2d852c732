/*
 * Moves whole files between disk and memory and takes paths apart. Output goes through
 * writeTemporary and then replaceFile, so a final path is touched only once its new content is
 * written and closed. Input goes through openRegularFile and then readOpenedFile, which fills one
 * buffer sized from the file's size. Failures travel back in the result's problem, and ok is set
 * only after the last step has succeeded.
 */
#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files.h"

namespace {

// Writes bytes to a new temporary file beside path and sets tempPath to it; on failure removes
// it and sets error. The temporary file is created exclusively and follows no link.
bool writeTemporary(const std::string &path, const void *bytes, size_t size, std::string &tempPath,
                    std::string &error)
{
    FILE *out = createTempFile(folderOf(path), baseNameOf(path), tempPath);
    if (!out) {
        error = std::string("cannot create the output file: ") + strerror(errno);
        return false;
    }
    bool written = size == 0 || fwrite(bytes, 1, size, out) == size;
    // The errno of the first step that failed is the one reported, so it is saved here before the
    // flush, the close and the remove can overwrite it.
    int writeErrno = errno;
    bool flushed = fflush(out) == 0;
    if (written && !flushed)
        writeErrno = errno;
    // Closed even after a failed write, so the stream is not leaked and the file is no longer open
    // when it is removed.
    bool closed = fclose(out) == 0;
    if (written && flushed && !closed)
        writeErrno = errno;
    if (!written || !flushed || !closed) {
        remove(tempPath.c_str());
        error = std::string("cannot write the output file: ") + strerror(writeErrno);
        return false;
    }
    return true;
}

}  // namespace

Result<Nothing> writeOutputFile(const std::string &path, const void *bytes, size_t size)
{
    Result<Nothing> result;
    std::string temp;
    if (!writeTemporary(path, bytes, size, temp, result.problem.what)) {
        result.problem.path = path;
        return result;
    }
    if (!replaceFile(temp, path)) {
        // The reason is turned into text before remove(), which may change errno.
        std::string why = strerror(errno);
        result.problem = {path, "cannot replace the output file: " + why};
        remove(temp.c_str());
        return result;
    }
    result.ok = true;
    return result;
}

Result<Nothing> writeOutputFiles(const std::vector<OutputFile> &files)
{
    Result<Nothing> result;
    std::vector<std::string> temps;
    // No final path changes in this loop, so a failure only has to remove the temporaries finished
    // so far; writeTemporary has already removed its own.
    for (const OutputFile &file : files) {
        std::string temp;
        if (!writeTemporary(file.path, file.bytes.data(), file.bytes.size(), temp, result.problem.what)) {
            result.problem.path = file.path;
            for (const std::string &t : temps)
                remove(t.c_str());
            return result;
        }
        temps.push_back(temp);
    }
    // temps[i] belongs to files[i], as the first loop added exactly one name per file.
    for (size_t i = 0; i < files.size(); i++) {
        if (!replaceFile(temps[i], files[i].path)) {
            result.problem = {files[i].path, std::string("cannot replace the output file: ") + strerror(errno)};
            // The files put in place before stay (each is whole); the rest go.
            for (size_t j = i; j < files.size(); j++)
                remove(temps[j].c_str());
            return result;
        }
    }
    result.ok = true;
    return result;
}

Result<Nothing> writeOutputFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    return writeOutputFile(path, bytes.data(), bytes.size());
}

bool readOpenedFile(FILE *in, uint64_t sizeHint, InputBytes &bytes, size_t limit)
{
    bytes.clear();
    bytes.shrink_to_fit();
    // A hint too large for a vector counts as 0, and the block loop below then does all the
    // reading.
    size_t expected = sizeHint < bytes.max_size() ? size_t(sizeHint) : 0;
    if (expected > limit)
        expected = limit;
    // The order matters: reserve() obtains the memory, the advice must come before its pages are
    // touched, and resize() leaves the new bytes unwritten because of InputBytes' allocator.
    bytes.reserve(expected);
    adviseHugePages(bytes.data(), expected);
    bytes.resize(expected);
    size_t got = expected > 0 ? fread(bytes.data(), 1, expected, in) : 0;
    bytes.resize(got);
    // A short first read already means end of file or an error. A full one, or an expected size of
    // 0, does not show that the file has ended, so reading goes on.
    if (got == expected) {
        unsigned char block[65536];
        while (bytes.size() < limit) {
            // With limit 100000 and 40000 bytes read, the next request is 60000 rather than a full
            // block, so the limit is never passed.
            size_t want = limit - bytes.size() < sizeof block ? limit - bytes.size() : sizeof block;
            if ((got = fread(block, 1, want, in)) == 0)
                break;
            bytes.insert(bytes.end(), block, block + got);
        }
    }
    // fread gives a short count both at the end of the file and on an error; only ferror tells
    // them apart.
    return !ferror(in);
}

Result<InputBytes> readInputFile(const std::string &path)
{
    Result<InputBytes> result;
    // Only regular files are read: a FIFO or a device could block or never end.
    OpenedFile opened = openRegularFile(path);
    if (opened.status == OpenStatus::notFound) {
        std::string why = strerror(errno);
        result.problem = {path, "cannot open: " + why};
        return result;
    }
    if (opened.status == OpenStatus::notRegular) {
        result.problem = {path, "not a regular file"};
        return result;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> in(opened.file, fclose);
    if (!readOpenedFile(in.get(), opened.size, result.value)) {
        // Taken while the stream is still open, as the fclose on return could change errno.
        std::string why = strerror(errno);
        result.problem = {path, "cannot read: " + why};
        return result;
    }
    result.ok = true;
    return result;
}

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // For "/a" the part before the slash is empty, which would no longer name the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    // A path that ends in a separator gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stemOf(const std::string &name)
{
    // Separators are not looked at, so a path should pass through baseNameOf first: "a.b/c" would
    // give "a".
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}
