/*
 * Checks the parsed JSON of a glTF against a table of the members glTF 2.0 defines: which must be
 * present, what kind of value each holds and how long its list may be. membersOf gives the table
 * for one sort of object, and SchemaWalk goes down from the root by these tables, stopping at the
 * first value that does not fit and naming its path and what was found there. Members the tables
 * do not name pass unseen, and an index is checked only for its form, not against the list it
 * points into. The version check stands apart, so that a glTF 1.0 file can be told by its version.
 */
#include "gltfschema.h"

#include <cmath>
#include <vector>

using json = nlohmann::json;

namespace {

// A kind added here needs its own case in SchemaWalk::value or SchemaWalk::scalar: both end in a
// default, and the one in scalar accepts the value, so a forgotten kind would pass unchecked.
enum class Kind {
    index,        // a whole number from 0 on (a position in another list, an offset, a count)
    positive,     // a whole number from 1 on (a stride, a sparse count)
    number,
    text,
    flag,
    object,       // of the member's shape
    objects,      // a list of objects of the member's shape
    indices,      // a list of whole numbers from 0 on
    numbers,
    texts,
    indexMap,     // an object whose every value is a whole number from 0 on (attributes)
    indexMaps,    // a list of such objects (morph targets)
};

// Each shape but none stands for one table in membersOf. The shapes never lead back to themselves
// (a node's children are indices, not nested nodes), so the depth of the walk is bounded by the
// tables and not by the document.
enum class Shape { none, root, asset, scene, node, mesh, primitive, accessor, sparse, sparseIndices,
                   sparseValues, bufferView, buffer, material, pbr, textureInfo, texture, image, sampler,
                   skin, animation, channel, channelTarget, animationSampler, camera, perspective,
                   orthographic };

// The tables fill these fields by position. {"matrix", Kind::numbers, false, Shape::none, 16} is
// an optional list of exactly 16 numbers, while a tail of 0, 1 means a list of any length but the
// empty one. Reordering the fields would change what the entries mean.
struct Member {
    const char *name;
    Kind kind;
    bool required = false;
    Shape shape = Shape::none;
    size_t length = 0;  // the exact number of items of a list, 0 for any (but at least minItems)
    size_t minItems = 0;
};

// The tables are built once, on the first call, and live until the program ends, so the reference
// stays good while the walk recurses into other shapes. Their order decides which of several
// problems is reported, since the walk follows the table and not the order of members in the
// document.
const std::vector<Member> &membersOf(Shape s)
{
    // An empty table: an object of this shape would be accepted whatever it holds.
    static const std::vector<Member> none;
    // Only asset is required. The lists of objects may be left out but not be empty: "nodes": []
    // is refused, whereas an empty extensionsUsed passes.
    static const std::vector<Member> root = {
        {"asset", Kind::object, true, Shape::asset},
        {"scene", Kind::index},
        {"scenes", Kind::objects, false, Shape::scene, 0, 1},
        {"nodes", Kind::objects, false, Shape::node, 0, 1},
        {"meshes", Kind::objects, false, Shape::mesh, 0, 1},
        {"accessors", Kind::objects, false, Shape::accessor, 0, 1},
        {"bufferViews", Kind::objects, false, Shape::bufferView, 0, 1},
        {"buffers", Kind::objects, false, Shape::buffer, 0, 1},
        {"materials", Kind::objects, false, Shape::material, 0, 1},
        {"textures", Kind::objects, false, Shape::texture, 0, 1},
        {"images", Kind::objects, false, Shape::image, 0, 1},
        {"samplers", Kind::objects, false, Shape::sampler, 0, 1},
        {"skins", Kind::objects, false, Shape::skin, 0, 1},
        {"animations", Kind::objects, false, Shape::animation, 0, 1},
        {"cameras", Kind::objects, false, Shape::camera, 0, 1},
        {"extensionsUsed", Kind::texts},
        {"extensionsRequired", Kind::texts},
    };
    static const std::vector<Member> asset = {
        {"version", Kind::text, true}, {"minVersion", Kind::text}, {"generator", Kind::text},
        {"copyright", Kind::text}};
    static const std::vector<Member> scene = {{"nodes", Kind::indices}, {"name", Kind::text}};
    static const std::vector<Member> node = {
        {"camera", Kind::index}, {"children", Kind::indices}, {"skin", Kind::index},
        {"matrix", Kind::numbers, false, Shape::none, 16}, {"mesh", Kind::index},
        {"rotation", Kind::numbers, false, Shape::none, 4}, {"scale", Kind::numbers, false, Shape::none, 3},
        {"translation", Kind::numbers, false, Shape::none, 3}, {"weights", Kind::numbers},
        {"name", Kind::text}};
    static const std::vector<Member> mesh = {
        {"primitives", Kind::objects, true, Shape::primitive, 0, 1}, {"weights", Kind::numbers},
        {"name", Kind::text}};
    static const std::vector<Member> primitive = {
        {"attributes", Kind::indexMap, true}, {"indices", Kind::index}, {"material", Kind::index},
        {"mode", Kind::index}, {"targets", Kind::indexMaps}};
    // bufferView is optional because glTF allows an accessor without one, its elements being zeros
    // unless sparse values replace them.
    static const std::vector<Member> accessor = {
        {"bufferView", Kind::index}, {"byteOffset", Kind::index}, {"componentType", Kind::index, true},
        {"normalized", Kind::flag}, {"count", Kind::index, true}, {"type", Kind::text, true},
        {"max", Kind::numbers}, {"min", Kind::numbers}, {"sparse", Kind::object, false, Shape::sparse},
        {"name", Kind::text}};
    // A sparse block must change at least one element, hence a count from 1 on.
    static const std::vector<Member> sparse = {
        {"count", Kind::positive, true}, {"indices", Kind::object, true, Shape::sparseIndices},
        {"values", Kind::object, true, Shape::sparseValues}};
    static const std::vector<Member> sparseIndices = {
        {"bufferView", Kind::index, true}, {"byteOffset", Kind::index}, {"componentType", Kind::index, true}};
    static const std::vector<Member> sparseValues = {{"bufferView", Kind::index, true}, {"byteOffset", Kind::index}};
    static const std::vector<Member> bufferView = {
        {"buffer", Kind::index, true}, {"byteOffset", Kind::index}, {"byteLength", Kind::index, true},
        {"byteStride", Kind::positive}, {"target", Kind::index}, {"name", Kind::text}};
    // uri stays optional: the buffer held in a .glb's binary chunk has none.
    static const std::vector<Member> buffer = {
        {"uri", Kind::text}, {"byteLength", Kind::index, true}, {"name", Kind::text}};
    static const std::vector<Member> material = {
        {"name", Kind::text}, {"pbrMetallicRoughness", Kind::object, false, Shape::pbr},
        {"normalTexture", Kind::object, false, Shape::textureInfo},
        {"occlusionTexture", Kind::object, false, Shape::textureInfo},
        {"emissiveTexture", Kind::object, false, Shape::textureInfo},
        {"emissiveFactor", Kind::numbers, false, Shape::none, 3}, {"alphaMode", Kind::text},
        {"alphaCutoff", Kind::number}, {"doubleSided", Kind::flag}};
    static const std::vector<Member> pbr = {
        {"baseColorFactor", Kind::numbers, false, Shape::none, 4},
        {"baseColorTexture", Kind::object, false, Shape::textureInfo}, {"metallicFactor", Kind::number},
        {"roughnessFactor", Kind::number}, {"metallicRoughnessTexture", Kind::object, false, Shape::textureInfo}};
    // Shared by every texture reference of a material, so a change here reaches all of them.
    static const std::vector<Member> textureInfo = {{"index", Kind::index, true}, {"texCoord", Kind::index}};
    static const std::vector<Member> texture = {{"sampler", Kind::index}, {"source", Kind::index}, {"name", Kind::text}};
    // An image names its bytes by uri or by bufferView, so neither can be required on its own; the
    // table does not express that one of them is needed.
    static const std::vector<Member> image = {
        {"uri", Kind::text}, {"mimeType", Kind::text}, {"bufferView", Kind::index}, {"name", Kind::text}};
    static const std::vector<Member> sampler = {
        {"magFilter", Kind::index}, {"minFilter", Kind::index}, {"wrapS", Kind::index}, {"wrapT", Kind::index}};
    static const std::vector<Member> skin = {
        {"inverseBindMatrices", Kind::index}, {"skeleton", Kind::index},
        {"joints", Kind::indices, true, Shape::none, 0, 1}, {"name", Kind::text}};
    static const std::vector<Member> animation = {
        {"channels", Kind::objects, true, Shape::channel, 0, 1},
        {"samplers", Kind::objects, true, Shape::animationSampler, 0, 1}, {"name", Kind::text}};
    static const std::vector<Member> channel = {
        {"sampler", Kind::index, true}, {"target", Kind::object, true, Shape::channelTarget}};
    // node may be absent, which glTF allows, but path may not.
    static const std::vector<Member> channelTarget = {{"node", Kind::index}, {"path", Kind::text, true}};
    static const std::vector<Member> animationSampler = {
        {"input", Kind::index, true}, {"interpolation", Kind::text}, {"output", Kind::index, true}};
    static const std::vector<Member> camera = {
        {"type", Kind::text, true}, {"perspective", Kind::object, false, Shape::perspective},
        {"orthographic", Kind::object, false, Shape::orthographic}, {"name", Kind::text}};
    static const std::vector<Member> perspective = {
        {"aspectRatio", Kind::number}, {"yfov", Kind::number, true}, {"zfar", Kind::number},
        {"znear", Kind::number, true}};
    static const std::vector<Member> orthographic = {
        {"xmag", Kind::number, true}, {"ymag", Kind::number, true}, {"zfar", Kind::number, true},
        {"znear", Kind::number, true}};
    switch (s) {
    case Shape::none: return none;
    case Shape::root: return root;
    case Shape::asset: return asset;
    case Shape::scene: return scene;
    case Shape::node: return node;
    case Shape::mesh: return mesh;
    case Shape::primitive: return primitive;
    case Shape::accessor: return accessor;
    case Shape::sparse: return sparse;
    case Shape::sparseIndices: return sparseIndices;
    case Shape::sparseValues: return sparseValues;
    case Shape::bufferView: return bufferView;
    case Shape::buffer: return buffer;
    case Shape::material: return material;
    case Shape::pbr: return pbr;
    case Shape::textureInfo: return textureInfo;
    case Shape::texture: return texture;
    case Shape::image: return image;
    case Shape::sampler: return sampler;
    case Shape::skin: return skin;
    case Shape::animation: return animation;
    case Shape::channel: return channel;
    case Shape::channelTarget: return channelTarget;
    case Shape::animationSampler: return animationSampler;
    case Shape::camera: return camera;
    case Shape::perspective: return perspective;
    case Shape::orthographic: return orthographic;
    }
    // Each enumerator returns in the switch, so this is reached only by a value outside the enum.
    return none;
}

// What a JSON value is, in the words of a message.
const char *kindOfValue(const json &v)
{
    // The words are chosen to make sense before "not ...": for an index, 2.5 reads "a number with
    // a fraction, not a whole number from 0 on", while -1, an integer, falls to the default and
    // reads "a number".
    switch (v.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::null: return "null";
    case json::value_t::number_float:
        return std::isfinite(v.get<double>()) && v.get<double>() == std::floor(v.get<double>())
                   ? "a number" : "a number with a fraction";
    default: return "a number";
    }
}

// A whole number at least least; JSON's 3.0 counts as 3.
bool isWhole(const json &v, int least)
{
    // Unsigned comes first because is_number_integer is also true for unsigned values, and one
    // above the int64_t range would not survive the signed read below. The cast needs least to be
    // 0 or more, as a negative one would become a huge bound.
    if (v.is_number_unsigned())
        return v.get<uint64_t>() >= uint64_t(least);
    if (v.is_number_integer())
        return v.get<int64_t>() >= least;
    // 3.0 passes since it equals its floor; 3.5 does not, and -1.0 is whole but below the bound.
    if (v.is_number_float()) {
        double d = v.get<double>();
        return std::isfinite(d) && d == std::floor(d) && d >= least;
    }
    return false;
}

// An integer is finite once converted, so the second test matters only for floating-point values.
bool isFiniteNumber(const json &v)
{
    return v.is_number() && std::isfinite(v.get<double>());
}

// One walk over one document. Each check returns false as soon as something does not fit and its
// callers return at once, so error holds the first problem found and stays empty when the walk
// succeeds.
struct SchemaWalk {
    std::string error;

