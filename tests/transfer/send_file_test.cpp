// Sending one recording file, the multipart road and the closing of a recording in pieces,
// against the fake account server.
#include "transfer/send_file.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "tests/transfer/system_words.h"
#include "transfer/closing.h"
#include "transfer/multipart.h"
#include "transfer/transfers.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using peers::FakeAccountServer;
using Route = FakeAccountServer::Route;
using Fault = FakeAccountServer::Fault;
using When = FakeAccountServer::When;
using Kind = UploadFailure::Kind;

// Drives the upload code against a fake account server: scripted faults and rewritten answers go
// in, and the tests check the returned result, the requests the server recorded, the progress
// events and the waits asked for. In the Send fixture, send() lets send_recording_file choose
// between one PUT and parts, in_parts() goes straight to the parts, and Finish adds the closing of
// pieces. Server, shell and wait list live for a whole test, so requests, events and waits add up
// over its runs, and some tests take a count before a run. Faults and part sizes must be set
// before the run they are meant for.
constexpr uint64_t kMiB8 = 8'388'608;
constexpr const char* kQuery = "interruptions=2&durationSec=61.5&client=vesk%2F1";

// A linear congruential generator that wraps in 32 bits, so the same size and seed give the same
// bytes every time and a test can build its expected content again. The top byte is taken because
// the low bits of such a generator repeat after a short period. The varied content lets a swapped
// or doubled part show up, which a file of zeros would hide.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before the caller goes on to upload the file.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` zero bytes that takes no room on the disk.
void sparse(const fs::path& path, uint64_t size) {
  // resize_file needs a file that exists, and emptying it first drops old content that would
  // otherwise survive at the front.
  write(path, "");
  fs::resize_file(path, size);
}

// One server, app shell and folder per test. The member order matters: file is built from dir, so
// dir has to be declared before it.
struct Send : ::testing::Test {
  FakeAccountServer server;
  CommandShell shell;
  // The process id and the test name keep tests that run side by side out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vesk-send-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path file = dir / "rec.ogg";
  // Filled by the replaced sleep while a job runs and read from the test through waited(), both
  // under waits_mutex.
  std::vector<std::chrono::seconds> waits;
  std::mutex waits_mutex;
  // Read by target() on each call, so a test sets it before it sends. While it is empty the
  // language header still goes out, with an empty value.
  std::optional<std::string> lang;

  // Clears what an earlier process with the same id may have left, then changes the settings
  // before a test can build its first client from them.
  Send() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    Transfers& t = transfers();
    t.settings.connect = 2s;
    // A 48 MiB PUT to the debug-built fake takes seconds under the sanitizers.
    t.settings.whole = 60s;
    // Notes the wait and returns at once, so retries cost no real time and the tests can check the
    // exact back-off. The lock is never held across a suspension, as the body awaits nothing.
    t.sleep = [this](std::chrono::seconds d) -> Task<void> {
      std::lock_guard lock(waits_mutex);
      waits.push_back(d);
      co_return;
    };
  }
  ~Send() override { fs::remove_all(dir); }

  Transfers& transfers() { return shell.app->state<Transfers>(); }
  Runtime& runtime() { return shell.runtime(); }
  // Built anew on each call, from the settings as they stand at that moment.
  HttpClient client() { return *make_http_client(transfers()); }
  // An empty base means the fake server; a closing test passes another one to reach an address
  // where the connection fails. The recording is fixed to R1, so a test with other ids forms its
  // own target.
  TransferTarget target(const std::string& base = {}) {
    return *form_target(kUploadFailed, base.empty() ? server.origin() : base, "R1", "tok", lang);
  }

  // Runs `job` on the run time and waits for it; the results have no empty state.
  template <class T>
  T run(std::function<Task<T>()> job) {
    // Optional because T need not have a default constructor; it is filled once the job has
    // returned its value.
    std::optional<T> out;
    // A coroutine lambda reaches its captures through the lambda object, so wrap and job must stay
    // alive until it ends. They do, because the wait below blocks this function.
    auto wrap = [&]() -> Task<void> { out.emplace(co_await job()); };
    // get() blocks the calling thread and rethrows what the job threw, so run() must be called
    // from the test's thread and not from a coroutine on the run time.
    asio::co_spawn(runtime().io(), wrap(), asio::use_future).get();
    return std::move(*out);
  }

  // The job captures the client, target and progress by reference, which holds only because run()
  // does not return before the job has ended.
  Result<SentFile> send(uint32_t piece, UploadProgress& progress, const fs::path& path) {
    const HttpClient c = client();
    const TransferTarget t = target();
    std::function<Task<Result<SentFile>>()> job = [&]() -> Task<Result<SentFile>> {
      co_return co_await send_recording_file(runtime(), transfers(), c, "R1", t, path, "audio/ogg", kQuery, progress,
                                             piece);
    };
    return run(job);
  }
  // The short form for tests that look at the answer and the requests but not at the progress
  // events.
  Result<SentFile> send(uint32_t piece = 0) {
    UploadProgress progress{*shell.app, "R1", 0};
    return send(piece, progress, file);
  }

  // Goes past the choice of road, and takes the size from the caller instead of the file, so a
  // test can make the two disagree.
  Result<std::string, UploadFailure> in_parts(uint64_t size, UploadProgress& progress, uint32_t piece = 0) {
    const HttpClient c = client();
    const TransferTarget t = target();
    // The figures in the query describe a whole recording, so a numbered piece is sent without
    // them.
    const std::string query = piece == 0 ? kQuery : "";
    std::function<Task<Result<std::string, UploadFailure>>()> job = [&]() -> Task<Result<std::string, UploadFailure>> {
      co_return co_await upload_in_parts(runtime(), c, t, query, file, "audio/ogg", progress, size, piece);
    };
    return run(job);
  }

  // Returns copies of all matching requests since the test began, refused and repeated ones
  // included.
  std::vector<FakeAccountServer::Request> on(Route route) {
    std::vector<FakeAccountServer::Request> out;
    for (auto& r : server.requests())
      if (r.route == route) out.push_back(r);
    return out;
  }
  // The part numbers as they were sent, not as they were accepted: a part that was refused and
  // sent again appears twice.
  std::vector<uint64_t> part_numbers() {
    std::vector<uint64_t> out;
    for (auto& r : on(Route::multipart_part)) out.push_back(*r.number);
    return out;
  }
  // The `sent` of every upload-reach, in order.
  std::vector<uint64_t> reaches() {
    std::vector<uint64_t> out;
    for (const shell::Emitted& e : shell.app->emitted())
      if (e.event == kUploadReachEvent) out.push_back(json::parse(e.payload)["sent"].get<uint64_t>());
    return out;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::chrono::seconds> waited() {
    std::lock_guard lock(waits_mutex);
    return waits;
  }
};

