// The extension pre-pass on the JSON text of a glTF: the strings in the extras it drops are cut
// before it parses the text (the export's carried data is megabytes of them), and what it makes
// of a text is what it made of it whole: a text whose extras the JSON parser refuses is still
// left to the glTF reader, one it accepts is read on to the extensions it requires.
#include <gtest/gtest.h>

#include <string>

#include "gltfextensions.h"

namespace {

// A glTF that requires an extension the import does not read, with extras in its one mesh and
// what follows them.
std::string withExtras(const std::string &extras, const std::string &after = "}]}")
{
    return "{\"asset\":{\"version\":\"2.0\"},\"extensionsRequired\":[\"VENDOR_hull_paint\"],"
           "\"extensionsUsed\":[\"VENDOR_hull_paint\"],\"meshes\":[{\"primitives\":[],"
           "\"extras\":" + extras + after;
}

TEST(ExtensionPrePass, CutExtrasLeaveATextAsTheParserFindsItWhole)
{
    const std::string refused = "needs the glTF extension VENDOR_hull_paint, which the import does not read";
    struct Case {
        const char *name;
        std::string text;
        bool parses;  // the whole text is JSON: the pre-pass reads on and refuses the extension
    };
    const Case cases[] = {
        {"carried string", withExtras("\"eAHV1kdPlkEYBVBA+/9vZWrD3m2zGNTYxD1+9hV/Bz0=\""), true},
        {"carried object", withExtras("{\"3do\":{\"check\":\"e8c52fa4\",\"data\":\"eAHV1kdP+/==\"}}"), true},
        {"escapes and UTF-8 kept", withExtras("[\"hull\\n\\\"port\\\"\",\"c:\\\\ships\\\\\",\"k\xc3\xb6l\",\"eAHV\"]"), true},
        {"numbers and nesting", withExtras("{\"a\":[1,-2.5e3,[true,null,{\"b\":\"eAHV\"}]],\"c\":{}}"), true},
        {"a key with escapes", withExtras("\"eAHV\",\"extr\\u0061s\":\"eAHV\""), true},
        {"an escaped quote", withExtras("[\"hull 3\\\" deck\",\"eAHV\"]"), true},
        {"quotes after escaped backslashes", withExtras("{\"p\":\"bay\\\\\\\\\",\"q\":\"eAHV\"}"), true},
        {"a byte that is no UTF-8", withExtras("\"eAHV\xff" "1kdP\""), false},
        {"UTF-8 cut short, nested", withExtras("{\"3do\":{\"data\":\"eAHV\xc3\"}}"), false},
        {"a control byte", withExtras("\"eAHV\x01" "1kdP\""), false},
        {"an escape JSON does not have", withExtras("\"eAHV\\q1kdP\""), false},
        {"a key with escapes, its value no UTF-8", withExtras("\"eAHV\",\"extr\\u0061s\":\"\xfe\""), false},
        {"a string never closed", withExtras("\"eAHV1kdP", ""), false},
        {"a fault after the extras", withExtras("\"eAHV1kdP\"", "},]}"), false},
        {"extras bytes that are no key", withExtras("[\"extras\":\"eAHV\"]"), false},
    };
    for (const Case &c : cases) {
        Result<ExtensionsRead> read =
            readGltfExtensions(reinterpret_cast<const unsigned char *>(c.text.data()), c.text.size());
        EXPECT_EQ(read.ok, !c.parses) << c.name;
        EXPECT_EQ(read.problem.what, c.parses ? refused : "") << c.name;
    }
}

}  // namespace
