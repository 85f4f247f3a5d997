/*
 * Turns a window's request path into the plain bytes and content type of one embedded page. In
 * serve, resolve_asset picks the key, the table gives the compressed stream under it,
 * brotli_decompress unpacks that and content_type_of reads the key's extension. Unpacked bytes are
 * not kept, so every request decompresses again. The table holds views of the compressed arrays,
 * not copies, so those arrays must outlive it.
 */
#include "web/config/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace vesk::web {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<std::string> script_hashes)
    : hashes_(std::move(script_hashes)) {
  // emplace keeps the first entry when two share a path.
  for (const auto& e : entries) entries_.emplace(e.path, std::span<const uint8_t>(e.brotli, e.brotli_size));
}

const std::span<const uint8_t>* AssetTable::find(std::string_view path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : entries_) out.push_back(path);
  return out;
}

Result<std::string> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string p(path.empty() ? "index.html" : path);
  // Order decides: an exact file wins over a page of the same stem. "/pill?x=1" is cut to "pill",
  // misses "/pill" and finds "/pill.html". A missing script or image falls through to
  // "/index.html" too, and is then served as "text/html".
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")})
    if (table.find(key)) return key;
  return fail("asset not found: " + std::string(request_path));
}

std::string content_type_of(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot);
  if (ext == ".html") return "text/html";
  if (ext == ".css") return "text/css";
  if (ext == ".webp") return "image/webp";
  if (ext == ".js") return "text/javascript";
  return "application/octet-stream";
}

Result<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("the brotli decoder could not start");
  std::vector<uint8_t> out;
  size_t in_left = stream.size();
  const uint8_t* in = stream.data();
  for (;;) {
    uint8_t chunk[16384];
    size_t out_left = sizeof chunk;
    uint8_t* next = chunk;
    auto r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next, nullptr);
    // The decoder has moved next past what it wrote, so only this round's bytes are appended.
    out.insert(out.end(), chunk, next);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return fail("the brotli stream has bytes after its end");
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole stream was handed over at the start, so a wish for more input means it was cut
    // short.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("the brotli stream ends early");
    return fail(std::string("the brotli stream is damaged: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path) {
  auto key = resolve_asset(table, request_path);
  if (!key) return std::move(key).take_error();
  // resolve_asset returns only a key that find has just matched, so the pointer is not null here.
  auto bytes = brotli_decompress(*table.find(*key));
  if (!bytes) return fail("asset " + *key + ": " + bytes.error());
  return ServedAsset{*key, content_type_of(*key), std::move(*bytes)};
}

}  // namespace vesk::web
