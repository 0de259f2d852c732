/*
 * Tests and escapes names byte by byte, read as unsigned char so that bytes from 0x80 on compare
 * as 128 to 255 and not as negative values.
 */
#include "names.h"

bool isPlainFileName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F)
            return false;
    return true;
}

std::string escapeName(const std::string &name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : name) {
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20 || ch > 0x7E) {
            out += "\\x";
            // High four bits first: byte 0x1F gives digits 1 and F.
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += char(ch);
        }
    }
    return out;
}
