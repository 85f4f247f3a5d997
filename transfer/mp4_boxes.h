// The box structure of ISO base media files (MP4 and QuickTime): splitting a byte range into
// its boxes, reading big-endian fields with bounds checks, and building boxes again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace vesk::transfer {

// One box inside a byte range; both views point into that range.
struct BoxRef {
  std::string_view whole;    // header included
  std::string_view payload;
  std::string_view type;     // four raw bytes
};

// The type as a message shows it: its four bytes as UTF-8, bad sequences as U+FFFD.
std::string box_type_text(std::string_view type);

// The boxes of `range` in order. A size of 0 runs to the end of the range, a size of 1 has a
// 64-bit size after the type; fewer than 8 bytes left at the end are ignored. A failure's text
// is the detail of an unreadable file.
Result<std::vector<BoxRef>> list_boxes(std::string_view range);

// The first box of `type`, or none.
const BoxRef* first_box(const std::vector<BoxRef>& boxes, std::string_view type);

// Big-endian fields at byte `at`; none when the bytes end first.
std::optional<uint16_t> be16_at(std::string_view bytes, uint64_t at);
std::optional<uint32_t> be32_at(std::string_view bytes, uint64_t at);
std::optional<uint64_t> be64_at(std::string_view bytes, uint64_t at);

void put_be16(std::string& out, uint16_t v);
void put_be32(std::string& out, uint32_t v);
void put_be64(std::string& out, uint64_t v);

// The box with an 8-byte header: the size of `content` plus 8, and the type. The content must
// leave room for the header in 32 bits.
std::string make_box(std::string_view type, std::string_view content);

// What happens to one child of a box being rebuilt.
struct CopyChild {};
struct DropChild {};
using ChildTreatment = std::variant<CopyChild, DropChild, std::string>;  // string: the bytes put in its place
using ChildRule = std::function<Result<ChildTreatment>(const BoxRef& child)>;

// A new box of `type` whose content is `payload`'s children, in order, each treated by `rule`.
// A copied child keeps its own bytes, header included.
Result<std::string> rebuild_box(std::string_view type, std::string_view payload, const ChildRule& rule);

}  // namespace vesk::transfer
