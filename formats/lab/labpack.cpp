#include "labpack.h"

#include <filesystem>
#include <memory>
#include <set>

#include "files.h"
#include "labformat.h"
#include "labwrite.h"

namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

constexpr size_t copyBlock = 65536;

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
