// JSON for the whole program. Answer records keep the order their keys were written in
// (`ordered_json`); free maps the back end assembles use `json`, whose keys sort by bytes.
#pragma once

#include <nlohmann/json.hpp>

namespace vesk {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace vesk
