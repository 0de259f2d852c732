#include "gltfextensions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "datauris.h"
#include "gltfschema.h"
#include "names.h"

using json = nlohmann::json;

namespace {

// Names come from the file and can be of any length, so a message takes at most their first 200
// bytes. The cut comes before the escaping, so that no escape is cut in half.
std::string shown(const std::string &text)
{
    return escapeName(text.substr(0, 200));
}

// Extensions that, when a file only uses them, leave the picture the import makes as it is:
// shading and lights (the viewer draws unlit), metadata, and compressed or other image and mesh
// forms whose plain form the file must then carry as well, which is what the import reads.
bool leavesPictureAlone(const std::string &name)
{
    // Matters only for extensions a file lists as used: requiredAndUsed refuses a file that
    // requires one of these, as extensionIsRead knows none of them. With
    // KHR_draco_mesh_compression only used, no note is made; with it required, the file is
    // refused.
    static const std::set<std::string> same = {
        "KHR_lights_punctual", "KHR_xmp", "KHR_xmp_json_ld", "KHR_draco_mesh_compression",
        "KHR_meshopt_compression", "EXT_meshopt_compression", "KHR_texture_basisu",
        "EXT_texture_webp", "EXT_texture_avif", "MSFT_texture_dds", "EXT_lights_image_based"};
    if (same.count(name))
        return true;
    // KHR_materials_* change how light falls, except these two, which change the colours or
    // which material a mesh has.
    return name.compare(0, 14, "KHR_materials_") == 0 && name != "KHR_materials_pbrSpecularGlossiness" &&
           name != "KHR_materials_variants";
}

// An integer property of an extension's record: absent gives fallback, or refuses when
// required; present, it must be a whole number from 0 on.
bool unsignedField(const json &o, const char *key, bool required, uint64_t fallback, uint64_t &out,
                   const std::string &at, std::string &error)
{
    // On false, error is set and out is left alone; on true, out has a value, so callers may leave
    // theirs uninitialised.
    auto it = o.find(key);
    if (it == o.end()) {
        if (required) {
            error = at + " has no " + key;
            return false;
        }
        out = fallback;
        return true;
    }
    // The parser stores whole numbers without a minus sign as unsigned, and 4.0 as a
    // floating-point number, which is refused below even though its value is whole.
    if (it->is_number_unsigned()) {
        out = it->get<uint64_t>();
        return true;
    }
    // A number written with a minus sign is stored as signed: -0 passes here as 0, -1 is refused.
    if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        out = uint64_t(it->get<int64_t>());
        return true;
    }
    error = at + ": its " + key + " is no whole number from 0 on";
    return false;
}

// An absent key is no error and leaves out as it was, so the caller's default stands.
bool numberField(const json &o, const char *key, double &out, const std::string &at, std::string &error)
{
    auto it = o.find(key);
    if (it == o.end())
        return true;
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
        error = at + ": its " + key + " is no finite number";
        return false;
    }
    out = it->get<double>();
    return true;
}

// Like numberField, keeps the caller's default when the key is absent. Both numbers are checked
// before either is stored, so a damaged pair never leaves out half changed.
bool pairField(const json &o, const char *key, double out[2], const std::string &at, std::string &error)
{
    auto it = o.find(key);
    if (it == o.end())
        return true;
    // The order counts: type and length are tested before the elements are indexed, and each
    // element's type before its value is taken.
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number() ||
        !std::isfinite((*it)[0].get<double>()) || !std::isfinite((*it)[1].get<double>())) {
        error = at + ": its " + key + " is not two finite numbers";
        return false;
    }
    out[0] = (*it)[0].get<double>();
    out[1] = (*it)[1].get<double>();
    return true;
}

// The extension's record of one object, or null when it has none.
const json *extensionOf(const json &object, const char *name)
{
    // The result points into object, so it holds only as long as the JSON tree does. The record
    // itself may be of any JSON type; callers test for an object before they read its properties.
    if (!object.is_object())
        return nullptr;
    auto extensions = object.find("extensions");
    if (extensions == object.end() || !extensions->is_object())
        return nullptr;
    auto record = extensions->find(name);
    return record == extensions->end() ? nullptr : &*record;
}

