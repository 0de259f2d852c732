/*
 * Replaces members of a LAB archive and adds new ones by writing a whole new archive. updateLab
 * runs the steps in order: readLabLayout takes in the old header and entries, planLabUpdate turns
 * them and the incoming names and sizes into a list of pieces, and writeLabUpdate streams those
 * pieces out. The plan is arithmetic on old offsets: a sorted list of edits says where bytes are
 * cut out or inserted, and what is kept shifts by the net growth before it. An archive whose kept
 * names or data would be split by an edit is refused while planning, before an output file exists.
 */
#include "labupdate.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "files.h"
#include "labpack.h"
#include "names.h"

namespace fs = std::filesystem;

namespace {

std::string memberText(const LabLayout &layout, size_t i)
{
    return "member " + std::to_string(i) + " \"" + escapeName(layout.members[i].name) + "\"";
}

// A stretch of the old archive, from the end of its directory on, that the update cuts out and
// fills anew: a replaced member's data (length its old size), or an insertion (length 0) of
// the new names, of a replaced member that held no bytes, or of the new members at the end.
struct Edit {
    enum Kind { names, replace, append } kind;
    int64_t at;
    int64_t length;
    int64_t newLength;
    size_t member;   // replace: the first member whose data it replaces
    size_t file;     // replace: the incoming file
    Bytes nameBytes; // names
    // For an insertion the end equals at, which lets the searches over the ends step past one
    // lying exactly at the position looked up.
    int64_t end() const { return at + length; }
};

// What must keep its place relative to its neighbours: a member's name with its terminating
// zero, or the data of a member that is not replaced.
struct Kept {
    int64_t start;
    int64_t end;
    size_t member;
    enum Kind { name, data, place } kind;  // place: the offset of a member without bytes
};

std::string keptText(const LabLayout &layout, const Kept &k)
{
    return memberText(layout, k.member) +
           (k.kind == Kept::name ? ": its name" : k.kind == Kept::data ? ": its data" : ": its offset");
}

// A member index equal to the number of old members stands for a new member, which has no old
// entry to name.
std::string tooFar(const LabLayout &layout, size_t member, int64_t offset)
{
    return "the updated archive would need offsets above 2147483647 bytes (" +
           (member < layout.members.size() ? memberText(layout, member) : "a new member") +
           " at offset " + std::to_string(offset) + ")";
}

}  // namespace

Result<LabLayout> readLabLayout(FILE *archive, const std::string &path)
{
    Result<LabLayout> result;
    LabLayout &layout = result.value;
    layout.path = path;
    Result<LabDirectory> read = readLabDirectory(archive, path);
    if (!read.ok) {
        result.problem = read.problem;
        return result;
    }
    LabDirectory &dir = read.value;
    layout.archiveSize = dir.archiveSize;
    layout.nameDirectorySize = dir.nameDirectorySize;
    // Taken here because the loop below moves the names out of dir.
    layout.findings = findLabFindings(dir);
    // The directory reader checked that the header and every entry lie inside the archive; they
    // are read once more as they stand, with one read.
    const size_t count = dir.members.size();
    Bytes head(size_t(labHeaderSize + labEntrySize * int64_t(count)));
    if (!seekFile(archive, 0) || fread(head.data(), 1, head.size(), archive) != head.size()) {
        result.problem = {path, "cannot be read"};
        return result;
    }
    memcpy(layout.header, head.data(), sizeof layout.header);
    layout.members.resize(count);
    for (size_t i = 0; i < count; i++) {
        const unsigned char *p = head.data() + labHeaderSize + labEntrySize * int64_t(i);
        LabRawMember &m = layout.members[i];
        m.entry = labEntryAt(p);
        // The entry's last 4 bytes are not interpreted, only kept so that the new directory can
        // repeat them.
        memcpy(m.field, p + 12, sizeof m.field);
        m.name = std::move(dir.members[i].name);
    }
    result.ok = true;
    return result;
}

