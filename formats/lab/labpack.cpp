/*
 * Builds a new LAB archive from a list of files. packLab has checkMemberFiles vet the names and
 * sizes, prepares the archive's head in memory from them, then writes that head followed by the
 * files' bytes through appendMemberFile. The layout is fixed before any data is copied, so names,
 * sizes and data must all keep the order of the input list. Output goes to a temporary file that
 * takes the archive's place only after a successful close.
 */
#include "labpack.h"

#include <filesystem>
#include <memory>
#include <set>

#include "files.h"
#include "labformat.h"
#include "labwrite.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t copyBlock = 65536;

}  // namespace

Result<MemberFiles> checkMemberFiles(const std::vector<std::string> &files)
{
    Result<MemberFiles> result;
    Problem &problem = result.problem;
    std::set<std::string> seen;
    for (const std::string &file : files) {
        // Folders are dropped: "textures/sky.bmp" becomes the member "sky.bmp". Files from
        // different folders can therefore clash, which the check on seen catches.
        std::string name = fs::path(file).filename().string();
        if (!isPlainFileName(name)) {
            problem = {file, "\"" + escapeName(name) + "\" is not a plain file name for an archive member"};
            return result;
        }
        if (name.size() > maxPackedNameLength) {
            problem = {file, "the name \"" + escapeName(name) + "\" is longer than the archive's " +
                                 std::to_string(maxPackedNameLength) + " characters"};
            return result;
        }
        if (name.find('\xFF') != std::string::npos) {
            problem = {file, "the name \"" + escapeName(name) + "\" holds a 0xFF byte, which ends a name in the archive"};
            return result;
        }
        if (!seen.insert(lowerAscii(name)).second) {
            problem = {file, "the name \"" + escapeName(name) + "\" appears twice"};
            return result;
        }
        // Opened here only to know it is a regular file and its size; appendMemberFile opens it
        // again and checks that it still holds that many bytes.
        Result<FilePtr> in = openInput(file);
        if (!in.ok) {
            problem = in.problem;
            return result;
        }
        int64_t end = 0;
        if (!fileSize(in.value.get(), end)) {
            problem = {file, "cannot be read"};
            return result;
        }
        uint64_t size = uint64_t(end);
        if (size > uint64_t(maxMemberSize)) {
            problem = {file, "its " + std::to_string(size) + " bytes are more than the " +
                                 std::to_string(maxMemberSize) +
                                 " bytes the extractor copies for one member"};
            return result;
        }
        // Entry i of both lists belongs to files[i]; packLab and updateLab index them that way.
        result.value.names.push_back(name);
        result.value.sizes.push_back(size);
    }
    result.ok = true;
    return result;
}

Result<Nothing> appendMemberFile(const std::string &path, uint64_t size, FILE *out)
{
    Result<Nothing> result;
    Result<FilePtr> in = openInput(path);
    if (!in.ok) {
        result.problem = in.problem;
        return result;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[copyBlock]);
    uint64_t copied = 0;
    size_t got;
    while ((got = fread(block.get(), 1, copyBlock, in.value.get())) > 0) {
        // A block that would pass the promised size is not written, and got stays above 0 to mark
        // the file as grown. With size 100000 the reads give 65536 and 34464 bytes; one extra byte
        // makes the second 34465 and ends the loop here.
        if (copied + got > size)
            break;
        if (fwrite(block.get(), 1, got, out) != got) {
            result.problem = {"", "cannot be written (" + errnoText() + ")"};
            return result;
        }
        copied += got;
    }
    if (ferror(in.value.get())) {
        result.problem = {path, "cannot be read"};
        return result;
    }
    // A file that shrank ends the loop with got 0 and copied below size. Either change would put
    // later members' data away from the offsets already written.
    if (copied != size || got != 0) {
        result.problem = {path, "changed its size while it was being packed"};
        return result;
    }
    result.ok = true;
    return result;
}

Result<Nothing> packLab(const std::string &outPath, const std::vector<std::string> &files)
{
    Result<Nothing> result;
    Problem &problem = result.problem;
    Result<MemberFiles> members = checkMemberFiles(files);
    if (!members.ok) {
        problem = members.problem;
        return result;
    }
    const std::vector<uint64_t> &sizes = members.value.sizes;
    Bytes head;
    if (!writeLabDirectory(members.value.names, sizes, head)) {
        problem = {outPath, "the files do not fit in one archive (offsets above 2147483647 bytes)"};
        return result;
    }

    // Written to a new temporary file beside the archive, put in place only when every byte is
    // out.
    fs::path outFile(outPath);
    std::string folder = outFile.has_parent_path() ? outFile.parent_path().string() : ".";
    std::string temp;
    FilePtr out(createTempFile(folder, outFile.filename().string(), temp));
    if (!out) {
        problem = {outPath, "cannot be created (" + errnoText() + ")"};
        return result;
    }
    bool ok = fwrite(head.data(), 1, head.size(), out.get()) == head.size();
    if (!ok)
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
    for (size_t i = 0; ok && i < files.size(); i++) {
        Result<Nothing> appended = appendMemberFile(files[i], sizes[i], out.get());
        ok = appended.ok;
        if (!ok) {
            problem = appended.problem;
            if (problem.path.empty())
                problem.path = outPath;
        }
    }
    // Closing flushes the last buffered bytes, so it can be the first call to report a full disk.
    // release() keeps FilePtr from closing the stream again, and testing ok last means the file is
    // closed after an earlier failure too, while that first problem is kept.
    if (fclose(out.release()) != 0 && ok) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    if (ok && !replaceFile(temp, outPath)) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    if (!ok) {
        // Also reached when replaceFile failed; the message was built before this call could
        // change errno.
        remove(temp.c_str());
        return result;
    }
    result.ok = true;
    return result;
}