bool requiredAndUsed(const json &root, std::set<std::string> &required, GltfExtensions &out,
                     std::string &error)
{
    for (const char *list : {"extensionsRequired", "extensionsUsed"}) {
        auto it = root.find(list);
        if (it == root.end())
            continue;
        if (!it->is_array()) {
            error = std::string("damaged glTF: its ") + list + " is no list";
            return false;
        }
        for (const json &name : *it)
            if (!name.is_string()) {
                error = std::string("damaged glTF: its ") + list + " holds something other than a name";
                return false;
            }
    }
    auto req = root.find("extensionsRequired");
    if (req != root.end())
        for (const json &name : *req) {
            const std::string &n = name.get_ref<const std::string &>();
            if (!extensionIsRead(n)) {
                error = unreadExtensionProblem(n);
                return false;
            }
            required.insert(n);
        }
    // One note per extension left out, however often the list names it.
    auto used = root.find("extensionsUsed");
    std::set<std::string> noted;
    if (used != root.end())
        for (const json &name : *used) {
            const std::string &n = name.get_ref<const std::string &>();
            if (!required.count(n) && !extensionIsRead(n) && !leavesPictureAlone(n) && noted.insert(n).second)
                out.notes.push_back("the glTF uses the extension " + shown(n) +
                                    ", which the import does not read: what it changes is left out");
        }
    return true;
}

