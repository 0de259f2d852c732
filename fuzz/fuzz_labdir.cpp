// Fuzz harness of the archive directory reader of `converter list`, `unpack` and `update`:
// readLabDirectory over the input as an in-memory stream, then both listings, then an update. An
// archive accepted must have every member's name and data inside it, and its listings must say
// exactly that: one text line per member between the heading and the totals, one line per finding
// (overlap or repeated name) after them, and JSON that reads back with the same members. The
// update replaces the first member's name by new bytes and adds a member; when it is not refused,
// the archive it writes must read back with the header's first 8 bytes, every old entry's last 4
// bytes, every name and every other member's bytes as they were.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "lab.h"
#include "labupdate.h"
#include "listing.h"

namespace {

// The update of the accepted archive in bytes, written into memory and read back.
std::string checkUpdate(std::string &bytes, const LabDirectory &dir)
{
    std::unique_ptr<FILE, int (*)(FILE *)> archive(fmemopen(&bytes[0], bytes.size(), "rb"), fclose);
    if (!archive)
        return "the update does not read an archive the directory reader accepts";
    Result<LabLayout> layout = readLabLayout(archive.get(), "in");
    if (!layout.ok)
        return "the update does not read an archive the directory reader accepts";
    // The added file's name is one the archive does not hold yet (a file of a name it holds
    // replaces that member where it stands).
    std::string added = "zz_added.mat";
    for (int n = 1; std::any_of(dir.members.begin(), dir.members.end(),
                                [&](const LabMemberInfo &m) { return m.name == added; });
         n++)
        added = "zz_added" + std::to_string(n) + ".mat";
    std::vector<LabIncoming> files;
    std::vector<Bytes> contents;
    if (!dir.members.empty() && dir.members[0].name != added && !dir.members[0].name.empty()) {
        files.push_back({dir.members[0].name, 0});
        contents.push_back(Bytes(size_t(bytes[0] & 0x3F) * 3, 0xA5));
        files.back().size = contents.back().size();
    }
    files.push_back({added, 5});
    contents.push_back({1, 2, 3, 4, 5});
    Result<LabUpdatePlan> planned = planLabUpdate(layout.value, files);
    if (!planned.ok)
        return planned.problem.what.empty() || planned.problem.what.find('\n') != std::string::npos
                   ? "an update's refusal is not one line: " + planned.problem.what
                   : "";
    const LabUpdatePlan &plan = planned.value;
    char *text = nullptr;
    size_t textSize = 0;
    FILE *out = open_memstream(&text, &textSize);
    if (!out)
        return "";
    Result<Nothing> written = writeLabUpdate(
        archive.get(), "in", plan,
        [&](size_t k, FILE *to) {
            Result<Nothing> put;
            put.ok = fwrite(contents[k].data(), 1, contents[k].size(), to) == contents[k].size();
            return put;
        },
        out, "out");
    fclose(out);
    std::string result(text, textSize);
    free(text);
    if (!written.ok)
        return "an update of an archive in memory failed: " + written.problem.what;
    if (int64_t(result.size()) != plan.outputSize)
        return "the updated archive is not as large as planned";
    std::unique_ptr<FILE, int (*)(FILE *)> back(fmemopen(&result[0], result.size(), "rb"), fclose);
    if (!back)
        return "the updated archive is damaged: it cannot be opened in memory";
    Result<LabDirectory> reread = readLabDirectory(back.get(), "out");
    if (!reread.ok)
        return "the updated archive is damaged: " + reread.problem.what;
    const LabDirectory &got = reread.value;
    const size_t count = dir.members.size();
    if (got.members.size() != count + 1 || got.members[count].name != added ||
        result.compare(got.members[count].dataOffset, 5, "\1\2\3\4\5") != 0)
        return "the updated archive does not end with the added member";
    if (result.compare(0, 8, bytes, 0, 8) != 0)
        return "the update changed the header's first 8 bytes";
    for (size_t i = 0; i < count; i++) {
        const LabMemberInfo &a = dir.members[i], &b = got.members[i];
        if (result.compare(16 + 16 * i + 12, 4, bytes, 16 + 16 * i + 12, 4) != 0)
            return "the update changed an entry's last 4 bytes";
        if (a.name != b.name)
            return "the update changed a member's name";
        bool replaced = files.size() == 2 && a.name == files[0].name;
        const std::string now = result.substr(size_t(b.dataOffset), size_t(b.size));
        if (replaced ? now != std::string(contents[0].begin(), contents[0].end())
                     : now != bytes.substr(size_t(a.dataOffset), size_t(a.size)))
            return "the update changed the bytes of a member it was not given, or not those of one it was";
    }
    return "";
}

}  // namespace

FuzzOutcome fuzzLabDirectory(const unsigned char *data, size_t size)
{
    // fmemopen takes no empty buffer: an empty archive is a header cut short, refused unread.
    if (size == 0)
        return {false, ""};
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<FILE, int (*)(FILE *)> archive(fmemopen(&bytes[0], size, "rb"), fclose);
    if (!archive)
        return {false, "fmemopen failed"};
    Result<LabDirectory> read = readLabDirectory(archive.get(), "fuzz.LAB");
    FuzzOutcome outcome{read.ok, ""};
    if (!read.ok) {
        if (read.problem.what.empty() || read.problem.what.find('\n') != std::string::npos)
            outcome.violation = "a refusal is not one line: " + read.problem.what;
        return outcome;
    }
    const LabDirectory &dir = read.value;
    if (dir.archiveSize != int64_t(size) || dir.fileCount < 0 || size_t(dir.fileCount) != dir.members.size())
        return {true, "the directory does not match the archive's header"};
    for (const LabMemberInfo &m : dir.members) {
        if (m.size < 0 || m.dataOffset < 0 || int64_t(m.dataOffset) + m.size > int64_t(size))
            return {true, "a member's data lies outside the archive"};
        if (m.name.size() > maxListedNameLength || m.name.find('\0') != std::string::npos ||
            m.name.find('\xFF') != std::string::npos)
            return {true, "a member's name breaks the name rule"};
    }
    std::string text = formatLabListing("fuzz.LAB", dir, false);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    LabFindings found = findLabFindings(dir);
    if (lines != dir.members.size() + 2 + found.overlaps.size() + found.repeats.size())
        return {true, "the listing does not have one line per member and per finding"};
    nlohmann::json j = nlohmann::json::parse(formatLabListing("fuzz.LAB", dir, true), nullptr, false);
    if (j.is_discarded() || !j["members"].is_array() || j["members"].size() != dir.members.size() ||
        j["memberCount"] != dir.members.size())
        return {true, "the JSON listing does not read back with every member"};
    for (size_t i = 0; i < dir.members.size(); i++)
        if (j["members"][i]["offset"] != dir.members[i].dataOffset || j["members"][i]["size"] != dir.members[i].size)
            return {true, "the JSON listing has another offset or size"};
    outcome.violation = checkUpdate(bytes, dir);
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("labdir", fuzzLabDirectory(data, size));
    return 0;
}
#endif