// ---- the part plan ----

TEST_F(Send, PartsFollowThePlan) {
  struct Case {
    uint64_t size;
    std::vector<uint64_t> lengths;
  };
  // 20,000,000 minus two parts of 8,388,608 leaves 3,222,784 for a short third part. 16,777,216 is
  // exactly two parts and must not bring an empty third one.
  for (const Case& c : {Case{20'000'000, {kMiB8, kMiB8, 3'222'784}}, Case{16'777'216, {kMiB8, kMiB8}}}) {
    sparse(file, c.size);
    UploadProgress progress{*shell.app, "R1", c.size};
    // The second case meets a server that still lists the first case's parts, so only the requests
    // after this count belong to the run.
    const size_t before = on(Route::multipart_part).size();
    auto done = in_parts(c.size, progress);
    ASSERT_TRUE(done) << done.failure().text;
    EXPECT_EQ(*done, R"({"status":"uploaded"})");
    std::vector<uint64_t> lengths;
    auto parts = on(Route::multipart_part);
    for (size_t i = before; i < parts.size(); ++i) lengths.push_back(parts[i].body.size);
    EXPECT_EQ(lengths, c.lengths) << c.size;
    EXPECT_TRUE(server.recording("R1").multipart->same_as(std::string(c.size, '\0')));
    EXPECT_EQ(reaches().back(), c.size);
  }
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Send, APlanThatDoesNotFitTheFileSendsNoPart) {
  // At 8,388,608 bytes a part this size needs three parts, so an answer of two cannot cover it.
  const uint64_t size = 20'000'000;
  sparse(file, size);
  struct Case {
    uint64_t part_size;
    std::optional<nlohmann::json> total_parts;  // none: left out of the answer
    std::string text;
  };
  // A total that is missing or null is read as 0 and refused like a wrong number. A part size of 0
  // is refused whatever the total says, since no count of parts can be worked out from it.
  const Case cases[] = {
      {kMiB8, 2, "upload failed: the server wants 2 parts of 8388608 bytes for a 20000000-byte file"},
      {kMiB8, std::nullopt, "upload failed: the server wants 0 parts of 8388608 bytes for a 20000000-byte file"},
      {kMiB8, nullptr, "upload failed: the server wants 0 parts of 8388608 bytes for a 20000000-byte file"},
      {0, 0, "upload failed: the server wants 0 parts of 0 bytes for a 20000000-byte file"},
      {0, 1, "upload failed: the server wants 1 parts of 0 bytes for a 20000000-byte file"},
  };
  for (const Case& c : cases) {
    server.set_part_size(c.part_size);
    // Replaced for each case, with the rest of the server's real answer left as it was, so the
    // plan is the only thing wrong with it.
    server.rewrite(Route::multipart_begin, [&](const std::string& body) {
      auto begun = nlohmann::ordered_json::parse(body);
      if (c.total_parts)
        begun["totalParts"] = *c.total_parts;
      else
        begun.erase("totalParts");
      return begun.dump();
    });
    UploadProgress progress{*shell.app, "R1", size};
    auto done = in_parts(size, progress);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.failure().kind, Kind::Failed);
    EXPECT_EQ(done.failure().text, c.text);
  }
  // Looked at after the loop, so it covers all the cases: the plan is checked before a first part
  // or progress event goes out.
  EXPECT_TRUE(on(Route::multipart_part).empty());
  EXPECT_TRUE(reaches().empty());
}

