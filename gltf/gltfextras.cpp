/*
 * Turns the "3do" text in node extras into tinygltf values, reads typed fields out of such
 * objects, and undoes numbered names. readNodeExtras has to run first, since ourExtras gives null
 * for an object still held as a string. The pointer from ourExtras goes to the extras readers,
 * which take null as an absent key, so a caller can chain them without a test of its own. Those
 * readers set their output only on success, so a default placed there survives a missing or
 * malformed field. The name functions work on plain strings and need no extras.
 */
#include "gltfextras.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "importnames.h"

namespace gltfimport {

namespace {

// The export's object holds strings, numbers and arrays of them: two levels. A little more is
// allowed, for what an editor may add; nothing deeper is converted.
const size_t extrasDepth = 8;

// Recurses once per level of nesting and has no limit of its own: the caller bounds the depth
// before parsing.
tinygltf::Value valueOf(const nlohmann::json &j)
{
    switch (j.type()) {
    case nlohmann::json::value_t::boolean:
        return tinygltf::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        // Whole numbers as tinygltf reads them, where they fit its int; as reals otherwise.
        if (j.is_number_integer() && !j.is_number_unsigned() && j.get<int64_t>() >= INT32_MIN &&
            j.get<int64_t>() <= INT32_MAX)
            return tinygltf::Value(int(j.get<int64_t>()));
        // Unsigned values are tested apart because is_number_integer is true of them too, and
        // reading one above the int64 range as int64_t would turn it negative.
        if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(INT32_MAX))
            return tinygltf::Value(int(j.get<uint64_t>()));
        // 3000000000, for instance, passes neither int test and is kept as the real 3000000000.0.
        return tinygltf::Value(j.get<double>());
    case nlohmann::json::value_t::number_float:
        return tinygltf::Value(j.get<double>());
    case nlohmann::json::value_t::string:
        return tinygltf::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        tinygltf::Value::Array array;
        for (const nlohmann::json &item : j)
            array.push_back(valueOf(item));
        // Empty arrays and objects as tinygltf reads them: null.
        return array.empty() ? tinygltf::Value() : tinygltf::Value(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        tinygltf::Value::Object object;
        for (auto item = j.begin(); item != j.end(); ++item)
            object[item.key()] = valueOf(item.value());
        return object.empty() ? tinygltf::Value() : tinygltf::Value(std::move(object));
    }
    default:
        return tinygltf::Value();
    }
}

}  // namespace

// Stops at the first bad node, with the nodes before it already converted. A "3do" that is not a
// string is left as it is.
Result<Nothing> readNodeExtras(tinygltf::Model &g)
{
    Result<Nothing> result;
    for (size_t n = 0; n < g.nodes.size(); n++) {
        tinygltf::Value &extras = g.nodes[n].extras;
        if (!extras.IsObject() || !extras.Has("3do") || !extras.Get("3do").IsString())
            continue;
        const std::string &text = extras.Get("3do").Get<std::string>();
        const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
        // Stays null when the text nests too deep, and parse, with exceptions off, gives a
        // discarded value for bad JSON. The one is_object test below catches both, as well as
        // valid JSON of another type.
        nlohmann::json parsed;
        if (jsonDepth(p, text.size(), extrasDepth) <= extrasDepth)
            parsed = nlohmann::json::parse(text, nullptr, false);
        if (!parsed.is_object()) {
            result.problem.what = "node " + std::to_string(n) + " \"" + shown(g.nodes[n].name) +
                                  "\": its extras \"3do\" are not the JSON text of an object";
            return result;
        }
        // A copy of the whole object is changed and put back, so the node's other extras keep
        // their values. The assignment ends the life of the string that text refers to, so text
        // must not be used after it. The text "{}" is accepted but becomes null, which ourExtras
        // reports as no object.
        tinygltf::Value::Object object = extras.Get<tinygltf::Value::Object>();
        object["3do"] = valueOf(parsed);
        extras = tinygltf::Value(std::move(object));
    }
    result.ok = true;
    return result;
}

// The pointer leads into extras itself, so it holds only while extras lives and is not reassigned.
const tinygltf::Value *ourExtras(const tinygltf::Value &extras)
{
    if (!extras.IsObject() || !extras.Has("3do"))
        return nullptr;
    const tinygltf::Value &object = extras.Get("3do");
    return object.IsObject() ? &object : nullptr;
}

bool extrasString(const tinygltf::Value *object, const char *key, std::string &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsString())
        return false;
    out = object->Get(key).Get<std::string>();
    return true;
}

bool extrasInt(const tinygltf::Value *object, const char *key, int32_t &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsNumber())
        return false;
    double v = object->Get(key).GetNumberAsDouble();
    // Written as a negated range so that NaN fails too, and tested before the cast, which is
    // undefined for a double outside int32. A real with a whole value passes: 3.0 gives 3, 2.5 is
    // refused.
    if (!(v >= INT32_MIN && v <= INT32_MAX) || std::floor(v) != v)
        return false;
    out = int32_t(v);
    return true;
}

bool extrasNumbers(const tinygltf::Value *object, const char *key, size_t count, std::vector<double> &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsArray() || object->Get(key).ArrayLen() != count)
        return false;
    std::vector<double> numbers;
    for (size_t i = 0; i < count; i++) {
        const tinygltf::Value &v = object->Get(key).Get(int(i));
        if (!v.IsNumber() || !std::isfinite(v.GetNumberAsDouble()))
            return false;
        numbers.push_back(v.GetNumberAsDouble());
    }
    out = std::move(numbers);
    return true;
}

// One item that is not a string refuses the whole array. An empty array in a node's text also
// gives false, since valueOf made it null.
bool extrasStrings(const tinygltf::Value *object, const char *key, std::vector<std::string> &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsArray())
        return false;
    const tinygltf::Value &array = object->Get(key);
    std::vector<std::string> strings;
    for (size_t i = 0; i < array.ArrayLen(); i++) {
        if (!array.Get(int(i)).IsString())
            return false;
        strings.push_back(array.Get(int(i)).Get<std::string>());
    }
    out = std::move(strings);
    return true;
}

void splitNumbered(const std::string &name, std::string &stem, int &number)
{
    stem = name;
    number = 0;
    size_t dot = name.rfind('.');
    // Nine digits at most, so that the number (up to 999999999) cannot overflow an int. A dot in
    // first place is no separator, as the stem would be empty: ".001" stays whole, as does
    // "tail.01".
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 < 3 || name.size() - dot - 1 > 9)
        return;
    int n = 0;
    for (size_t i = dot + 1; i < name.size(); i++) {
        if (name[i] < '0' || name[i] > '9')
            return;
        n = n * 10 + (name[i] - '0');
    }
    stem = name.substr(0, dot);
    number = n;
}

// Stems are counted over the whole list first, since a name's twin may come after it. The result
// has the order and length of the input and may hold duplicates: "tail", "tail.001", "fin.002"
// give "tail", "tail", "fin.002".
std::vector<std::string> originalNames(const std::vector<std::string> &names)
{
    std::map<std::string, int> stems;
    for (const std::string &name : names) {
        std::string stem;
        int number;
        splitNumbered(name, stem, number);
        stems[stem]++;
    }
    std::vector<std::string> out;
    for (const std::string &name : names) {
        std::string stem;
        int number;
        splitNumbered(name, stem, number);
        out.push_back(stems[stem] >= 2 ? stem : name);
    }
    return out;
}

}  // namespace gltfimport
