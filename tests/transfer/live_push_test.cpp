// The live push, the live set, the transfer lock and the abandoning of what was pushed, through
// the headless shell's command bridge against the fake account server.
#include "transfer/live_push.h"

#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "common/data_dir.h"
#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using peers::FakeAccountServer;
using Route = FakeAccountServer::Route;
using Fault = FakeAccountServer::Fault;
using When = FakeAccountServer::When;

// Drives pushes and abandons as commands, then compares the answer text with the requests the fake
// server recorded. Each fixture test writes a recording, may script faults or a chunk limit, and
// calls push or begin; the server keeps what it received between pushes, so a second push shows
// what is resumed. Sleeps are only recorded and one test moves the shell's clock by hand, so
// neither retry pauses nor the time budget cost real time. The lock, the live set and the stream
// list are also tested directly, without a server.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  // The remainder is taken before the seed is added, so the bytes repeat every 251. A chunk of
  // 1000 is no multiple of that, so a chunk put in the wrong place changes the content.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // Truncates, so a test can make a recording shorter by writing it again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Live : ::testing::Test {
  FakeAccountServer server;
  CommandShell shell;
  // Process number and test name together keep tests that run side by side out of each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("vesk-live-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The folder is the data folder: uploads read from its recordings.
  fs::path rec = dir / "recordings" / "rec.ogg";
  // The folder of pieces carries the recording's file name without its extension.
  fs::path pieces = dir / "recordings" / "segments" / "rec";
  // The pauses the program asked for, in order; none of them is really waited for.
  std::vector<std::chrono::seconds> waits;
  std::mutex waits_mutex;

  Live() {
    fs::remove_all(dir);
    fs::create_directories(dir / "recordings");
    testing::set_env(kDataDirVariable, dir);
    Transfers& t = transfers();
    t.settings.connect = 2s;
    // Only a hang ends a request: a loaded machine, or Wine's sockets, may take seconds over one.
    t.settings.whole = 60s;
    // The coroutine reads `this` through the closure, which stays alive because the settings
    // object holds it. It finishes at once, so a retry follows without delay.
    t.sleep = [this](std::chrono::seconds d) -> Task<void> {
      std::lock_guard lock(waits_mutex);
      waits.push_back(d);
      co_return;
    };
  }
  ~Live() override {
    testing::unset_env(kDataDirVariable);
    fs::remove_all(dir);
  }

  Transfers& transfers() { return shell.app->state<Transfers>(); }

  std::string args(const std::string& id = "R1") {
    // The base ends in a slash on purpose: the request paths checked later must still begin with a
    // single one.
    nlohmann::json req{{"apiBase", server.origin() + "/"}, {"token", "tok"}, {"recordingId", id}, {"path", rec.string()}};
    return nlohmann::json{{"req", req}}.dump();
  }
  std::string push(const std::string& id = "R1") { return said(shell.call("push_live", args(id))); }

  // In order of arrival and with refused chunks included, so a chunk that was sent again appears
  // twice.
  std::vector<FakeAccountServer::Request> chunks() {
    std::vector<FakeAccountServer::Request> out;
    for (auto& r : server.requests())
      if (r.route == Route::chunk) out.push_back(r);
    return out;
  }
  // Every stream's chunk bodies joined, as the server holds them.
  std::map<uint32_t, std::string> streams() {
    std::map<uint32_t, std::string> out;
    // Bodies are joined as they arrived, so the result equals the file only if the chunks came in
    // order and none was repeated.
    for (auto& r : chunks()) out[*r.stream] += r.body.bytes.value_or("");
    return out;
  }
};

TEST_F(Live, PiecesArePushedInNumberOrderAfterTheRecordingFile) {
  const std::string a = pattern(5000, 'a');
  write(rec, a);
  std::map<std::string, std::string> files;
  // Only 1, 2 and 10 count: the name must be a number above zero and the extension may be in
  // either case. 0 is left out, as that stream belongs to the recording itself. Sorted as text, 10
  // would come before 2.
  for (std::string name : {"2.ogg", "10.ogg", "1.OGG", "x1.ogg", "-3.ogg", "1.wav", "0.ogg"}) {
    // The name's length goes into the size: "2.ogg" and "1.OGG" give 4101 bytes and "10.ogg" gives
    // 4102.
    files[name] = pattern(4096 + name.size(), name[0]);
    write(pieces / name, files[name]);
  }
  // A folder with a fitting name is no piece.
  fs::create_directories(pieces / "5.ogg");
  EXPECT_EQ(push(), "value {\"sent\":4,\"held\":" + std::to_string(5000 + 4101 + 4101 + 4102) +
                        ",\"before\":0,\"reach\":" + std::to_string(5000 + 4101 + 4101 + 4102) + ",\"failed\":null}");
  std::vector<uint32_t> order;
  for (auto& r : chunks()) order.push_back(*r.stream);
  // The stream number is the number in the file name and not a running count, hence the step from
  // 2 to 10.
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 10}));
  auto held = streams();
  EXPECT_EQ(held[0], a);
  EXPECT_EQ(held[1], files["1.OGG"]);
  EXPECT_EQ(held[2], files["2.ogg"]);
  EXPECT_EQ(held[10], files["10.ogg"]);
  EXPECT_TRUE(server.violations().empty());
  EXPECT_TRUE(transfers().is_live("R1"));
}