TEST_F(Send, AnUnreadableBeginNamesTheReadersMessage) {
  write(file, "abc");
  // An empty object is valid JSON without the fields of a begin, so the message must name the
  // missing field and the place where reading stopped.
  server.rewrite(Route::multipart_begin, [](const std::string&) { return std::string("{}"); });
  UploadProgress progress{*shell.app, "R1", 3};
  auto done = in_parts(3, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.failure().kind, Kind::Failed);
  EXPECT_EQ(done.failure().text, "upload failed: the answer to begin was not readable: missing field `uploadId` at line 1 column 2");
}

TEST_F(Send, AnEmptyFileIsOneEmptyPartAndNoEventWithoutATotal) {
  write(file, "");
  UploadProgress progress{*shell.app, "R1", 0};
  auto done = in_parts(0, progress);
  ASSERT_TRUE(done) << done.failure().text;
  // Zero bytes still need one part, numbered 1, so that there is something to complete. The total
  // of 0 in the progress is why no event is expected below.
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(on(Route::multipart_part)[0].body.size, 0u);
  EXPECT_EQ(server.recording("R1").multipart->size, 0u);
  EXPECT_TRUE(reaches().empty());
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Send, AHugePartSizeIsOnePartAndFarNumbersCountNothing) {
  const std::string bytes = pattern(5000, 1);
  write(file, bytes);
  server.set_part_size(uint64_t{1} << 63);
  // Part 3 lies outside a plan of one part. Its offset would be 2 times 2^63, which wraps to 0 in
  // 64 bits, so plain arithmetic could take it for the start of the file. The first reach has to
  // be 0.
  server.set_have("R1", 0, std::vector<uint64_t>{3});
  UploadProgress progress{*shell.app, "R1", 5000};
  auto done = in_parts(5000, progress);
  ASSERT_TRUE(done) << done.failure().text;
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(reaches(), (std::vector<uint64_t>{0, 5000}));
  EXPECT_TRUE(server.recording("R1").multipart->same_as(bytes));
}

TEST(HeldBytes, CountsEachNumberOnceAndOnlyWithinThePlan) {
  const uint64_t big = uint64_t{1} << 63;
  struct Case {
    std::vector<uint32_t> have;
    uint64_t part_size, size, bytes;
  };
  // Numbers start at 1, so 0 counts nothing, and neither does a number past the last part. With
  // 3500 bytes in parts of 1000, part 4 holds only 500. With parts of 2^63 and the largest size,
  // part 2 holds the remaining 2^63 - 1 bytes, which must come out without overflow.
  const Case cases[] = {
      {{1, 2}, 1000, 4000, 2000},  {{2, 2}, 1000, 4000, 1000},       {{4}, 1000, 3500, 500},
      {{0, 5, 9}, 1000, 4000, 0},  {{3}, big, 5000, 0},               {{2}, big, ~uint64_t{0}, ~uint64_t{0} - big},
      {{4294967295u}, 1u << 31, 1000, 0}, {{1}, 1000, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(held_bytes(c.have, c.part_size, c.size), c.bytes) << c.have.size();
  // An empty file is one part, and a part size of 0 has no count at all.
  EXPECT_EQ(part_count(0, 1000), 1u);
  EXPECT_EQ(part_count(~uint64_t{0}, 1), ~uint64_t{0});
  EXPECT_EQ(part_count(5, 0), std::nullopt);
}

TEST_F(Send, PartsTheServerListsAreCountedOnce) {
  write(file, pattern(4000, 2));
  server.set_part_size(1000);
  // Part 2 is listed twice. Counted once it makes the first reach 1000 instead of 2000, and the
  // run skips it and sends 1, 3 and 4.
  server.set_have("R1", 0, std::vector<uint64_t>{2, 2});
  UploadProgress progress{*shell.app, "R1", 4000};
  (void)in_parts(4000, progress);  // the server lacks part 2, so the complete is refused
  ASSERT_FALSE(reaches().empty());
  EXPECT_EQ(reaches().front(), 1000u);
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1, 3, 4}));
}

TEST_F(Send, APartThatCannotBeReadIsRejected) {
  // The caller claims 3500 bytes, so the plan has a fourth part of 500 bytes starting at 3000,
  // where the file already ends. Parts 1 to 3 go out before the read fails.
  write(file, pattern(3000, 16));  // shorter than the size the caller read
  server.set_part_size(1000);
  UploadProgress progress{*shell.app, "R1", 0};
  auto done = in_parts(3500, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.failure().kind, Kind::Rejected);
  EXPECT_EQ(done.failure().text, "cannot read " + file.string() + ": early eof");
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1, 2, 3}));
  // With the file gone the failure has another text but the same kind, Rejected, and neither run
  // gets as far as a complete.
  fs::remove(file);
  done = in_parts(3500, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.failure().kind, Kind::Rejected);
  EXPECT_EQ(done.failure().text, "no audio at " + file.string() + ": " + testing::missing_words());
  EXPECT_TRUE(on(Route::multipart_complete).empty());
}

// ---- resumption ----

