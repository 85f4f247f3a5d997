// The history file: record lines byte for byte, the time and id texts, the forgotten-id rule,
// every failure of the file work and what the next append makes of it, and appends from many
// threads.
#include "src/dictation/history.h"

#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using testing::file_text;
using testing::lines_of;
using testing::TempFolder;
using testing::write_file;

// Tests the history from the text of one record up to 1600 appends made by eight threads. The
// first tables cover the parts that touch no file: the time text, the id check, the ownership
// check and history_line. The Append tests then use a History on real files in a temporary folder
// and read the file back. Calls share state through that History, whose forgotten ids, owner and
// file layer each have a lock of their own. For failures the file layer is a FaultyFiles, which
// returns a chosen error once and then works again.
TEST(FormatAt, Table) {
  // The dates sit on the edges of the calendar: 2000 has a 29 February because 400 divides it, and
  // 2100 has none. The year grows past four digits when needed, one millisecond after the end of
  // 9999, and the largest 64-bit value must come out without overflow on the way.
  const std::vector<std::pair<uint64_t, std::string>> rows = {
      {0, "1970-01-01T00:00:00.000Z"},
      {999, "1970-01-01T00:00:00.999Z"},
      {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},
      {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
      {18'446'744'073'709'551'615u, "584556019-04-03T14:25:51.615Z"},
  };
  for (const auto& [ms, text] : rows) EXPECT_EQ(format_at(ms), text) << ms;
}

TEST(IsDictationId, Table) {
  // The length limits are 1 and 64, counted in bytes. The last row gives its length of 3
  // explicitly: built from the bare literal, the string would end at the zero byte and be the
  // valid id "a".
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", false},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "-", true},
      {"a b", false},
      {"caf\xC3\xA9", false},  // é: two bytes, neither ASCII
      {"1700000000123-d7", true},
      {"A_z-09", true},
      {"../x", false},
      {"a/b", false},
      {"a.ogg", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, ok] : rows) EXPECT_EQ(is_dictation_id(text), ok) << text;
}

TEST(IsOwnershipMark, Table) {
  // The kind must match exactly, so a capital letter, a trailing space or a missing letter makes
  // it another kind. The last rows hold a number as kind, no kind, and values that are not
  // objects; these must answer false and not throw.
  const std::vector<std::pair<const char*, bool>> rows = {
      {R"({"kind":"owner"})", true},
      {R"({"kind":"unsent"})", true},
      {R"({"kind":"deleted"})", true},
      {R"({"kind":"Owner"})", false},
      {R"({"kind":"unset"})", false},
      {R"({"kind":"owner "})", false},
      {R"({"kind":"uploaded"})", false},
      {R"({"kind":"measured"})", false},
      {R"({"kind":1})", false},
      {R"({"id":"x"})", false},
      {R"(["kind","owner"])", false},
      {R"("owner")", false},
  };
  for (const auto& [text, ok] : rows) {
    // Both JSON types are tried because the check has to work on a record with sorted keys as well
    // as on one that keeps its order.
    EXPECT_EQ(is_ownership_mark(json::parse(text)), ok) << text;
    EXPECT_EQ(is_ownership_mark(ordered_json::parse(text)), ok) << text;
  }
}

// A text that needs every kind of care: a quote, a backslash, a line feed, a control
// character, a non-ASCII letter and a slash.
const std::string kTricky = "a\"b\\c\nd\x01" "e\xC3\xA9/f";
const std::string kTrickyJson = R"(a\"b\\c\nd\u0001eé/f)";

