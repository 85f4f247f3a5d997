// The updater against a fake feed on 127.0.0.1, with packages signed by Debian's own minisign
// (keys made here with `minisign -G -W`, both algorithms): the good package is downloaded,
// verified and handed to the installer; every bad one is refused with its own text and leaves
// no file behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/random.h"
#include "platform/shell/headless.h"
#include "platform/shell/minisign.h"
#include "platform/shell/sim_installer.h"
#include "platform/shell/updater.h"
#include "tests/file_modes.h"
#include "tests/peers/update_feed.h"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which the comparisons with package bytes need.
// A file that cannot be opened gives an empty string rather than an exception, so a missing file
// shows up as a failed comparison later.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the whole text is in the
// file before minisign reads it. An existing file is overwritten.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Turns each three bytes into four characters of six bits and pads the rest with "=". The single
// byte "M" (77) becomes 77 << 16; its top six bits are 19, "T", the next six are 16, "Q", and the
// result is "TQ==".
std::string base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise widen to a
    // negative number and overwrite the bits of its neighbours.
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  // The loop stops with zero, one or two bytes left over. One byte fills two characters and two
  // bytes fill three; with none left, neither branch runs and no padding is added.
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += k[(v >> 18) & 63], out += k[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += k[(v >> 18) & 63], out += k[(v >> 12) & 63], out += k[(v >> 6) & 63], out += '=';
  }
  return out;
}

