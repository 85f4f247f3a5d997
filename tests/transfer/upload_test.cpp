// The upload of a finished recording through the headless shell's command bridge against the
// fake account server: which files go, by which road, and what the page is answered.
#include "transfer/upload.h"

#include <gtest/gtest.h>

#include "tests/system_kit.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_future.hpp>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "common/data_dir.h"
#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "transfer/progress.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using peers::FakeAccountServer;
using Route = FakeAccountServer::Route;
using Fault = FakeAccountServer::Fault;
using When = FakeAccountServer::When;

// The query that req() has to turn into, compared as exact text, so parameter order counts as well
// as values. The space in "vesk 1" is expected as %20, not as a plus sign.
constexpr const char* kQuery = "interruptions=2&durationSec=61.5&client=vesk%201";

// The offsets i * 13 % 241 repeat after 241 bytes and not sooner, since 241 is prime. With seed
// 'a' the first bytes are 'a', 'a' + 13, 'a' + 26, and at i = 19 the offset wraps to 6. Chunks
// that are lost, swapped or sent twice at the round sizes used here therefore break the
// comparison. The same seed gives the same leading bytes whatever the length.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13 % 241);
  return s;
}

// Replaces the whole file and makes missing parent folders. The stream is a temporary, so it is
// flushed and closed before the function returns and an upload started next sees the bytes.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Upload : ::testing::Test {
  // Declared before the shell, so it is destroyed after it: the shell never outlives the server it
  // talks to.
  FakeAccountServer server;
  CommandShell shell;
  // The process id and the test name keep parallel runs apart. Two fixtures alive in the same test
  // get the same folder, which matters for the tests that build a Fresh inside a LiveFinish.
  fs::path dir = fs::temp_directory_path() / ("vesk-upload-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The folder is the data folder: uploads read from its recordings.
  fs::path rec = dir / "recordings" / "abc.ogg";
  // Pieces of recordings/abc.ogg live in segments/ beside it, in a folder named after the
  // recording without its extension.
  fs::path pieces = dir / "recordings" / "segments" / "abc";
  std::vector<std::chrono::seconds> waits;
  std::mutex waits_mutex;

  Upload() {
    // Clears what an earlier run with the same process id may have left, since a stray file in the
    // piece folder would be listed as a piece.
    fs::remove_all(dir);
    fs::create_directories(dir / "recordings");
    testing::set_env(kDataDirVariable, dir);
    Transfers& t = transfers();
    t.settings.connect = 2s;
    t.settings.whole = 60s;
    // A wait taken through this hook is noted and ends at once, so retries cost a test no real
    // time.
    t.sleep = [this](std::chrono::seconds d) -> Task<void> {
      std::lock_guard lock(waits_mutex);
      waits.push_back(d);
      co_return;
    };
  }
  ~Upload() override {
    // The variable belongs to the whole process. When an inner fixture ends, the outer one has
    // lost both its data folder setting and its files, so it must not upload afterwards.
    testing::unset_env(kDataDirVariable);
    fs::remove_all(dir);
  }

  Transfers& transfers() { return shell.app->state<Transfers>(); }

  // The slash after the origin is deliberate: the ordinary request already needs the base trimmed
  // before a path is joined to it. durationSec, interruptions and client are the values behind
  // kQuery.
  nlohmann::json req(const fs::path& path) {
    return {{"apiBase", server.origin() + "/"}, {"token", "tok"},       {"recordingId", "R1"},
            {"path", path.string()},            {"durationSec", 61.5},  {"interruptions", 2},
            {"mime", "audio/ogg"},              {"client", "vesk 1"}};
  }
  nlohmann::json req() { return req(rec); }
  // Goes through the shell's command bridge, so the result is the text the page would get: "value
  // " and the JSON, or "error " and the message.
  std::string upload(const nlohmann::json& r) {
    return said(shell.call("upload_recording", nlohmann::json{{"req", r}}.dump(), 60s));
  }
  std::string upload() { return upload(req()); }

  // Filters a copy of the server's log and keeps its order. The log grows for the whole life of
  // the server, so tests with several uploads must also filter by recording or skip the earlier
  // entries.
  std::vector<FakeAccountServer::Request> on(Route route) {
    std::vector<FakeAccountServer::Request> out;
    for (auto& r : server.requests())
      if (r.route == route) out.push_back(r);
    return out;
  }
  // The piece numbers of the PUTs, in order; 0 for the whole recording.
  std::vector<uint64_t> puts() {
    std::vector<uint64_t> out;
    for (auto& r : on(Route::audio)) out.push_back(r.number.value_or(0));
    return out;
  }
  // Events pile up over the life of the shell, so a test with several recordings has to pick its
  // own by recordingId.
  std::vector<nlohmann::json> reaches() {
    std::vector<nlohmann::json> out;
    for (const shell::Emitted& e : shell.app->emitted())
      if (e.event == kUploadReachEvent) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
};

// ---- the files that go ----

TEST_F(Upload, PiecesGoInNumberOrderAsPositionsAndAreClosedWithTheirCount) {
  std::map<std::string, std::string> bytes;
  bytes["abc.ogg"] = pattern(3000, 'a');
  write(rec, bytes["abc.ogg"]);
  // Four names count as pieces: 1, 2 with its upper-case extension, 10, and +3, where the sign is
  // accepted. The letter, the negative number, the bare signs and the other extension are passed
  // over.
  for (std::string name : {"1.ogg", "2.OGG", "10.ogg", "+3.ogg", "x.ogg", "-4.ogg", "1.wav", "+.ogg", "-.ogg"}) {
    bytes[name] = pattern(1000 + name.size(), name[0]);
    write(pieces / name, bytes[name]);
  }
  // A folder with a valid piece name must not be taken for a piece.
  fs::create_directories(pieces / "5.ogg");
  // The recording's 3000 bytes plus 1000 and the name's length for each accepted piece: "1.ogg"
  // gives 1005 and "10.ogg" 1006, which makes 7022 in all.
  const uint64_t sum = 3000 + 1005 + 1005 + 1006 + 1006;
  EXPECT_EQ(upload(), "value {\"bytes\":" + std::to_string(sum) + ",\"status\":\"uploaded\"}");
  EXPECT_EQ(puts(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  // Piece PUTs carry their position alone; the recording's details travel once, with the closing
  // request.
  for (auto& r : on(Route::audio)) EXPECT_EQ(r.query, "piece=" + std::to_string(*r.number));
  const auto held = server.recording("R1");
  // The recording itself is position 1. Sorting is by number, so 3 comes before 10, and positions
  // are closed up: file 10 is sent as piece 5.
  const std::vector<std::string> order = {"abc.ogg", "1.ogg", "2.OGG", "+3.ogg", "10.ogg"};
  ASSERT_EQ(held.pieces.size(), 5u);
  for (size_t k = 0; k < order.size(); ++k) EXPECT_TRUE(held.pieces.at(k + 1).same_as(bytes[order[k]])) << order[k];
  auto closing = on(Route::pieces);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].query, kQuery);
  EXPECT_EQ(closing[0].body.bytes, "{\"count\":5}");
  EXPECT_TRUE(reaches().empty());  // whole-file PUTs report nothing
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Upload, OneFileGoesAsTheWholeRecordingWithTheQuery) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> lay;  // lays out the files in a folder, answers `path`
    // Rows that leave this false send no singleFile key at all, so they also cover its default.
    bool single = false;
  };
  const Case cases[] = {
      {"merged alone",
       [](const fs::path& d) {
         // The files that must stay behind have other contents and lengths, so a wrong choice
         // shows in the body as well as in the count of 12 bytes.
         write(d / "abc.ogg", "rec");
         write(d / "segments/abc/1.ogg", "one");
         write(d / "segments/abc/merged.ogg", "merged bytes");
         write(d / "segments/abc/2.ogg", "two");
         return d / "abc.ogg";
       }},
      {"no extension",
       [](const fs::path& d) {
         write(d / "abc", "merged bytes");
         // A recording without an extension does not pick up the equally bare "1" in its piece
         // folder.
         write(d / "segments/abc/1", "one");
         return d / "abc";
       }},
      {"singleFile with pieces",
       [](const fs::path& d) {
         write(d / "abc.ogg", "merged bytes");
         write(d / "segments/abc/1.ogg", "one");
         return d / "abc.ogg";
       },
       true},
      {"no piece folder",
       [](const fs::path& d) {
         write(d / "abc.ogg", "merged bytes");
         return d / "abc.ogg";
       }},
  };
  int k = 0;
  for (const Case& c : cases) {
    // The server is shared by the rows, so each gets an id and a folder of its own, and its
    // requests are picked out by that id below.
    const std::string id = "C" + std::to_string(++k);
    auto r = req(c.lay(dir / "recordings" / id));
    r["recordingId"] = id;
    if (c.single) r["singleFile"] = true;
    EXPECT_EQ(upload(r), "value {\"bytes\":12,\"status\":\"uploaded\"}") << c.name;
    std::vector<FakeAccountServer::Request> sent, closing;
    for (auto& q : server.requests()) {
      if (q.recording != id) continue;
      if (q.route == Route::audio) sent.push_back(q);
      if (q.route == Route::pieces) closing.push_back(q);
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].query, kQuery) << c.name;
    EXPECT_EQ(sent[0].body.bytes, "merged bytes") << c.name;
    EXPECT_EQ(sent[0].header("content-type"), "audio/ogg") << c.name;
    EXPECT_TRUE(closing.empty()) << c.name;
  }
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Upload, APieceFolderThatCannotBeListedFailsBeforeAnythingGoes) {
  write(rec, "rec");
  // A plain file at the folder's path makes the listing fail. That is an error, unlike a missing
  // folder, which simply means there are no pieces, and it has to surface before even the
  // recording is sent.
  write(pieces, "a file where the folder should be");
  EXPECT_EQ(upload(), "error cannot read the pieces of " + rec.string() + ": Not a directory");
  EXPECT_TRUE(server.requests().empty());
}

