// The source list of `list_sources` read from simulated audio sessions: which programs show,
// under which name and id, with which flags, in which order; and what ends the reading.
#include "capture/sessions.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/capture/session_scene.h"

namespace vesk::capture {
namespace {

using namespace platform;
using testing::described;
using testing::kOwnPid;
using testing::SessionScene;
using Strings = std::vector<std::string>;

// Drives the source list from simulated sessions and compares it, as short text lines, with what a
// row expects. The first tests fill a SessionScene, whose ports() hands the sessions to the
// simulated audio, and then read them back through list_meeting_sources or list_audio_sessions. A
// row's setup therefore has to run before ports() is called. The later tests skip the audio and
// call the name table and build_meeting_sources directly with hand-made entries. Lists are
// compared in order, so an expected list also pins the sorting.
TEST(ListMeetingSources, FoldsTheSessionsIntoSources) {
  struct Row {
    const char* what;
    std::function<void(SessionScene&)> scene;
    Strings expected;
  };
  // Shared by the rows that inject a failure; their lambdas capture it by reference, so it has to
  // outlive the loop that runs them.
  const WinFailure denied{0x80070005, "Access is denied."};
  const Row rows[] = {
      {"two Chrome processes, the second playing: one source with the playing id",
       [](SessionScene& s) {
         // Process 101 comes first but is silent, so the id moves to 102, the first one that
         // plays. 103 plays too and does not take the id over.
         s.program(101, "chrome.exe"), s.program(102, "chrome.exe"), s.program(103, "chrome.exe");
         s.plays(101, false), s.plays(102), s.plays(103);
       },
       {"102 Chrome meetingApp active inCall"}},
      {"a chat program with the microphone open and nothing playing",
       [](SessionScene& s) {
         s.program(201, "slack.exe");
         // This program's rule needs it to be playing, so the open microphone sets no micOpen
         // here. It is still listed while silent because its name is in the table.
         s.plays(201, false), s.on_mic(201);
       },
       {"201 Slack meetingApp"}},
      {"a meeting program the same: its open microphone counts",
       [](SessionScene& s) {
         s.program(301, "Zoom.exe");
         // Same sessions as the row before, but this program's rule lets an open microphone count
         // alone. inCall stays off because nothing plays.
         s.plays(301, false), s.on_mic(301);
       },
       {"301 Zoom meetingApp micOpen"}},
      {"a chat program playing with the microphone open",
       [](SessionScene& s) {
         s.program(202, "Discord.exe");
         // The session sits on the second microphone, so the row also shows that reading does not
         // stop at the first.
         s.plays(202), s.on_mic(202, true, "mic-2");
       },
       {"202 Discord meetingApp active inCall micOpen"}},
      {"a known program with an inactive session is listed; an unknown one is not",
       [](SessionScene& s) {
         s.program(401, "ms-teams.exe"), s.program(402, "notepad.exe"), s.program(403, "player.exe");
         // An unknown program has to play to be listed, and then shows under its file name without
         // meetingApp or inCall.
         s.plays(401, false), s.plays(402, false), s.plays(403);
       },
       {"401 Microsoft Teams meetingApp", "403 player.exe active"}},
      {"known programs on the microphone without an output session are appended, inactive",
       [](SessionScene& s) {
         s.program(501, "zoom.exe"), s.program(502, "telegram.exe"), s.program(503, "recorder.exe");
         // Zoom's session is added before Telegram's, yet the result is sorted by name.
         // recorder.exe is unknown, so holding a microphone does not get it into the list.
         s.on_mic(501), s.on_mic(502), s.on_mic(503);
       },
       {"502 Telegram meetingApp", "501 Zoom meetingApp micOpen"}},
      {"only an active microphone session counts",
       [](SessionScene& s) {
         s.program(504, "firefox.exe");
         // This program's rule accepts an open microphone alone, so the missing micOpen comes from
         // the inactive session and not from the rule.
         s.plays(504, false), s.on_mic(504, false);
       },
       {"504 Firefox meetingApp"}},
      {"process 0 and this program are skipped",
       [](SessionScene& s) {
         s.program(0, "zoom.exe"), s.program(kOwnPid, "zoom.exe");
         // Both processes carry a known program's name and play, so the name table would list
         // them; the process id alone keeps them out.
         s.plays(0), s.plays(kOwnPid), s.on_mic(0), s.on_mic(kOwnPid);
       },
       {}},
      {"an image path past 260 units is skipped; 259 and its NUL fit",
       [](SessionScene& s) {
         // The first path is 3 + 248 + 9 = 260 units and the second 3 + 246 + 10 = 259. With its
         // NUL the second takes exactly 260.
         s.processes->set_image_path(601, "C:\\" + std::string(248, 'x') + "\\zoom.exe");  // 260 units
         s.processes->set_image_path(602, "C:\\" + std::string(246, 'x') + "\\teams.exe");  // 259 units
         s.plays(601), s.plays(602);
       },
       {"602 Microsoft Teams meetingApp active inCall"}},
      {"a failing state read counts as inactive",
       [&](SessionScene& s) {
         s.program(701, "webexmta.exe"), s.program(702, "tool.exe");
         // Counted as inactive, the known program stays in the list without flags, while the
         // unknown tool.exe drops out like a silent one.
         s.plays(701).state_failure = denied;
         s.plays(702).state_failure = denied;
       },
       {"701 Webex meetingApp"}},
      {"sessions that cannot be got, have no process id or whose process cannot be read are skipped",
       [&](SessionScene& s) {
         // These five share a known name, so a session that got past its failure would show up as
         // an extra source. Process 806 comes last and shows that the reading carries on after the
         // failures.
         for (uint32_t pid : {801, 802, 803, 804, 805}) s.program(pid, "msedge.exe");
         s.program(806, "whatsapp.exe");
         s.plays(801).get_failure = denied;
         s.plays(802).process_interface = false;
         s.plays(803).pid_failure = denied;
         s.processes->refuse(804), s.plays(804);
         s.processes->remove(805), s.plays(805);
         s.processes->set_image_path(807, "C:\\Programs\\"), s.plays(807);  // an empty file name
         s.plays(806);
       },
       {"806 WhatsApp meetingApp active inCall"}},
      {"the name is the path after its last backslash, an unpaired surrogate replaced",
       [](SessionScene& s) {
         // The lone high surrogate is followed by a plain c, so it cannot form a pair and comes
         // out as U+FFFD, the three bytes EF BF BD. The second path has no backslash and is taken
         // whole as the name.
         s.processes->set_image_path_units(901, u"C:\\A\\b" + std::u16string(1, char16_t(0xD800)) + u"c.exe");
         s.processes->set_image_path(902, "plain.exe");
         s.plays(901), s.plays(902);
       },
       {"901 b\xEF\xBF\xBD" "c.exe active", "902 plain.exe active"}},
      {"a program named like a display name is its own source",
       [](SessionScene& s) {
         // The table knows zoom.exe but not a file called just Zoom, so 912 is an unknown program
         // whose own name equals a display name. Folding by the shown name alone would merge the
         // two into one playing meeting source.
         s.program(911, "zoom.exe"), s.program(912, "Zoom");
         s.plays(911, false), s.plays(912);
       },
       {"911 Zoom meetingApp", "912 Zoom active"}},
      {"a failing session count lists no output session; the microphones still count",
       [&](SessionScene& s) {
         s.program(921, "zoom.exe"), s.program(922, "player.exe");
         // 922 is playing and would be listed if the count could be read. The failure empties the
         // output side without ending the reading, and Zoom is then appended from the microphone.
         s.plays(922), s.on_mic(921);
         s.output.count_failure = denied;
       },
       {"921 Zoom meetingApp micOpen"}},
      {"a microphone whose sessions cannot be listed is skipped; the first process id wins",
       [&](SessionScene& s) {
         s.program(931, "chrome.exe"), s.program(932, "discord.exe");
         // Chrome's session on this microphone cannot be got, so Chrome is picked up from mic-2
         // below. Discord, the next session on the same microphone, is still read.
         s.on_mic(931, true, "mic-1").get_failure = denied;
         s.on_mic(932, true, "mic-1");
         s.on_mic(931, true, "mic-2");
         // Discord is now on two microphones and must still give one source. It has no micOpen
         // because it plays nothing.
         s.mics["mic-2"].sessions.push_back({932, SessionState::active});
         s.audio->add_endpoint(Flow::capture, "mic-3", "Broken");
         // A session manager that fails on a microphone costs that microphone alone; the same
         // failure on the output ends the whole reading with an error, as the next test shows.
         s.mics["mic-3"].manager_failure = denied;
         s.on_mic(933, true, "mic-3");
       },
       {"931 Chrome meetingApp micOpen", "932 Discord meetingApp"}},
      {"microphones that cannot be listed give no microphone users",
       [&](SessionScene& s) {
         s.program(941, "zoom.exe");
         s.plays(941, false), s.on_mic(941);
         // The default output does not depend on listing the endpoints, so Zoom's output session
         // is still found and just loses its micOpen.
         s.audio->fail_enumeration(denied);
       },
       {"941 Zoom meetingApp"}},
  };
  for (const auto& row : rows) {
    SessionScene s;
    row.scene(s);
    auto sources = list_meeting_sources(s.ports());
    // A failed read leaves the whole test here, because the list below could not be dereferenced;
    // a wrong list is reported and the next row still runs.
    ASSERT_TRUE(sources) << row.what << ": " << sources.error();
    EXPECT_EQ(described(*sources), row.expected) << row.what;
  }
}

TEST(ListMeetingSources, NoOutputDeviceIsAnEmptyListAndOtherFailuresAreTheirText) {
  {
    SessionScene s;
    s.program(1, "zoom.exe");
    // Zoom holds a microphone and would be appended to an ordinary list, so the empty results show
    // that a missing default output ends the reading before microphone users count.
    s.on_mic(1);
    s.audio->set_default(Flow::render, Role::console, std::nullopt);
    auto sessions = list_audio_sessions(s.ports());
    ASSERT_TRUE(sessions);
    EXPECT_TRUE(sessions->sources.empty());
    EXPECT_TRUE(sessions->mic_names.empty());
    // An empty list has to serialise as an empty array, not as null.
    EXPECT_EQ(meeting_sources_json(list_meeting_sources(s.ports()).value()).dump(), "[]");
  }
  struct Row {
    const char* what;
    std::function<void(SessionScene&)> scene;
    std::string text;
  };
  // One row for each step towards the output's sessions. The error is the message followed by the
  // code in brackets, or the bare code when the message is empty, as in the last row.
  const Row rows[] = {
      {"the enumerator", [](SessionScene& s) { s.audio->fail_create(WinFailure{0x800401F0, "CoInitialize has not been called."}); },
       "CoInitialize has not been called. (0x800401F0)"},
      {"the default output", [](SessionScene& s) { s.audio->fail_default_endpoint(WinFailure{0x80070005, "Access is denied."}); },
       "Access is denied. (0x80070005)"},
      {"the session manager", [](SessionScene& s) { s.output.manager_failure = WinFailure{0x88890004, ""}; },
       "0x88890004"},
  };
  for (const auto& row : rows) {
    SessionScene s;
    s.program(1, "zoom.exe");
    // A playing Zoom would give a non-empty list, so a swallowed failure could not pass for
    // success.
    s.plays(1);
    row.scene(s);
    auto sources = list_meeting_sources(s.ports());
    ASSERT_FALSE(sources) << row.what;
    EXPECT_EQ(sources.error(), row.text) << row.what;
  }
}

TEST(ListAudioSessions, MicrophoneNamesAreTheUsersSourceNamesSortedOnce) {
  SessionScene s;
  s.program(1, "zoom.exe"), s.program(2, "ZOOM.EXE"), s.program(3, "b.exe"), s.program(4, "A.exe");
  // Processes 1 and 2 differ in the case of their file name and process 1 holds both microphones,
  // yet they give a single Zoom.
  s.on_mic(1), s.on_mic(2, true, "mic-2"), s.on_mic(3), s.on_mic(4), s.on_mic(1, true, "mic-2");
  auto sessions = list_audio_sessions(s.ports());
  ASSERT_TRUE(sessions);
  // Names sort by byte here, capitals first: Z is 0x5A and b is 0x62. The source list ignores case
  // instead.
  EXPECT_EQ(sessions->mic_names, (Strings{"A.exe", "Zoom", "b.exe"}));
  // Unknown programs appear among the microphone names but are not appended as sources. Zoom keeps
  // the id of its first holder, 1.
  EXPECT_EQ(described(sessions->sources), (Strings{"1 Zoom meetingApp micOpen"}));
}

TEST(KnownMeetingApp, MatchesTheTableAfterUnicodeLowerCasing) {
  struct Row {
    std::string executable;
    std::optional<std::string> name;
    MicRule rule = MicRule::open_is_enough;
  };
  // A match needs the whole bare file name: a path, a trailing space or a missing extension fails.
  // The Kelvin sign lower-cases to a plain k, so that row matches slack.exe.
  const Row rows[] = {
      {"zoom.exe", "Zoom"},
      {"ZOOM.EXE", "Zoom"},
      {"Ms-Teams.exe", "Microsoft Teams"},
      {"teams.exe", "Microsoft Teams"},
      {"WEBEXMTA.EXE", "Webex"},
      {"chrome.exe", "Chrome"},
      {"MsEdge.exe", "Edge"},
      {"firefox.exe", "Firefox"},
      {"discord.exe", "Discord", MicRule::needs_playing},
      {"SLAC\xE2\x84\xAA.EXE", "Slack", MicRule::needs_playing},  // KELVIN SIGN
      {"WhatsApp.exe", "WhatsApp", MicRule::needs_playing},
      {"telegram.exe", "Telegram", MicRule::needs_playing},
      {"zoom", std::nullopt},
      {"C:\\zoom.exe", std::nullopt},
      {"zoom.exe ", std::nullopt},
      {"zoom.ex\xC4\x98", std::nullopt},  // Ę lower-cases to ę, not e
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto known = known_meeting_app(row.executable);
    EXPECT_EQ(meeting_app_name(row.executable), row.name) << row.executable;
    // A program outside the table is shown under its file name exactly as given, with its case
    // kept.
    EXPECT_EQ(source_name(row.executable), row.name.value_or(row.executable));
    // Rows without a table entry carry the default rule, which means nothing for them and is not
    // compared.
    if (known) {
      EXPECT_EQ(known->rule, row.rule) << row.executable;
    }
  }
}

TEST(BuildMeetingSources, SortsCallsThenMeetingAppsThenNamesIgnoringCaseStably) {
  const std::vector<SessionEntry> entries = {
      {"b.exe", 1, true},      {"abcd", 2, true},       {"Abc", 3, true},  {"A.exe", 4, true},
      {"a.exe", 5, true},      {"\xC3\x89.exe", 6, true}, {"z.exe", 7, true},  {"slack.exe", 8, false},
      {"chrome.exe", 9, false}, {"zoom.exe", 10, true},  {"discord.exe", 11, true},
  };
  // Two calls come first, then the two silent meeting apps, then the rest by name. The dot sorts
  // before b, so a.exe precedes Abc; Abc is a prefix of abcd; the first byte of É, 0xC3, is above
  // z.
  const Strings expected = {
      "11 Discord meetingApp active inCall", "10 Zoom meetingApp active inCall",
      "9 Chrome meetingApp",                 "8 Slack meetingApp",
      "4 A.exe active",                      "5 a.exe active",
      "3 Abc active",                        "2 abcd active",
      "1 b.exe active",                      "7 z.exe active",
      "6 \xC3\x89.exe active",
  };
  EXPECT_EQ(described(build_meeting_sources(entries, {})), expected);
  // Equal keys keep the order the sessions came in.
  auto swapped = entries;
  // A.exe and a.exe are equal once case is ignored, so swapping their input order has to swap them
  // in the output, at positions 4 and 5 after the four meeting apps.
  std::swap(swapped[3], swapped[4]);
  auto sorted = described(build_meeting_sources(swapped, {}));
  EXPECT_EQ(sorted[4], "5 a.exe active");
  EXPECT_EQ(sorted[5], "4 A.exe active");
}

TEST(BuildMeetingSources, TheMicTermFollowsTheFlagAndTheIdMovesToThePlayingProcess) {
  const std::vector<SessionEntry> entries = {
      {"slack.exe", 1, false}, {"slack.exe", 2, true}, {"chrome.exe", 3, false}, {"chrome.exe", 4, false},
  };
  // Chrome has no playing process, so its id stays with the first session, 3, although 4 holds the
  // microphone. Teams.exe has no session and is appended under its microphone id; notes.exe is
  // unknown and left out.
  const std::vector<MicUser> mic = {{1, "slack.exe"}, {4, "chrome.exe"}, {5, "Teams.exe"}, {6, "notes.exe"}};
  // Slack's microphone holder does not play, so its term is false; the playing process names the
  // source. Chrome's second process holds the microphone; flag 0 counts it without playing.
  EXPECT_EQ(described(build_meeting_sources(entries, mic)),
            (Strings{"2 Slack meetingApp active inCall", "3 Chrome meetingApp micOpen",
                     "5 Microsoft Teams meetingApp micOpen"}));
}

}  // namespace
}  // namespace vesk::capture