Result<LabUpdatePlan> planLabUpdate(const LabLayout &layout, const std::vector<LabIncoming> &files)
{
    Result<LabUpdatePlan> result;
    // Set up front so that the refusals below need only fill in the words; a successful plan
    // clears the whole problem at the end.
    result.problem.path = layout.path;
    LabUpdatePlan &plan = result.value;
    std::string &problem = result.problem.what;
    // Offsets are worked out in 64 bits and compared with this limit before they are narrowed to
    // the format's 32-bit fields.
    const int64_t limit = INT32_MAX;
    const int64_t archiveSize = layout.archiveSize;
    const size_t count = layout.members.size();
    const int64_t directoryEnd = labHeaderSize + labEntrySize * int64_t(count);

    // Members by their exact name, and by their name ignoring case for the notes.
    std::map<std::string, std::vector<size_t>> byName;
    std::map<std::string, size_t> byLowerName;
    for (size_t i = 0; i < count; i++) {
        // Several members may bear one name, and a file of that name replaces all of them.
        // byLowerName keeps just the first member of a name, which is enough for a note.
        byName[layout.members[i].name].push_back(i);
        byLowerName.emplace(lowerAscii(layout.members[i].name), i);
    }

    // Which file replaces which members, and the files that become new members.
    std::vector<long> replacedBy(count, -1);
    std::vector<size_t> newFiles;
    Bytes newNames;
    // replacedBy holds -1 for a member that keeps its data, otherwise an index into files. The
    // names in files must be distinct, as checkMemberFiles ensures for updateLab: of two files
    // matching one old member, the later would win.
    for (size_t k = 0; k < files.size(); k++) {
        auto found = byName.find(files[k].name);
        if (found == byName.end()) {
            newFiles.push_back(k);
            newNames.insert(newNames.end(), files[k].name.begin(), files[k].name.end());
            newNames.push_back(0);
            auto similar = byLowerName.find(lowerAscii(files[k].name));
            if (similar != byLowerName.end()) {
                plan.notes.push_back("added as a new member; " + memberText(layout, similar->second) +
                                     " differs from its name only in the case of its letters");
                plan.noteFile.push_back(k);
            }
            continue;
        }
        for (size_t i : found->second)
            replacedBy[i] = long(k);
    }
    const int64_t added = int64_t(newFiles.size());
    if (added > limit - int64_t(count)) {
        problem = "the updated archive would hold more than 2147483647 members";
        return result;
    }
    // New entries lengthen the directory, so what lies behind it moves by this much on top of the
    // edits: two new files push it 32 bytes.
    const int64_t grow = labEntrySize * added;

    // The stretches cut out or inserted, in archive order.
    std::vector<Edit> edits;
    // The header's name directory size matters only when a name is added, because its end is where
    // the new names go. A size that points outside the archive refuses an addition, but is carried
    // over as it stands when members are merely replaced.
    if (added > 0) {
        const int64_t nameEnd = directoryEnd + int64_t(layout.nameDirectorySize);
        if (layout.nameDirectorySize < 0 || nameEnd > archiveSize) {
            problem = "the name directory size " + std::to_string(layout.nameDirectorySize) +
                      " in its header lies outside the archive, so no name can be added";
            return result;
        }
        if (int64_t(layout.nameDirectorySize) > limit - int64_t(newNames.size())) {
            problem = "the updated archive's name directory would be larger than 2147483647 bytes";
            return result;
        }
        edits.push_back({Edit::names, nameEnd, 0, int64_t(newNames.size()), 0, 0, newNames});
    }
    // Members of one name that hold the very same bytes are given one copy of the file.
    std::map<std::pair<int64_t, int64_t>, size_t> shared;
    for (size_t i = 0; i < count; i++) {
        if (replacedBy[i] < 0)
            continue;
        const LabEntry &e = layout.members[i].entry;
        const size_t k = size_t(replacedBy[i]);
        // Tested for members without bytes too: their edit would otherwise insert ahead of the
        // directory's end, where the copying of old bytes begins.
        if (e.dataOffset < directoryEnd) {
            problem = memberText(layout, i) +
                      ": its data lies inside the archive's header or directory, which an update rewrites";
            return result;
        }
        if (e.size > 0 && !shared.emplace(std::make_pair(int64_t(e.dataOffset), int64_t(e.size)), i).second)
            continue;
        edits.push_back({Edit::replace, e.dataOffset, e.size, int64_t(files[k].size), i, k, {}});
    }
    for (size_t i = 0; i < count; i++)
        plan.replaced += replacedBy[i] >= 0;
    if (added > 0) {
        // One edit stands for the data of all new members, which lie one after the other from the
        // old archive's end on.
        int64_t bytes = 0;
        for (size_t k : newFiles)
            bytes += int64_t(files[k].size);
        edits.push_back({Edit::append, archiveSize, 0, bytes, 0, 0, {}});
    }
    // Insertions before a replacement at the same place; the new names first among insertions.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        // The order at equal places matters to the overlap test below. With new names going in at
        // 200 and data from 200 to 300 being replaced, the insertion first gives 200 < 200, no
        // overlap; the other way round, 200 < 300 would refuse a sound archive.
        if (a.at != b.at)
            return a.at < b.at;
        if ((a.length > 0) != (b.length > 0))
            return a.length == 0;
        return a.kind == Edit::names && b.kind != Edit::names;
    });
    // Comparing neighbours suffices: when each edit starts at or after the end of the one before
    // it, starts and ends both ascend over the whole list, which the binary searches below need.
    for (size_t j = 1; j < edits.size(); j++) {
        const Edit &a = edits[j - 1], &b = edits[j];
        if (b.at < a.end()) {
            // Only two replacements can meet: the names go where the name directory ends, and a
            // replacement that held no bytes is an insertion.
            problem = "the data of " + memberText(layout, a.member) + " and " +
                      memberText(layout, b.member) +
                      " overlap, and they would be replaced by different bytes";
            if (a.kind == Edit::names || b.kind == Edit::names)
                problem = "the name directory size " + std::to_string(layout.nameDirectorySize) +
                          " in its header ends inside the data of " +
                          memberText(layout, a.kind == Edit::names ? b.member : a.member) +
                          ", so no name can be added";
            return result;
        }
    }
    // Edit ends are in order now: the first edit that ends after a position is found by search.
    // Each replaced member's edit: its own when it held no bytes, else the one of its bytes.
    std::vector<int64_t> ends(edits.size()), before(edits.size() + 1, 0);
    std::vector<size_t> editOf(count, 0);
    std::map<std::pair<int64_t, int64_t>, size_t> editOfSpan;
    for (size_t j = 0; j < edits.size(); j++) {
        ends[j] = edits[j].end();
        // before[j] is the net growth from the edits ahead of edit j. Inserting 20 bytes of names
        // and then replacing 100 bytes with 150 gives 0, 20, 70; the last value is the total.
        before[j + 1] = before[j] + edits[j].newLength - edits[j].length;
        if (edits[j].kind == Edit::replace) {
            editOf[edits[j].member] = j;
            if (edits[j].length > 0)
                editOfSpan[{edits[j].at, edits[j].length}] = j;
        }
    }

    // Nothing that keeps its bytes may lie in the header, the directory or across a cut.
    bool growsAtEnd = false;
    for (const Edit &e : edits)
        growsAtEnd |= e.at == archiveSize && e.newLength > 0;
    std::vector<Kept> kept;
    for (size_t i = 0; i < count; i++) {
        const LabRawMember &m = layout.members[i];
        const int64_t namePos = directoryEnd + int64_t(m.entry.nameOffset);
        // A name the archive's end ends would run on into whatever came after it.
        if (growsAtEnd && namePos + int64_t(m.name.size()) == archiveSize) {
            problem = memberText(layout, i) +
                      ": its name runs to the end of the archive without a terminating zero, so nothing "
                      "can be added after it";
            return result;
        }
        // The range takes in the byte that ends the name, so new names may go right after it but
        // not between a name and its zero. A name ended by the archive's end has no such byte and
        // stops at archiveSize.
        kept.push_back({namePos, std::min(namePos + int64_t(m.name.size()) + 1, archiveSize), i, Kept::name});
        if (replacedBy[i] >= 0)
            continue;
        // A member without bytes has only an offset to keep, held as an empty range. An offset
        // below the directory's end is left out here, since moved returns it unchanged.
        if (m.entry.size > 0)
            kept.push_back({m.entry.dataOffset, int64_t(m.entry.dataOffset) + m.entry.size, i, Kept::data});
        else if (m.entry.dataOffset >= directoryEnd)
            kept.push_back({m.entry.dataOffset, m.entry.dataOffset, i, Kept::place});
    }
    for (const Kept &k : kept) {
        if (k.start < directoryEnd) {
            problem = keptText(layout, k) +
                      " lies inside the archive's header or directory, which an update rewrites";
            return result;
        }
        // Finds the first edit that ends after the kept start. Edits before it lie wholly in front
        // and only shift the range; if this one begins at or past the range's end, so do the later
        // ones, so one look settles it. Data from 300 to 400 passes an insertion at 300, which
        // ends at 300 and is skipped, but an insertion at 350 is refused.
        size_t j = size_t(std::upper_bound(ends.begin(), ends.end(), k.start) - ends.begin());
        if (j == edits.size())
            continue;
        const Edit &e = edits[j];
        if (e.at >= k.end || (e.length == 0 && e.at <= k.start))
            continue;
        if (e.kind == Edit::names)
            problem = "the name directory size " + std::to_string(layout.nameDirectorySize) +
                      " in its header ends inside " + (k.kind == Kept::name ? "the name" : "the data") +
                      " of " + memberText(layout, k.member) + ", so no name can be added";
        else
            problem = keptText(layout, k) + " lies inside the data of " +
                      memberText(layout, e.member) + ", which would be replaced";
        return result;
    }

    // Where a kept position of the old archive lands in the new one.
    auto moved = [&](int64_t pos) {
        // Of the kept offsets, only those of members without bytes can still be this low; the
        // checks above refused the others.
        if (pos < directoryEnd)
            return pos;
        // j counts the edits that end at or before pos. With two old members the directory ends at
        // 48; if one file is added and its 6 name bytes go in at 60, data at 60 lands at 60 + 16 +
        // 6 = 82, while a name at 48 lies before the insertion and lands at 64.
        size_t j = size_t(std::upper_bound(ends.begin(), ends.end(), pos) - ends.begin());
        return pos + grow + before[j];
    };
    // An edit's new bytes start behind the growth of the edits ahead of it; its own growth counts
    // only for what follows.
    auto newStart = [&](size_t j) { return edits[j].at + grow + before[j]; };

    // The new entries: each old one with its own last 4 bytes, then the new members'.
    const int64_t newDirectoryEnd = directoryEnd + grow;
    std::vector<LabEntry> entries(count);
    for (size_t i = 0; i < count; i++) {
        const LabRawMember &m = layout.members[i];
        LabEntry &e = entries[i];
        // Name offsets count from the name directory, so each is made absolute for moved and then
        // measured from the new directory's end. The name at 48 in a directory that now ends at 64
        // keeps offset 0.
        int64_t nameOffset = moved(directoryEnd + m.entry.nameOffset) - newDirectoryEnd;
        if (nameOffset > limit) {
            problem = tooFar(layout, i, nameOffset);
            return result;
        }
        e.nameOffset = int32_t(nameOffset);
        int64_t dataOffset = moved(m.entry.dataOffset);
        int64_t size = m.entry.size;
        if (replacedBy[i] >= 0) {
            size = int64_t(files[size_t(replacedBy[i])].size);
            dataOffset = newStart(m.entry.size > 0 ? editOfSpan[{m.entry.dataOffset, m.entry.size}] : editOf[i]);
        }
        if (dataOffset > limit) {
            problem = tooFar(layout, i, dataOffset);
            return result;
        }
        e.dataOffset = int32_t(dataOffset);
        // The size is not compared with limit here: the sizes in files must already fit, as those
        // from checkMemberFiles do with at most 1080000 bytes.
        e.size = int32_t(size);
    }
    int64_t namePlace = 0, dataPlace = 0;
    // Both places stay 0 when nothing is added; newFiles is empty then and they go unused.
    for (size_t j = 0; j < edits.size(); j++) {
        if (edits[j].kind == Edit::names)
            namePlace = newStart(j) - newDirectoryEnd;
        if (edits[j].kind == Edit::append)
            dataPlace = newStart(j);
    }
    // Each new member starts where the last one ended: after a name of 7 characters the next name
    // lies 8 bytes on, counting the zero. The data pieces made further down must take newFiles in
    // this same order.
    for (size_t k : newFiles) {
        const int64_t size = int64_t(files[k].size);
        if (namePlace > limit || dataPlace > limit) {
            problem = tooFar(layout, count, dataPlace);
            return result;
        }
        entries.push_back({int32_t(namePlace), int32_t(dataPlace), int32_t(size)});
        namePlace += int64_t(files[k].name.size()) + 1;
        dataPlace += size;
    }

    // Header and directory.
    Bytes head(layout.header, layout.header + 8);
    // The first 8 header bytes were copied as they stand; only the two integers after them are
    // written anew.
    putInt(head, int32_t(int64_t(count) + added));
    putInt(head, int32_t(layout.nameDirectorySize + (added > 0 ? int64_t(newNames.size()) : 0)));
    static const unsigned char noField[4] = {0, 0, 0, 0};
    // New members take these 4 bytes from the last old entry, or zeros when the archive had no
    // members.
    const unsigned char *lastField = count > 0 ? layout.members[count - 1].field : noField;
    for (size_t i = 0; i < entries.size(); i++) {
        putInt(head, entries[i].nameOffset);
        putInt(head, entries[i].dataOffset);
        putInt(head, entries[i].size);
        const unsigned char *field = i < count ? layout.members[i].field : lastField;
        head.insert(head.end(), field, field + 4);
    }
    plan.outputSize = int64_t(head.size());
    plan.pieces.push_back({LabPiece::ownBytes, std::move(head), 0, 0, 0});

    // Everything after the directory: the old bytes between the cuts, each cut's new bytes.
    int64_t from = directoryEnd;
    // from is the first old byte not yet dealt with. An empty stretch yields no piece, as when two
    // edits touch or share a place.
    auto keep = [&](int64_t to) {
        if (to > from)
            plan.pieces.push_back({LabPiece::oldBytes, {}, from, to - from, 0});
    };
    for (const Edit &e : edits) {
        keep(e.at);
        if (e.kind == Edit::names) {
            plan.pieces.push_back({LabPiece::ownBytes, e.nameBytes, 0, 0, 0});
        } else if (e.kind == Edit::replace) {
            plan.pieces.push_back({LabPiece::fileBytes, {}, 0, e.newLength, e.file});
        } else {
            for (size_t k : newFiles)
                plan.pieces.push_back({LabPiece::fileBytes, {}, 0, int64_t(files[k].size), k});
        }
        // An insertion leaves from where it is, so the old bytes at its place follow the new ones;
        // a replacement steps over the data it cuts out.
        from = std::max(from, e.end());
    }
    keep(archiveSize);
    // Old size, new entries and the net growth of all edits: a 1000-byte archive given one file
    // with 6 name bytes and 200 data bytes comes to 1000 + 16 + 206 = 1222.
    plan.outputSize = archiveSize + grow + before[edits.size()];
    plan.added = newFiles.size();
    result.ok = true;
    result.problem = Problem();
    return result;
}