TEST_F(Send, ARunCutOffAfterPartTwoIsResumedByTheNext) {
  const std::string bytes = pattern(4000, 3);
  write(file, bytes);
  server.set_part_size(1000);
  // A 400 is not tried again, so the run stops here with parts 1 and 2 already held by the server.
  server.script(When{Route::multipart_part, 3}, Fault::refuse(400, "not now"));
  UploadProgress first{*shell.app, "R1", 4000};
  auto cut = in_parts(4000, first);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.failure().kind, Kind::Rejected);
  EXPECT_EQ(cut.failure().text, "upload rejected: HTTP 400 Bad Request: not now");
  EXPECT_EQ(reaches(), (std::vector<uint64_t>{0, 1000, 2000}));

  // The request list still holds the first run's parts, so the second run is read from this index
  // on.
  const size_t parts_before = on(Route::multipart_part).size();
  UploadProgress second{*shell.app, "R1", 4000};
  auto done = in_parts(4000, second);
  ASSERT_TRUE(done) << done.failure().text;
  auto parts = on(Route::multipart_part);
  std::vector<uint64_t> again;
  for (size_t i = parts_before; i < parts.size(); ++i) again.push_back(*parts[i].number);
  EXPECT_EQ(again, (std::vector<uint64_t>{3, 4}));
  // The events of both runs stand in one list: 0, 1000 and 2000 from the first, then the second,
  // which opens at the 2000 bytes the server holds instead of at 0.
  EXPECT_EQ(reaches(), (std::vector<uint64_t>{0, 1000, 2000, 2000, 3000, 4000}));
  EXPECT_TRUE(server.recording("R1").multipart->same_as(bytes));
  EXPECT_TRUE(server.violations().empty());
}

// Part 2 meets `fault` once; the run ends whole, part 2 went twice with the same bytes and was
// reported once.
void part_two_sent_again(Send& t, Fault fault) {
  const std::string bytes = pattern(4000, 4);
  write(t.file, bytes);
  t.server.set_part_size(1000);
  t.server.script(When{Route::multipart_part, 2}, fault);
  UploadProgress progress{*t.shell.app, "R1", 4000};
  auto done = t.in_parts(4000, progress);
  // A fatal assertion leaves only this helper; the test that called it goes on with its own
  // checks.
  ASSERT_TRUE(done) << done.failure().text;
  std::vector<std::string> twos;
  for (auto& r : t.on(Route::multipart_part))
    if (*r.number == 2) twos.push_back(r.body.sha256);
  // Bytes 1000 to 1999 are part 2. Equal hashes show that the second try read from the right
  // offset again instead of going on from where the first had stopped.
  EXPECT_EQ(twos, std::vector<std::string>(2, peers::sha256_hex(bytes.substr(1000, 1000))));
  EXPECT_EQ(t.reaches(), (std::vector<uint64_t>{0, 1000, 2000, 3000, 4000}));
  EXPECT_TRUE(t.server.recording("R1").multipart->same_as(bytes));
  EXPECT_TRUE(t.server.violations().empty());
}

TEST_F(Send, APartWhoseAnswerIsLostIsSentAgain) {
  // On a kept-alive connection libcurl may send it again itself, without a wait of ours.
  part_two_sent_again(*this, Fault::lose_answer());
}

TEST_F(Send, APartRefusedWith503IsSentAgainAfterFourSeconds) {
  part_two_sent_again(*this, Fault::refuse(503, "busy"));
  // A single entry shows that the other requests went through without a wait; 4 seconds is the
  // first step of the back-off.
  EXPECT_EQ(waited(), (std::vector<std::chrono::seconds>{4s}));
}

TEST_F(Send, AConflictStartsTheUploadOverFromWhatTheServerHolds) {
  const std::string bytes = pattern(4000, 5);
  write(file, bytes);
  server.set_part_size(1000);
  transfers().claim_live("R1");  // a live whole recording goes in parts, whatever its size
  server.script(When{Route::multipart_part, 2}, Fault::refuse(409, "parts out of order"));
  UploadProgress progress{*shell.app, "R1", 4000};
  auto sent = send(0, progress, file);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->answer, R"({"status":"uploaded"})");
  EXPECT_EQ(sent->bytes, 4000u);
  EXPECT_EQ(on(Route::multipart_begin).size(), 2u);
  // Part 1 is not sent again after the conflict, because the second begin lists it as held. Only
  // the refused part 2 appears twice.
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1, 2, 2, 3, 4}));
  // The second run counts from what the new begin lists, not from what the first had reached.
  EXPECT_EQ(reaches(), (std::vector<uint64_t>{0, 1000, 1000, 2000, 3000, 4000}));
  EXPECT_TRUE(server.recording("R1").multipart->same_as(bytes));
  EXPECT_TRUE(on(Route::audio).empty());
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Send, ASecondRunThatListsLessCountsFromItsOwnList) {
  const std::string bytes = pattern(4000, 6);
  write(file, bytes);
  server.set_part_size(1000);
  transfers().claim_live("R1");
  server.script(When{Route::multipart_part, 3}, Fault::refuse(409, "again"));
  // Counts the begins, so that only the answer after the conflict is changed.
  int begins = 0;
  server.rewrite(Route::multipart_begin, [&](const std::string& body) {
    auto begun = nlohmann::ordered_json::parse(body);
    if (++begins == 2) begun["have"] = {1};  // the server lists less than it took
    return begun.dump();
  });
  UploadProgress progress{*shell.app, "R1", 4000};
  auto sent = send(0, progress, file);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(part_numbers(), (std::vector<uint64_t>{1, 2, 3, 2, 3, 4}));
  // The first run reached 2000, but the second is told of part 1 alone, so the count falls back to
  // 1000 and part 2 goes again. Progress may therefore move backwards when an upload starts over.
  EXPECT_EQ(reaches(), (std::vector<uint64_t>{0, 1000, 2000, 1000, 2000, 3000, 4000}));
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Send, TwoConflictsEndWithTheStartOverText) {
  write(file, pattern(4000, 7));
  server.set_part_size(1000);
  transfers().claim_live("R1");
  // The 0 in the last field makes the refusal meet part 2 in both runs, where the short form used
  // elsewhere meets it once.
  server.script(When{Route::multipart_part, 2, std::nullopt, std::nullopt, 0}, Fault::refuse(409, "parts out of order"));
  auto sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "upload failed: the upload had to start over and did not finish: parts out of order");
  // Two begins and no third: an upload starts over once, then gives up with the server's own words
  // at the end of the error.
  EXPECT_EQ(on(Route::multipart_begin).size(), 2u);
}

