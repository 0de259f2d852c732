// Fuzz harness of the archive directory reader of `converter list` and `unpack`: readLabDirectory
// over the input as an in-memory stream, then both listings. An archive accepted must have every
// member's name and data inside it, and its listings must say exactly that: one text line per
// member between the heading and the totals, one line per finding (overlap or repeated name)
// after them, and JSON that reads back with the same members.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "lab.h"
#include "listing.h"

FuzzOutcome fuzzLabDirectory(const unsigned char *data, size_t size)
{
    // fmemopen takes no empty buffer: an empty archive is a header cut short, refused unread.
    if (size == 0)
        return {false, ""};
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<FILE, int (*)(FILE *)> archive(fmemopen(&bytes[0], size, "rb"), fclose);
    if (!archive)
        return {false, "fmemopen failed"};
    LabDirectory dir;
    Problem problem;
    bool ok = readLabDirectory(archive.get(), dir, problem);
    FuzzOutcome outcome{ok, ""};
    if (!ok) {
        if (problem.what.empty() || problem.what.find('\n') != std::string::npos)
            outcome.violation = "a refusal is not one line: " + problem.what;
        return outcome;
    }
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
    return outcome;
}

#ifdef QV_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    abortOnViolation("labdir", fuzzLabDirectory(data, size));
    return 0;
}
#endif