Result<Nothing> writeLabUpdate(FILE *archive, const std::string &archivePath, const LabUpdatePlan &plan,
                               const std::function<Result<Nothing>(size_t file, FILE *out)> &putFile,
                               FILE *out, const std::string &outPath)
{
    Result<Nothing> result;
    auto cannotWrite = [&]() {
        result.problem = {outPath, "cannot be written (" + std::string(strerror(errno)) + ")"};
        return result;
    };
    auto cannotRead = [&]() {
        result.problem = {archivePath, "cannot be read"};
        return result;
    };
    const size_t blockSize = 1 << 20;
    std::unique_ptr<unsigned char[]> block;
    // Pieces go out in plan order with no seek on out. Each must yield exactly its planned length,
    // or the offsets in the directory, which is the first piece written, no longer match. For
    // whole files that duty falls to putFile; updateLab passes appendMemberFile, which fails when
    // the byte count differs.
    for (const LabPiece &piece : plan.pieces) {
        switch (piece.kind) {
        case LabPiece::ownBytes:
            if (fwrite(piece.data.data(), 1, piece.data.size(), out) != piece.data.size())
                return cannotWrite();
            break;
        case LabPiece::fileBytes: {
            Result<Nothing> put = putFile(piece.file, out);
            if (!put.ok) {
                result.problem = put.problem;
                if (result.problem.path.empty())
                    result.problem.path = outPath;
                return result;
            }
            break;
        }
        case LabPiece::oldBytes:
            // One buffer serves all stretches of old bytes and is made only when the first of them
            // comes.
            if (!block)
                block.reset(new unsigned char[blockSize]);
            // The stretches leave out replaced data, so the archive is positioned anew for each.
            if (!seekFile(archive, piece.start))
                return cannotRead();
            for (int64_t left = piece.size; left > 0;) {
                size_t n = left < int64_t(blockSize) ? size_t(left) : blockSize;
                if (fread(block.get(), 1, n, archive) != n)
                    return cannotRead();
                if (fwrite(block.get(), 1, n, out) != n)
                    return cannotWrite();
                left -= int64_t(n);
            }
            break;
        }
    }
    result.ok = true;
    return result;
}

