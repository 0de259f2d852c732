#include "names.h"

static bool isPortablePlainName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char ch : name)
        if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F)
            return false;
    return true;
}

bool isWindowsPlainName(const std::string &name)
{
    if (!isPortablePlainName(name))
        return false;
    for (char ch : name)
        if (ch == '<' || ch == '>' || ch == ':' || ch == '"' || ch == '|' || ch == '?' ||
            ch == '*')
            return false;
    // Windows drops a trailing dot or space from a name, so such a name stands for another one.
    if (name.back() == '.' || name.back() == ' ')
        return false;

    // A device name stays a device with any extension: "con", "CON.mat", "Nul .3do", "conin$.mat".
    // The part before the first dot, without trailing spaces, is compared in any case. CONIN$
    // and CONOUT$ are the console's input and output: opening one for writing opens no file.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    stem = lowerAscii(stem);
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
        stem == "conout$")
        return false;
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        stem[3] >= '1' && stem[3] <= '9')
        return false;
    return true;
}

bool isPlainFileName(const std::string &name)
{
#ifdef _WIN32
    return isWindowsPlainName(name);
#else
    return isPortablePlainName(name);
#endif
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
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += char(ch);
        }
    }
    return out;
}

std::string lowerAscii(std::string name)
{
    for (char &ch : name)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return name;
}