TEST(HistoryLine, GoldenBytesOfEveryRecord) {
  const std::string t = kTricky;
  const std::string j = kTrickyJson;
  // The order of the fields is part of the format, and the deletion mark differs from the rest by
  // putting at before id. Missing values are treated in two ways: app, bundle and the four
  // measured fields are written as null, while user and why are left out. The largest ms shows
  // that the number is written unsigned and in full.
  const std::vector<std::pair<ordered_json, std::string>> rows = {
      {record_json(SaidRecord{"i", "A", t, t, "en", t, "b.exe"}),
       R"({"id":"i","at":"A","said":")" + j + R"(","text":")" + j + R"(","language":"en","app":")" + j +
           R"(","bundle":"b.exe"})"},
      {record_json(SaidRecord{"i", "A", "s", "t", "fr", std::nullopt, std::nullopt}),
       R"({"id":"i","at":"A","said":"s","text":"t","language":"fr","app":null,"bundle":null})"},
      {record_json(HeardRecord{"i", "A", t, "de"}), R"({"id":"i","at":"A","heard":")" + j + R"(","language":"de"})"},
      {record_json(KeptAudioRecord{"i", "A", "dictations/i.ogg", 1234, t}),
       R"({"id":"i","at":"A","audio":"dictations/i.ogg","ms":1234,"user":")" + j + R"("})"},
      {record_json(KeptAudioRecord{"i", "A", "dictations/i.ogg", 18'446'744'073'709'551'615u, std::nullopt}),
       R"({"id":"i","at":"A","audio":"dictations/i.ogg","ms":18446744073709551615})"},
      {record_json(OutcomeRecord{"i", "A", "pasted", t}), R"({"id":"i","at":"A","outcome":"pasted","why":")" + j + R"("})"},
      {record_json(OutcomeRecord{"i", "A", "copied", std::nullopt}), R"({"id":"i","at":"A","outcome":"copied"})"},
      {record_json(OwnerMark{"i", "A", t}), R"({"id":"i","at":"A","kind":"owner","user":")" + j + R"("})"},
      {record_json(Mark{"i", "A", "uploaded"}), R"({"id":"i","at":"A","kind":"uploaded"})"},
      {record_json(MeasuredMark{"i", "A", {7, t, "no", "ok"}}),
       R"({"id":"i","at":"A","kind":"measured","waitMs":7,"cleanup":")" + j + R"(","tripped":"no","outcome":"ok"})"},
      {record_json(MeasuredMark{"i", "A", {}}),
       R"({"id":"i","at":"A","kind":"measured","waitMs":null,"cleanup":null,"tripped":null,"outcome":null})"},
      {record_json(DeletionMark{"A", "i"}), R"({"at":"A","id":"i","kind":"deleted"})"},
  };
  for (const auto& [record, line] : rows) {
    auto rendered = history_line(record);
    ASSERT_TRUE(rendered) << line;
    EXPECT_EQ(*rendered, line + "\n");
  }
}

TEST(HistoryLine, TextThatIsNotUtf8FailsWithTheWritersMessage) {
  // The byte FF occurs nowhere in UTF-8. The JSON writer's complaint has to arrive as an error
  // value, not as an exception, and only the word "UTF-8" is looked for, so its exact wording may
  // change.
  auto rendered = history_line(record_json(HeardRecord{"i", "A", "\xFF", "en"}));
  ASSERT_FALSE(rendered);
  EXPECT_NE(rendered.error().find("UTF-8"), std::string::npos) << rendered.error();
}

