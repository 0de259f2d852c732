#include "labunpack.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "files.h"
#include "labdirectory.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t copyBlock = 65536;

// Copies size bytes from the archive's offset into the file out, block by block, and closes it;
// the problem names path, the member's file.
Result<Nothing> copyOut(FILE *archive, int64_t offset, int64_t size, FILE *outFile,
                        const std::string &path)
{
    Result<Nothing> result;
    FilePtr out(outFile);
    if (!seekFile(archive, offset)) {
        result.problem = {path, "cannot be read from the archive"};
        return result;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[copyBlock]);
    for (int64_t left = size; left > 0;) {
        size_t n = left < int64_t(copyBlock) ? size_t(left) : copyBlock;
        if (fread(block.get(), 1, n, archive) != n) {
            result.problem = {path, "cannot be read from the archive"};
            return result;
        }
        if (fwrite(block.get(), 1, n, out.get()) != n) {
            result.problem = {path, "cannot be written (" + errnoText() + ")"};
            return result;
        }
        left -= int64_t(n);
    }
    if (fclose(out.release()) != 0) {
        result.problem = {path, "cannot be written (" + errnoText() + ")"};
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

Result<int32_t> unpackLab(const std::string &path, const std::string &outDir)
{
    Result<int32_t> result;
    Result<FilePtr> archive = openInput(path);
    if (!archive.ok) {
        result.problem = archive.problem;
        return result;
    }
    Result<LabDirectory> read = readLabDirectory(archive.value.get(), path);
    if (!read.ok) {
        result.problem = read.problem;
        return result;
    }
    const LabDirectory &dir = read.value;
    LabFindings found = findLabFindings(dir);
    if (!found.overlaps.empty()) {
        result.problem = {path, overlapLine(found.overlaps[0]) +
                                    ": their bytes would be written more than once, nothing unpacked"};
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
            result.notes.push_back({path, memberWhere(i) + " \"" + escapeName(m.name) +
                                              "\": not a plain file name, not unpacked"});
            continue;
        }
        // A second member of one name would replace the first (on Windows also when only the
        // case differs): the first one stays.
        auto named = writtenNames.emplace(lowerAscii(m.name), i);
        if (!named.second) {
            result.notes.push_back({path, repeatLine(dir, {named.first->second, i}) + ", not unpacked"});
            continue;
        }
        // Written to a new temporary file beside it (created exclusively, following no link) and
        // put in place of whatever stands under the name only when complete.
        std::string final = outDir + "/" + m.name;
        std::string temp;
        FILE *out = createTempFile(outDir, m.name, temp);
        if (!out) {
            result.problem = {final, "cannot be created (" + errnoText() + ")"};
            return result;
        }
        Result<Nothing> copied = copyOut(archive.value.get(), m.dataOffset, m.size, out, final);
        if (!copied.ok) {
            remove(temp.c_str());
            result.problem = copied.problem;
            return result;
        }
        if (!replaceFile(temp, final)) {
            result.problem = {final, "cannot be written (" + errnoText() + ")"};
            remove(temp.c_str());
            return result;
        }
        result.value++;
    }
    result.ok = true;
    result.problem = Problem();
    return result;
}
