// The upload's progress record and the event the pages hear from it.
#include "transfer/progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/shell/headless.h"

namespace vesk::transfer {
namespace {

// Runs the upload-reach emitters against a headless shell and reads back the events it recorded.
// An emit stores the current part in the progress record and, when the total is not zero, reports
// the finished bytes plus that part, capped at the total. The tests compare both sides: the
// counter in the record and the parsed payloads.
struct Shell {
  std::unique_ptr<shell::App> app;
  Shell() {
    shell::Builder b(std::make_unique<shell::HeadlessBackend>());
    app = std::move(b.build({}).value());
  }
  // The payloads of every upload-reach the shell sent, to every page.
  std::vector<json> reaches() const {
    std::vector<json> out;
    for (const shell::Emitted& e : app->emitted()) {
      if (e.event != kUploadReachEvent) continue;
      EXPECT_EQ(e.target.kind, shell::EventTarget::Kind::Any);
      out.push_back(json::parse(e.payload));
    }
    return out;
  }
};

TEST(EmitUploadReach, SetsThePartAndReportsCappedAtTheTotal) {
  Shell s;
  // A total of 0 still takes the part, 70, but sends no event.
  UploadProgress none{*s.app, "r0", 0};
  emit_upload_reach(none, 70);
  EXPECT_EQ(none.part.load(), 70u);
  EXPECT_TRUE(s.reaches().empty());

  UploadProgress p{*s.app, "r1", 100};
  // With 80 done, a part of 50 makes 130 and is cut to 100. A part of 10 then replaces the 50, so
  // the reach falls to 90, and adding 5 gives 95.
  p.done = 80;
  emit_upload_reach(p, 50);
  emit_upload_reach(p, 10);
  add_upload_part(p, 5);
  const std::vector<json> expected = {
      json::parse(R"({"recordingId":"r1","sent":100,"total":100})"),
      json::parse(R"({"recordingId":"r1","sent":90,"total":100})"),
      json::parse(R"({"recordingId":"r1","sent":95,"total":100})"),
  };
  EXPECT_EQ(s.reaches(), expected);
  // Its keys keep the record's order.
  EXPECT_EQ(s.app->emitted().back().payload, R"({"recordingId":"r1","sent":95,"total":100})");
}

TEST(EmitUploadReach, PartsAddedFromTwoThreadsAllCount) {
  Shell s;
  constexpr uint64_t kParts = 200;
  UploadProgress p{*s.app, "r", 2 * kParts * 3};
  auto send = [&] {
    for (uint64_t i = 0; i < kParts; ++i) add_upload_part(p, 3);
  };
  std::thread a(send), b(send);
  a.join();
  b.join();
  EXPECT_EQ(p.part.load(), 2 * kParts * 3);
  auto reaches = s.reaches();
  ASSERT_EQ(reaches.size(), 2 * kParts);
  // The two threads' events may be recorded out of order, so the largest is sought, not the last:
  // 2 * 200 * 3 = 1200.
  uint64_t highest = 0;
  for (const json& r : reaches) highest = std::max(highest, r["sent"].get<uint64_t>());
  EXPECT_EQ(highest, 2 * kParts * 3);
}

}  // namespace
}  // namespace vesk::transfer
