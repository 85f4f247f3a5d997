// The records the transfers read, declared once each: every field's key, type, what a missing
// key and a null do, and its default. The two readers (record_reader.h) walk a `Shape`; a
// `Record<R>` binds the same fields to the members of the C++ record, so nothing about a field
// is written down twice.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json.h"

namespace vesk::transfer {

enum class Kind { Text, Float, I64, U64, U32, Flag, List, Record };

struct Shape;

// What one field (or one element of a list) holds.
struct Type {
  Kind kind = Kind::Text;
  Kind element = Kind::Text;      // List: the kind of its elements
  const Shape* record = nullptr;  // Record, and a List of records
};

enum class Missing { Refused, Absent, Default };

struct FieldShape {
  std::string key;
  Type type;
  Missing missing = Missing::Refused;
  bool null_absent = false;    // null reads as no value; otherwise null is refused
  bool may_leave_off = false;  // an array form of the record may end before this field
  json fallback;               // what a Default field takes when its key is missing
};

struct Shape {
  std::string name;  // "UploadRequest"
  std::vector<FieldShape> fields;
};

// A read record, checked against its shape: an object holding every declared key, null for a
// field without value, the default for a missing defaulted field.
using Checked = json;

template <class R>
struct Record {
  Shape shape;
  std::vector<std::function<void(R&, const Checked&)>> stores;  // one per field, same order

  R decode(const Checked& checked) const {
    R out{};
    for (size_t i = 0; i < stores.size(); ++i) stores[i](out, checked.at(shape.fields[i].key));
    return out;
  }
};

// The bound record of each record type; defined beside the records.
template <class R>
const Record<R>& record_of();

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
constexpr bool is_record_v = std::is_class_v<T> && !std::is_same_v<T, std::string> && !is_vector<T>::value;

template <class T>
Kind kind_of() {
  if constexpr (std::is_same_v<T, std::string>) return Kind::Text;
  else if constexpr (std::is_same_v<T, double>) return Kind::Float;
  else if constexpr (std::is_same_v<T, int64_t>) return Kind::I64;
  else if constexpr (std::is_same_v<T, uint64_t>) return Kind::U64;
  else if constexpr (std::is_same_v<T, uint32_t>) return Kind::U32;
  else if constexpr (std::is_same_v<T, bool>) return Kind::Flag;
  else if constexpr (is_vector<T>::value) return Kind::List;
  else {
    static_assert(is_record_v<T>, "a field holds a text, a number, a flag, a list or a record");
    return Kind::Record;
  }
}

template <class T>
Type type_of() {
  Type t{kind_of<T>()};
  if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    t.element = kind_of<E>();
    if constexpr (is_record_v<E>) t.record = &record_of<E>().shape;
  } else if constexpr (is_record_v<T>) {
    t.record = &record_of<T>().shape;
  }
  return t;
}

template <class T>
T from_checked(const Checked& v) {
  if constexpr (is_vector<T>::value) {
    T out;
    out.reserve(v.size());
    for (const Checked& e : v) out.push_back(from_checked<typename T::value_type>(e));
    return out;
  } else if constexpr (is_record_v<T>) {
    return record_of<T>().decode(v);
  } else {
    return v.get<T>();
  }
}

}  // namespace detail

// Declares a record's fields in their order.
template <class R>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string name) { record_.shape.name = std::move(name); }

  // Refused when missing and when null.
  template <class M>
  RecordBuilder& required(std::string key, M R::*member) {
    add({std::move(key), detail::type_of<M>(), Missing::Refused, false, false, nullptr},
        [member](R& r, const Checked& v) { r.*member = detail::from_checked<M>(v); });
    return *this;
  }

  // Missing or null: no value. `may_leave_off`: an array form may end before it.
  template <class M>
  RecordBuilder& optional(std::string key, std::optional<M> R::*member, bool may_leave_off = false) {
    add({std::move(key), detail::type_of<M>(), Missing::Absent, true, may_leave_off, nullptr},
        [member](R& r, const Checked& v) {
          if (v.is_null())
            r.*member = std::nullopt;
          else
            r.*member = detail::from_checked<M>(v);
        });
    return *this;
  }

  // Missing: `fallback`; null is refused. An array form may end before it.
  template <class M>
  RecordBuilder& defaulted(std::string key, M R::*member, json fallback) {
    add({std::move(key), detail::type_of<M>(), Missing::Default, false, true, std::move(fallback)},
        [member](R& r, const Checked& v) { r.*member = detail::from_checked<M>(v); });
    return *this;
  }

  Record<R> build() { return std::move(record_); }

 private:
  void add(FieldShape field, std::function<void(R&, const Checked&)> store) {
    record_.shape.fields.push_back(std::move(field));
    record_.stores.push_back(std::move(store));
  }
  Record<R> record_;
};

}  // namespace vesk::transfer
