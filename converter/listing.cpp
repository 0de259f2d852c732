/*
 * Formats a parsed archive directory as a table or as JSON. The findings and the byte total are
 * worked out once, before the two forms part, so both report the same facts. Member names are raw
 * bytes, so neither form may write them out unprocessed.
 */
#include "listing.h"

#include <cstdio>

#include <nlohmann/json.hpp>

// Relies on dump() using its strict error handler by default, which throws type_error on bytes
// that are not UTF-8.
bool isUtf8(const std::string &text)
{
    // The JSON library's own check, the one that decides where it writes U+FFFD.
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error &) {
        return false;
    }
}

std::string jsonNameBytes(const std::string &name)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size() * 2);
    // The bytes must be unsigned: 0xE9 gives indexes 14 and 9, "e9", while as a signed char it
    // would shift to a negative index.
    for (unsigned char c : name) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string formatLabListing(const std::string &path, const LabDirectory &dir, bool json)
{
    LabFindings found = findLabFindings(dir);
    std::vector<std::string> findings;
    for (const LabOverlap &o : found.overlaps)
        findings.push_back(overlapLine(o));
    for (const LabRepeat &r : found.repeats)
        findings.push_back(repeatLine(dir, r));
    // Summed in 64 bits, as many members together can pass the 32-bit range.
    int64_t memberBytes = 0;
    for (const LabMemberInfo &m : dir.members)
        memberBytes += m.size;
    if (json) {
        using nlohmann::json;
        json members = json::array();
        for (const LabMemberInfo &m : dir.members) {
            json member = {{"name", m.name}, {"offset", m.dataOffset}, {"size", m.size}};
            if (!isUtf8(m.name))
                member["nameBytes"] = jsonNameBytes(m.name);
            members.push_back(member);
        }
        // The json type keeps its keys sorted, so the output is in alphabetical order, not in the
        // order written here.
        json listing = {{"archive", path},
                        {"members", members},
                        {"memberCount", dir.members.size()},
                        {"memberBytes", memberBytes},
                        {"archiveBytes", dir.archiveSize},
                        {"findings", findings}};
        // Names are bytes, not always UTF-8: bytes that are not become U+FFFD in "name", and
        // such a name has its exact bytes in "nameBytes".
        return listing.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
    std::string out;
    char line[64];
    snprintf(line, sizeof line, "%10s %10s  %s\n", "offset", "size", "name");
    out += line;
    for (const LabMemberInfo &m : dir.members) {
        // Two ints take at most 11 characters each, so with the spaces a row needs 25 of the 64.
        // The name has no length limit and is therefore appended outside the buffer.
        snprintf(line, sizeof line, "%10d %10d  ", m.dataOffset, m.size);
        out += line + escapeName(m.name) + "\n";
    }
    out += std::to_string(dir.members.size()) + " members, " + std::to_string(memberBytes) +
           " bytes in members, " + std::to_string(dir.archiveSize) + " bytes in the archive\n";
    for (const std::string &f : findings)
        out += f + "\n";
    return out;
}