// Random faults within every request's three attempts (drop mid-body, lost answers, 5xx) and at
// most one conflict must always leave the server holding the file.
TEST_F(Send, RandomFaultsWithinTheBudgetAlwaysAssembleTheFile) {
  constexpr uint64_t kPart = 1000;
  size_t extra_requests = 0, conflicted = 0;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed is the loop's own number and mt19937 gives the same sequence on every platform, so
    // a failing seed can be run again. Taking the remainder avoids the standard distributions,
    // whose results differ between libraries.
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // All seeds share one server, so each has its own recording id to keep its faults, requests
    // and events apart from the others.
    const std::string id = "P" + std::to_string(seed);
    const uint64_t size = 3 * kPart + 1 + pick(3 * kPart);  // four to six parts, the last short
    // Division rounded up: 3001 bytes give (3001 + 999) / 1000 = 4 parts.
    const uint64_t parts = (size + kPart - 1) / kPart;
    const std::string bytes = pattern(size, seed);
    write(file, bytes);
    server.set_part_size(kPart);
    transfers().claim_live(id);
    // Picks among a 500 to 503 refusal, a connection dropped within the body and, where the caller
    // allows it, a lost answer.
    auto fault = [&](bool may_lose) {
      switch (pick(may_lose ? 3 : 2)) {
        case 0: return Fault::refuse(500 + pick(4), "down");
        case 1: return Fault::drop_mid_body(pick(kPart));
        default: return Fault::lose_answer();
      }
    };
    // A lost complete would be taken and then answered 404: not a fault the budget covers.
    for (Route route : {Route::multipart_begin, Route::multipart_complete}) {
      // At most two faults for a request, so that the third and last attempt can succeed.
      const uint32_t n = pick(3);
      for (uint32_t k = 1; k <= n; ++k)
        server.script(When{route, std::nullopt, std::nullopt, id, k}, fault(route == Route::multipart_begin));
    }
    // Indexed by part number, so slot 0 stays unused. The number of faults is kept because the
    // conflict below has to come right after them.
    std::vector<uint32_t> faults(parts + 1, 0);
    for (uint64_t p = 1; p <= parts; ++p) {
      faults[p] = pick(3);
      for (uint32_t k = 1; k <= faults[p]; ++k) server.script(When{Route::multipart_part, p, std::nullopt, id, k}, fault(true));
    }
    if (pick(2) == 0) {
      // The conflict is placed on the first attempt that would otherwise succeed. With two faults
      // on the part that is the third attempt, still within the budget; any later and it would
      // never be met.
      const uint64_t p = 1 + pick(static_cast<uint32_t>(parts));
      server.script(When{Route::multipart_part, p, std::nullopt, id, faults[p] + 1}, Fault::refuse(409, "moved on"));
    }

    UploadProgress progress{*shell.app, id, size};
    const HttpClient c = client();
    // Built by hand because target() and send() are tied to R1.
    const TransferTarget t = *form_target(kUploadFailed, server.origin(), id, "tok", std::nullopt);
    std::function<Task<Result<SentFile>>()> job = [&]() -> Task<Result<SentFile>> {
      co_return co_await send_recording_file(runtime(), transfers(), c, id, t, file, "audio/ogg", kQuery, progress, 0);
    };
    auto sent = run(job);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(server.recording(id).multipart);
    EXPECT_TRUE(server.recording(id).multipart->same_as(bytes));
    EXPECT_TRUE(server.violations().empty());
    // The shell keeps the events of earlier seeds too, so they are filtered by id and the last one
    // left must report the whole file.
    std::optional<json> last;
    for (const shell::Emitted& e : shell.app->emitted()) {
      if (e.event != kUploadReachEvent) continue;
      auto payload = json::parse(e.payload);
      if (payload["recordingId"] == id) last = payload;
    }
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["sent"], size);
    EXPECT_EQ((*last)["total"], size);
    size_t requests = 0, begins = 0;
    for (auto& r : server.requests()) {
      requests += r.recording == id;
      begins += r.recording == id && r.route == Route::multipart_begin;
    }
    // A run without faults takes one begin, one request for each part and one complete, so five
    // parts make 7 requests. What goes beyond that was caused by the faults.
    extra_requests += requests - (parts + 2);
    conflicted += begins == 2;
  }
  // The faults did meet the runs.
  EXPECT_GT(extra_requests, 24u);
  EXPECT_GT(conflicted, 0u);
}