    // Returns false in every case, so that a check can be written as "fits || wrong(...)". A
    // string as the first node's mesh gives "damaged glTF: /nodes/0/mesh is a string, not a whole
    // number from 0 on".
    bool wrong(const std::string &at, const json &v, const std::string &wanted)
    {
        error = "damaged glTF: " + at + " is " + kindOfValue(v) + ", not " + wanted;
        return false;
    }

    // Handles the kinds without items or members of their own; value sends the others elsewhere
    // before they could reach the default here.
    bool scalar(const std::string &at, const json &v, Kind kind)
    {
        switch (kind) {
        case Kind::index:
            return isWhole(v, 0) || wrong(at, v, "a whole number from 0 on");
        case Kind::positive:
            return isWhole(v, 1) || wrong(at, v, "a whole number from 1 on");
        case Kind::number:
            return isFiniteNumber(v) || wrong(at, v, "a finite number");
        case Kind::text:
            return v.is_string() || wrong(at, v, "a string");
        case Kind::flag:
            return v.is_boolean() || wrong(at, v, "a boolean");
        default:
            return true;
        }
    }

    // Checks only the array itself; the caller goes through the items. items is their plural for
    // the message: a rotation of three numbers gives "holds 3 items, not an array of 4 numbers".
    bool list(const std::string &at, const json &v, const Member &m, const char *items)
    {
        std::string wanted = m.length ? "an array of " + std::to_string(m.length) + " " + items
                                      : std::string("an array of ") + items;
        // Must come before the size tests: size() also answers for an object, with its number of
        // members, and for a single value, with 1.
        if (!v.is_array())
            return wrong(at, v, wanted);
        if (m.length && v.size() != m.length) {
            error = "damaged glTF: " + at + " holds " + std::to_string(v.size()) + " items, not " + wanted;
            return false;
        }
        if (v.size() < m.minItems) {
            error = "damaged glTF: " + at + " is an empty array; it must hold at least one item";
            return false;
        }
        return true;
    }

