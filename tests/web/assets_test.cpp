// The asset table: what the generator writes (each file one standalone brotli stream, the
// script hashes and their order) and the rule by which a request finds its file.
#include "web/config/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tools/asset_table/builder.h"

namespace vesk::web {
// Checks asset tables against the files they were made from: requests go through serve(), and the
// path, content type and decompressed bytes that come back are compared with the folder's content.
// Several tests write a small folder with TempDir and hand it to Built, which runs the builder and
// lays an AssetTable over its streams; the others use the tables compiled into the program. Built
// reads the folder once, in its constructor, so the files have to be written before it is made.
// serve() may fall back to the main page while find() looks for the exact path, and the tests
// choose between them for that reason.
const AssetTable& fixture_assets();  // written by the build from fixture_dist/
}

namespace vesk::web {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vesk-assets-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error_code, a file system error is reported there instead of thrown; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    // ofstream creates a file but not its folders. For "index.html" the parent is the temporary
    // folder itself and nothing is created.
    fs::create_directories((path / rel).parent_path());
    std::ofstream out(path / rel, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The text is stored byte for byte with no terminator or line end, so "docs" becomes a file of
  // four bytes.
  void write(const std::string& rel, const std::string& text) const {
    write(rel, std::vector<uint8_t>(text.begin(), text.end()));
  }
};

// Holds a built table and the AssetTable over its streams.
struct Built {
  // Owns the path strings and compressed bytes that `entries` points into, so it must not change
  // once the entries are filled. Members are destroyed in reverse order: the table goes first and
  // these bytes last.
  tools::BuiltTable built;
  std::vector<AssetEntry> entries;
  std::unique_ptr<AssetTable> table;
  explicit Built(const fs::path& folder) {
    auto b = tools::build_table(folder);
    EXPECT_TRUE(b) << (b ? "" : b.error());
    // After a failed build `built` stays empty and the table has no entries; the failure is
    // already recorded and the test runs on without reading a missing value.
    if (b) built = std::move(*b);
    // The pointers are taken from the member after the move, because `b` ends with the constructor
    // and anything pointing into it would dangle.
    for (const auto& a : built.assets) entries.push_back({a.path.c_str(), a.brotli.data(), a.brotli.size()});
    table = std::make_unique<AssetTable>(entries, built.script_hashes);
  }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(AssetServing, RequestsFindTheirFile) {
  struct Row {
    const char* request;
    const char* served;
    const char* type;
  };
  // The rows cover an exact name, a name without ".html", a query or fragment that is ignored, and
  // a route such as "/settings" that has no file and gets the main page. The content type follows
  // the file served, not the request: "/pill" has no extension and is still text/html.
  const Row rows[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/pill", "/pill.html", "text/html"},
      {"/pill.html?x=1", "/pill.html", "text/html"},
      {"/pill#top", "/pill.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/x.css", "/assets/x.css", "text/css"},
      {"/assets/main-5brlmMct.js", "/assets/main-5brlmMct.js", "text/javascript"},
      {"/assets/card-Xc8mAo8-.js", "/assets/card-Xc8mAo8-.js", "text/javascript"},
      // A missing script falls back to the main page, which is then served as HTML.
      {"/assets/gone-AAAAAAAA.js", "/index.html", "text/html"},
      // Only one leading "/" is taken off.
      {"//pill", "/index.html", "text/html"},
  };
  const AssetTable& table = fixture_assets();
  for (const auto& row : rows) {
    auto served = serve(table, row.request);
    // ASSERT leaves the test here, since the next lines read through `served`.
    ASSERT_TRUE(served) << row.request;
    EXPECT_EQ(served->path, row.served) << row.request;
    EXPECT_EQ(served->content_type, row.type) << row.request;
  }
  // The table above compares only path and type; this compares content. The loop has already shown
  // that "/pill" is served, so the result is used without another check.
  auto pill = serve(table, "/pill");
  std::ifstream in(fs::path(VESK_FIXTURE_DIST) / "pill.html", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::string(pill->bytes.begin(), pill->bytes.end()), want);
}

TEST(AssetServing, FolderRouteAndContentTypes) {
  TempDir dir;
  dir.write("index.html", "main");
  dir.write("docs/index.html", "docs");
  dir.write("assets/pic.webp", "RIFF");
  dir.write("assets/data.bin", "?");
  Built b(dir.path);
  struct Row {
    const char* request;
    const char* served;
    const char* type;
  } rows[] = {{"/docs", "/docs/index.html", "text/html"},
              {"/assets/pic.webp", "/assets/pic.webp", "image/webp"},
              {"/assets/data.bin", "/assets/data.bin", "application/octet-stream"}};
  for (const auto& row : rows) {
    auto served = serve(*b.table, row.request);
    ASSERT_TRUE(served) << row.request;
    EXPECT_EQ(served->path, row.served);
    EXPECT_EQ(served->content_type, row.type);
  }
}

TEST(AssetServing, WithoutTheMainPageNothingIsFound) {
  TempDir dir;
  dir.write("pill.html", "pill");
  Built b(dir.path);
  // A page that exists is still found, which shows that the errors below come from the missing
  // fallback and not from an unusable table.
  EXPECT_TRUE(serve(*b.table, "/pill"));
  for (const char* request : {"", "/", "/settings", "/index.html"}) {
    auto served = serve(*b.table, request);
    ASSERT_FALSE(served) << request;
    // The message repeats the request as it was given, not the path it was turned into; for the
    // empty request nothing follows the colon and space.
    EXPECT_EQ(served.error(), std::string("asset not found: ") + request);
  }
}

TEST(AssetServing, DamagedStreamIsAFailureNotAnEmptyPage) {
  // The entry is made by hand, because the builder would compress any file content into a valid
  // stream. It sits at /index.html, where the request "/" ends up, so the lookup succeeds and only
  // the decoding fails.
  const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  const AssetEntry entries[] = {{"/index.html", junk, sizeof junk}};
  AssetTable table(entries, {});
  auto served = serve(table, "/");
  ASSERT_FALSE(served);
  // Only the path is looked for in the message, so the rest of its wording may change.
  EXPECT_NE(served.error().find("/index.html"), std::string::npos);
}

TEST(AssetBuild, RoundTripOfTextBinaryAndEmptyFiles) {
  TempDir dir;
  std::vector<uint8_t> binary(70000);
  uint32_t x = 12345;
  // A fixed start value gives the same bytes on every run. The unsigned product wraps modulo 2^32,
  // which is well defined, and the top byte is used because the low bits of such a generator
  // repeat after short periods. Bytes like these hardly compress, unlike the text files beside
  // them.
  for (auto& b : binary) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const std::map<std::string, std::vector<uint8_t>> files = {
      {"index.html", bytes_of("<!doctype html><p>Vesk — meeting notes</p>\n")},
      {"assets/pic-AbCdEf12.webp", binary},
      {"assets/empty-AbCdEf12.js", {}},
      {"nested/deeper/file.css", bytes_of("a{}")},
  };
  for (const auto& [rel, bytes] : files) dir.write(rel, bytes);
  Built b(dir.path);
  // Together with the lookups below, the equal count shows that the table holds these files and no
  // others.
  ASSERT_EQ(b.table->size(), files.size());
  for (const auto& [rel, bytes] : files) {
    const auto* stream = b.table->find("/" + rel);
    ASSERT_NE(stream, nullptr) << rel;
    // Each entry decodes on its own with the reference one-shot decoder, to exactly the file.
    std::vector<uint8_t> out(bytes.size() + 1);
    // `size` is the room on entry and the decoded length on return. The buffer is one byte longer
    // than the file, so the empty file still gets a real buffer and a stream decoding to one byte
    // too many shows up as a wrong length.
    size_t size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(stream->size(), stream->data(), &size, out.data()), BROTLI_DECODER_RESULT_SUCCESS)
        << rel;
    out.resize(size);
    EXPECT_EQ(out, bytes) << rel;
    // The same file again through serve(), so that its own decoding is held to the result of the
    // reference decoder.
    auto served = serve(*b.table, "/" + rel);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->bytes, bytes) << rel;
  }
}