// ---- the roads ----

TEST_F(Send, FortyEightMebibytesGoByOnePutAndOneByteMoreInParts) {
  // Parts of 64 MiB, larger than both files here, so the part size plays no role in which road is
  // taken.
  server.set_part_size(uint64_t{1} << 26);
  sparse(file, kLargestPut);
  auto sent = send();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->bytes, kLargestPut);
  EXPECT_EQ(on(Route::audio).size(), 1u);
  EXPECT_TRUE(on(Route::multipart_begin).empty());
  EXPECT_TRUE(server.recording("R1").whole->same_as(std::string(kLargestPut, '\0')));

  // The begin is refused, so the file itself does not go again: the road is what is proven.
  sparse(file, kLargestPut + 1);
  server.script(When{Route::multipart_begin}, Fault::refuse(400, "no"));
  sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "upload rejected: HTTP 400 Bad Request: no");
  // Still the one PUT of the first file: the larger one went straight to a begin without trying a
  // PUT.
  EXPECT_EQ(on(Route::audio).size(), 1u);
  ASSERT_EQ(on(Route::multipart_begin).size(), 1u);
  // 50331649 is 48 times 1048576 plus 1, the first size over the limit.
  EXPECT_EQ(on(Route::multipart_begin)[0].body.bytes, R"({"mime":"audio/ogg","totalBytes":50331649})");
}

TEST_F(Send, A413AfterA503GoesInPartsWithTheSamePiece) {
  const std::string bytes = pattern(3000, 8);
  write(file, bytes);
  server.set_part_size(1000);
  // The last field picks the attempt: the first PUT meets the 503 and the second the 413.
  server.script(When{Route::audio, 3, std::nullopt, std::nullopt, 1}, Fault::refuse(503, "busy"));
  server.script(When{Route::audio, 3, std::nullopt, std::nullopt, 2}, Fault::refuse(413, "too big"));
  UploadProgress progress{*shell.app, "R1", 0};
  auto sent = send(3, progress, file);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(on(Route::audio).size(), 2u);
  // Only the 503 leads to a wait. The 413 is not tried again as a PUT but moves the same file over
  // to parts.
  EXPECT_EQ(waited(), (std::vector<std::chrono::seconds>{4s}));
  ASSERT_EQ(on(Route::multipart_begin).size(), 1u);
  EXPECT_EQ(on(Route::multipart_begin)[0].target, "/v1/recordings/R1/audio/multipart?piece=3");
  // The recording's figures given for a whole recording stay off a piece's complete.
  EXPECT_EQ(on(Route::multipart_complete).at(0).target, "/v1/recordings/R1/audio/multipart/complete?uploadId=upload-1");
  EXPECT_TRUE(server.recording("R1").pieces.at(3).same_as(bytes));
}

TEST_F(Send, APutIsRefusedAtOnceWithoutStartingOver) {
  write(file, pattern(3000, 9));
  struct Case {
    unsigned status;
    std::string body, text;
  };
  // A 409 passes the server's words on as they are, unless they say that the recording belongs to
  // another account; then it reads as a rejection with its status, like the 404.
  const Case cases[] = {
      {409, "busy elsewhere", "busy elsewhere"},
      {409, "this recording belongs to another account",
       "upload rejected: HTTP 409 Conflict: this recording belongs to another account"},
      {404, "gone", "upload rejected: HTTP 404 Not Found: gone"},
  };
  for (const Case& c : cases) {
    server.script(When{Route::audio}, Fault::refuse(c.status, c.body));
    auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), c.text);
  }
  EXPECT_EQ(on(Route::audio).size(), 3u);
  // Unlike a conflict in the parts, a 409 to a PUT neither starts the upload over nor changes the
  // road, and none of these answers is waited out.
  EXPECT_TRUE(on(Route::multipart_begin).empty());
  EXPECT_TRUE(waited().empty());
}

TEST_F(Send, OnlyALiveWholeRecordingTakesThePartsAtAnySize) {
  const std::string bytes = pattern(3000, 10);
  write(file, bytes);
  // The claim is what sends 3000 bytes by parts, a size that would otherwise go in one PUT.
  transfers().claim_live("R1");
  auto sent = send(0);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(on(Route::multipart_begin).size(), 1u);
  EXPECT_TRUE(on(Route::audio).empty());
  // The claim on R1 still stands, yet a numbered piece goes by PUT, so the count of begins below
  // stays at 1.
  sent = send(2);
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(on(Route::audio).size(), 1u);
  EXPECT_EQ(on(Route::audio)[0].target, "/v1/recordings/R1/audio?piece=2");
  EXPECT_EQ(on(Route::multipart_begin).size(), 1u);
  EXPECT_TRUE(server.recording("R1").pieces.at(2).same_as(bytes));
}

