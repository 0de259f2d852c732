/*
 * Lists, unpacks and packs archives laid out as a header, a table of fixed-size entries, names and
 * member bytes. Reading always starts with the directory, whose offsets and sizes are checked
 * against the archive's real length; listing, the search for overlaps and repeated names, and
 * extraction then rely on those checks. Packing runs the other way: it checks every input and
 * notes its size, builds the directory from those sizes, then appends the files in the same order.
 * Both directions write to a temporary file and rename it into place, and report failure as a path
 * with a reason.
 */
#include "labarchive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files.h"
#include "gamefiles.h"
#include "names.h"
#include "readLab.h"

namespace fs = std::filesystem;

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// These are 64-bit so that products with a file count cannot wrap: 2147483647 entries of 16 bytes
// make 34359738352, which the message about an oversized directory has to print.
constexpr int64_t headerSize = 16;
constexpr int64_t entrySize = 16;
constexpr size_t copyBlock = 65536;

int32_t intAt(const unsigned char *b)
{
    // Little-endian: 10 01 00 00 (hex) gives 272. Each byte is widened to unsigned before its
    // shift, since a top byte of 128 or more would not fit a signed int; FF FF FF FF comes out as
    // -1, which the directory checks reject for counts, sizes and data offsets.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

std::string memberWhere(size_t index)
{
    return "member " + std::to_string(index);
}

// Reads the name at pos the way the extractor does: up to a zero byte, a 0xFF byte or the end of
// the archive, none of which is kept. False when it runs on past maxListedNameLength bytes.
bool readNameAt(FILE *archive, int64_t pos, std::string &name)
{
    name.clear();
    // The cast loses nothing: the caller has checked that pos lies below the archive size, which
    // itself came from ftell as a long.
    if (fseek(archive, long(pos), SEEK_SET) != 0)
        return false;
    for (;;) {
        int ch = fgetc(archive);
        // EOF stands for both the end of the archive, which ends a name properly, and a read
        // error, which must fail; ferror tells them apart.
        if (ch == EOF || ch == 0 || ch == 0xFF)
            return !ferror(archive);
        // Tested before the byte is added, so a name of exactly maxListedNameLength bytes passes
        // if its end follows at once.
        if (name.size() == maxListedNameLength)
            return false;
        name.push_back(char(ch));
    }
}

std::string errnoText()
{
    // Has to be called before any other library call that could change errno, such as the remove
    // of a temporary file.
    return strerror(errno);
}

// Copies size bytes from the archive's offset into the file out, block by block, and closes it.
bool copyOut(FILE *archive, int64_t offset, int64_t size, FILE *outFile, std::string &why)
{
    // Takes ownership at once, so that the early returns below close the file too; callers must
    // not use outFile afterwards.
    File out(outFile, fclose);
    if (fseek(archive, long(offset), SEEK_SET) != 0) {
        why = "cannot be read from the archive";
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[copyBlock]);
    // 150000 bytes go out as 65536, 65536 and 18928. A size of 0 skips the loop and leaves an
    // empty file.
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
    // Closed by hand because buffered bytes may only reach the disk now, and a full disk shows up
    // here; release keeps the unique_ptr from closing it a second time.
    if (fclose(out.release()) != 0) {
        why = "cannot be written (" + errnoText() + ")";
        return false;
    }
    return true;
}

// Opens path for reading when it is a regular file; otherwise null with why set.
FILE *openInput(const std::string &path, std::string &why)
{
    // The caller owns the stream returned. A null one can go straight into a File, since
    // unique_ptr does not call its deleter on null.
    OpenedFile in = openRegularFile(path);
    if (in.status == OpenStatus::notRegular)
        why = "not a regular file";
    else if (in.status != OpenStatus::opened)
        why = "cannot open: " + errnoText();
    return in.file;
}

// Appends the whole of the file at path, which must still hold exactly size bytes.
bool copyIn(const std::string &path, uint64_t size, FILE *out, LabProblem &problem)
{
    // The directory already in the output was built from size, so a member of any other length
    // would shift the data of those after it away from their recorded offsets.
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
        // Leaves got above zero, which the check after the loop reads as a file that grew: with
        // size 10 and 12 bytes now present, copied stays 0 and got is 12. A file that shrank to 8
        // ends with copied 8 and got 0.
        if (copied + got > size)
            break;
        if (fwrite(block.get(), 1, got, out) != got) {
            // The empty path marks a fault of the output, whose name is not known here; packLab
            // fills it in.
            problem = {"", "cannot be written (" + errnoText() + ")"};
            return false;
        }
        copied += got;
    }
    // Comes before the size check, because a read error also ends the loop early and would
    // otherwise be reported as a changed size.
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

// Changes A to Z only, whatever the locale, and leaves bytes above 127 alone. Findings, unpacking
// and packing all compare names through it, so they agree on what counts as a repeat.
std::string lowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

// Sets only problem.what on failure; the path is the caller's to fill in. The stream must be
// seekable, and dir may be partly filled when this returns false.
bool readLabDirectory(FILE *archive, LabDirectory &dir, LabProblem &problem)
{
    dir = LabDirectory();
    if (fseek(archive, 0, SEEK_END) != 0) {
        problem.what = "cannot be read";
        return false;
    }
    long end = ftell(archive);
    if (end < 0 || fseek(archive, 0, SEEK_SET) != 0) {
        problem.what = "cannot be read";
        return false;
    }
    dir.archiveSize = end;

    // Header: 8 bytes not read, file count, name directory size.
    unsigned char header[headerSize];
    if (dir.archiveSize < headerSize || fread(header, 1, sizeof header, archive) != sizeof header) {
        problem.what = "damaged archive: the header is cut short (16 bytes needed, " +
                       std::to_string(dir.archiveSize) + " present)";
        return false;
    }
    dir.fileCount = intAt(header + 8);
    dir.nameDirectorySize = intAt(header + 12);
    if (dir.fileCount < 0) {
        problem.what = "damaged archive: negative file count " + std::to_string(dir.fileCount);
        return false;
    }
    // Division gives the number of whole entries that fit: an archive of 50 bytes has room for (50
    // - 16) / 16 = 2. This also bounds the allocation below, so a false count cannot ask for more
    // memory than the archive's own size.
    if (dir.fileCount > (dir.archiveSize - headerSize) / entrySize) {
        problem.what = "damaged archive: its directory of " + std::to_string(dir.fileCount) +
                       " entries runs past the end of the archive (" +
                       std::to_string(headerSize + entrySize * dir.fileCount) + " bytes needed, " +
                       std::to_string(dir.archiveSize) + " present)";
        return false;
    }
    // The directory is known to lie in the archive, so it can be held whole.
    std::vector<unsigned char> entries(size_t(entrySize) * size_t(dir.fileCount));
    // An archive with no members is valid: the vector is empty and nothing is read.
    if (!entries.empty() && fread(entries.data(), 1, entries.size(), archive) != entries.size()) {
        problem.what = "cannot be read";
        return false;
    }
    // Name offsets count from the end of the entry table. With two entries it ends at 16 + 32 =
    // 48, so a name offset of 5 means position 53.
    const int64_t nameDirectory = headerSize + entrySize * dir.fileCount;

    for (size_t i = 0; i < size_t(dir.fileCount); i++) {
        // The entries are already in memory, so the seeks made by readNameAt do not disturb this
        // loop. The last 4 bytes of an entry are not read.
        const unsigned char *e = entries.data() + entrySize * int64_t(i);
        int32_t nameOffset = intAt(e);
        LabMemberInfo m{"", intAt(e + 4), intAt(e + 8)};
        std::string at = "damaged archive: " + memberWhere(i);
        // Worked out in 64 bits, so a large or negative offset cannot wrap before the range check.
        // The bound is the archive's end, not nameDirectorySize.
        int64_t namePos = nameDirectory + nameOffset;
        if (namePos < 0 || namePos >= dir.archiveSize) {
            problem.what = at + ": its name lies outside the archive (name offset " +
                           std::to_string(nameOffset) + ")";
            return false;
        }
        if (!readNameAt(archive, namePos, m.name)) {
            problem.what = at + ": its name is longer than " + std::to_string(maxListedNameLength) +
                           " bytes or cannot be read";
            return false;
        }
        at += " \"" + escapeName(m.name) + "\"";
        // Negative values must be turned away first, as the subtraction below relies on it. For an
        // archive of 100 bytes and a size of 30, a data offset of 70 then passes and 71 fails.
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

// Expects a directory that readLabDirectory accepted. Empty members are left out of the overlap
// search, as they share no bytes with others, but still count for repeated names.
LabFindings findLabFindings(const LabDirectory &dir)
{
    LabFindings found;
    std::vector<size_t> order;
    for (size_t i = 0; i < dir.members.size(); i++)
        if (dir.members[i].size > 0)
            order.push_back(i);
    // Equal offsets fall back to the index, so the order, and with it the pairs reported, is the
    // same on every run.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return dir.members[a].dataOffset != dir.members[b].dataOffset
                   ? dir.members[a].dataOffset < dir.members[b].dataOffset
                   : a < b;
    });
    // Every member was checked to lie inside the archive: offset + size fits in 64 bits.
    int64_t furthestEnd = -1;
    size_t furthest = 0;
    // Each member is compared with the one reaching furthest so far, not just its neighbour. With
    // member 0 at 0-100, 1 at 10-20 and 2 at 50-60, members 1 and 2 are both paired with 0, though
    // they do not touch each other. A member gets at most one pair here, so the list is empty
    // exactly when nothing overlaps, but need not hold every overlapping pair. Starting exactly at
    // the furthest end is no overlap.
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
        // emplace keeps the existing entry, so later repeats all point to the first: A.txt, a.TXT
        // and a.txt give the pairs 0, 1 and 0, 2.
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

std::string formatLabListing(const std::string &path, const LabDirectory &dir, bool json)
{
    LabFindings found = findLabFindings(dir);
    std::vector<std::string> findings;
    for (const LabOverlap &o : found.overlaps)
        findings.push_back(overlapLine(o));
    for (const LabRepeat &r : found.repeats)
        findings.push_back(repeatLine(dir, r));
    // Summed in 64 bits; overlapping members can bring it above the size of the archive.
    int64_t memberBytes = 0;
    for (const LabMemberInfo &m : dir.members)
        memberBytes += m.size;
    if (json) {
        using nlohmann::json;
        // An explicit array, so that an archive without members lists [] rather than null.
        json members = json::array();
        for (const LabMemberInfo &m : dir.members)
            members.push_back({{"name", m.name}, {"offset", m.dataOffset}, {"size", m.size}});
        // This json type sorts its keys, so the output order is not the one written here. Member
        // names go in unescaped, while those inside the findings are already escaped.
        json listing = {{"archive", path},
                        {"members", members},
                        {"memberCount", dir.members.size()},
                        {"memberBytes", memberBytes},
                        {"archiveBytes", dir.archiveSize},
                        {"findings", findings}};
        // Names are bytes, not always UTF-8: bytes that are not become U+FFFD.
        return listing.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
    std::string out;
    char line[64];
    snprintf(line, sizeof line, "%10s %10s  %s\n", "offset", "size", "name");
    out += line;
    for (const LabMemberInfo &m : dir.members) {
        // Only the two numbers go through the fixed buffer, at most 10 digits each; the name can
        // be long and is appended as a string.
        snprintf(line, sizeof line, "%10d %10d  ", m.dataOffset, m.size);
        out += line + escapeName(m.name) + "\n";
    }
    out += std::to_string(dir.members.size()) + " members, " + std::to_string(memberBytes) +
           " bytes in members, " + std::to_string(dir.archiveSize) + " bytes in the archive\n";
    for (const std::string &f : findings)
        out += f + "\n";
    return out;
}

// Members that are skipped do not make the result fail: ok is still true and the reasons are in
// skipped. After a failure partway, the files already in place stay there and written counts them.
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
    // Checked before the folder is made, so a refused archive leaves nothing behind. Without
    // overlaps, the bytes written in total cannot exceed the archive's size.
    if (!found.overlaps.empty()) {
        result.problem.what = overlapLine(found.overlaps[0]) +
                              ": their bytes would be written more than once, nothing unpacked";
        return result;
    }

    std::error_code ec;
    // An existing folder is not an error here, and the error_code form reports failure without
    // throwing.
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
        // copyOut has closed the temporary file whichever way it returns, so it can be removed or
        // renamed from here on; Windows may refuse either on an open file.
        if (!copyOut(archive.get(), m.dataOffset, m.size, out, why)) {
            remove(temp.c_str());
            result.problem = {final, why};
            return result;
        }
        if (!replaceFile(temp, final)) {
            // The message is built before remove, which could overwrite errno.
            result.problem = {final, "cannot be written (" + errnoText() + ")"};
            remove(temp.c_str());
            return result;
        }
        result.written++;
    }
    result.ok = true;
    result.problem = LabProblem();
    return result;
}

// Every input is checked before any output is created. The vectors names and sizes stay parallel
// to files, since a file that fails a check ends the call.
bool packLab(const std::string &outPath, const std::vector<std::string> &files, LabProblem &problem)
{
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::set<std::string> seen;
    for (const std::string &file : files) {
        // Only the last part of the path is stored: data/a.txt becomes a.txt, so files of one name
        // from different folders clash below.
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
        // readNameAt would stop at such a byte and return a shortened name.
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
        // A failed seek and a failed ftell both end up as -1. The size is measured by seeking to
        // the end, without reading the contents.
        long end = fseek(in.get(), 0, SEEK_END) == 0 ? ftell(in.get()) : -1;
        if (end < 0) {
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
    Bytes head;
    // The offsets depend only on the names and sizes, so the whole directory can be written ahead
    // of the data.
    if (!writeLabDirectory(names, sizes, head)) {
        problem = {outPath, "the files do not fit in one archive (offsets above 2147483647 bytes)"};
        return false;
    }

    // Written to a new temporary file beside the archive, put in place only when every byte is
    // out.
    fs::path outFile(outPath);
    // The temporary file goes in the archive's own folder, "." for a bare file name, so that the
    // final replace stays within one folder.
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
    // The first failure stops the loop and its problem is the one reported.
    for (size_t i = 0; ok && i < files.size(); i++) {
        ok = copyIn(files[i], sizes[i], out.get(), problem);
        if (!ok && problem.path.empty())
            problem.path = outPath;
    }
    // fclose stands first in the condition so that the file is closed even after an earlier
    // failure; testing ok second keeps the earlier problem from being overwritten.
    if (fclose(out.release()) != 0 && ok) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    if (ok && !replaceFile(temp, outPath)) {
        problem = {outPath, "cannot be written (" + errnoText() + ")"};
        ok = false;
    }
    // Runs after the close and after errno has been put into the message. Until replaceFile
    // succeeds, an archive already at outPath is untouched.
    if (!ok)
        remove(temp.c_str());
    return ok;
}