// Checks one compressed view's record against itself, the number of buffers and the view that
// receives the bytes. On false, m may already hold a mode or filter, so the caller must drop it.
bool meshoptView(const json &record, int index, size_t buffers, const json &view, MeshoptView &m,
                 std::string &error)
{
    std::string at = "buffer view " + std::to_string(index) + ": its EXT_meshopt_compression";
    if (!record.is_object()) {
        error = at + " is no object";
        return false;
    }
    // Read at 64 bits, so that the checks see the numbers as the file gives them; they are
    // narrowed only at the end.
    uint64_t buffer, offset, length, stride, count;
    if (!unsignedField(record, "buffer", true, 0, buffer, at, error) ||
        !unsignedField(record, "byteOffset", false, 0, offset, at, error) ||
        !unsignedField(record, "byteLength", true, 0, length, at, error) ||
        !unsignedField(record, "byteStride", true, 0, stride, at, error) ||
        !unsignedField(record, "count", true, 0, count, at, error))
        return false;
    // Without a buffer list the count is 0, so every index is refused.
    if (buffer >= buffers) {
        error = at + " names buffer " + std::to_string(buffer) + ", which does not exist";
        return false;
    }
    // A missing mode, or one that is not a string, ends in the same refusal as an unknown name.
    auto mode = record.find("mode");
    std::string modeName = mode != record.end() && mode->is_string() ? mode->get<std::string>() : "";
    if (modeName == "ATTRIBUTES")
        m.mode = MeshoptView::attributes;
    else if (modeName == "TRIANGLES")
        m.mode = MeshoptView::triangles;
    else if (modeName == "INDICES")
        m.mode = MeshoptView::indices;
    else {
        error = at + " has no known mode (ATTRIBUTES, TRIANGLES or INDICES)";
        return false;
    }
    // Unlike the mode, the filter may be absent, which means the same as NONE.
    auto filter = record.find("filter");
    std::string filterName = "NONE";
    if (filter != record.end()) {
        if (!filter->is_string()) {
            error = at + ": its filter is no name";
            return false;
        }
        filterName = filter->get<std::string>();
    }
    if (filterName == "NONE")
        m.filter = MeshoptView::none;
    else if (filterName == "OCTAHEDRAL")
        m.filter = MeshoptView::octahedral;
    else if (filterName == "QUATERNION")
        m.filter = MeshoptView::quaternion;
    else if (filterName == "EXPONENTIAL")
        m.filter = MeshoptView::exponential;
    else {
        error = at + " has an unknown filter \"" + shown(filterName) + "\"";
        return false;
    }
    // The element sizes each mode and filter can decode.
    bool strideFits = m.mode == MeshoptView::attributes ? stride >= 4 && stride <= 256 && stride % 4 == 0
                                                        : stride == 2 || stride == 4;
    // The filters narrow what the mode allows: in mode ATTRIBUTES a stride of 12 fits no filter or
    // EXPONENTIAL, but not OCTAHEDRAL (4 or 8) or QUATERNION (8).
    if (m.filter == MeshoptView::octahedral)
        strideFits = strideFits && (stride == 4 || stride == 8);
    if (m.filter == MeshoptView::quaternion)
        strideFits = strideFits && stride == 8;
    if (!strideFits) {
        error = at + ": byte stride " + std::to_string(stride) + " does not fit its mode " + modeName +
                " and filter " + shown(filterName);
        return false;
    }
    // Still needed after the stride test, since TRIANGLES with stride 4 and OCTAHEDRAL passes that
    // one.
    if (m.filter != MeshoptView::none && m.mode != MeshoptView::attributes) {
        error = at + ": filter " + shown(filterName) + " is only for mode ATTRIBUTES";
        return false;
    }
    if (m.mode == MeshoptView::triangles && count % 3 != 0) {
        error = at + ": " + std::to_string(count) + " indices make no whole triangles";
        return false;
    }
    // The decoded bytes fill the view: count * stride, checked without overflow.
    uint64_t viewLength = 0;
    if (!unsignedField(view, "byteLength", true, 0, viewLength, "buffer view " + std::to_string(index), error))
        return false;
    // The stride test above has ruled out 0, so the division is defined, and it comes first so
    // that the product is formed only when it fits in 64 bits. For example, 100 elements of 12
    // bytes need a view of exactly 1200 bytes.
    if (count > UINT64_MAX / stride || count * stride != viewLength) {
        error = at + ": " + std::to_string(count) + " elements of " + std::to_string(stride) +
                " bytes do not fill the view's " + std::to_string(viewLength) + " bytes";
        return false;
    }
    // Can only fail where size_t is narrower than 64 bits; there the casts below would silently
    // cut the numbers.
    if (offset > SIZE_MAX || length > SIZE_MAX || count > SIZE_MAX) {
        error = at + " is larger than this machine can address";
        return false;
    }
    m.view = index;
    m.buffer = int(buffer);
    m.byteOffset = size_t(offset);
    m.byteLength = size_t(length);
    m.byteStride = size_t(stride);
    m.count = size_t(count);
    return true;
}

// Collects the checked records in buffer view order, then changes fallback buffers in the tree
// itself and sets rewrite. No buffer is added or removed, so the buffer indices already collected
// stay right.
bool meshoptRecords(json &root, GltfExtensions &out, bool &rewrite, std::string &error)
{
    auto buffers = root.find("buffers");
    size_t bufferCount = buffers != root.end() && buffers->is_array() ? buffers->size() : 0;
    auto views = root.find("bufferViews");
    if (views != root.end() && views->is_array())
        for (size_t i = 0; i < views->size() && i < size_t(INT32_MAX); i++) {
            const json *record = extensionOf((*views)[i], "EXT_meshopt_compression");
            if (!record)
                continue;
            MeshoptView m;
            if (!meshoptView(*record, int(i), bufferCount, (*views)[i], m, error))
                return false;
            out.meshoptViews.push_back(m);
        }
    // A fallback buffer holds nothing (the views on it are all decoded): without a URI the
    // reader would look for its bytes in the binary chunk. It gets one byte of its own instead.
    if (bufferCount > 0)
        for (json &buffer : *buffers) {
            const json *record = extensionOf(buffer, "EXT_meshopt_compression");
            if (!record || !record->is_object() || buffer.contains("uri"))
                continue;
            // Only a fallback that is the boolean true counts; a buffer without it is left as it
            // is for the glTF reader.
            auto fallback = record->find("fallback");
            if (fallback == record->end() || !fallback->is_boolean() || !fallback->get<bool>())
                continue;
            buffer["uri"] = "data:application/octet-stream;base64,AA==";
            // The stated length has to change together with the data, so that it matches the
            // single byte the URI now holds.
            buffer["byteLength"] = 1;
            rewrite = true;
        }
    return true;
}