TEST_F(Send, AMissingFileSendsNothing) {
  auto sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "no audio at " + file.string() + ": " + testing::missing_words());
  // Puts a folder where the file should be: the path now exists, so the failure comes from reading
  // and has its own text.
  fs::create_directories(file);
  sent = send();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "cannot read " + file.string() + ": " + testing::folder_as_file_error().message);
  // Both failures are found before the first request, so the server never hears of the recording.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Send, AMimeThatWouldAddAHeaderLineIsRefused) {
  write(file, pattern(100, 17));
  UploadProgress progress{*shell.app, "R1", 0};
  const HttpClient c = client();
  const TransferTarget t = target();
  std::function<Task<Result<SentFile>>()> job = [&]() -> Task<Result<SentFile>> {
    // A line break in the type would end its header and begin another one, so the request must
    // fail while it is being built.
    co_return co_await send_recording_file(runtime(), transfers(), c, "R1", t, file, "audio/ogg\r\nx-evil: 1", kQuery,
                                           progress, 0);
  };
  auto sent = run(job);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "upload failed: could not be built: the `content-type` header holds a control character");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Send, TheAnswerTextOfAPut) {
  write(file, pattern(100, 11));
  server.set_answer(R"({"status":"duplicate","duplicateOf":"R0"})");
  auto sent = send();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->answer, R"({"status":"duplicate","duplicateOf":"R0"})");
  EXPECT_EQ(sent->bytes, 100u);
  EXPECT_EQ(on(Route::audio)[0].target, std::string("/v1/recordings/R1/audio?") + kQuery);
  EXPECT_EQ(on(Route::audio)[0].header("content-type"), "audio/ogg");
  // An empty value, not a missing header: without a language it is still sent, with nothing in it.
  EXPECT_EQ(on(Route::audio)[0].header("x-vesk-lang"), "");
  EXPECT_TRUE(server.violations().empty());
  // A body that does not read as text is an empty answer.
  server.script(When{Route::audio}, Fault::reply(201, "\xff\xfe not text"));
  // The 201 counts as a success even though its body is not valid UTF-8; only the answer text is
  // lost.
  sent = send();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->answer, "");
}

// ---- the addresses ----

TEST_F(Send, TheUploadIdIsEscapedInPartAndComplete) {
  write(file, pattern(1500, 12));
  server.set_part_size(1000);
  // Holds a slash and a blank, which would change the address if they went in as they are. They
  // must arrive as %2F and %20 in each part and in the complete.
  server.set_next_upload_id("a/b c");
  UploadProgress progress{*shell.app, "R1", 0};
  ASSERT_TRUE(in_parts(1500, progress, 3));
  auto parts = on(Route::multipart_part);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].target, "/v1/recordings/R1/audio/multipart/1?uploadId=a%2Fb%20c");
  EXPECT_EQ(parts[1].target, "/v1/recordings/R1/audio/multipart/2?uploadId=a%2Fb%20c");
  EXPECT_EQ(on(Route::multipart_begin)[0].target, "/v1/recordings/R1/audio/multipart?piece=3");
  // The piece number is given only at the begin; after that the upload id alone ties parts and
  // complete to piece 3.
  EXPECT_EQ(on(Route::multipart_complete)[0].target, "/v1/recordings/R1/audio/multipart/complete?uploadId=a%2Fb%20c");
  EXPECT_TRUE(server.recording("R1").pieces.at(3).same_as(pattern(1500, 12)));
}

TEST_F(Send, AWholeRecordingsRequestsAndTheirHeaders) {
  write(file, pattern(1500, 13));
  server.set_part_size(1000);
  UploadProgress progress{*shell.app, "R1", 0};
  ASSERT_TRUE(in_parts(1500, progress, 0));
  auto begin = on(Route::multipart_begin).at(0);
  EXPECT_EQ(begin.target, "/v1/recordings/R1/audio/multipart");
  EXPECT_EQ(begin.body.bytes, R"({"mime":"audio/ogg","totalBytes":1500})");
  EXPECT_EQ(begin.header("content-type"), "application/json");
  EXPECT_EQ(on(Route::multipart_part).at(0).header("content-type"), "application/octet-stream");
  auto complete = on(Route::multipart_complete).at(0);
  // For a whole recording the figures follow the upload id here; the begin above carries none of
  // them.
  EXPECT_EQ(complete.target, std::string("/v1/recordings/R1/audio/multipart/complete?uploadId=upload-1&") + kQuery);
  // The complete has no body, so it states a length of 0 and leaves out the content type.
  EXPECT_EQ(complete.header("content-length"), "0");
  EXPECT_EQ(complete.header("content-type"), std::nullopt);
  for (auto& r : server.requests()) {
    ASSERT_GE(r.headers.size(), 2u);
    EXPECT_EQ(r.header("authorization"), "Bearer tok") << r.target;
    EXPECT_EQ(r.header("x-vesk-lang"), "") << r.target;
  }
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Send, TheLanguageGoesOnEveryRequest) {
  lang = "de-AT";
  write(file, pattern(1500, 14));
  server.set_part_size(1000);
  // Forces the parts, so that one send covers begin, part and complete instead of a single PUT.
  transfers().claim_live("R1");
  ASSERT_TRUE(send());
  // One begin, two parts for 1500 bytes and one complete.
  EXPECT_EQ(server.requests().size(), 4u);
  for (auto& r : server.requests()) EXPECT_EQ(r.header("x-vesk-lang"), "de-AT") << r.target;
  EXPECT_TRUE(server.violations().empty());
}

