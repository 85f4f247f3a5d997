/*
 * Turns the type tag of a JSON value into a plain word, with signed and unsigned integers sharing
 * one.
 */
#include "common/json.h"

namespace vesk {

std::string json_kind(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "bytes";
    // This is what a parse without exceptions returns for malformed text.
    case json::value_t::discarded: break;
  }
  return "nothing";
}

}  // namespace vesk