TEST(Append, TheFirstAppendMakesAPrivateFolderAndFileWithOneLine) {
  TempFolder root;
  History h;
  // Two levels are missing, so the append has to make both, and each must be closed to others, not
  // just the innermost.
  const auto data = root.path / "deep" / "data";
  ASSERT_TRUE(append_heard(h, data, HeardRecord{"1-d1", "A", "hi", "en"}));
  EXPECT_EQ(file_text(data / kHistoryFile), R"({"id":"1-d1","at":"A","heard":"hi","language":"en"})" "\n");
  if (vesk::testing::kModesKept) {
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(data / kHistoryFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& folder : {root.path / "deep", data})
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  // Appending to the file that now exists must add to it and not start it again.
  ASSERT_TRUE(append_mark(h, data, Mark{"1-d1", "B", "gone"}));
  EXPECT_EQ(lines_of(file_text(data / kHistoryFile)).size(), 2u);
}

// Each appender, for a forgotten id whose kept audio exists: a record that is not an ownership
// mark writes nothing and takes the audio with it.
TEST(Append, ForgottenIds) {
  // The last two columns go together for a valid id: what is written leaves the audio alone, and
  // what is dropped deletes it. The row with an invalid id is the exception, where nothing is
  // written and nothing is deleted.
  struct Row {
    const char* name;
    std::string id;
    std::function<Status(History&, const std::filesystem::path&, const std::string&)> append;
    bool written;
    bool audio_kept;
  };
  auto kept = [](History& h, const std::filesystem::path& d, const std::string& id) {
    return append_kept_audio(h, d, {id, "A", "dictations/" + id + ".ogg", 5, "u"});
  };
  auto mark = [](const char* kind) {
    // The inner lambda copies the pointer because it outlives this call. The text it points to is
    // a literal and lasts for the whole program.
    return [kind](History& h, const std::filesystem::path& d, const std::string& id) {
      return append_mark(h, d, {id, "A", kind});
    };
  };
  const std::vector<Row> rows = {
      {"kept audio", "1-d1", kept, false, false},
      {"owner mark", "1-d1",
       [](History& h, const std::filesystem::path& d, const std::string& id) { return append_owner(h, d, {id, "A", "u"}); },
       true, true},
      {"unsent", "1-d1", mark("unsent"), true, true},
      {"uploaded", "1-d1", mark("uploaded"), false, false},
      {"measured", "1-d1",
       [](History& h, const std::filesystem::path& d, const std::string& id) { return append_measured(h, d, {id, "A", {}}); },
       false, false},
      {"said", "1-d1",
       [](History& h, const std::filesystem::path& d, const std::string& id) {
         return append_said(h, d, {id, "A", "s", "t", "en", {}, {}});
       },
       false, false},
      // Its file would be dictations/../x.ogg, beside the folder: it is left alone.
      {"not an id", "../x", kept, false, true},
  };
  for (const Row& row : rows) {
    TempFolder root;
    History h;
    const auto audio = root.path / kKeptAudioFolder / (row.id + ".ogg");
    write_file(audio, "OggS");
    // The id is put in directly, without a forgetting, so the audio is still there for the
    // appender to deal with.
    h.forgotten_ids.lock_ignoring_poison()->insert(row.id);
    // Dropping a record counts as success. Whoever appends late, after the dictation was
    // forgotten, gets no error.
    ASSERT_TRUE(row.append(h, root.path, row.id)) << row.name;
    EXPECT_EQ(lines_of(file_text(root.path / kHistoryFile)).size(), row.written ? 1u : 0u) << row.name;
    EXPECT_EQ(std::filesystem::exists(audio), row.audio_kept) << row.name;
  }
}

// Another id's record is written as usual.
TEST(Append, OnlyTheForgottenIdIsDropped) {
  TempFolder root;
  History h;
  h.forgotten_ids.lock_ignoring_poison()->insert("1-d1");
  ASSERT_TRUE(append_mark(h, root.path, {"1-d1", "A", "uploaded"}));
  ASSERT_TRUE(append_mark(h, root.path, {"1-d2", "A", "uploaded"}));
  EXPECT_EQ(file_text(root.path / kHistoryFile), R"({"id":"1-d2","at":"A","kind":"uploaded"})" "\n");
}

// A lock left by a holder that failed inside it is taken again, contents as they were.
TEST(Append, PoisonedLocksAreTakenAgain) {
  TempFolder root;
  History h;
  // The lock is held while the exception passes through, which is what poisons it. The change is
  // made before the throw, so the checks below can tell whether the contents outlived the failure.
  auto poison = [](auto& guarded, auto change) {
    try {
      auto held = guarded.lock_ignoring_poison();
      change(*held);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(guarded.is_poisoned());
  };
  poison(h.history_lock, [](auto&) {});
  poison(h.forgotten_ids, [](std::set<std::string>& ids) { ids.insert("1-d1"); });
  poison(h.history_owner, [](std::optional<std::string>& o) { o = "kept"; });
  EXPECT_EQ(copy_history_owner(h), "kept");
  ASSERT_TRUE(append_mark(h, root.path, {"1-d1", "A", "uploaded"}));
  ASSERT_TRUE(append_mark(h, root.path, {"1-d2", "A", "uploaded"}));
  // One line, from 1-d2. The record of 1-d1 is dropped, so the id inserted by the failed holder
  // still counts as forgotten.
  EXPECT_EQ(lines_of(file_text(root.path / kHistoryFile)).size(), 1u);
  set_history_owner(h, "next");
  EXPECT_EQ(copy_history_owner(h), "next");
}

TEST(HistoryOwner, BlankByUnicodeClearsAnythingElseIsKeptUntrimmed) {
  // Blank is decided by Unicode White_Space, so the no-break and the ideographic space clear the
  // owner too. A text with anything else in it is stored whole, with its outer spaces.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"\t\n\xC2\xA0\xE3\x80\x80", std::nullopt},  // tab, line feed, no-break space, ideographic space
      {" u ", " u "},
      {"\xC2\xA0u", "\xC2\xA0u"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // a zero-width space is not White_Space
  };
  for (const auto& [given, kept] : rows) {
    History h;
    // An owner is set first so that a cleared one can be told from one that was never set.
    set_history_owner(h, "before");
    set_history_owner(h, given);
    EXPECT_EQ(copy_history_owner(h), kept) << given.value_or("(none)");
  }
}

// ---- Failures of the file work ----

// The real calls, but any one of them can be told to fail once with an error number. A
// failing write may first put part of its bytes out, as a filling disk does.
class FaultyFiles : public HistoryFiles {
 public:
  // Maps a call's name, one of "folder", "open", "write" or "sync", to the error it returns next.
  // An entry is used up by the call that fails.
  std::map<std::string, int> fail_once;
  size_t partial_write = 0;
  std::vector<std::string> calls;

  int make_folders(const std::filesystem::path& f, std::vector<std::filesystem::path>& made) override {
    if (int e = take("folder")) return e;
    return HistoryFiles::make_folders(f, made);
  }
  int open_append(const std::filesystem::path& f, File& file, bool& created) override {
    if (int e = take("open")) return e;
    int e = HistoryFiles::open_append(f, file, created);
    // Only a file that was really opened counts, so after each append, failed or not, the balance
    // with close() must be 0.
    if (!e) ++open_files;
    return e;
  }
  int write(File& file, std::string_view bytes) override {
    if (int e = take("write")) {
      (void)HistoryFiles::write(file, bytes.substr(0, std::min(partial_write, bytes.size())));
      return e;
    }
    return HistoryFiles::write(file, bytes);
  }
  int sync(File& file) override {
    if (int e = take("sync")) return e;
    return HistoryFiles::sync(file);
  }
  int sync_folder(const std::filesystem::path& f) override {
    // Noted before the real call and by the last part of the path only, since the temporary
    // folder's full path differs from run to run.
    calls.push_back("sync_folder " + f.filename().string());
    return HistoryFiles::sync_folder(f);
  }
  void close(File& file) override {
    --open_files;
    HistoryFiles::close(file);
  }
  int open_files = 0;

 private:
  int take(const std::string& call) {
    auto it = fail_once.find(call);
    if (it == fail_once.end()) return 0;
    // The error is copied out before the entry is erased, because erasing makes the iterator
    // invalid. With the entry gone the next call reaches the real file, as the append after the
    // failure needs.
    int e = it->second;
    fail_once.erase(it);
    return e;
  }
};

TEST(Append, EachFailureHasItsPrefixAndTheNextAppendSucceeds) {
  struct Row {
    const char* call;
    int error;
    size_t partial;
    std::string prefix;
  };
  // The number after the error is how many bytes of the record still reach the file. Only the
  // third row has one, and it stands for a disk that fills in the middle of a record. The folder
  // row shows that an append sees to the folder each time, even when it already exists.
  const std::vector<Row> rows = {
      {"open", EACCES, 0, "history open: " + std::generic_category().message(EACCES)},
      {"write", ENOSPC, 0, "history write: " + std::generic_category().message(ENOSPC)},
      {"write", ENOSPC, 20, "history write: " + std::generic_category().message(ENOSPC)},
      {"sync", EIO, 0, "history sync: " + std::generic_category().message(EIO)},
      {"folder", EROFS, 0, "history folder: " + std::generic_category().message(EROFS)},
  };
  const std::string before = R"({"id":"1-d1","at":"A","kind":"gone"})";
  const std::string after = R"({"id":"1-d3","at":"C","kind":"gone"})";
  for (const Row& row : rows) {
    TempFolder root;
    auto files = std::make_shared<FaultyFiles>();
    History h(files);
    // This first append makes the file, so the failure hits a history that already has a record to
    // lose.
    ASSERT_TRUE(append_mark(h, root.path, {"1-d1", "A", "gone"}));
    files->fail_once[row.call] = row.error;
    files->partial_write = row.partial;
    Status failed = append_mark(h, root.path, {"1-d2", "B", "gone"});
    ASSERT_FALSE(failed) << row.call;
    EXPECT_EQ(failed.error(), row.prefix);
    EXPECT_EQ(files->open_files, 0) << row.call << ": the file was left open";
    ASSERT_TRUE(append_mark(h, root.path, {"1-d3", "C", "gone"})) << row.call;
    const auto lines = lines_of(file_text(root.path / kHistoryFile));
    // At least two, because a failed sync comes after the write: the record of 1-d2 may then stand
    // whole in the file, although its append answered a failure.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), before);
    EXPECT_EQ(lines.back(), after) << row.call;
    // The torn piece of a partial write is a line of its own, not glued to the next record.
    if (row.partial) {
      ASSERT_EQ(lines.size(), 3u);
      // With 20 bytes out, the torn line is {"id":"1-d2","at":"B and nothing more. The next append
      // ends it with a line feed before writing its own record.
      EXPECT_EQ(lines[1], std::string(R"({"id":"1-d2","at":"B","kind":"gone"})").substr(0, row.partial));
    }
    EXPECT_EQ(file_text(root.path / kHistoryFile).back(), '\n');
  }
}

TEST(Append, AFolderPathThatIsAFileFails) {
  TempFolder root;
  History h;
  write_file(root.path / "data", "not a folder");
  Status s = append_mark(h, root.path / "data", {"1-d1", "A", "gone"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "history folder: " + std::generic_category().message(ENOTDIR));
  Status deeper = append_mark(h, root.path / "data" / "inner", {"1-d1", "A", "gone"});
  ASSERT_FALSE(deeper);
  // One level deeper only the prefix is compared, and the system's reason is left open. rfind from
  // position 0 finds the prefix at the very start or not at all.
  EXPECT_EQ(deeper.error().rfind("history folder: ", 0), 0u) << deeper.error();
}

TEST(Append, AFileWithoutALastLineEndGetsOneBeforeTheRecord) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"{\"id\":\"1-d0\"}\n", "{\"id\":\"1-d0\"}\n"},
      {"{\"id\":\"1-d0\",\"at", "{\"id\":\"1-d0\",\"at\n"},
      {"x", "x\n"},
  };
  for (const auto& [start, kept] : rows) {
    TempFolder root;
    History h;
    // An empty start leaves the file out altogether, so that row tests a new file, which must not
    // begin with a blank line.
    if (!start.empty()) write_file(root.path / kHistoryFile, start);
    ASSERT_TRUE(append_mark(h, root.path, {"1-d1", "A", "gone"}));
    EXPECT_EQ(file_text(root.path / kHistoryFile), kept + R"({"id":"1-d1","at":"A","kind":"gone"})" "\n");
  }
}