    // The keys are free, as attribute names are, and only the values are checked. An empty object
    // passes.
    bool indexMap(const std::string &at, const json &v)
    {
        if (!v.is_object())
            return wrong(at, v, "an object of accessor indices");
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!scalar(at + "/" + it.key(), it.value(), Kind::index))
                return false;
        return true;
    }

    // Picks the check by the member's kind and, with object, forms the recursion: object looks up
    // the members, value checks each one and goes back to object for nested shapes.
    bool value(const std::string &at, const json &v, const Member &m)
    {
        switch (m.kind) {
        case Kind::object:
            return v.is_object() ? object(at, v, m.shape) : wrong(at, v, "an object");
        case Kind::objects:
            if (!list(at, v, m, "objects"))
                return false;
            for (size_t i = 0; i < v.size(); i++) {
                std::string item = at + "/" + std::to_string(i);
                // Needed before object: find on a value that is no object reports every member as
                // absent, so "nodes": [5] would pass, a node having no required members.
                if (!v[i].is_object())
                    return wrong(item, v[i], "an object");
                if (!object(item, v[i], m.shape))
                    return false;
            }
            return true;
        case Kind::indices:
        case Kind::numbers:
        case Kind::texts: {
            // The kind of one item, from the kind of the list; it also chooses the word for the
            // message.
            Kind each = m.kind == Kind::indices ? Kind::index : m.kind == Kind::numbers ? Kind::number : Kind::text;
            if (!list(at, v, m, each == Kind::index ? "whole numbers" : each == Kind::number ? "numbers" : "strings"))
                return false;
            for (size_t i = 0; i < v.size(); i++)
                if (!scalar(at + "/" + std::to_string(i), v[i], each))
                    return false;
            return true;
        }
        // The path grows by the key, as in /meshes/0/primitives/0/attributes/POSITION.
        case Kind::indexMap:
            return indexMap(at, v);
        case Kind::indexMaps:
            if (!list(at, v, m, "objects"))
                return false;
            // Morph targets: each item is a map like attributes, so indexMap also refuses an item
            // that is no object.
            for (size_t i = 0; i < v.size(); i++)
                if (!indexMap(at + "/" + std::to_string(i), v[i]))
                    return false;
            return true;
        default:
            return scalar(at, v, m.kind);
        }
    }

