/*
 * Turns text from a glTF into names the output can hold. The helpers cut, clean or escape a string
 * and keep no state. NameTable::fit builds on them: it cuts the wanted name, steps round Windows
 * device names, then tries numbered tags until neither its record of names nor the caller's check
 * objects.
 */
#include "importnames.h"

#include <algorithm>


namespace gltfimport {

std::string shown(const std::string &text)
{
    return escapeName(text.substr(0, 200));
}

bool isUtf8Continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

std::string cutTo(const std::string &name, size_t width)
{
    if (name.size() <= width)
        return name;
    // Byte n is the first one dropped: while it continues a sequence, the cut moves back to that
    // sequence's start. "abc" plus a two-byte letter at width 4 gives "abc".
    size_t n = width;
    while (n > 0 && isUtf8Continuation(static_cast<unsigned char>(name[n])))
        n--;
    return name.substr(0, n);
}

std::string withoutDevice(const std::string &stem, size_t width)
{
    std::string renamed = stem;
    // Without a dot, find gives npos, and min turns that into an append.
    renamed.insert(std::min(stem.find('.'), stem.size()), "_");
    return cutTo(renamed, width);
}

std::string NameTable::fit(const std::string &wanted, std::vector<std::string> &notes,
                           const std::function<std::string(const std::string &)> &refuse)
{
    // Unsigned: width must not be less than the suffix's length.
    size_t stemWidth = width - suffix.size();
    std::string stem = cutTo(wanted, stemWidth);
    std::string why;  // why the name handed out is not the one wanted
    if (stem != wanted)
        why = "is longer than the format's " + std::to_string(width) + " bytes" +
              std::string(suffix.empty() ? "" : " for a file name");
    if (!suffix.empty() && !isWindowsPlainName(stem + suffix) &&
        isWindowsPlainName(withoutDevice(stem, stemWidth) + suffix)) {
        stem = withoutDevice(stem, stemWidth);
        if (why.empty())
            why = "is the name of a device on Windows";
    }
    bool mustDiffer = unique || stem != wanted;
    // Why name may not be handed out; empty when it may.
    auto turnedDown = [&](const std::string &name) {
        if (mustDiffer && used.count(lowerAscii(name)))
            return std::string("appears more than once");
        return refuse ? refuse(name) : std::string();
    };
    std::string name = stem + suffix;
    std::string first = turnedDown(name);
    if (!first.empty()) {
        if (why.empty())
            why = first;
        // A reference into the map, so the next request resumes after this tag: "Wood" wanted
        // three times as a file gives Wood, Wood~2, Wood~3.
        int &k = nextTag.emplace(lowerAscii(wanted), 2).first->second;
        for (;; k++) {
            std::string tag = "~" + std::to_string(k);
            name = cutTo(stem, stemWidth - tag.size()) + tag + suffix;
            if (turnedDown(name).empty())
                break;
        }
        k++;
    }
    // Recorded even when repeats are allowed, so that later cut names avoid it.
    used.insert(lowerAscii(name));
    if (name != wanted + suffix)
        notes.push_back(kind + " \"" + shown(wanted) + "\" " + why + ", named \"" + shown(name) + "\"");
    return name;
}

std::string fileStem(std::string name)
{
    if (name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == ".mat")
        name.resize(name.size() - 4);
    std::string out;
    for (char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
        // Works per byte: a two-byte UTF-8 letter becomes "__".
        out += keep ? c : '_';
    }
    // May leave nothing, as for "...".
    while (!out.empty() && out[0] == '.')
        out.erase(0, 1);
    return out;
}

std::string fieldText(const std::string &name)
{
    return name.substr(0, name.find('\0'));
}

}  // namespace gltfimport
