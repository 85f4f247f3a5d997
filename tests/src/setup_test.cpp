// The setup step: ownership of the single-instance window, the run-time permission set, the
// tray, the come-back marker, the pill listeners and the main page's microphone.
#include "src/app/setup.h"

#include <gtest/gtest.h>

#include "src/app/come_back_marker.h"
#include "src/app/data_folder.h"
#include "tests/src/app_fixture.h"

namespace vesk::app {
namespace {

using testing::AppFixture;
namespace fs = std::filesystem;

// The age counts back from the fake clock, not from real time: 1199 sets the file's time 1'199'000
// ms before the clock's present, and -5 puts it five seconds in the future. Without an age the
// file keeps the time of the real write.
void write_marker(AppFixture& f, std::optional<double> age_seconds, const std::string& text) {
  auto path = f.data / "come-back-to-tray";
  // The temporary stream closes at the end of this statement. A stream still open would flush
  // later and overwrite the write time set below.
  std::ofstream(path, std::ios::binary) << text;
  if (!age_seconds) return;
  auto wall = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(f.clock.wall_unix_ms()));
  auto at = wall - std::chrono::milliseconds(static_cast<int64_t>(*age_seconds * 1000));
  // File times use the file clock, so the system time has to be converted first.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(at));
}

TEST(ComeBackMarker, HidesTheMainWindowOnlyWhenFreshAndNamingThisVersion) {
  struct Row {
    std::optional<double> age;  // empty: no marker at all
    std::string text;
    bool hidden;
  };
  const Row rows[] = {
      {1199, "0.2.247", true},      {1199.9, "0.2.247", true}, {1200, "0.2.247", false},
      {-5, "0.2.247", false},       {std::nullopt, "", false}, {10, "0.2.247\n", true},
      {10, "  0.2.247 \r\n", true}, {10, "0.2.246", false},    {10, "", false},
  };
  for (const auto& row : rows) {
    AppFixture f;
    if (row.age || !row.text.empty()) write_marker(f, row.age, row.text);
    // Removing a file that does not exist is not an error, so a row without an age ends up without
    // a marker either way.
    if (!row.age) fs::remove(f.data / "come-back-to-tray");
    f.start();
    SCOPED_TRACE(row.text + " at " + (row.age ? std::to_string(*row.age) : "none"));
    EXPECT_EQ(f.host->headless_window("main")->facts().visible, !row.hidden);
    EXPECT_FALSE(fs::exists(f.data / "come-back-to-tray"));  // gone either way
  }
}

TEST(ComeBackMarker, WithoutADataFolderNothingIsReadOrRemoved) {
  AppFixture f;
  // Fresh and naming this version, so it would count if it were found. That makes the refusal
  // below a matter of the missing folder alone.
  write_marker(f, 10, "0.2.247");
  const char* home = std::getenv("HOME");
  // Copied before the environment changes, because the pointer from getenv may no longer be valid
  // after unsetenv.
  std::string saved_home = home ? home : "";
  setenv("VESK_DATA_DIR", "", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(come_back_marker_path(*f.app), std::nullopt);
  EXPECT_EQ(local_data_dir(*f.app).error(), "no local data folder: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_FALSE(take_come_back_marker(*f.app));
  if (home) setenv("HOME", saved_home.c_str(), 1);
  EXPECT_TRUE(fs::exists(f.data / "come-back-to-tray"));
}

// The run ends with code 0 and the marker is used up all the same, but there is no tray, no
// updater permission and no pill listener.
TEST(Setup, AnotherProcesssWindowEndsTheRunBeforeAnythingIsBuilt) {
  AppFixture f;
  // Any owner other than this process's own id counts as another process.
  f.objects->window_owner = f.objects->self + 1;
  write_marker(f, 10, "0.2.247");
  f.start();
  EXPECT_EQ(f.app->exit_requested(), 0);
  EXPECT_FALSE(fs::exists(f.data / "come-back-to-tray"));
  EXPECT_FALSE(f.host->tray_shown());
  EXPECT_FALSE(f.app->permitted("main", "updater:default"));
  // The emit itself succeeds with nobody listening. The language staying empty is what shows that
  // no listener was attached.
  ASSERT_TRUE(f.app->emit("vesk://pill-language", R"({"code":"de"})"));
  EXPECT_FALSE(**f.app->state<dictate::Dictate>().language.lock());
}

// The pill is asked about the same permission because the grant is made at run time and must name
// one window, not all of them.
TEST(Setup, GrantsTheUpdaterToMainOnlyAndBuildsTheTray) {
  AppFixture f;
  f.start();
  EXPECT_EQ(f.app->exit_requested(), std::nullopt);
  EXPECT_TRUE(f.app->permitted("main", "updater:default"));
  EXPECT_FALSE(f.app->permitted("pill", "updater:default"));
  EXPECT_TRUE(f.app->has_tray("vesk"));
}

TEST(Setup, ATrayThatCannotBeBuiltFailsTheSetup) {
  AppFixture f;
  f.host->fail_tray("no notification area");
  f.start();
  // A failed setup has its own exit code, distinct from the 0 of a run that yields to another
  // process.
  EXPECT_EQ(f.app->exit_requested(), 101);
}

// One app goes through all rows, so each expected pair includes what earlier rows left, and an
// ignored payload shows as an unchanged value. A blank microphone name, even one made of Unicode
// spaces, a number or a missing name keeps the last choice. Only null clears it, and " Headset "
// is kept with its spaces.
TEST(PillListeners, LanguageAndMicrophoneFollowTheirRules) {
  AppFixture f;
  f.start();
  auto& d = f.app->state<dictate::Dictate>();
  // Returns a copy, so no lock is held while the values are compared.
  auto language = [&] { return **d.language.lock(); };
  auto mic = [&] { return **d.microphone.lock(); };
  struct Row {
    const char* event;
    const char* payload;
    std::optional<std::string> language, mic;
  };
  using std::nullopt;
  const Row rows[] = {
      {"vesk://pill-language", R"({"code":"de"})", "de", nullopt},
      {"vesk://pill-language", R"({"code":"DE"})", "de", nullopt},
      {"vesk://pill-language", R"({"code":"xx"})", "de", nullopt},
      {"vesk://pill-language", R"({"code":""})", "de", nullopt},
      {"vesk://pill-language", "not json", "de", nullopt},
      {"vesk://pill-language", R"({"code":"auto"})", "auto", nullopt},
      {"vesk://pill-mic", R"({"name":"USB Mic"})", "auto", "USB Mic"},
      {"vesk://pill-mic", R"({"name":"   "})", "auto", "USB Mic"},
      {"vesk://pill-mic", R"({"name":"\u00a0\u3000\u2028"})", "auto", "USB Mic"},
      {"vesk://pill-mic", R"({"name":5})", "auto", "USB Mic"},
      {"vesk://pill-mic", R"({})", "auto", "USB Mic"},
      {"vesk://pill-mic", R"({"name":" Headset "})", "auto", " Headset "},
      {"vesk://pill-mic", R"({"name":null})", "auto", nullopt},
  };
  for (const auto& r : rows) {
    // A payload that is not JSON is refused at the emit and reaches no listener.
    (void)f.app->emit(r.event, r.payload);
    EXPECT_EQ(language(), r.language) << r.payload;
    EXPECT_EQ(mic(), r.mic) << r.payload;
  }
}

TEST(PillListeners, CopyAndCardClosedReachWhateverServesThem) {
  AppFixture f;
  f.start();
  ASSERT_TRUE(f.app->emit("vesk://pill-copy", R"({"id":1,"text":"x"})"));  // nobody serves it yet: heard, no harm
  std::vector<std::string> heard;
  // Set after the start and still called for the next event, so the listener looks its handler up
  // when an event arrives. The payload is passed on as the raw text, not parsed.
  f.app->state<PillListeners>().on_pill_copy = [&](shell::App&, const std::string& p) { heard.push_back("copy " + p); };
  f.app->state<PillListeners>().on_pill_card_closed = [&](shell::App&, const std::string& p) {
    heard.push_back("closed " + p);
  };
  ASSERT_TRUE(f.app->emit("vesk://pill-copy", R"({"id":2,"text":"y"})"));
  ASSERT_TRUE(f.app->emit("vesk://pill-card-closed", R"({"id":2})"));
  EXPECT_EQ(heard, (std::vector<std::string>{R"(copy {"id":2,"text":"y"})", R"(closed {"id":2})"}));
}

// The address must be http or https in lower case, then the page origin, then a slash. Without the
// slash, a longer host that merely begins with the origin, such as the "evil" row, would match
// too. Another window or another kind of device gets the default answer even for a matching
// address.
TEST(MainPageMicrophone, OnlyTheMainWindowsOwnPagesGetIt) {
  AppFixture f;
  f.start();
  using K = shell::PermissionKind;
  using S = shell::PermissionState;
  // Holds no scheme, which is why the rows put one in front.
  const std::string o = f.app->page_origin();
  struct Row {
    const char* window;
    K kind;
    std::string uri;
    S state;
  };
  const Row rows[] = {
      {"main", K::Microphone, "http://" + o + "/", S::Allow},
      {"main", K::Microphone, "https://" + o + "/x", S::Allow},
      {"main", K::Microphone, "http://" + o + "/index.html?a=1", S::Allow},
      {"main", K::Microphone, "http://" + o + "evil/", S::Default},
      {"main", K::Microphone, "http://" + o, S::Default},
      {"main", K::Microphone, "HTTP://" + o + "/", S::Default},
      {"main", K::Microphone, "https://example.com/", S::Default},
      {"main", K::Camera, "http://" + o + "/", S::Default},
      {"pill", K::Microphone, "http://" + o + "/", S::Default},
  };
  for (const auto& r : rows) EXPECT_EQ(f.app->permission_request(r.window, r.kind, r.uri), r.state) << r.window << " " << r.uri;
}

}  // namespace
}  // namespace vesk::app