// ---- closing a recording in pieces ----

struct Finish : Send {
  // Closes R1 as a recording of `count` pieces. The base goes on to target(), so a test can point
  // the closing at an address other than the fake server.
  Result<std::string> finish(uint32_t count, const std::string& base = {}) {
    const HttpClient c = client();
    const TransferTarget t = target(base);
    std::function<Task<Result<std::string>>()> job = [&]() -> Task<Result<std::string>> {
      co_return co_await finish_pieces(c, t, kQuery, count);
    };
    return run(job);
  }
};

TEST_F(Finish, RetriesABusyServerAndSaysWhatItKnows) {
  server.script(When{Route::pieces, std::nullopt, std::nullopt, std::nullopt, 1}, Fault::refuse(503, "busy"));
  server.script(When{Route::pieces, std::nullopt, std::nullopt, std::nullopt, 2}, Fault::refuse(503, "busy"));
  // The third answer is scripted too, since no pieces were uploaded in this test and the fake
  // would otherwise refuse the count.
  server.script(When{Route::pieces, std::nullopt, std::nullopt, std::nullopt, 3}, Fault::reply(200, R"({"status":"ok"})"));
  auto done = finish(3);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, R"({"status":"ok"})");
  // The wait doubles from 4 to 8 seconds, and none follows the third attempt.
  EXPECT_EQ(waited(), (std::vector<std::chrono::seconds>{4s, 8s}));
  auto sent = on(Route::pieces);
  ASSERT_EQ(sent.size(), 3u);
  for (auto& r : sent) {
    EXPECT_EQ(r.target, std::string("/v1/recordings/R1/audio/pieces?") + kQuery);
    std::vector<std::string> names;
    // Keeps only the headers the upload code sets, in the order they arrived, because the HTTP
    // library adds some of its own.
    for (auto& [name, value] : r.headers)
      if (name == "authorization" || name.rfind("x-vesk-", 0) == 0 || name == "content-type") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "x-vesk-lang", "x-vesk-knows", "content-type"}));
    EXPECT_EQ(r.header("x-vesk-lang"), "");
    EXPECT_EQ(r.header("x-vesk-knows"), "401,404,410,413,422");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body.bytes, R"({"count":3})");
  }
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Finish, RefusedAnswers) {
  const std::string long_body(1000, 'x');
  // A long answer is cut to 300 characters and closed with an ellipsis, written here as its three
  // UTF-8 bytes.
  const std::string cut = std::string(300, 'x') + "\xe2\x80\xa6";
  struct Case {
    unsigned status;
    std::string body, text;
  };
  // A 409 means that pieces are still missing, unless its text names another account; then it is a
  // plain rejection like the 404 and the 422.
  const Case cases[] = {
      {409, "only 1 of the 3 pieces are here", "upload failed: the 3 pieces are not all in place yet: only 1 of the 3 pieces are here"},
      {409, long_body, "upload failed: the 3 pieces are not all in place yet: " + cut},
      {409, "it belongs to another account", "upload rejected: HTTP 409 Conflict: it belongs to another account"},
      {404, "no such recording", "upload rejected: HTTP 404 Not Found: no such recording"},
      {422, "bad count", "upload rejected: HTTP 422 Unprocessable Entity: bad count"},
  };
  for (const Case& c : cases) {
    const size_t before = on(Route::pieces).size();
    server.script(When{Route::pieces}, Fault::refuse(c.status, c.body));
    auto done = finish(3);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.text);
    // One request for each case: unlike the 503, these answers are final and not tried again.
    EXPECT_EQ(on(Route::pieces).size(), before + 1) << c.status;
  }
  EXPECT_TRUE(waited().empty());
}

TEST_F(Finish, TheServersOwnCountAndThreeTransportFailures) {
  // The fake answers 409 until it holds every piece it was told of.
  write(file, pattern(100, 15));
  ASSERT_TRUE(send(1));
  auto done = finish(2);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind("upload failed: the 2 pieces are not all in place yet: ", 0), 0u) << done.error();
  // With piece 2 in place as well, the same closing call now succeeds, so a refused closing can
  // simply be repeated later.
  ASSERT_TRUE(send(2));
  done = finish(2);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, R"({"status":"uploaded"})");

  // Nothing is expected to listen on this port, so each attempt fails to connect and no HTTP
  // answer comes back.
  done = finish(2, "http://127.0.0.1:1");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().rfind("upload failed: could not connect", 0), 0u) << done.error();
  // The suffix is 19 characters long. Only the start and the end of the text are compared, as what
  // stands between them may vary.
  EXPECT_EQ(done.error().substr(done.error().size() - 19), " (after 3 attempts)");
}

}  // namespace
}  // namespace vesk::transfer