// Looks only at the base colour texture of pbrMetallicRoughness. Materials where a part of that
// path is absent or of the wrong type are passed over without an error and get no entry in the
// map.
bool textureTransforms(const json &root, GltfExtensions &out, std::string &error)
{
    auto materials = root.find("materials");
    if (materials == root.end() || !materials->is_array())
        return true;
    for (size_t i = 0; i < materials->size() && i < size_t(INT32_MAX); i++) {
        const json &material = (*materials)[i];
        if (!material.is_object())
            continue;
        auto pbr = material.find("pbrMetallicRoughness");
        if (pbr == material.end() || !pbr->is_object())
            continue;
        auto texture = pbr->find("baseColorTexture");
        if (texture == pbr->end())
            continue;
        const json *record = extensionOf(*texture, "KHR_texture_transform");
        if (!record)
            continue;
        std::string at = "material " + std::to_string(i) + ": its KHR_texture_transform";
        if (!record->is_object()) {
            error = at + " is no object";
            return false;
        }
        // Starts as the transform that changes nothing, so a record that gives only a scale keeps
        // offset 0 and rotation 0.
        TextureTransform t;
        uint64_t texCoord;
        if (!pairField(*record, "offset", t.offset, at, error) ||
            !numberField(*record, "rotation", t.rotation, at, error) ||
            !pairField(*record, "scale", t.scale, at, error) ||
            !unsignedField(*record, "texCoord", false, uint64_t(-1), texCoord, at, error))
            return false;
        // The largest 64-bit number stands for an absent texCoord, because 0 is a real set.
        // Absent, t.texCoord stays -1.
        if (texCoord != uint64_t(-1)) {
            if (texCoord > 15) {
                error = at + ": texture coordinate set " + std::to_string(texCoord) + " does not exist";
                return false;
            }
            t.texCoord = int(texCoord);
        }
        out.baseColourTransforms[int(i)] = t;
    }
    return true;
}

// The image each texture's EXT_texture_webp or EXT_texture_avif names, checked against the
// images. The first of them this build decodes, in that order, is the texture's image; a texture
// without one keeps its own source (the fallback PNG or JPEG, when a file carries one).
bool textureImages(const json &root, GltfExtensions &out, std::string &error)
{
    auto textures = root.find("textures");
    if (textures == root.end() || !textures->is_array())
        return true;
    auto images = root.find("images");
    size_t imageCount = images != root.end() && images->is_array() ? images->size() : 0;
    for (size_t i = 0; i < textures->size() && i < size_t(INT32_MAX); i++)
        for (const char *name : {"EXT_texture_webp", "EXT_texture_avif"}) {
            const json *record = extensionOf((*textures)[i], name);
            if (!record)
                continue;
            std::string at = "texture " + std::to_string(i) + ": its " + name;
            if (!record->is_object()) {
                error = at + " is no object";
                return false;
            }
            uint64_t source;
            if (!unsignedField(*record, "source", true, 0, source, at, error))
                return false;
            if (source >= imageCount) {
                error = at + " names image " + std::to_string(source) + ", which does not exist";
                return false;
            }
            if (!out.textureImages.count(int(i)) && extensionIsRead(name))
                out.textureImages[int(i)] = int(source);
        }
    return true;
}

