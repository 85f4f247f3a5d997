#include "tools/asset_table/builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vesk::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t kContentTag = 8;

Result<std::vector<uint8_t>> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot read " + p.string());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + p.string());
  return bytes;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

Result<std::vector<uint8_t>> brotli_compress(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  size_t size = out.size();
  static const uint8_t nothing = 0;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.empty() ? &nothing : bytes.data(), &size, out.data()))
    return fail("brotli would not compress " + std::to_string(bytes.size()) + " bytes");
  out.resize(size);
  return out;
}

std::string script_hash(std::span<const uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64];
  int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), n) + "'";
}

std::string script_stem(std::string_view file_name) {
  std::string_view name = file_name.substr(0, file_name.rfind('.'));
  if (name.size() > kContentTag + 1 && name[name.size() - kContentTag - 1] == '-')
    name.remove_suffix(kContentTag + 1);
  return std::string(name);
}

Result<BuiltTable> build_table(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("the distribution folder " + folder.string() + " is not there");
  BuiltTable table;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return std::move(bytes).take_error();
    BuiltAsset a;
    a.path = "/" + fs::relative(it->path(), folder).generic_string();
    auto packed = brotli_compress(*bytes);
    if (!packed) return fail(a.path + ": " + packed.error());
    a.brotli = std::move(*packed);
    if (it->path().extension() == ".js") {
      a.script_stem = script_stem(it->path().filename().string());
      a.script_hash = script_hash(*bytes);
    }
    table.assets.push_back(std::move(a));
  }
  if (ec) return fail("cannot walk " + folder.string() + ": " + ec.message());
  std::sort(table.assets.begin(), table.assets.end(),
            [](const BuiltAsset& a, const BuiltAsset& b) { return a.path < b.path; });
  std::vector<const BuiltAsset*> scripts;
  for (const auto& a : table.assets)
    if (a.script_stem) scripts.push_back(&a);
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const BuiltAsset* a, const BuiltAsset* b) { return *a->script_stem < *b->script_stem; });
  for (const auto* s : scripts) table.script_hashes.push_back(s->script_hash);
  return table;
}

std::string generated_source(const BuiltTable& table, const std::string& function) {
  std::string out =
      "// Written by tools/asset_table when the program is built; do not edit.\n"
      "#include \"web/config/assets.h\"\n\nnamespace vesk::web {\n\nnamespace {\n\n";
  for (size_t i = 0; i < table.assets.size(); ++i) {
    const auto& a = table.assets[i];
    out += "// " + a.path + "\nconst uint8_t asset_" + std::to_string(i) + "[] = {";
    for (size_t b = 0; b < a.brotli.size(); ++b) {
      if (b % 24 == 0) out += "\n ";
      out += std::to_string(a.brotli[b]) + ",";
    }
    out += "\n};\n";
  }
  out += "\nconst AssetEntry entries[] = {\n";
  for (size_t i = 0; i < table.assets.size(); ++i)
    out += "    {" + cpp_string(table.assets[i].path) + ", asset_" + std::to_string(i) + ", sizeof asset_" +
           std::to_string(i) + "},\n";
  if (table.assets.empty()) out += "    {nullptr, nullptr, 0},\n";
  out += "};\n\n}  // namespace\n\nconst AssetTable& " + function + "() {\n  static const AssetTable table(";
  out += table.assets.empty() ? "std::span<const AssetEntry>()" : "entries";
  out += ", {\n";
  for (const auto& h : table.script_hashes) out += "      " + cpp_string(h) + ",\n";
  out += "  });\n  return table;\n}\n\n}  // namespace vesk::web\n";
  return out;
}

}  // namespace vesk::tools
