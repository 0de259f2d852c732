// The converter's own values in a glTF node's extras: under "3do", the JSON text of their object
// (files of earlier converters hold the object itself). For tests that edit an exported glTF as
// an editor would.
#pragma once

#include <nlohmann/json.hpp>

// The values of node, as an object; an empty object when it has none.
inline nlohmann::json nodeValues(const nlohmann::json &node)
{
    if (!node.contains("extras") || !node["extras"].contains("3do"))
        return nlohmann::json::object();
    const nlohmann::json &values = node["extras"]["3do"];
    return values.is_string() ? nlohmann::json::parse(values.get<std::string>()) : values;
}

// Puts values into node's extras in the form the converter writes.
inline void setNodeValues(nlohmann::json &node, const nlohmann::json &values)
{
    node["extras"]["3do"] = values.dump();
}
