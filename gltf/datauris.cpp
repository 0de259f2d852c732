/*
 * Turns the URIs in a glTF's JSON into bytes, or into one uniform spelling. normaliseUris walks
 * the buffer and image lists and edits the JSON in place: a data: URI goes through decodeDataUri,
 * which splits it at its first comma and undoes the percent escapes and, where the header asks for
 * it, the base64; encodeBase64 then writes the bytes back under canonicalPrefix.
 */
#include "datauris.h"

#include <cstdint>

using json = nlohmann::json;

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// Base64 as RFC 4648 writes it (and its URL-safe letters), padding optional; white space is
// stepped over, as in a data: URI written across lines.
bool decodeBase64(const char *p, size_t n, std::vector<unsigned char> &out)
{
    out.clear();
    out.reserve(n / 4 * 3 + 3);
    // bits takes in six per letter and held counts those not yet given out. For "TWE=", T leaves 6
    // held, W makes 12, so a byte goes out and 4 stay, and E makes 10, so a second goes out and 2
    // stay: "Ma". Bits already given out stay above the held ones, and the cast to unsigned char
    // cuts them off.
    uint32_t bits = 0;
    int held = 0;
    size_t padding = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            padding++;
            continue;
        }
        int v = base64Value(c);
        if (v < 0 || padding > 0)
            return false;
        bits = bits << 6 | uint32_t(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>(bits >> held));
        }
    }
    // Six bits left over can come from no whole byte.
    return held != 6 && padding <= 2;
}

std::string encodeBase64(const std::vector<unsigned char> &b)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((b.size() + 2) / 3 * 4);
    for (size_t i = 0; i < b.size(); i += 3) {
        // Bytes missing from the last group count as zero here, and their letters become '='
        // below. A lone byte 0x4D gives v = 0x4D0000, the letter values 19 and 16, and so "TQ==".
        uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                     (i + 2 < b.size() ? b[i + 2] : 0);
        s += t[v >> 18 & 63];
        s += t[v >> 12 & 63];
        s += i + 1 < b.size() ? t[v >> 6 & 63] : '=';
        s += i + 2 < b.size() ? t[v & 63] : '=';
    }
    return s;
}

const char canonicalPrefix[] = "data:application/octet-stream;base64,";

}  // namespace

bool isDataUri(const std::string &uri)
{
    static const char scheme[] = "data";
    // The length is tested first so that uri[4] exists; decodeDataUri relies on it too when it
    // cuts from position 5.
    if (uri.size() < 5 || uri[4] != ':')
        return false;
    for (size_t i = 0; i < 4; i++)
        if ((uri[i] | 0x20) != scheme[i])
            return false;
    return true;
}

std::string percentDecoded(const std::string &uri)
{
    std::string out;
    out.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); i++) {
        int hi, lo;
        // An escape counts only with two hex digits after it: "%41" gives 4 * 16 + 1 = 65, 'A'.
        // The output is not scanned again, so "%2541" becomes "%41".
        if (uri[i] == '%' && i + 2 < uri.size() && (hi = hexValue(uri[i + 1])) >= 0 &&
            (lo = hexValue(uri[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

Result<std::vector<unsigned char>> decodeDataUri(const std::string &uri)
{
    Result<std::vector<unsigned char>> result;
    // Later commas belong to the data. In a data: URI the first one is at position 5 or beyond, so
    // comma - 5 below cannot wrap.
    size_t comma = uri.find(',');
    if (!isDataUri(uri) || comma == std::string::npos) {
        result.problem.what = "its data: URI has no comma before its data";
        return result;
    }
    // The media type and its parameters, of which only ";base64" at the end matters here.
    std::string header = uri.substr(5, comma - 5);
    // "data:image/png;base64,TWE=" has its comma at 21 and the header "image/png;base64". The size
    // test keeps size() - 7 from wrapping for a short or empty header.
    bool base64 = header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0;
    const char *data = uri.data() + comma + 1;
    size_t size = uri.size() - comma - 1;
    if (base64) {
        // Base64 may itself be percent-encoded ("%2B" for '+').
        std::string text(data, size);
        if (text.find('%') != std::string::npos)
            text = percentDecoded(text);
        if (!decodeBase64(text.data(), text.size(), result.value)) {
            result.value.clear();
            result.problem.what = "its data: URI's data is no base64";
            return result;
        }
        result.ok = true;
        return result;
    }
    std::string text = percentDecoded(std::string(data, size));
    result.value.assign(text.begin(), text.end());
    result.ok = true;
    return result;
}

// Stops at the first URI found not to decode; entries before it may already be rewritten in root
// by then, although the value goes back to false.
Result<bool> normaliseUris(json &root)
{
    Result<bool> result;
    bool &rewritten = result.value;
    for (const char *list : {"buffers", "images"}) {
        auto it = root.find(list);
        if (it == root.end() || !it->is_array())
            continue;
        for (size_t i = 0; i < it->size(); i++) {
            json &item = (*it)[i];
            if (!item.is_object())
                continue;
            auto uri = item.find("uri");
            if (uri == item.end() || !uri->is_string())
                continue;
            const std::string &text = uri->get_ref<const std::string &>();
            if (isDataUri(text)) {
                // A URI already in the target form is kept, which spares decoding and encoding it
                // again. The search is for what rewriting would remove: escapes, URL-safe letters
                // and white space. The - 1 leaves out the prefix's closing zero.
                if (text.compare(0, sizeof canonicalPrefix - 1, canonicalPrefix) == 0 &&
                    text.find_first_of("%-_ \n\r\t", sizeof canonicalPrefix - 1) == std::string::npos)
                    continue;
                Result<std::vector<unsigned char>> bytes = decodeDataUri(text);
                if (!bytes.ok) {
                    result.problem.what = std::string(list == std::string("buffers") ? "buffer " : "image ") +
                                          std::to_string(i) + ": " + bytes.problem.what;
                    result.value = false;
                    return result;
                }
                *uri = canonicalPrefix + encodeBase64(bytes.value);
                rewritten = true;
            } else if (list == std::string("buffers") && text.find('+') != std::string::npos) {
                // Built apart, since text refers to the very string *uri holds. "a+b.bin" becomes
                // "a%2Bb.bin".
                std::string escaped;
                for (char c : text)
                    escaped += c == '+' ? std::string("%2B") : std::string(1, c);
                *uri = escaped;
                rewritten = true;
            }
        }
    }
    result.ok = true;
    return result;
}