TEST(Append, ANewFileHasItsFolderSyncedAndAnOldOneDoesNot) {
  TempFolder root;
  auto files = std::make_shared<FaultyFiles>();
  History h(files);
  const auto data = root.path / "data";
  ASSERT_TRUE(append_mark(h, data, {"1-d1", "A", "gone"}));
  // The data folder is flushed first, since it holds the entry of the new file, and then its
  // parent, since it holds the entry of the new folder. Without these a crash could lose the file
  // although its bytes were flushed. The second append creates nothing and needs neither.
  EXPECT_EQ(files->calls, (std::vector<std::string>{"sync_folder data", "sync_folder " + root.path.filename().string()}));
  files->calls.clear();
  ASSERT_TRUE(append_mark(h, data, {"1-d1", "A", "gone"}));
  EXPECT_TRUE(files->calls.empty());
}

TEST(Append, ManyThreadsWriteWholeLines) {
  TempFolder root;
  History h;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + "-d" + std::to_string(i);
        // Each thread fills its records with its own letter, a for thread 0 up to h for thread 7,
        // and the ids never repeat, so a mixed or lost line can be noticed.
        if (!append_said(h, root.path, {id, "A", std::string(300, 'a' + t), "t", "en", {}, {}})) ++failures;
        if (i % 50 == 0) set_history_owner(h, "u" + std::to_string(t));
        // Owner and forgotten ids are changed during the appends to bring their locks into play.
        // The "none-" ids match no record, so nothing may be dropped because of them.
        if (i % 70 == 0) h.forgotten_ids.lock_ignoring_poison()->insert("none-" + id);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto lines = lines_of(file_text(root.path / kHistoryFile));
  ASSERT_EQ(lines.size(), size_t{kThreads * kEach});
  std::set<std::string> ids;
  for (const std::string& line : lines) {
    // Parsing without exceptions turns a broken line into a discarded value, so the test can show
    // the start of that line.
    json record = json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line.substr(0, 80);
    ids.insert(record["id"].get<std::string>());
  }
  // The line count alone would not notice one record written twice and another lost; 1600
  // different ids rule that out.
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace vesk::dictation