TEST_F(Live, ChunksFollowTheServersMaxAndIndexesCountFromOne) {
  server.set_max_chunk(1000);
  write(rec, pattern(4096, 'x'));
  EXPECT_EQ(push(), "value {\"sent\":5,\"held\":4096,\"before\":0,\"reach\":4096,\"failed\":null}");
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  for (auto& r : chunks()) seen.emplace_back(*r.number, r.body.size);
  // 4096 bytes at 1000 each make four full chunks and a last one of 96.
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 1000}, {2, 1000}, {3, 1000}, {4, 1000}, {5, 96}}));
  // The path ends in the stream and then the index: stream 0, chunk 1.
  EXPECT_EQ(chunks()[0].path, "/v1/recordings/R1/audio/chunks/0/1");
  EXPECT_EQ(chunks()[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(chunks()[0].header("authorization"), "Bearer tok");
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Live, DefaultChunkSizeForMaxOutOfRange) {
  // One value below the accepted range and one above it.
  for (uint64_t max : {uint64_t{0}, uint64_t{1048576}}) {
    server.set_max_chunk(max);
    write(rec, pattern(1048576 + 10, 'm'));
    // A recording id for each value, so the second push does not find the first one's bytes
    // already held.
    const std::string id = "M" + std::to_string(max);
    // Two chunks for 1048586 bytes mean that the size used lies between 524293 and 1048585 in both
    // cases, so neither the 0 nor the larger value was taken as it came.
    EXPECT_EQ(push(id), "value {\"sent\":2,\"held\":1048586,\"before\":0,\"reach\":1048586,\"failed\":null}") << max;
  }
}

TEST_F(Live, MergedPushesNothingAfterAsking) {
  write(rec, pattern(5000, 'a'));
  write(pieces / "merged.ogg", pattern(5000, 'b'));
  write(pieces / "1.ogg", pattern(5000, 'c'));
  EXPECT_EQ(push(), "value {\"sent\":0,\"held\":0,\"before\":0,\"reach\":0,\"failed\":null}");
  // The one request is the question about what the server holds; the merged file stops the push
  // after that, although two other files are large enough.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].route, Route::chunks_held);
  EXPECT_FALSE(transfers().is_live("R1"));
}

TEST_F(Live, TheAnswerOfTheServerIsPassedOn) {
  // The ordered type keeps "kind" before "at", and the expected text depends on that order.
  server.set_held_answer(nlohmann::ordered_json{{"kind", "done"}, {"at", "2026-01-01"}});
  write(rec, pattern(100, 'a'));
  EXPECT_EQ(push(), "value {\"sent\":0,\"held\":0,\"before\":0,\"reach\":0,\"answer\":{\"kind\":\"done\","
                    "\"at\":\"2026-01-01\"},\"failed\":null}");
}

TEST_F(Live, SmallFilesAreLeftOut) {
  write(rec, pattern(4096, 'a'));
  write(pieces / "1.ogg", pattern(4095, 'b'));
  // The limit is inclusive: 4096 bytes are sent and 4095 are not, and the small file is missing
  // from `held` too.
  EXPECT_EQ(push(), "value {\"sent\":1,\"held\":4096,\"before\":0,\"reach\":4096,\"failed\":null}");
  EXPECT_EQ(streams().count(1), 0u);
}

TEST_F(Live, AllSmallIsClaimedOnlyWhenTheServerHoldsAStretch) {
  write(rec, pattern(100, 'a'));
  EXPECT_EQ(push("S1"), "value {\"sent\":0,\"held\":0,\"before\":0,\"reach\":0,\"failed\":null}");
  // Nothing was sent and the server holds nothing, so there is nothing that would later have to be
  // abandoned.
  EXPECT_FALSE(transfers().is_live("S1"));
  write(rec, pattern(4096, 'a'));
  EXPECT_EQ(push("S2"), "value {\"sent\":1,\"held\":4096,\"before\":0,\"reach\":4096,\"failed\":null}");
  // Released first, so that the last check can only be met by a claim the next push makes.
  transfers().release_live("S2");
  write(rec, pattern(100, 'a'));
  // The counts stay at zero even though the server holds 4096 bytes, because the file is now too
  // small to take part. The recording is claimed all the same.
  EXPECT_EQ(push("S2"), "value {\"sent\":0,\"held\":0,\"before\":0,\"reach\":0,\"failed\":null}");
  EXPECT_TRUE(transfers().is_live("S2"));
}

TEST_F(Live, AFailedChunkIsResumedAtItsIndex) {
  server.set_max_chunk(1000);
  const std::string a = pattern(5000, 'r');
  write(rec, a);
  server.script(When{Route::chunk, 3}, Fault::refuse(500, "down"));
  // Chunks 1 and 2 arrived, so the reach is 2000. The failure is part of a value and not an error,
  // and the chunk is not tried again within this push.
  EXPECT_EQ(push(), "value {\"sent\":2,\"held\":5000,\"before\":0,\"reach\":2000,\"failed\":\"upload failed: HTTP 500 "
                    "Internal Server Error: down (after 1 attempts)\"}");
  EXPECT_TRUE(transfers().is_live("R1"));
  // Counts the refused chunk too, so this index is the first chunk of the second push.
  const size_t before = chunks().size();
  EXPECT_EQ(push(), "value {\"sent\":3,\"held\":5000,\"before\":2000,\"reach\":5000,\"failed\":null}");
  auto again = chunks();
  ASSERT_GT(again.size(), before);
  // 2000 bytes held in two chunks put the next one at index 3, starting at byte 2000.
  EXPECT_EQ(*again[before].number, 3u);
  EXPECT_EQ(again[before].body.bytes, a.substr(2000, 1000));
  // The refused chunk 3 was seen once and kept nowhere; every other byte went once.
  uint64_t sent = 0;
  for (auto& r : again) sent += r.body.size;
  EXPECT_EQ(sent, 5000u + 1000u);
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Live, ADropMidBodyEndsThePushAndTheNextStartsAgainThere) {
  server.set_max_chunk(1000);
  write(rec, pattern(5000, 'd'));
  // The fault must strike in both passes, so it is scripted with 0 as its last field, unlike the
  // single refusal in the test before.
  server.script(When{Route::chunk, 3, std::nullopt, std::nullopt, 0}, Fault::drop_mid_body(10));
  for (int pass = 0; pass < 2; ++pass) {
    const std::string got = push();
    // The first pass gets chunks 1 and 2 through. The second begins at 3, meets the fault again
    // and sends nothing.
    EXPECT_NE(got.find("\"sent\":" + std::string(pass ? "0" : "2")), std::string::npos) << got;
    EXPECT_NE(got.find("(after 1 attempts)\"}"), std::string::npos) << got;
    EXPECT_EQ(*chunks().back().number, 3u);
  }
}

TEST_F(Live, AReachAtOrPastTheLengthSendsNothing) {
  write(rec, pattern(5000, 'e'));
  EXPECT_EQ(push(), "value {\"sent\":1,\"held\":5000,\"before\":0,\"reach\":5000,\"failed\":null}");
  write(rec, pattern(4500, 'e'));
  // `held` is the file's length now and `before` is what the server has. With 5000 there and 4500
  // here, no difference is left to send, and the subtraction must not go below zero.
  EXPECT_EQ(push(), "value {\"sent\":0,\"held\":4500,\"before\":5000,\"reach\":5000,\"failed\":null}");
  EXPECT_EQ(chunks().size(), 1u);
}

TEST_F(Live, AGrowingFileSendsOnlyItsNewBytes) {
  const std::string a = pattern(8000, 'g');
  write(rec, a.substr(0, 5000));
  EXPECT_EQ(push(), "value {\"sent\":1,\"held\":5000,\"before\":0,\"reach\":5000,\"failed\":null}");
  write(rec, a);
  EXPECT_EQ(push(), "value {\"sent\":1,\"held\":8000,\"before\":5000,\"reach\":8000,\"failed\":null}");
  EXPECT_EQ(streams()[0], a);
  // The index counts chunks and not bytes: the first chunk took all 5000 bytes, so the new 3000 go
  // out as number 2.
  EXPECT_EQ(*chunks().back().number, 2u);
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(Live, UnreadableHeldAndRefusedQuestion) {
  write(rec, pattern(5000, 'a'));
  server.script(When{Route::chunks_held}, Fault::refuse(200, "nope"));
  // The status is a success but the body is no JSON; what the parser says after the colon is left
  // open.
  EXPECT_EQ(push().rfind("error upload failed: the answer about stretches was not readable: ", 0), 0u);
  server.script(When{Route::chunks_held}, Fault::refuse(503, "busy"));
  EXPECT_EQ(push(), "error upload failed: HTTP 503 Service Unavailable: busy (after 1 attempts)");
  server.script(When{Route::chunks_held}, Fault::refuse(404, ""));
  // For the question a 404 is an error, while the abandon below takes the same status as done.
  EXPECT_EQ(push().rfind("error ", 0), 0u);
  // None of the three failures led to a pause or a second try, and no chunk was sent without an
  // answer to the question.
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(chunks().empty());
}

TEST_F(Live, TheBudgetRunsOnTheAppClock) {
  server.set_max_chunk(1000);
  write(rec, pattern(4096, 'b'));
  std::atomic<int> answered{0};
  server.rewrite(Route::chunk, [this, &answered](const std::string& body) {
    // The clock moves while a chunk is being answered: to 59.9 s with the first and to 60.0 s with
    // the second. Five chunks would be needed for the file, so the stop after two comes from the
    // budget.
    shell.clock.advance(++answered == 1 ? 59900ms : 100ms);
    return body;
  });
  // 59.9 s after the start a chunk is still begun; at 60.0 s the push stops, without a failure.
  EXPECT_EQ(push(), "value {\"sent\":2,\"held\":4096,\"before\":0,\"reach\":2000,\"failed\":null}");
}

// Calls a command through the dispatcher without waiting for its answer.
std::future<std::string> begin(CommandShell& shell, const std::string& name, const std::string& args) {
  // Shared, because the responder may be called after this function has returned and has to keep
  // the promise alive until then.
  auto done = std::make_shared<std::promise<std::string>>();
  auto future = done->get_future();
  app::dispatch_command(*shell.app, name, args, "main", shell::Responder([done](shell::Answer a) {
                          done->set_value(said(a));
                        }));
  return future;
}

TEST_F(Live, PushesQueueBehindTheLock) {
  write(rec, pattern(5000, 'q'));
  // Holds back only A's question, which gives B time to arrive while A is still in its push.
  server.script(When{Route::chunks_held, std::nullopt, std::nullopt, std::string("A")}, Fault::delay(300ms));
  auto first = begin(shell, "push_live", args("A"));
  // Once A's question has reached the server, A has the lock; starting B earlier would leave the
  // order to chance.
  ASSERT_TRUE(server.wait_for_requests(1, 60s));
  auto second = begin(shell, "push_live", args("B"));
  EXPECT_EQ(first.get(), "value {\"sent\":1,\"held\":5000,\"before\":0,\"reach\":5000,\"failed\":null}");
  EXPECT_EQ(second.get(), "value {\"sent\":1,\"held\":5000,\"before\":0,\"reach\":5000,\"failed\":null}");
  std::vector<std::string> ids;
  for (auto& r : server.requests()) ids.push_back(r.recording);
  // Question and chunk of A stand together before those of B. Without the lock, B's question would
  // come in during A's delay.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A", "B", "B"}));
}

TEST_F(Live, AbandonRunsBesideAPush) {
  write(rec, pattern(5000, 'q'));
  server.script(When{Route::chunk}, Fault::delay(1500ms));
  auto pushing = begin(shell, "push_live", args("A"));
  // The second request is the chunk, so the push is now in the middle of its delayed upload.
  ASSERT_TRUE(server.wait_for_requests(2, 60s));
  EXPECT_EQ(said(shell.call("abandon_live", args("A"))), "value null");
  // The abandon has answered while the push is still running, so it did not wait for the transfer
  // lock.
  EXPECT_EQ(pushing.wait_for(0s), std::future_status::timeout);
  EXPECT_NE(pushing.get().find("\"sent\":1"), std::string::npos);
}

TEST(TransferLock, ACancelledWaiterLeavesTheLockFree) {
  // One worker: the waiter is queued in the lock before the posted cancel runs.
  Runtime runtime(1, 1);
  TransferLock lock;
  auto holder = [&]() -> Task<TransferLock::Guard> { co_return co_await lock.acquire(); };
  // Waits until the guard is here, so the lock is surely taken before the second acquire begins.
  auto guard = asio::co_spawn(runtime.io(), holder(), asio::use_future).get();
  asio::cancellation_signal cancel;
  // Named: the coroutine reads its captures through the closure, which must outlive it.
  auto wait = [&]() -> Task<bool> {
    // The cancelled acquire ends by throwing, which becomes false here; true would mean that the
    // waiter got the lock.
    try {
      auto g = co_await lock.acquire();
      co_return true;
    } catch (const boost::system::system_error&) {
      co_return false;
    }
  };
  auto waiter = asio::co_spawn(runtime.io(), wait(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // Posted to the single worker behind the waiter, so it runs after the acquire has been queued,
  // and the signal is emitted on the thread that runs the waiter.
  asio::post(runtime.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_FALSE(waiter.get());
  { auto gone = std::move(guard); }
  // The guard was given back just before. If the cancelled waiter were still in the queue, the
  // lock could go to it and this acquire would not finish.
  auto next = asio::co_spawn(runtime.io(), holder(), asio::use_future);
  EXPECT_EQ(next.wait_for(60s), std::future_status::ready);
  runtime.shutdown();
}

TEST(LiveSet, KeepsTheTwentyMostRecent) {
  Transfers t;
  for (int i = 1; i <= 21; ++i) t.claim_live("id" + std::to_string(i));
  // 21 claims against room for 20 have already pushed out id1. Claiming id5 again adds nothing and
  // pushes out nothing.
  t.claim_live("id5");
  EXPECT_FALSE(t.is_live("id1"));
  EXPECT_TRUE(t.is_live("id2"));
  EXPECT_EQ(t.live.ids().size(), 20u);
  EXPECT_EQ(t.live.ids().front(), "id2");
  // id5 was claimed last, yet id21 is still at the end: a repeated claim does not move an entry.
  EXPECT_EQ(t.live.ids().back(), "id21");
  // Ids are compared with their case.
  EXPECT_FALSE(t.is_live("ID2"));
  t.release_live("id2");
  // Releasing an unknown id changes nothing, so 19 are left after the two calls.
  t.release_live("none");
  EXPECT_EQ(t.live.ids().size(), 19u);
  t.stop();
}

TEST(StreamsJson, BytesBeforeStream) {
  EXPECT_EQ(streams_json({}).dump(), "[]");
  // The text of each entry is left out, and "bytes" is written before "stream" although the stream
  // comes first in the initializer.
  EXPECT_EQ(streams_json({{"a", 0, 5000}, {"b", 2, 7}}).dump(), "[{\"bytes\":5000,\"stream\":0},{\"bytes\":7,\"stream\":2}]");
}

TEST_F(Live, AbandonAnswers) {
  struct Case {
    std::vector<Fault> faults;
    std::string said;
    std::vector<std::chrono::seconds> waits;
  };
  // 404 and 410 mean that nothing is left to drop, which is what was asked for, so they count as
  // success. A 503 is tried three times with pauses of 4 s and 8 s between, and a 400 ends it at
  // once with a different wording.
  const std::vector<Case> cases = {
      {{}, "value null", {}},
      {{Fault::refuse(404)}, "value null", {}},
      {{Fault::refuse(410)}, "value null", {}},
      {{Fault::refuse(503, "busy"), Fault::refuse(503, "busy"), Fault::refuse(503, "busy")},
       "error upload failed: HTTP 503 Service Unavailable: busy (after 3 attempts)", {4s, 8s}},
      {{Fault::refuse(400, "bad")}, "error upload rejected: HTTP 400 Bad Request: bad", {}},
  };
  for (const Case& c : cases) {
    waits.clear();
    // Claimed again for each case, since the abandon before it has released the id.
    transfers().claim_live("R1");
    // The last field counts from 1, so the first fault meets the first attempt and the next fault
    // the one after.
    for (unsigned i = 0; i < c.faults.size(); ++i)
      server.script(When{Route::chunks_drop, std::nullopt, std::nullopt, std::nullopt, i + 1}, c.faults[i]);
    EXPECT_EQ(said(shell.call("abandon_live", args())), c.said);
    EXPECT_EQ(waits, c.waits) << c.said;
    // Holds for the failed cases as well: the id leaves the live set whatever the server answered.
    EXPECT_FALSE(transfers().is_live("R1")) << c.said;
  }
}

}  // namespace
}  // namespace vesk::transfer
