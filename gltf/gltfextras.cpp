/*
 * Reads the export's own values back out of glTF extras, and strips the numbers that made names
 * unique. ourExtras finds the object that the extras readers then take; they accept its null
 * result as well, and change their output only when they return true, so a caller's default
 * survives a failed read. The name functions need no extras and work on the names alone.
 */
#include "gltfextras.h"

#include <cmath>
#include <map>

namespace gltfimport {

// The result points into extras and must not outlive it.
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
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The range has to be tested before the cast, which is undefined for values outside int32. 3.0
    // gives 3, 3.5 is refused.
    if (!(v >= INT32_MIN && v <= INT32_MAX) || std::floor(v) != v)
        return false;
    out = int32_t(v);
    return true;
}

bool extrasNumbers(const tinygltf::Value *object, const char *key, size_t count, std::vector<double> &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsArray() || object->Get(key).ArrayLen() != count)
        return false;
    // Gathered aside, so that a bad last element does not leave out half filled.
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

bool extrasStrings(const tinygltf::Value *object, const char *key, std::vector<std::string> &out)
{
    if (!object || !object->Has(key) || !object->Get(key).IsArray())
        return false;
    // An empty array is accepted and gives an empty list.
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
    // Set first, so that each early return below leaves the whole name as its own stem.
    stem = name;
    number = 0;
    size_t dot = name.rfind('.');
    // At most nine digits are taken, so the number fits an int. "tail.01" and ".001" stay whole:
    // too few digits, and no stem.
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

std::vector<std::string> originalNames(const std::vector<std::string> &names)
{
    // Stems are counted over the whole list first, as a later name can decide an earlier one:
    // "tail", "tail.001", "arm.002" become "tail", "tail", "arm.002". The result keeps the order
    // and may hold equal names.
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