TEST(AssetBuild, ScriptHashesAndTheirOrder) {
  // The first value is the SHA-256 of no bytes at all, the second that of "abc". The single quotes
  // belong to the string, as a content security policy writes a hash source.
  EXPECT_EQ(tools::script_hash({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  const std::string abc = "abc";
  EXPECT_EQ(tools::script_hash(bytes_of(abc)), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");

  // The stem is the name without ".js" and without a hyphen followed by eight characters. Those
  // eight may contain hyphens themselves: "Xc8mAo8-" and "Q-70eQR5" do, so cutting at the last
  // hyphen would give "bundle-Q". Cutting at the first would turn "trigger-key" into "trigger". A
  // name without such an ending keeps all of its stem.
  struct Row {
    const char* file;
    const char* stem;
  } rows[] = {{"main-5brlmMct.js", "main"},
              {"trigger-key-BAuznwnj.js", "trigger-key"},
              {"card-Xc8mAo8-.js", "card"},
              {"bundle-Q-70eQR5.js", "bundle"},
              {"plain.js", "plain"}};
  for (const auto& row : rows) EXPECT_EQ(tools::script_stem(row.file), row.stem) << row.file;

  // The ten scripts of the pages, written in an order that is neither the stems' nor the paths'.
  const char* scripts[] = {"trigger-key-BAuznwnj.js", "main-5brlmMct.js",  "pill-B36CvmoA.js",
                           "offers-hb2BrPJF.js",      "helper-DVkLGEKS.js", "event-CWi6tuUI.js",
                           "distribution-BLFH17ET.js", "core-Dy9GMHVh.js",  "card-Xc8mAo8-.js",
                           "bundle-Q-70eQR5.js"};
  TempDir dir;
  dir.write("index.html", "main");
  // A style sheet lies beside the scripts to show that it adds no hash: the count below stays at
  // ten.
  dir.write("assets/main-DRxXy0uc.css", "body{}");
  // Each script contains its own file name, so all ten hashes differ and a hash identifies the
  // file it came from.
  for (const char* s : scripts) dir.write(std::string("assets/") + s, std::string(s));
  Built b(dir.path);
  // The hashes are expected in the alphabetical order of the stems: hash i belongs to the script
  // whose stem is order[i].
  const char* order[] = {"bundle", "card", "core", "distribution", "event",
                         "helper", "main", "offers", "pill", "trigger-key"};
  // Has to stop the test on a mismatch, because the loop indexes ten hashes.
  ASSERT_EQ(b.table->script_hashes().size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    std::string file;
    for (const char* s : scripts)
      if (tools::script_stem(s) == order[i]) file = s;
    EXPECT_EQ(b.table->script_hashes()[i], tools::script_hash(bytes_of(file))) << order[i];
    // The hash is of the decompressed script the shell serves.
    auto served = serve(*b.table, "/assets/" + file);
    ASSERT_TRUE(served);
    EXPECT_EQ(tools::script_hash(served->bytes), b.table->script_hashes()[i]);
  }
}

TEST(AssetBuild, GeneratedTableMatchesTheFolder) {
  // The same folder is built again at run time and compared with the table the build wrote, so a
  // generated table that is out of date or was written differently fails here.
  Built b(VESK_FIXTURE_DIST);
  const AssetTable& generated = fixture_assets();
  EXPECT_EQ(generated.paths(), b.table->paths());
  EXPECT_EQ(generated.script_hashes(), b.table->script_hashes());
  EXPECT_EQ(generated.script_hashes().size(), 4u);  // card, core, main, trigger-key
  for (const auto& path : generated.paths()) {
    auto served = serve(generated, path);
    ASSERT_TRUE(served) << path;
    // substr(1) takes off the leading "/": joining a path with an absolute one drops the left
    // side, and "/index.html" would be opened at the root of the disk.
    std::ifstream in(fs::path(VESK_FIXTURE_DIST) / path.substr(1), std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(served->bytes, want) << path;
  }
}

TEST(AssetBuild, MissingFolderIsAnError) {
  auto b = tools::build_table("/nonexistent/vesk-dist");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "the distribution folder /nonexistent/vesk-dist is not there");
}

}  // namespace
}  // namespace vesk::web

namespace vesk::web {
namespace {

// The program's own table, whatever the pages are today: every script, style sheet and image
// a page, a style sheet or a script names is an entry of its own (no fallback answers it), a
// script named by another is served as a script, and every script's hash is in the list.
TEST(EmbeddedPages, EveryReferenceIsInTheTable) {
  const AssetTable& table = embedded_assets();
  // Checked first, because the main page is also the answer to requests that match nothing.
  ASSERT_NE(table.find("/index.html"), nullptr);
  size_t scripts = 0;
  for (const auto& path : table.paths()) {
    auto served = serve(table, path);
    ASSERT_TRUE(served) << path;
    std::string text(served->bytes.begin(), served->bytes.end());
    if (path.ends_with(".js")) {
      ++scripts;
      const auto& hashes = table.script_hashes();
      // The hash is taken over the decompressed bytes, since those are what a browser would hash.
      EXPECT_NE(std::find(hashes.begin(), hashes.end(), tools::script_hash(served->bytes)), hashes.end()) << path;
    }
    std::vector<std::string> named;
    // Gathers the text between each `open` and the next `close`: with src=" as the opening,
    // src="/assets/a.js" gives /assets/a.js. Only references that start with "/" are kept, so full
    // URLs, data: URLs and bare fragments are passed over.
    auto collect = [&](const std::string& open, char close) {
      for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        size_t start = at + open.size();
        std::string ref = text.substr(start, text.find(close, start) - start);
        if (!ref.empty() && ref[0] == '/') named.push_back(ref);
      }
    };
    if (path.ends_with(".html")) {
      collect("src=\"", '"');
      collect("href=\"", '"');
    }
    if (path.ends_with(".css")) {
      collect("url(", ')');
      // A quoted url("/a.png") is also met by the search above, but there the reference starts
      // with the quote and is dropped; this search picks it up. An unquoted url(/a.png) is found
      // by the first search alone.
      collect("url(\"", '"');
    }
    if (path.ends_with(".js")) {
      // A chunk names the chunks it imports, statically or on demand, beside itself.
      size_t before = named.size();
      for (char quote : {'"', '`', '\''}) {
        for (size_t at = text.find(std::string(1, quote) + "./"); at != std::string::npos;
             at = text.find(std::string(1, quote) + "./", at + 1)) {
          // Three characters are skipped, the quote and "./", so "./card.js" in quotes gives
          // card.js.
          size_t start = at + 3;
          size_t end = text.find(quote, start);
          std::string ref = text.substr(start, end - start);
          // A string without its closing quote, one that is no script name, or one that leads into
          // another folder is not taken for a chunk.
          if (end != std::string::npos && ref.ends_with(".js") && ref.find('/') == std::string::npos)
            named.push_back("/assets/" + ref);
        }
      }
      for (size_t i = before; i < named.size(); ++i) {
        auto chunk = serve(table, named[i]);
        ASSERT_TRUE(chunk) << path << " names " << named[i];
        // A successful serve() proves little here, because a missing script is answered with the
        // main page. The path and the type show that the chunk itself came back.
        EXPECT_EQ(chunk->path, named[i]) << path << " names " << named[i];
        EXPECT_EQ(chunk->content_type, "text/javascript") << named[i];
      }
    }
    // find() has no fallback, so a reference without an entry of its own gives null.
    for (const auto& ref : named) EXPECT_NE(table.find(ref), nullptr) << path << " names " << ref;
  }
  // Each script's hash was found above; the equal count now rules out hashes left over from
  // scripts that are gone.
  EXPECT_EQ(table.script_hashes().size(), scripts);
}

}  // namespace
}  // namespace vesk::web