Result<LabUpdateCounts> updateLab(const std::string &archivePath, const std::vector<std::string> &files,
                                  const std::string &outPath)
{
    Result<LabUpdateCounts> result;
    result.problem.path = archivePath;
    OpenedFile opened = openRegularFile(archivePath);
    FilePtr archive(opened.file);
    if (!archive) {
        result.problem.what = opened.status == OpenStatus::notRegular
                                  ? "not a regular file"
                                  : "cannot open: " + std::string(strerror(errno));
        return result;
    }
    Result<LabLayout> layout = readLabLayout(archive.get(), archivePath);
    if (!layout.ok) {
        result.problem = layout.problem;
        return result;
    }
    Result<MemberFiles> members = checkMemberFiles(files);
    if (!members.ok) {
        result.problem = members.problem;
        return result;
    }
    const std::vector<uint64_t> &sizes = members.value.sizes;
    std::vector<LabIncoming> incoming;
    // The order of files is kept, so an index k in the plan, in its notes and in the callback
    // below means files[k].
    for (size_t k = 0; k < files.size(); k++)
        incoming.push_back({members.value.names[k], sizes[k]});
    Result<LabUpdatePlan> planned = planLabUpdate(layout.value, incoming);
    if (!planned.ok) {
        result.problem = planned.problem;
        return result;
    }
    const LabUpdatePlan &plan = planned.value;

    // Written to a new temporary file beside the output, put in place only when every byte is
    // out and the old archive is closed (Windows replaces no file that is open).
    fs::path outFile(outPath);
    std::string folder = outFile.has_parent_path() ? outFile.parent_path().string() : ".";
    std::string temp;
    FilePtr out(createTempFile(folder, outFile.filename().string(), temp));
    if (!out) {
        result.problem = {outPath, "cannot be created (" + std::string(strerror(errno)) + ")"};
        return result;
    }
    Result<Nothing> written = writeLabUpdate(
        archive.get(), archivePath, plan,
        [&](size_t k, FILE *to) { return appendMemberFile(files[k], sizes[k], to); }, out.get(),
        outPath);
    Problem failure = written.problem;
    bool ok = written.ok;
    // The close runs whether or not the writing succeeded, and an earlier failure keeps its own
    // message.
    if (fclose(out.release()) != 0 && ok) {
        failure = {outPath, "cannot be written (" + std::string(strerror(errno)) + ")"};
        ok = false;
    }
    // The old archive has to stay open up to here because the kept bytes are read from it while
    // the new file is written; outPath may name that very archive.
    archive.reset();
    if (ok && !replaceFile(temp, outPath)) {
        failure = {outPath, "cannot be written (" + std::string(strerror(errno)) + ")"};
        ok = false;
    }
    // Failures of the writing, the close and the replacement all meet here, so each of them goes
    // through the removal of the temporary file.
    if (!ok) {
        remove(temp.c_str());
        result.problem = failure;
        return result;
    }
    // Notes are handed on only once the new archive is in place, each under the path of the file
    // it speaks of.
    for (size_t n = 0; n < plan.notes.size(); n++)
        result.notes.push_back({files[plan.noteFile[n]], plan.notes[n]});
    result.value = {plan.replaced, plan.added};
    result.ok = true;
    // Clears the archive path that was set at the top for the early refusals.
    result.problem = Problem();
    return result;
}