// Draco primitives whose indices accessor has no buffer view: the indices are taken off, and the
// primitive is listed.
bool dracoIndices(json &root, GltfExtensions &out, bool &rewrite)
{
    auto meshes = root.find("meshes");
    auto accessors = root.find("accessors");
    if (meshes == root.end() || !meshes->is_array())
        return true;
    size_t accessorCount = accessors != root.end() && accessors->is_array() ? accessors->size() : 0;
    for (size_t m = 0; m < meshes->size() && m < size_t(INT32_MAX); m++) {
        json &mesh = (*meshes)[m];
        auto primitives = mesh.find("primitives");
        if (primitives == mesh.end() || !primitives->is_array())
            continue;
        for (size_t k = 0; k < primitives->size() && k < size_t(INT32_MAX); k++) {
            json &p = (*primitives)[k];
            if (!extensionOf(p, "KHR_draco_mesh_compression"))
                continue;
            auto indices = p.find("indices");
            if (indices == p.end() || !indices->is_number_unsigned() || indices->get<uint64_t>() >= accessorCount)
                continue;
            const json &accessor = (*accessors)[size_t(indices->get<uint64_t>())];
            if (accessor.is_object() && accessor.contains("bufferView"))
                continue;
            p.erase("indices");
            out.dracoIndicesTakenOff.insert({int(m), int(k)});
            rewrite = true;
        }
    }
    return true;
}

}  // namespace

// Extensions whose records the import reads, so that a file may require them.
bool extensionIsRead(const std::string &name)
{
    // The viewer draws every model unlit: an unlit material is drawn as it asks.
    return name == "EXT_meshopt_compression" || name == "KHR_mesh_quantization" || name == "KHR_texture_transform" ||
           name == "KHR_materials_unlit" || name == "EXT_mesh_gpu_instancing" ||
           name == "KHR_draco_mesh_compression" || name == "EXT_texture_webp" ||
           name == "EXT_texture_avif";
}

// The name is the file's own text, so it goes through shown as the names in the notes do.
std::string unreadExtensionProblem(const std::string &name)
{
    return "needs the glTF extension " + shown(name) + ", which the import does not read";
}

namespace {

bool isJsonBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Past the closing quote of the string that starts at text[i], or size when it has none.
size_t pastString(const unsigned char *text, size_t size, size_t i)
{
    for (i++; i < size;) {
        const void *quote = memchr(text + i, '"', size - i);
        if (!quote)
            return size;
        size_t q = size_t(static_cast<const unsigned char *>(quote) - text);
        size_t slashes = 0;
        while (q - slashes > i && text[q - slashes - 1] == '\\')
            slashes++;
        if (slashes % 2 == 0)
            return q + 1;
        i = q + 1;
    }
    return size;
}

// Whether the string text[start, end) (quotes included) holds only printable ASCII bytes
// without a backslash: a string that the JSON parser takes whatever those bytes are.
bool isPlainString(const unsigned char *text, size_t start, size_t end)
{
    for (size_t k = start + 1; k + 1 < end; k++)
        if (text[k] < 0x20 || text[k] > 0x7e || text[k] == '\\')
            return false;
    return true;
}

// The JSON text with the strings in the values of its "extras" members cut down to "" (the
// export's carried data: megabytes of base64, which the parser below would lex byte by byte
// only to drop them). Those members are dropped unread, so the records parsed are the same; and
// the text parses or fails as before, since only strings that the parser takes whatever they
// hold are cut: printable ASCII without a backslash. Any other string (escapes, UTF-8, control
// bytes) is left for the parser to judge, and so is the value of a key written with escapes. A
// member is found by the bytes of its key, "extras" in quotes, then a colon (blanks around it),
// and its value runs to the bracket that closes it. Up to the first fault in a text, strings and
// brackets are where the parser finds them; past it, whatever is cut the parser refuses the text
// there either way. Empty when nothing was cut.
std::string withExtrasStringsCut(const unsigned char *text, size_t size)
{
    static const unsigned char key[] = "\"extras\"";
    const size_t keySize = sizeof key - 1;
    std::string out;
    size_t copied = 0;  // text[0, copied) is in out
    auto cut = [&](size_t start, size_t end) {
        if (end - start <= 2 || !isPlainString(text, start, end))
            return;
        out.append(reinterpret_cast<const char *>(text + copied), start + 1 - copied);
        copied = end - 1;
    };
    size_t i = 0;
    while (i < size) {
        if (text[i] != '"') {
            i++;
            continue;
        }
        const size_t start = i;
        i = pastString(text, size, i);
        if (i - start != keySize || memcmp(text + start, key, keySize) != 0)
            continue;
        size_t j = i;
        while (j < size && isJsonBlank(text[j]))
            j++;
        if (j >= size || text[j] != ':')
            continue;
        j++;
        while (j < size && isJsonBlank(text[j]))
            j++;
        // The value: its strings cut, to its end.
        size_t depth = 0;
        while (j < size) {
            unsigned char c = text[j];
            if (c == '"') {
                size_t end = pastString(text, size, j);
                if (end == size)
                    break;
                cut(j, end);
                j = end;
            } else {
                if (c == '{' || c == '[')
                    depth++;
                else if ((c == '}' || c == ']') && depth > 0)
                    depth--;
                j++;
            }
            if (depth == 0)
                break;
        }
        i = j;
    }
    if (copied > 0)
        out.append(reinterpret_cast<const char *>(text + copied), size - copied);
    return out;
}

// The JSON without its extras, which are what a file may carry most of (the export's face
// structure among them) and which nothing here reads: they are lexed but never built, their
// long plain strings not even lexed. The rest is checked against glTF 2.0's members
// (gltfschema.h) and the extensions are read from it.
json parseExtensionMembers(const unsigned char *text, size_t size)
{
    auto keep = [](int depth, json::parse_event_t event, json &parsed) {
        if (depth < 1 || event != json::parse_event_t::key)
            return true;
        return parsed.get_ref<const std::string &>() != "extras";
    };
    const std::string cut = withExtrasStringsCut(text, size);
    if (!cut.empty()) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(cut.data());
        return json::parse(p, p + cut.size(), keep, false);
    }
    return json::parse(text, text + size, keep, false);
}