// ---- roads ----

TEST_F(Upload, OneFileAnswersWithTheServersWords) {
  write(rec, pattern(5000, 'r'));
  // The answer keeps status, error and duplicateOf and drops the unknown key. The byte count is
  // added in front and is the size of the file sent.
  server.set_answer(R"({"status":"duplicate","error":"seen","duplicateOf":"R0","other":1})");
  EXPECT_EQ(upload(), R"(value {"bytes":5000,"status":"duplicate","error":"seen","duplicateOf":"R0"})");
  EXPECT_TRUE(server.recording("R1").whole->same_as(pattern(5000, 'r')));
}

TEST_F(Upload, AFailedPieceStopsTheUpload) {
  write(rec, "r");
  for (int k = 1; k <= 4; ++k) write(pieces / (std::to_string(k) + ".ogg"), "p");
  // The third PUT is 2.ogg, since the recording takes position 1 and 1.ogg position 2. The refusal
  // ends the upload: the 400 is not retried, pieces 4 and 5 stay unsent, and no closing request
  // tells the server the set is complete.
  server.script(When{Route::audio, 3}, Fault::refuse(400, "no"));
  EXPECT_EQ(upload().rfind("error upload rejected: HTTP 400", 0), 0u);
  EXPECT_EQ(puts(), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(on(Route::pieces).empty());
}

TEST_F(Upload, ALargeFileReportsItsReachUpToTheTotal) {
  const std::string bytes = pattern(60'000'000, 'L');
  write(rec, bytes);
  EXPECT_EQ(upload(), "value {\"bytes\":60000000,\"status\":\"uploaded\"}");
  EXPECT_TRUE(server.recording("R1").multipart->same_as(bytes));
  auto seen = reaches();
  // Without this the loop below would pass with no events to look at.
  ASSERT_FALSE(seen.empty());
  uint64_t last = 0;
  for (auto& e : seen) {
    EXPECT_EQ(e["recordingId"], "R1");
    EXPECT_EQ(e["total"], 60'000'000u);
    // Equal neighbours are allowed; what must not happen is a step back. The last event has to
    // land exactly on the total, so the page can show the upload as finished.
    EXPECT_GE(e["sent"].get<uint64_t>(), last);
    last = e["sent"].get<uint64_t>();
    EXPECT_LE(last, 60'000'000u);
  }
  EXPECT_EQ(last, 60'000'000u);
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Upload, ASizeThatCannotBeReadMakesTheTotalZero) {
  write(rec, pattern(4000, 'r'));
  write(pieces / "1.ogg", "p");
  // Runs the coroutine on the shell's io context while the test thread blocks on the future.
  auto measured = [&](std::vector<fs::path> files) {
    return asio::co_spawn(shell.runtime().io(), measure_upload_files(shell.runtime(), std::move(files)),
                          asio::use_future)
        .get();
  };
  EXPECT_EQ(measured({rec, pieces / "1.ogg"}), 4001u);
  // One missing file turns the whole sum into 0, not into the 4001 bytes that could be read: a
  // partial total would let progress run past its end.
  EXPECT_EQ(measured({rec, pieces / "gone.ogg", pieces / "1.ogg"}), 0u);
  EXPECT_EQ(measured({pieces / "gone.ogg"}), 0u);
}

#ifndef _WIN32
// A path past Linux's PATH_MAX, made and removed relative to its folder; Windows has limits of its own.
TEST_F(Upload, ASizeThatCannotBeReadReportsNothingDuringTheWholeUpload) {
  // A piece whose whole path is too long to name lists as a regular file (its folder is short
  // enough to open), yet nobody, root included, can read its size. The recording file before
  // it goes by the multipart road, which reports whenever the total is known.
  struct Case {
    const char* name;
    size_t piece_name;  // length of the piece's file name
    bool reported;
  };
  const Case cases[] = {{"every size read", 6, true}, {"one size unreadable", 250, false}};
  // Small parts split the 3000-byte recording into three, so the multipart road can be tested
  // without a large file.
  server.set_part_size(1000);
  int k = 0;
  for (const Case& c : cases) {
    const std::string id = "S" + std::to_string(++k);
    // The recording file goes by the road that reports: its PUT is too large for the server.
    server.script(When{Route::audio, 1, {}, id}, Fault::refuse(413));
    fs::path deep = dir / "recordings" / id;
    while ((deep / "segments" / "abc").native().size() < 3850) deep /= std::string(200, 'd');
    // Each step of the loop adds 201 characters, so the folder's path ends between 3850 and 4050
    // long. With a 6-character name the piece stays below the usual limit of 4096; with 250 it
    // reaches at least 4101, while the name itself is still within the 255 a single name may have.
    const fs::path folder = deep / "segments" / "abc";
    fs::create_directories(folder);
    // Written through its full path, which is shorter than the folder's and so can still be named.
    write(deep / "abc.ogg", pattern(3000, 'q'));
    // "+00…02.ogg": piece 2, whatever the length of its name.
    const std::string name = "+" + std::string(c.piece_name - 6, '0') + "2.ogg";
    const fs::path piece = folder / name;
    // Checks that the row really lies on its intended side of the limit, so a different temporary
    // folder cannot quietly empty the test of meaning.
    ASSERT_EQ(piece.native().size() >= PATH_MAX, !c.reported) << c.name;
    // The long piece cannot be opened by its full path, so it is created relative to this
    // descriptor, which stays open until the unlinkat below has removed the file the same way.
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0) << c.name;
    const int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << c.name;
    // These 5 bytes and the recording's 3000 make the 3005 expected in the readable row.
    ASSERT_EQ(::write(fd, "piece", 5), 5) << c.name;
    ::close(fd);

    auto r = req(deep / "abc.ogg");
    r["recordingId"] = id;
    const std::string said = upload(r);
    // fs::remove_all cannot remove what it cannot name.
    ::unlinkat(at, name.c_str(), 0);
    ::close(at);

    size_t seen = 0, completed = 0;
    for (auto& e : reaches()) seen += e["recordingId"] == id;
    for (auto& q : on(Route::multipart_complete)) completed += q.recording == id;
    // Holds for both rows: the unreadable piece comes second, so the recording has already been
    // completed when the upload fails.
    EXPECT_EQ(completed, 1u) << c.name;
    if (c.reported) {
      EXPECT_EQ(said, "value {\"bytes\":3005,\"status\":\"uploaded\"}") << c.name;
      EXPECT_GT(seen, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(said, "error cannot read " + piece.string() + ": File name too long") << c.name;
    EXPECT_EQ(seen, 0u) << c.name;
    // The recording file went up whole, and nothing was sent for the piece.
    const auto held = server.recording(id);
    ASSERT_EQ(held.pieces.count(1), 1u) << c.name;
    EXPECT_TRUE(held.pieces.at(1).same_as(pattern(3000, 'q'))) << c.name;
    EXPECT_EQ(held.pieces.count(2), 0u) << c.name;
  }
  EXPECT_TRUE(server.violations().empty());
}
#endif

// ---- the outcome ----

TEST_F(Upload, AnAnswerThatIsNotJsonGivesBytesAlone) {
  write(rec, "12345");
  // A successful reply that does not parse is no failure; the fields taken from the server are
  // just left out.
  server.set_answer("thanks!");
  EXPECT_EQ(upload(), "value {\"bytes\":5}");
}

TEST_F(Upload, ABaseEndingInSlashesDoublesNoSlash) {
  write(rec, "12345");
  auto r = req();
  r["apiBase"] = server.origin() + "//";
  EXPECT_EQ(upload(r), "value {\"bytes\":5,\"status\":\"uploaded\"}");
  ASSERT_EQ(server.requests().size(), 1u);
  // Both trailing slashes have to go, since a single leftover would give a path starting with
  // "//v1".
  EXPECT_EQ(server.requests()[0].path, "/v1/recordings/R1/audio");
}

TEST_F(Upload, NoClientFailsBeforeAnythingIsRead) {
  HttpFailure failure;
  failure.building = true;
  failure.code = CURLE_FAILED_INIT;
  failure.detail = "no TLS back end";
  // The recording is never written in this test, so an upload that touched the file first would
  // report a read error instead of this one.
  transfers().failing_build = failure;
  EXPECT_EQ(upload(), "error cannot build an http client: could not be built: no TLS back end: Failed initialization");
  auto r = req();
  r["apiBase"] = "http://example.com";
  // The simulated failure is still in place, yet the address is what gets reported: that check
  // comes first.
  EXPECT_EQ(upload(r), "error upload failed: could not be built: the account server is not an https address");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Upload, OrdinaryRoadsRunWhileAPushHoldsTheLock) {
  write(rec, "12345");
  auto take = [&]() -> Task<TransferLock::Guard> { co_return co_await transfers().transfer_lock.acquire(); };
  // The guard travels out through the future and keeps the lock held while the upload runs. If the
  // ordinary road took the lock, the call below could not finish.
  auto guard = asio::co_spawn(shell.runtime().io(), take(), asio::use_future).get();
  EXPECT_EQ(upload(), "value {\"bytes\":5,\"status\":\"uploaded\"}");
  { auto gone = std::move(guard); }
}

// ---- finishing a pushed recording ----

struct LiveFinish : Upload {
  using Chunks = std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>;
  // Sends the file to the server as chunks while it still counts as being recorded. The "sent" in
  // the answer is the number of chunks this push sent, and the id is live afterwards, which is
  // what makes a later upload try to finish from those chunks.
  std::string push() {
    nlohmann::json r{{"apiBase", server.origin()}, {"token", "tok"}, {"recordingId", "R1"}, {"path", rec.string()}};
    return said(shell.call("push_live", nlohmann::json{{"req", r}}.dump()));
  }
  std::string upload_as(const std::string& mime) {
    auto r = req();
    r["mime"] = mime;
    return upload(r);
  }
  // {stream, chunk number, length} of every chunk PUT after the first `skip` requests.
  Chunks chunks_after(size_t skip) {
    Chunks out;
    auto all = server.requests();
    for (size_t i = skip; i < all.size(); ++i)
      if (all[i].route == Route::chunk) out.emplace_back(*all[i].stream, *all[i].number, all[i].body.size);
    return out;
  }
};

// A fixture of its own for each row of a table.
struct Fresh : LiveFinish {
  // An empty body makes the fixture concrete, so a test can build one as a local variable.
  // GoogleTest does not call SetUp or TearDown on such an object, which is why the setup has to
  // stay in the constructor and destructor.
  void TestBody() override {}
};

TEST_F(LiveFinish, TheHeadOfAnMp4GoesAgainThenTheTailThenTheJoin) {
  std::string bytes = pattern(5000, 'g');
  write(rec, bytes);
  ASSERT_EQ(push().rfind("value {\"sent\":1", 0), 0u);
  bytes += pattern(3000, 'h');
  write(rec, bytes);
  ASSERT_EQ(push().rfind("value {\"sent\":1", 0), 0u);
  // The size stays 8000, so the chunks already held still fit by length but the first one is
  // stale.
  bytes.replace(0, 1000, pattern(1000, 'z'));  // the head rewritten when the recording ended
  bytes += pattern(2000, 't');
  write(rec, bytes);
  // Taken after both pushes, so chunks_after shows what the finish alone sent.
  const size_t before = server.requests().size();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(upload_as("audio/mp4"), "value {\"bytes\":10000,\"status\":\"uploaded\"}");
  // A finish that fails writes a line here and falls back to the ordinary road, so silence shows
  // that this road was the one that worked.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Chunks 1 and 2 go again with the lengths they were pushed with, 5000 and 3000. The 2000 bytes
  // the server has not seen follow as chunk 3.
  EXPECT_EQ(chunks_after(before), (Chunks{{0, 1, 5000}, {0, 2, 3000}, {0, 3, 2000}}));
  auto joins = on(Route::chunks_join);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].query, kQuery);
  EXPECT_EQ(joins[0].body.bytes, R"({"mime":"audio/mp4","streams":[{"bytes":10000,"stream":0}]})");
  EXPECT_TRUE(server.recording("R1").joined.at(0).same_as(bytes));
  EXPECT_TRUE(on(Route::pieces).empty());
  EXPECT_TRUE(on(Route::audio).empty());
  EXPECT_FALSE(transfers().is_live("R1"));
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(LiveFinish, OnlyMp4TypesSendTheHeadAgain) {
  // Case, surrounding spaces and parameters after the semicolon do not matter, but the type must
  // match whole: "audio/mp4a" is not taken for "audio/mp4".
  const std::pair<const char*, bool> cases[] = {
      {"audio/ogg", false}, {"Audio/MP4; codecs=mp4a.40.2", true}, {" audio/x-m4a ", true}, {"audio/mp4a", false}};
  for (auto [mime, again] : cases) {
    Fresh t;
    write(t.rec, pattern(5000, 'o'));
    ASSERT_EQ(t.push().rfind("value {\"sent\":1", 0), 0u);
    const size_t before = t.server.requests().size();
    EXPECT_EQ(t.upload_as(mime), "value {\"bytes\":5000,\"status\":\"uploaded\"}") << mime;
    // For other types the server already holds the full 5000 bytes, so the finish sends no chunk
    // and goes straight to the join.
    EXPECT_EQ(t.chunks_after(before), (again ? Chunks{{0, 1, 5000}} : Chunks{})) << mime;
    EXPECT_EQ(t.on(Route::chunks_join).size(), 1u) << mime;
  }
}

TEST_F(LiveFinish, TheHeadIsTheLeadingChunksThatReachIt) {
  // Whole chunks are resent until the head is covered. With chunks of 100,000 the third is still
  // needed, so the head reaches past 200,000 bytes; with one chunk of 300,000 that chunk alone
  // does.
  const std::pair<uint64_t, Chunks> cases[] = {
      {100'000, {{0, 1, 100'000}, {0, 2, 100'000}, {0, 3, 100'000}}},
      {300'000, {{0, 1, 300'000}}},
  };
  for (const auto& [max, resent] : cases) {
    Fresh t;
    t.server.set_max_chunk(max);
    write(t.rec, pattern(300'000, 'm'));
    ASSERT_NE(t.push().find("\"failed\":null"), std::string::npos) << max;
    const size_t before = t.server.requests().size();
    EXPECT_EQ(t.upload_as("audio/mp4"), "value {\"bytes\":300000,\"status\":\"uploaded\"}") << max;
    EXPECT_EQ(t.chunks_after(before), resent) << max;
  }
}

TEST_F(LiveFinish, AStreamTheServerLacksGoesInChunksOfMax) {
  // With a maximum of 0 the chunks fall back to 8,388,608 bytes, which leaves 611,392 of the
  // 9,000,000 for the second. A maximum of 1,000,000 gives nine full chunks and no empty tenth.
  const std::pair<uint64_t, Chunks> cases[] = {
      {0, {{0, 1, 8'388'608}, {0, 2, 611'392}}},
      {1'000'000, {{0, 1, 1'000'000}, {0, 2, 1'000'000}, {0, 3, 1'000'000}, {0, 4, 1'000'000}, {0, 5, 1'000'000},
                   {0, 6, 1'000'000}, {0, 7, 1'000'000}, {0, 8, 1'000'000}, {0, 9, 1'000'000}}},
  };
  for (const auto& [max, sent] : cases) {
    Fresh t;
    t.server.set_max_chunk(max);
    const std::string bytes = pattern(9'000'000, 'n');
    write(t.rec, bytes);
    // Marks the id live without a push, so the finish finds nothing on the server and has to send
    // the stream from its first byte.
    t.transfers().claim_live("R1");
    EXPECT_EQ(t.upload_as("audio/ogg"), "value {\"bytes\":9000000,\"status\":\"uploaded\"}") << max;
    EXPECT_EQ(t.chunks_after(0), sent) << max;
    EXPECT_TRUE(t.server.recording("R1").joined.at(0).same_as(bytes)) << max;
  }
}

TEST_F(LiveFinish, SeveralStreamsAreClosedWithTheirCount) {
  write(rec, pattern(5000, 'a'));
  write(pieces / "1.ogg", pattern(5000, 'b'));
  write(pieces / "2.ogg", pattern(5000, 'c'));
  // Three files make three streams, and at 5000 bytes each goes as a single chunk.
  ASSERT_EQ(push().rfind("value {\"sent\":3", 0), 0u);
  EXPECT_EQ(upload_as("audio/ogg"), "value {\"bytes\":15000,\"status\":\"uploaded\"}");
  auto closing = on(Route::pieces);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].body.bytes, "{\"count\":3}");
  EXPECT_TRUE(on(Route::audio).empty());
  EXPECT_FALSE(transfers().is_live("R1"));
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(LiveFinish, AFailedFinishIsOneLineAndTheOrdinaryRoad) {
  struct Case {
    const char* name;
    // Runs between the push and the upload, so the id is live and the server holds chunks when
    // things go wrong.
    std::function<void(LiveFinish&)> spoil;
    std::string why;  // how the line goes on after the id
  };
  const Case cases[] = {
      {"join refused", [](LiveFinish& t) { t.server.script(When{Route::chunks_join}, Fault::refuse(400, "no")); },
       "upload rejected: HTTP 400"},
      {"held chunk past the end", [](LiveFinish& t) { write(t.rec, pattern(3000, 'k')); }, "cannot read "},
      {"a piece shares the recording's stream",
       [](LiveFinish& t) { write(t.pieces / "0.ogg", pattern(3000, 'k')); }, "upload failed: "},
  };
  for (const Case& c : cases) {
    Fresh t;
    write(t.rec, pattern(5000, 'j'));
    ASSERT_EQ(t.push().rfind("value {\"sent\":1", 0), 0u) << c.name;
    c.spoil(t);
    ::testing::internal::CaptureStderr();
    const std::string said = t.upload_as("audio/mp4");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Just the start is compared, because the count differs by row: 5000 bytes, then 3000 for the
    // shortened file, then 8000 with the extra piece.
    EXPECT_EQ(said.rfind("value {\"bytes\":", 0), 0u) << c.name << ": " << said;
    EXPECT_EQ(err.rfind("vesk: finishing R1 from stretches failed: " + c.why, 0), 0u) << c.name << ": " << err;
    // One newline, and that at the very end, means the log holds exactly one line. The page's
    // answer must not mention the failed attempt.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
    EXPECT_EQ(err.back(), '\n') << c.name;
    EXPECT_EQ(said.find("stretches"), std::string::npos) << c.name;
    // A failed finish also clears the live mark, so the next upload of this id takes the ordinary
    // road directly.
    EXPECT_FALSE(t.transfers().is_live("R1")) << c.name;
    EXPECT_FALSE(t.on(Route::audio).empty()) << c.name;
  }
}

TEST_F(LiveFinish, TheEarlyEofAndTheSharedStreamAreNamed) {
  write(rec, pattern(5000, 'j'));
  ASSERT_EQ(push().rfind("value {\"sent\":1", 0), 0u);
  // The server holds a chunk of 5000 bytes, but the file now ends at 3000. Sending the head again
  // reads chunk 1 at its old length and runs into the end.
  write(rec, pattern(3000, 'k'));
  ::testing::internal::CaptureStderr();
  upload_as("audio/mp4");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vesk: finishing R1 from stretches failed: cannot read " + rec.string() + ": early eof\n");

  // The first upload cleared the live mark, so it is set again to make the second one try the
  // finish. The recording has stream 0, which a piece numbered 0 would claim too.
  transfers().claim_live("R1");
  write(pieces / "0.ogg", pattern(3000, 'k'));
  ::testing::internal::CaptureStderr();
  upload_as("audio/ogg");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vesk: finishing R1 from stretches failed: upload failed: " +
                                                        (pieces / "0.ogg").string() + " shares stream 0 with " +
                                                        rec.string() + "\n");
  // The ordinary road sent both files.
  EXPECT_EQ(server.recording("R1").pieces.size(), 2u);
}

TEST_F(LiveFinish, APushHoldingTheLockDelaysTheFinish) {
  server.set_max_chunk(4096);
  write(rec, pattern(8192, 'p'));
  transfers().claim_live("R1");
  // Keeps the push inside its first chunk, and so holding the lock, while the upload starts.
  server.script(When{Route::chunk, 1}, Fault::delay(300ms));
  auto pushing = std::async(std::launch::async, [&] { return push(); });
  ASSERT_TRUE(server.wait_for_requests(2, 60s));  // the push's question and its first chunk
  EXPECT_EQ(upload_as("audio/ogg"), "value {\"bytes\":8192,\"status\":\"uploaded\"}");
  EXPECT_EQ(pushing.get().rfind("value {\"sent\":2", 0), 0u);
  std::vector<Route> order;
  for (auto& r : server.requests()) order.push_back(r.route);
  // The finish asks what the server holds only after the push's second chunk. Without the lock its
  // question could come between the two chunks and it would send the second one again.
  EXPECT_EQ(order, (std::vector<Route>{Route::chunks_held, Route::chunk, Route::chunk, Route::chunks_held,
                                       Route::chunks_join}));
}

TEST_F(LiveFinish, CancellingTheUploadFreesTheLockAndTriesNoOtherRoad) {
  write(rec, pattern(5000, 'c'));
  transfers().claim_live("R1");
  // Stops the finish at its first question, at a moment when it already holds the lock.
  server.script(When{Route::chunks_held}, Fault::never_answer());
  UploadRequest r;
  r.api_base = server.origin();
  r.token = "tok";
  r.recording_id = "R1";
  r.path = rec.string();
  asio::cancellation_signal cancel;
  const UploadSources sources{dir};
  auto run = [&]() -> Task<bool> {
    // Called directly and not through the bridge, so that the test can bind its own cancellation
    // slot to the coroutine.
    auto out = co_await upload_recording(shell.runtime(), transfers(), *shell.app, sources, r);
    co_return out.ok();
  };
  ::testing::internal::CaptureStderr();
  auto task = asio::co_spawn(shell.runtime().io(), run(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(server.wait_for_requests(1, 60s));
  // An asio signal is not thread-safe, so it is emitted on the io context that runs the upload and
  // not from the test thread.
  asio::post(shell.runtime().io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_EQ(task.wait_for(60s), std::future_status::ready);
  // It ends as any cancelled wait does: no finish-failed line, no other road, and the id
  // stays live, since the server still holds what was pushed.
  try {
    task.get();
    ADD_FAILURE() << "the cancelled upload answered";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The unanswered question is the one request made; a fallback would have added a PUT.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(transfers().engine->open_requests(), 0u);
  EXPECT_TRUE(transfers().is_live("R1"));
  // Taking the lock again proves the cancelled coroutine released its guard; otherwise this wait
  // would run out.
  auto take = [&]() -> Task<TransferLock::Guard> { co_return co_await transfers().transfer_lock.acquire(); };
  auto next = asio::co_spawn(shell.runtime().io(), take(), asio::use_future);
  EXPECT_EQ(next.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace vesk::transfer
