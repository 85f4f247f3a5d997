// The embedded pages: every file of the front end's distribution folder, compressed on its
// own as one brotli stream when the program is built (tools/asset_table), and the rule by which
// a window's request finds its file.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vesk::web {

struct AssetEntry {
  const char* path;  // "/" + the file's path inside the distribution folder
  const uint8_t* brotli;
  size_t brotli_size;
};

class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes);
  // The compressed stream stored under `path` (with its leading "/").
  const std::span<const uint8_t>* find(std::string_view path) const;
  std::vector<std::string> paths() const;
  size_t size() const { return entries_.size(); }
  // "'sha256-…'" of each decompressed script, ordered by the script's stem.
  const std::vector<std::string>& script_hashes() const { return hashes_; }

 private:
  std::map<std::string, std::span<const uint8_t>, std::less<>> entries_;
  std::vector<std::string> hashes_;
};

struct ServedAsset {
  std::string path;  // the table key that answered
  std::string content_type;
  std::vector<uint8_t> bytes;
};

// Answers a window's request: "/pill" finds "/pill.html", a route without a file of its own
// finds the main page; fails as not found only when even "/index.html" is missing.
Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path);

// The table key a request finds, without decompressing it.
Result<std::string> resolve_asset(const AssetTable& table, std::string_view request_path);
std::string content_type_of(std::string_view path);
Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

// The program's pages, written by the build into a source of their own.
const AssetTable& embedded_assets();

}  // namespace vesk::web
