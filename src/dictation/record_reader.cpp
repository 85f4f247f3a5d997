/*
 * Parses text through the JSON library's event interface instead of its tree builder, because a
 * finished tree no longer shows that a key came twice. Each event hangs its value on the innermost
 * open container, and a false return from the handler stops the parse, which the entry function
 * turns into none.
 */
#include "src/dictation/record_reader.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vesk::dictation {
namespace {

// Builds the value from the reader's events, and stops at the first repeat of a key of the
// outermost object.
class UniqueKeys {
 public:
  json root;
  bool repeated = false;

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(json::number_integer_t v) { return place(v); }
  bool number_unsigned(json::number_unsigned_t v) { return place(v); }
  bool number_float(json::number_float_t v, const std::string&) { return place(v); }
  bool string(std::string& v) { return place(std::move(v)); }
  bool binary(json::binary_t& v) { return place(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // Only the outermost container is open at size 1, so {"a":1,"a":2} stops at the second "a",
    // while in {"a":{"b":1,"b":2}} the inner keys arrive at size 2 and the later "b" wins.
    if (open_.size() == 1 && !outer_keys_.insert(k).second) {
      repeated = true;
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  json* put(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool place(json value) {
    put(std::move(value));
    return true;
  }
  bool open(json container) {
    open_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // These pointers stay valid because only the innermost container grows: an array gets its next
  // element, which may move the earlier ones, only after they are closed.
  std::vector<json*> open_;  // the arrays and objects not yet closed, outermost first
  std::unordered_set<std::string> outer_keys_;
  std::string key_;
};

}  // namespace

std::optional<json> read_unique_object(std::string_view text) {
  UniqueKeys reader;
  const bool whole = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
  if (!whole || reader.repeated || !reader.root.is_object()) return std::nullopt;
  return std::move(reader.root);
}

}  // namespace vesk::dictation