// A temporary folder that lives as long as the object. Keys, packages, signatures and the
// updater's downloads all lie below it, so its destructor clears away everything a test wrote.
struct Folder {
  fs::path path;
  Folder() {
    uint8_t random[6];
    random_bytes(random);
    std::string name = "vesk-updater-";
    // 256 is a multiple of 16, so each hex digit is equally likely. Six of them give 16,777,216
    // names, which keeps test programs running side by side apart.
    for (uint8_t b : random) name += "0123456789abcdef"[b % 16];
    path = fs::temp_directory_path() / name;
    fs::create_directories(path);
  }
  ~Folder() {
    // The overload with an error code does not throw for a file system error, which must not
    // escape a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A minisign key pair made by the minisign tool, and signatures made with it.
struct Signer {
  fs::path pub, key;
  Signer(const fs::path& folder, const std::string& name) : pub(folder / (name + ".pub")), key(folder / (name + ".key")) {
    // -W makes a key without a password, so no later signing stops to ask for one. The check is an
    // EXPECT because googletest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    const std::string cmd = "minisign -G -W -p " + pub.string() + " -s " + key.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Encodes the whole .pub file, its comment line included, not just the key line. Signature files
  // are wrapped the same way in flat().
  std::string public_key_base64() const { return base64(read_file(pub)); }
  // The signature file's text; `legacy` signs the file itself ("Ed"), else its digest ("ED").
  std::string sign(const fs::path& file, bool legacy) const {
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key.string() + " -m " +
                            file.string() + " -t 'vesk test package' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(file.string() + ".minisig");
  }
};

// Holds what a responder delivered. The flag tells a real answer from the default-made one that is
// there before any reply.
struct Called {
  Answer answer;
  bool answered = false;
};

// Each test gets a fresh feed, key pair, installer and running app. A test publishes a package and
// a feed answer, then drives the app through call() as a window would: check gives an update id,
// download turns that into a package id, and install takes both.
class UpdaterTest : public ::testing::Test {
 protected:
  // The order of these members matters. The folder comes first because the signer writes its keys
  // there, and it is destroyed last; the app comes after the feed and the installer, so it is gone
  // before what it talks to.
  Folder folder;
  peers::FakeUpdateFeed feed;
  Signer signer{folder.path, "feed"};
  std::shared_ptr<SimInstaller> installer = std::make_shared<SimInstaller>();
  bool announced = false;
  std::unique_ptr<App> app;
  HeadlessBackend* host = nullptr;

  fs::path packages() const { return folder.path / "data" / "updates"; }
  // The updater fills in the three placeholders itself. With version 0.2.247 on 64-bit Linux the
  // result must equal filled(), which is also the one path feed_answer() serves.
  std::string endpoint() const { return feed.origin() + "/updates/{{target}}/{{arch}}/{{current_version}}"; }
  std::string filled() const { return feed.origin() + "/updates/linux/x86_64/0.2.247"; }

  // Builds a new config on each call, so a test can change one setting and start another app
  // without touching what other tests use.
  UpdaterConfig config() {
    UpdaterConfig c;
    c.endpoint = endpoint();
    c.public_key = signer.public_key_base64();
    c.current_version = "0.2.247";
    c.packages = packages();
    // The fake feed speaks plain HTTP on the loopback address, so both the check and the package
    // download need this exception. It covers loopback only: http to another host is still
    // refused.
    c.feed.loopback_http = c.package.loopback_http = true;
    c.installer = installer;
    // The flag is read at each install, not copied at start, so a test can set announced while the
    // app is running.
    c.install_announced = [this](App&) { return announced; };
    return c;
  }

  // Builds an app with the updater plugin and opens its two windows. To run with another config,
  // reset app first: otherwise the old app would still be alive while the new one is built, and go
  // only at the assignment below.
  void start(UpdaterConfig c) {
    auto backend = std::make_unique<HeadlessBackend>();
    host = backend.get();
    Builder b(std::move(backend));
    b.plugin(updater_plugin(std::move(c)));
    BuildContext ctx;
    ctx.windows = {{.label = "main", .url = "index.html"}, {.label = "pill", .url = "pill.html"}};
    // Only main may use the updater, while both windows may close resources. So when pill fails to
    // close a handle of main's, the cause is ownership and not a missing permission.
    ctx.permission_sets = {{"direct-updater", {"main"}, {{"updater:default"}}},
                           {"everyone", {"main", "pill"}, {{"core:resources:default"}}}};
    // The line this copy was started with, which a restarting install hands on.
    ctx.args = {"/opt/vesk/vesk", "--headless", "two words"};
    auto built = b.build(std::move(ctx));
    // An ASSERT returns from this function, so a failed build never reaches the line that takes
    // the app out of the result.
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    for (auto& w : app->context().windows) ASSERT_TRUE(app->create_window(w));
  }
  void SetUp() override { start(config()); }

  // Without a run time the updater answers on the calling thread.
  Answer call(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
    // The responder shares ownership of the result, so a reply that came after this function
    // returned would still write to live memory. The check below reports a command that did not
    // answer in time.
    auto got = std::make_shared<Called>();
    app->invoke(window, command, args, Responder([got](Answer a) {
                  got->answer = std::move(a);
                  got->answered = true;
                }));
    EXPECT_TRUE(got->answered) << command;
    return got->answer;
  }

  // A package of `bytes` at /pkg/<name>, and a feed answer that names it with `signature`.
  fs::path package(const std::string& name, const std::string& bytes) {
    fs::path file = folder.path / name;
    write_file(file, bytes);
    // The served bytes are those just written to disk, so a signature made from the returned file
    // fits the download. Tests of bad packages break that match on purpose.
    feed.route("/pkg/" + name, {200, bytes, {}, 0});
    return file;
  }
  void feed_answer(const std::string& body) {
    feed.route("/updates/linux/x86_64/0.2.247", {200, body, {}, 0});
  }
  std::string flat(const std::string& version, const std::string& url, const std::string& signature_file) {
    return ordered_json{{"version", version},
                        {"notes", "Faster uploads"},
                        {"pub_date", "2026-12-17T09:00:00Z"},
                        {"url", url},
                        {"signature", base64(signature_file)}}
        .dump();
  }
  // A packages folder that does not exist counts as empty: opening it sets the error code and the
  // loop never runs. Tests can therefore ask before anything was downloaded.
  size_t files_left() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(packages(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }
  // Runs a check that is expected to find an update and gives its id. An answer that is not JSON,
  // or is null, yields 0 instead of an exception, so the failure is reported and the test goes on.
  uint64_t checked_rid() {
    Answer a = call("plugin:updater|check");
    EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
    auto j = json::parse(a.text, nullptr, false);
    return j.is_object() && j.contains("rid") ? j["rid"].get<uint64_t>() : 0;
  }
};

TEST_F(UpdaterTest, TheGoodPackageIsDownloadedVerifiedAndHandedToTheInstaller) {
  const std::string bytes = "MZ an installer of 0.2.248";
  auto file = package("good.exe", bytes);
  feed_answer(flat("0.2.248", feed.origin() + "/pkg/good.exe", signer.sign(file, false)));

  Answer checked = call("plugin:updater|check");
  ASSERT_EQ(checked.kind, Answer::Kind::Json) << checked.text;
  auto handle = json::parse(checked.text);
  EXPECT_EQ(handle["currentVersion"], "0.2.247");
  EXPECT_EQ(handle["version"], "0.2.248");
  EXPECT_EQ(handle["date"], "2026-12-17T09:00:00Z");
  EXPECT_EQ(handle["body"], "Faster uploads");
  EXPECT_EQ(handle["rawJson"]["url"], feed.origin() + "/pkg/good.exe");
  const uint64_t rid = handle["rid"].get<uint64_t>();

  // Only this test passes a channel for progress events; the others leave onEvent out and still
  // succeed. The answer is a bare JSON number, the id of the downloaded package, which is separate
  // from the update's id.
  Answer downloaded = call("plugin:updater|download", ordered_json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}.dump());
  ASSERT_EQ(downloaded.kind, Answer::Kind::Json) << downloaded.text;
  const uint64_t bytes_rid = std::stoull(downloaded.text);
  ASSERT_EQ(files_left(), 1u);
  // The first entry is the package only because the line above made sure that there is exactly one
  // file.
  const fs::path kept = fs::directory_iterator(packages())->path();
  EXPECT_EQ(read_file(kept), bytes);
  // The package is readable and writable by its owner alone (0600) and the folder is closed to
  // others (0700). This is checked only where the file system keeps such modes.
  if (vesk::testing::kModesKept) {
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(packages()).permissions(), fs::perms::owner_all);
  }

  const std::string install =
      ordered_json{{"updateRid", rid}, {"bytesRid", bytes_rid}, {"restartAfterInstall", true}}.dump();
  // Only after an announcement claimed the gate.
  Answer early = call("plugin:updater|install", install);
  EXPECT_EQ(early.kind, Answer::Kind::Error);
  EXPECT_EQ(early.text, kInstallNotAnnounced);
  EXPECT_TRUE(installer->installed().empty());
  EXPECT_FALSE(app->exit_requested());

  announced = true;
  Answer installed = call("plugin:updater|install", install);
  ASSERT_EQ(installed.kind, Answer::Kind::Json) << installed.text;
  ASSERT_EQ(installer->installed().size(), 1u);
  // The list is held in a local, so the reference taken into it stays valid through the checks
  // below.
  const auto all = installer->installed();
  const auto& got = all[0];
  EXPECT_EQ(got.bytes, bytes);
  EXPECT_EQ(got.request.package, kept);
  // A restarting install adds "/R" and, after "--", this copy's own arguments without the program
  // path. "two words" must arrive as one item, not split at the space.
  EXPECT_EQ(got.request.args, (std::vector<std::string>{"/P", "/R", "--", "--headless", "two words"}));
  EXPECT_TRUE(got.request.restart_after);
  EXPECT_EQ(app->exit_requested(), 0);
  // The installer reads the package after the program has gone: closing keeps it, and the
  // next start removes it.
  EXPECT_EQ(call("plugin:resources|close", ordered_json{{"rid", bytes_rid}}.dump()).kind, Answer::Kind::Json);
  EXPECT_EQ(files_left(), 1u);
  // Ending the app and starting a second one on the same packages folder plays the next start; the
  // count falls from 1 to 0 without any command being called.
  app.reset();
  start(config());
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(UpdaterTest, BothAlgorithmsAndBothShapesAreAccepted) {
  for (bool legacy : {false, true}) {
    for (bool platforms : {false, true}) {
      SCOPED_TRACE(std::string(legacy ? "Ed" : "ED") + (platforms ? " platforms" : " flat"));
      // Each of the four rounds has its own name, such as "lp.exe" for legacy with platforms, so
      // no round can pass on a package or signature left by another.
      const std::string name = std::string(legacy ? "l" : "p") + (platforms ? "p" : "f") + ".exe";
      auto file = package(name, "package " + name);
      const std::string sig = signer.sign(file, legacy);
      const std::string url = feed.origin() + "/pkg/" + name;
      // The platforms shape also lists a Windows entry with an unusable signature, so the round
      // passes only if the linux-x86_64 entry is picked. Its version carries a leading "v", which
      // must be accepted too.
      if (platforms)
        feed_answer(ordered_json{{"version", "v0.3.0"},
                                 {"platforms",
                                  {{"windows-x86_64", {{"url", "https://elsewhere/"}, {"signature", "x"}}},
                                   {"linux-x86_64", {{"url", url}, {"signature", base64(sig)}}}}}}
                        .dump());
      else
        feed_answer(flat("0.3.0", url, sig));
      const uint64_t rid = checked_rid();
      Answer a = call("plugin:updater|download", ordered_json{{"rid", rid}}.dump());
      EXPECT_EQ(a.kind, Answer::Kind::Json) << a.text;
      // Closing the package removes its file.
      EXPECT_EQ(call("plugin:resources|close", ordered_json{{"rid", std::stoull(a.text)}}.dump()).kind,
                Answer::Kind::Json);
      EXPECT_EQ(files_left(), 0u);
    }
  }
}

TEST_F(UpdaterTest, ABadPackageIsRefusedWithItsOwnTextAndLeavesNoFile) {
  Signer other(folder.path, "other");
  auto good = package("good.exe", "the real package");
  // Taken before the other signer signs the same file, which replaces good.exe.minisig on disk.
  // This copy keeps the signature that really fits.
  const std::string good_sig = signer.sign(good, false);
  // The trusted comment changed after signing (the untrusted one above it is free to change).
  std::string tampered = good_sig;
  // The first line of a signature file, "untrusted comment: ", also contains "trusted comment: ".
  // Searching with the newline in front skips it, and the 1 steps past that newline to the start
  // of the line.
  const size_t at = tampered.find("\ntrusted comment: ") + 1;
  // Both texts are 21 characters long, so only one word changes: "vesk test package" becomes "evil
  // test package" and the signature lines stay as they were.
  tampered.replace(at, std::string("trusted comment: vesk").size(), "trusted comment: evil");
  auto bad = package("bad.exe", "a package someone swapped in");
  // The redirect leads to the good package and its case carries the good signature, so the
  // redirect itself is the only reason left to refuse it.
  feed.route("/pkg/moved.exe", {302, "", {{"Location", feed.origin() + "/pkg/good.exe"}}, 0});
  feed.route("/pkg/missing.exe", {404, "", {}, 0});

  struct Case {
    const char* what;
    std::string url;
    std::string signature;
    std::string refusal;
  };
  const Case cases[] = {
      {"a signature of other bytes", feed.origin() + "/pkg/bad.exe", good_sig, minisign::kBadSignature},
      {"signed with another key", feed.origin() + "/pkg/good.exe", other.sign(good, false), minisign::kOtherKey},
      {"another key, legacy", feed.origin() + "/pkg/good.exe", other.sign(good, true), minisign::kOtherKey},
      {"a changed trusted comment", feed.origin() + "/pkg/good.exe", tampered, minisign::kCommentChanged},
      {"a redirect", feed.origin() + "/pkg/moved.exe", good_sig,
       "the update package's address redirects elsewhere, which is not followed"},
      {"no package there", feed.origin() + "/pkg/missing.exe", good_sig, "the update package's address answered 404"},
      {"not https", "ftp://127.0.0.1/pkg/good.exe", good_sig,
       "the update package's address is refused: the address is not an https address"},
      {"http elsewhere", "http://192.0.2.1/pkg/good.exe", good_sig,
       "the update package's address is refused: the address is not an https address"},
  };
  (void)bad;
  // The check succeeds in every case, even with an ftp address: the package's address and
  // signature are judged at download. Counting files in each round ties a leftover to the case
  // that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    feed_answer(flat("0.2.248", c.url, c.signature));
    const uint64_t rid = checked_rid();
    Answer a = call("plugin:updater|download", ordered_json{{"rid", rid}}.dump());
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.text, c.refusal);
    EXPECT_EQ(files_left(), 0u);
  }
}

TEST_F(UpdaterTest, APackageLargerThanTheBoundIsCutOffAndRemoved) {
  UpdaterConfig c = config();
  // The bound is 1,048,576 bytes, the number the expected text names.
  c.package.largest = 1024 * 1024;
  app.reset();
  start(std::move(c));
  auto file = package("small.exe", "x");
  // The last number makes the feed stream that many bytes, far above the bound. The signature
  // belongs to small.exe, but the size error comes first and the signature is never reached.
  feed.route("/pkg/huge.exe", {200, "", {}, 200'000'000});
  feed_answer(flat("0.2.248", feed.origin() + "/pkg/huge.exe", signer.sign(file, false)));
  Answer a = call("plugin:updater|download", ordered_json{{"rid", checked_rid()}}.dump());
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_EQ(a.text, "the update package could not be downloaded: the answer is larger than 1048576 bytes");
  EXPECT_EQ(files_left(), 0u);
  // Fewer bytes sent than the full 200,000,000 shows that the transfer was broken off, not
  // completed and then rejected.
  EXPECT_LT(feed.streamed_bytes(), 200'000'000u);
}

TEST_F(UpdaterTest, NoUpdateIsNullAndEveryFailedCheckEndsWithTheEndpoint) {
  auto file = package("p.exe", "p");
  const std::string sig = signer.sign(file, false);
  const std::string url = feed.origin() + "/pkg/p.exe";
  // Not newer, or nothing at all.
  for (const std::string& body : {flat("0.2.247", url, sig), flat("v0.2.246", url, sig), flat("0.2.247-beta.1", url, sig)}) {
    feed_answer(body);
    EXPECT_EQ(call("plugin:updater|check").text, "null") << body;
  }
  feed.route("/updates/linux/x86_64/0.2.247", {204, "", {}, 0});
  EXPECT_EQ(call("plugin:updater|check").text, "null");

  struct Case {
    peers::FakeUpdateFeed::Route route;
    std::string text;
  };
  // The cases follow the path of an answer: its status, its JSON, then each field, and last its
  // size. The feed has its own bound of 262,144 bytes, much smaller than the one for packages.
  const Case cases[] = {
      {{500, "oops", {}, 0}, "the update feed answered 500"},
      {{302, "", {{"Location", "https://example.com/"}}, 0}, "the update feed answered 302"},
      {{200, "not json", {}, 0}, "the update feed's answer is not an update: the answer is not JSON"},
      {{200, R"({"url":"x","signature":"y"})", {}, 0}, "the update feed's answer is not an update: `version` is missing"},
      {{200, R"({"version":"soon","url":"x","signature":"y"})", {}, 0},
       "the update feed's answer is not an update: `version` is not a semantic version"},
      {{200, R"({"version":"0.3.0","pub_date":"yesterday","url":"x","signature":"y"})", {}, 0},
       "the update feed's answer is not an update: `pub_date` is not an RFC 3339 date"},
      {{200, R"({"version":"0.3.0","url":"x","signature":"not base64!"})", {}, 0},
       "the update feed's answer is not an update: `signature` is not base64"},
      {{200, ordered_json{{"version", "0.3.0"}, {"url", "x"}, {"signature", base64("two\nlines\n")}}.dump(), {}, 0},
       "the update feed's answer is not an update: `signature` is not a minisign signature: the signature has 2 "
       "lines, not 4"},
      {{200, R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"x","signature":"y"}}})", {}, 0},
       "the update feed's answer is not an update: `platforms` has no entry for linux-x86_64"},
      {{200, "", {}, 200'000'000}, "the update feed did not answer: the answer is larger than 262144 bytes"},
  };
  for (const auto& c : cases) {
    feed.route("/updates/linux/x86_64/0.2.247", c.route);
    Answer a = call("plugin:updater|check");
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    // The endpoint in the text is the filled-in address that was asked, not the template with its
    // placeholders.
    EXPECT_EQ(a.text, c.text + " (" + filled() + ")");
  }
  // Nobody there: curl's words, then the endpoint.
  UpdaterConfig gone = config();
  // Port 1 on loopback stands for a feed where nothing listens, so the connection fails at once
  // without leaving the machine.
  gone.endpoint = "http://127.0.0.1:1/updates/{{target}}/{{arch}}/{{current_version}}";
  app.reset();
  start(std::move(gone));
  Answer a = call("plugin:updater|check");
  // rfind with position 0 can match only at the start, so this is a prefix test. What curl adds
  // after those words may differ, so only the beginning and the end of the text are fixed.
  EXPECT_EQ(a.text.rfind("the update feed did not answer: could not connect", 0), 0u) << a.text;
  EXPECT_TRUE(a.text.ends_with(" (http://127.0.0.1:1/updates/linux/x86_64/0.2.247)")) << a.text;
}

