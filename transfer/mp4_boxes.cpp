/*
 * Splits a byte range into size-prefixed boxes, reads and writes big-endian numbers, and puts
 * boxes together again. The split gives views into the caller's bytes, which must outlive them. A
 * rebuild splits one level of a payload, asks a rule about each child in order and wraps the
 * resulting bytes in a fresh header, so a rule that must reach deeper rebuilds the child itself
 * and returns its bytes.
 */
#include "transfer/mp4_boxes.h"

#include <cassert>

#include <fmt/format.h>

#include "common/utf8.h"

namespace vesk::transfer {
namespace {

uint64_t read_be(std::string_view bytes, uint64_t at, int width) {
  uint64_t v = 0;
  // No bounds check here: callers make sure the bytes exist. The cast stops a byte above 0x7F from
  // being sign-extended over the higher bits where char is signed.
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

bool holds(std::string_view bytes, uint64_t at, uint64_t width) {
  // Subtracting after the first test avoids at + width, which could wrap for an offset near the
  // 64-bit limit.
  return at <= bytes.size() && width <= bytes.size() - at;
}

void put_be(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string box_type_text(std::string_view type) { return lossy_utf8(type); }

Result<std::vector<BoxRef>> list_boxes(std::string_view range) {
  std::vector<BoxRef> boxes;
  uint64_t q = 0;
  while (holds(range, q, 8)) {
    const std::string_view type = range.substr(q + 4, 4);
    const uint64_t left = range.size() - q;
    uint64_t size = read_be(range, q, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (left < 16) return fail("a table ends early");
      size = read_be(range, q + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = left;
    }
    // A size below its own header is refused as well, which keeps q moving by at least 8 and the
    // loop finite.
    if (size < header || size > left)
      return fail(fmt::format("the `{}` box claims more than it holds", box_type_text(type)));
    const std::string_view whole = range.substr(q, size);
    boxes.push_back(BoxRef{whole, whole.substr(header), type});
    q += size;
  }
  return boxes;
}

const BoxRef* first_box(const std::vector<BoxRef>& boxes, std::string_view type) {
  for (const BoxRef& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

std::optional<uint16_t> be16_at(std::string_view bytes, uint64_t at) {
  if (!holds(bytes, at, 2)) return std::nullopt;
  return static_cast<uint16_t>(read_be(bytes, at, 2));
}

std::optional<uint32_t> be32_at(std::string_view bytes, uint64_t at) {
  if (!holds(bytes, at, 4)) return std::nullopt;
  return static_cast<uint32_t>(read_be(bytes, at, 4));
}

std::optional<uint64_t> be64_at(std::string_view bytes, uint64_t at) {
  if (!holds(bytes, at, 8)) return std::nullopt;
  return read_be(bytes, at, 8);
}

void put_be16(std::string& out, uint16_t v) { put_be(out, v, 2); }
void put_be32(std::string& out, uint32_t v) { put_be(out, v, 4); }
void put_be64(std::string& out, uint64_t v) { put_be(out, v, 8); }

std::string make_box(std::string_view type, std::string_view content) {
  assert(type.size() == 4 && content.size() <= 0xFFFFFFFFull - 8);
  std::string out;
  out.reserve(content.size() + 8);
  put_be32(out, static_cast<uint32_t>(content.size() + 8));
  out.append(type);
  out.append(content);
  return out;
}

Result<std::string> rebuild_box(std::string_view type, std::string_view payload, const ChildRule& rule) {
  auto children = list_boxes(payload);
  if (!children) return std::move(children).take_error();
  std::string content;
  for (const BoxRef& child : *children) {
    auto treatment = rule(child);
    if (!treatment) return std::move(treatment).take_error();
    // A DropChild matches neither branch and so adds nothing.
    if (std::holds_alternative<CopyChild>(*treatment))
      content.append(child.whole);
    else if (auto* bytes = std::get_if<std::string>(&*treatment))
      content.append(*bytes);
  }
  return make_box(type, content);
}

}  // namespace vesk::transfer