bool schemaFits(const json &root, std::string &error)
{
    Result<Nothing> checked = checkGltfSchema(root);
    if (!checked.ok)
        error = checked.problem.what;
    return checked.ok;
}

bool urisNormalised(json &root, bool &rewrite, std::string &error)
{
    Result<bool> normalised = normaliseUris(root);
    if (!normalised.ok)
        error = normalised.problem.what;
    rewrite = rewrite || normalised.value;
    return normalised.ok;
}

bool readExtensions(json &root, GltfExtensions &out, bool &rewrite, std::string &error)
{
    std::set<std::string> required;
    return requiredAndUsed(root, required, out, error) && schemaFits(root, error) &&
           urisNormalised(root, rewrite, error) && meshoptRecords(root, out, rewrite, error) &&
           textureTransforms(root, out, error) && dracoIndices(root, out, rewrite) &&
           textureImages(root, out, error);
}

}  // namespace

Result<ExtensionsRead> readGltfExtensions(const unsigned char *text, size_t size)
{
    Result<ExtensionsRead> r;
    std::string &error = r.problem.what;
    json root = parseExtensionMembers(text, size);
    if (root.is_discarded() || !root.is_object()) {
        r.ok = true;  // the glTF reader says what is wrong with it
        return r;
    }
    // The version first (a glTF 1.0 file is named as one), then the extensions it needs, then
    // the types of glTF 2.0's members.
    Result<Nothing> version = checkGltfVersion(root);
    if (!version.ok) {
        r.problem = version.problem;
        return r;
    }
    bool rewrite = false;
    if (!readExtensions(root, r.value.extensions, rewrite, error))
        return r;
    if (rewrite) {
        // The JSON is written again whole: parsed whole, read as before (the same records).
        json whole = json::parse(text, text + size, nullptr, false);
        GltfExtensions again;
        rewrite = false;
        if (!readExtensions(whole, again, rewrite, error))
            return r;
        r.value.extensions = std::move(again);
        r.value.json = whole.dump(-1, ' ', false, json::error_handler_t::replace);
        r.value.rewritten = true;
    }
    r.ok = true;
    return r;
}