TEST_F(UpdaterTest, HandlesBelongToTheirWindowAndAClosedOneIsRefusedByName) {
  auto file = package("p.exe", "p");
  feed_answer(flat("0.3.0", feed.origin() + "/pkg/p.exe", signer.sign(file, false)));
  const uint64_t rid = checked_rid();
  const std::string close = ordered_json{{"rid", rid}}.dump();
  // The id is open, but in main. Pill gets the same text as for an id that is closed, so it cannot
  // tell the two apart, and the handle stays open for main to close next.
  Answer other = call("plugin:resources|close", close, "pill");
  EXPECT_EQ(other.text, bad_argument_text("plugin:resources|close", "rid", "no open resource has this id"));
  EXPECT_EQ(call("plugin:resources|close", close).kind, Answer::Kind::Json);
  Answer again = call("plugin:resources|close", close);
  EXPECT_EQ(again.text, bad_argument_text("plugin:resources|close", "rid", "no open resource has this id"));
  // The same arguments fit download, which also takes a rid. Its text says "update" where the
  // resource command says "resource".
  Answer gone = call("plugin:updater|download", close);
  EXPECT_EQ(gone.text, bad_argument_text("plugin:updater|download", "rid", "no open update has this id"));
  // The updater itself is the main window's only.
  EXPECT_EQ(call("plugin:updater|check", "{}", "pill").text, not_allowed_text("updater.check", "pill"));
}

