/*
 * Cuts and cleans text from the glTF, byte by byte, for messages, name fields and material file
 * names.
 */
#include "importnames.h"


namespace gltfimport {

std::string shown(const std::string &text)
{
    // Cut before escaping, so the escaped text can exceed 200 bytes.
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
    // name[n] is the first byte dropped; while it continues a character, the cut moves back. "aé"
    // at width 2 gives "a".
    size_t n = width;
    while (n > 0 && isUtf8Continuation(static_cast<unsigned char>(name[n])))
        n--;
    return name.substr(0, n);
}

std::string fileStem(std::string name)
{
    if (name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == ".mat")
        name.resize(name.size() - 4);
    std::string out;
    for (char c : name) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
        out += keep ? c : '_';
    }
    // Can leave nothing, which writeFiles replaces with a numbered name.
    while (!out.empty() && out[0] == '.')
        out.erase(0, 1);
    return out;
}

std::string fieldText(const std::string &name)
{
    return name.substr(0, name.find('\0'));
}

}  // namespace gltfimport
