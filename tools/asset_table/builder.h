// Builds the asset table from the front end's distribution folder: each file compressed on its
// own as one brotli stream, the scripts' hashes, and the C++ source that carries them into the
// program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vesk::tools {

struct BuiltAsset {
  std::string path;  // "/" + the path inside the folder, "/" as the separator
  std::vector<uint8_t> brotli;
  std::optional<std::string> script_stem;  // scripts only: "trigger-key" for "trigger-key-BAuznwnj.js"
  std::string script_hash;                 // scripts only
};

struct BuiltTable {
  std::vector<BuiltAsset> assets;       // ordered by path
  std::vector<std::string> script_hashes;  // ordered by script stem
};

Result<BuiltTable> build_table(const std::filesystem::path& folder);

Result<std::vector<uint8_t>> brotli_compress(std::span<const uint8_t> bytes);
// "'sha256-" + padded base64 of the SHA-256 digest + "'".
std::string script_hash(std::span<const uint8_t> bytes);
// The build names each script "<stem>-<eight-character content tag>.js".
std::string script_stem(std::string_view file_name);

// A C++ source that defines `vesk::web::<function>()` answering the table.
std::string generated_source(const BuiltTable& table, const std::string& function);

}  // namespace vesk::tools