TEST_F(UpdaterTest, EachInstallFailureHasItsText) {
  auto file = package("p.exe", "p");
  feed_answer(flat("0.3.0", feed.origin() + "/pkg/p.exe", signer.sign(file, false)));
  const uint64_t rid = checked_rid();
  const uint64_t bytes = std::stoull(call("plugin:updater|download", ordered_json{{"rid", rid}}.dump()).text);
  // Opens the gate first; otherwise each install would stop at the missing announcement and not
  // reach the installer.
  announced = true;
  struct Case {
    InstallFailure failure;
    const char* text;
  };
  // Windows' own message and the code appear when the installer would not start, as in "(193)". A
  // cancelled install hides its code 1223, and a failed run shows only the code.
  const Case cases[] = {
      {{InstallFailure::Kind::would_not_start, 193, "%1 is not a valid Win32 application."},
       "the installer would not start: %1 is not a valid Win32 application. (193)"},
      {{InstallFailure::Kind::cancelled, 1223, ""}, "the installer was cancelled"},
      {{InstallFailure::Kind::error_code, 2, ""}, "the installer ended with error code 2"},
  };
  // All rounds reuse one update id and one package id, which works only because a failed install
  // leaves both open.
  for (const auto& c : cases) {
    installer->fail_with(c.failure);
    Answer a = call("plugin:updater|install",
                    ordered_json{{"updateRid", rid}, {"bytesRid", bytes}, {"restartAfterInstall", false}}.dump());
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.text, c.text);
    EXPECT_FALSE(app->exit_requested());
  }
  // The installer records failed attempts too, so the last one can be read here. Without a restart
  // the arguments are just "/P", with no "/R" and nothing handed on.
  EXPECT_EQ(installer->installed().back().request.args, (std::vector<std::string>{"/P"}));
  // A failed install keeps the package for another try; closing it removes it.
  EXPECT_EQ(files_left(), 1u);
  EXPECT_EQ(call("plugin:resources|close", ordered_json{{"rid", bytes}}.dump()).kind, Answer::Kind::Json);
  EXPECT_EQ(files_left(), 0u);
}

}  // namespace
}  // namespace vesk::shell