    // at is the path of o, empty for the root, so paths begin with a slash. o must be an object,
    // which callers check for nested ones.
    bool object(const std::string &at, const json &o, Shape shape)
    {
        for (const Member &m : membersOf(shape)) {
            auto it = o.find(m.name);
            std::string path = at + "/" + m.name;
            // Absent and null differ: an optional member may be left out, but one written as null
            // is found and then refused by its kind.
            if (it == o.end()) {
                if (m.required) {
                    error = "damaged glTF: " + path + " is missing, and glTF 2.0 requires it";
                    return false;
                }
                continue;
            }
            if (!value(path, *it, m))
                return false;
        }
        return true;
    }
};

// The asset's version as a number: 1 for "1", "1.0", "1.0.3" or the number 1; 0 when it says
// something else or nothing.
bool saysVersion1(const json &version)
{
    // A version written as a number is still recognised here, though the schema accepts only a
    // string.
    if (version.is_number())
        return version.get<double>() == 1.0;
    if (!version.is_string())
        return false;
    const std::string &text = version.get_ref<const std::string &>();
    // "1" needs its own test, being shorter than the prefix "1."; the dot keeps "10.0" from
    // counting as version 1. An empty text matches neither.
    return text == "1" || text.compare(0, 2, "1.") == 0;
}

}  // namespace

