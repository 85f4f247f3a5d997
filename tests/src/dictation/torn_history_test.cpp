// A history that a full disk tore in the middle of a letter: the torn line is lost, the file
// is not. Listing, the unsent summary and forgetting all read on, and the diagnostics say once
// what was passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "common/diag.h"
#include "src/dictation/forget.h"
#include "src/dictation/history.h"
#include "src/dictation/history_text.h"
#include "src/dictation/listing.h"
#include "src/dictation/unsent.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using testing::file_text;
using testing::lines_of;
using testing::TempFolder;
using testing::write_file;

// A disk that fills once: the next write puts out only its first `room` bytes, then fails.
class FillingDisk : public HistoryFiles {
 public:
  size_t room = 0;
  bool full = false;
  int write(File& file, std::string_view bytes) override {
    if (!full) return HistoryFiles::write(file, bytes);
    full = false;
    (void)HistoryFiles::write(file, bytes.substr(0, std::min(room, bytes.size())));
    return ENOSPC;
  }
};

// "Привет" is two bytes a letter: a cut one byte into its third letter leaves half of "и".
const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

size_t told(const DiagCapture& diag) {
  const auto lines = diag.lines();
  return size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("of the dictation history") != std::string::npos;
  }));
}

TEST(TornHistory, ALineCutInsideACyrillicLetterCostsOnlyItself) {
  TempFolder data;
  auto disk = std::make_shared<FillingDisk>();
  History h(disk);
  ASSERT_TRUE(append_said(h, data.path, {"1-d1", "2026-01-01T00:00:00.000Z", "a", "a", "en", {}, {}}));
  ASSERT_TRUE(append_kept_audio(h, data.path, {"1-d1", "2026-01-01T00:00:01.000Z", "dictations/1-d1.ogg", 900, "u"}));

  // The disk fills one byte into the third letter.
  const SaidRecord torn{"1-d2", "2026-01-01T00:01:00.000Z", kPrivet, kPrivet, "ru", {}, {}};
  const std::string line = *history_line(record_json(torn));
  disk->full = true;
  disk->room = line.find(kPrivet) + 5;
  const Status failed = append_said(h, data.path, torn);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "history write: No space left on device");
  ASSERT_FALSE(is_readable_line(lines_of(file_text(data.path / kHistoryFile)).back()));

  // Space comes back; the torn line keeps its own line and the next record is whole.
  ASSERT_TRUE(append_heard(h, data.path, {"1-d3", "2026-01-01T00:02:00.000Z", kPrivet, "ru"}));
  ASSERT_TRUE(append_owner(h, data.path, {"1-d3", "2026-01-01T00:02:01.000Z", "u"}));
  const auto lines = lines_of(file_text(data.path / kHistoryFile));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], line.substr(0, disk->room));

  DiagCapture diag;
  auto listed = read_history(data.path);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "1-d3");
  EXPECT_EQ((*listed)[0].text, kPrivet);
  EXPECT_EQ((*listed)[1].id, "1-d1");

  auto unsent = open_history(h, data.path);
  ASSERT_TRUE(unsent) << unsent.error();
  const UnsentSummary summary = collect_unsent(*unsent, 1'900'000'000'000);
  ASSERT_EQ(summary.unsent.size(), 2u);
  EXPECT_EQ(summary.unsent[0].id, "1-d1");
  EXPECT_EQ(summary.unsent[1].id, "1-d3");
  EXPECT_EQ(summary.unsent[1].heard, kPrivet);

  // Read again and again, the file is told about once.
  ASSERT_TRUE(read_history(data.path));
  EXPECT_EQ(told(diag), 1u);
  EXPECT_NE(diag.lines().front().find("1 line of the dictation history is not UTF-8"), std::string::npos)
      << diag.lines().front();

  // Forgetting the torn dictation takes its torn line, the only trace of it, with it.
  auto forgot = forget_dictation(h, data.path, "1-d2", "2026-01-02T00:00:00.000Z");
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_EQ(forgot->lines, 1u);
  for (const std::string& kept : lines_of(file_text(data.path / kHistoryFile))) EXPECT_TRUE(is_readable_line(kept));
}

TEST(TornHistory, ForgettingAnotherDictationKeepsTheTornLineAndEveryLineWithoutAnId) {
  TempFolder data;
  const std::string torn = "{\"id\":\"1-d2\",\"at\":\"T\",\"heard\":\"" + kPrivet.substr(0, 5);
  const std::string history = R"({"id":"1-d1","at":"T","heard":"a"})" "\n" + torn + "\n" +
                              R"({"at":"T","heard":"no id"})" "\n" R"({"id":7,"heard":"a number"})" "\n" +
                              R"({"id":null,"heard":"null"})" "\n";
  write_file(data.path / kHistoryFile, history);
  History h;
  auto forgot = forget_dictation(h, data.path, "1-d1", "AT");
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_EQ(forgot->lines, 1u);
  EXPECT_EQ(file_text(data.path / kHistoryFile),
            history.substr(history.find('\n') + 1) + R"({"at":"AT","id":"1-d1","kind":"deleted"})" "\n");
}

}  // namespace
}  // namespace vesk::dictation
