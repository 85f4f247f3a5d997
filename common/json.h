// JSON for the whole program. Answer records keep the order their keys were written in
// (`ordered_json`); free maps the back end assembles use `json`, whose keys sort by bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vesk {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The kind of a JSON value as refusals name it ("integer", "string", "map" …): a refusal names
// what it was given by its kind, never by its value.
std::string json_kind(const json& value);
}  // namespace vesk