// form goes right after the version and brings its own leading space: " (binary)" gives "is glTF
// 1.0 (binary); the import reads ...". The line starts with its verb, leaving the subject to
// whoever shows it.
std::string gltfVersion1Problem(const char *form)
{
    return std::string("is glTF 1.0") + form +
           "; the import reads glTF 2.0 (Blender or another converter can save it again as glTF 2.0)";
}

// Refuses only a file that says it is version 1. It is of most use before checkGltfSchema: glTF
// 1.0 keeps its meshes and nodes in objects keyed by name, which the schema would report as
// damage.
Result<Nothing> checkGltfVersion(const json &root)
{
    Result<Nothing> r;
    r.ok = true;
    auto asset = root.find("asset");
    // A missing or misshapen asset passes here; checkGltfSchema refuses it with its path.
    if (asset == root.end() || !asset->is_object())
        return r;
    auto version = asset->find("version");
    if (version != asset->end() && saysVersion1(*version)) {
        r.ok = false;
        r.problem.what = gltfVersion1Problem("");
    }
    return r;
}

// A root that is no object is refused too: no member is found in it, so the problem reads that
// /asset is missing.
Result<Nothing> checkGltfSchema(const json &root)
{
    Result<Nothing> r;
    SchemaWalk walk;
    r.ok = walk.object("", root, Shape::root);
    if (!r.ok)
        r.problem.what = walk.error;
    return r;
}
