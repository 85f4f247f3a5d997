// The sound scene: what a file gives the simulated machine, and what it refuses, by key.
#include "platform/audio/sim_scene.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"

namespace vesk::platform {
namespace {

// Checks the loader that turns a JSON scene into simulated endpoints, default devices, formats,
// sounds and timed events. The two helpers read the machine back through its enumerator, as a
// client would, and fold failures into a bracketed text or a zero so that one comparison covers
// both. Most tests load a scene and then either inspect the machine or compare the exact error,
// which names the offending key by its path. Timed events come back through an optional list of
// changes, which a player then carries out as a clock advances.
std::string default_id(SimAudio& audio, Flow flow) {
  auto e = audio.create_enumerator();
  if (!e.ok()) return "(no enumerator)";
  auto d = (*e)->default_endpoint(flow, Role::console);
  if (!d.ok()) return "(none)";
  auto id = (*d)->id();
  return id.ok() ? *id : "(no id)";
}

// A failed enumeration also counts as 0, so a zero alone does not tell an empty machine from a
// broken one.
size_t endpoints(SimAudio& audio, Flow flow) {
  auto e = audio.create_enumerator();
  if (!e.ok()) return 0;
  auto list = (*e)->active_endpoints(flow);
  return list.ok() ? list->size() : 0;
}

TEST(SimScene, BuildsTheEndpointsDefaultsAndFormats) {
  SimAudio audio;
  const Status loaded = load_sim_scene(audio, R"({
    "endpoints": {
      "capture": [{"id": "mic", "name": "Microphone", "format": {"channels": 2, "rate": 44100, "bits": 32, "float": true},
                   "delivers": {"tone": {"hz": 1000, "level": 0.3}}},
                  {"id": "usb", "format": {"channels": 1, "rate": 16000, "bits": 16, "float": false}}],
      "render": [{"id": "spk", "name": null}]
    },
    "defaults": {"capture": "mic", "render": "spk"},
    "processLoopback": {"tone": {"hz": 440, "level": 0.3}}
  })");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(endpoints(audio, Flow::capture), 2u);
  EXPECT_EQ(endpoints(audio, Flow::render), 1u);
  EXPECT_EQ(default_id(audio, Flow::capture), "mic");
  EXPECT_EQ(default_id(audio, Flow::render), "spk");
  auto e = audio.create_enumerator();
  ASSERT_TRUE(e.ok());
  // The list follows the order in the file, so index 0 is `mic` and index 1 is `usb`.
  auto list = (*e)->active_endpoints(Flow::capture);
  ASSERT_TRUE(list.ok());
  auto name = (*list)[0]->friendly_name();
  EXPECT_TRUE(name.ok() && *name == "Microphone");
  auto client = (*list)[0]->activate_client();
  ASSERT_TRUE(client.ok() && *client);
  auto format = (*client)->mix_format();
  ASSERT_TRUE(format.ok());
  // The scene's 2 channels, 44100 Hz and 32 float bits must come out as the client's mix format;
  // `usb`, with `float` false and 16 bits, must come out as PCM below.
  EXPECT_EQ(*format, float_format(2, 44100));
  auto usb = (*list)[1]->activate_client();
  ASSERT_TRUE(usb.ok() && *usb);
  EXPECT_EQ(*(*usb)->mix_format(), pcm_format(1, 16000, 16));

  // An empty object is a valid scene: it loads and leaves a machine without endpoints or defaults.
  SimAudio empty;
  ASSERT_TRUE(load_sim_scene(empty, "{}").ok());
  EXPECT_EQ(endpoints(empty, Flow::capture), 0u);
  EXPECT_EQ(default_id(empty, Flow::capture), "(none)");
}

TEST(SimScene, RefusesWhatItDoesNotKnowByItsKeyAndBuildsNothing) {
  struct Row {
    const char* scene;
    const char* error;
  };
  // Errors give the full path with list indexes, such as `endpoints.capture[0].id`. A lone `bits`
  // of 24 is refused as float sound, so `float` counts as true when left out; with it false, only
  // 16 bits pass. The last row is a well-formed event, refused only because this test passes no
  // list to receive the changes.
  const Row rows[] = {
      {"", "the scene is not JSON"},
      {"[1]", "the scene is not a JSON object"},
      {R"({"endpoint": {}})", "`endpoint`: unknown key"},
      {R"({"endpoints": {"input": []}})", "`endpoints.input`: unknown key"},
      {R"({"endpoints": {"capture": {}}})", "`endpoints.capture`: expected a list"},
      {R"({"endpoints": {"capture": [5]}})", "`endpoints.capture[0]`: expected an object"},
      {R"({"endpoints": {"capture": [{"name": "m"}]}})", "`endpoints.capture[0].id`: missing"},
      {R"({"endpoints": {"capture": [{"id": ""}]}})", "`endpoints.capture[0].id`: expected a text that is not empty"},
      {R"({"endpoints": {"capture": [{"id": "a", "colour": 1}]}})", "`endpoints.capture[0].colour`: unknown key"},
      {R"({"endpoints": {"capture": [{"id": "a"}], "render": [{"id": "a"}]}})",
       "`endpoints.render[0].id`: another endpoint has the same id"},
      {R"({"endpoints": {"capture": [{"id": "a", "format": {"rate": 44100.5}}]}})",
       "`endpoints.capture[0].format.rate`: expected a whole number"},
      {R"({"endpoints": {"capture": [{"id": "a", "format": {"channels": 0}}]}})",
       "`endpoints.capture[0].format.channels`: expected a whole number from 1 to 8"},
      {R"({"endpoints": {"capture": [{"id": "a", "format": {"bits": 24}}]}})",
       "`endpoints.capture[0].format.bits`: float sound has 32 bits"},
      {R"({"endpoints": {"capture": [{"id": "a", "format": {"float": false, "bits": 24}}]}})",
       "`endpoints.capture[0].format.bits`: integer sound has 16 bits"},
      {R"({"endpoints": {"capture": [{"id": "a", "format": {"float": "yes"}}]}})",
       "`endpoints.capture[0].format.float`: expected true or false"},
      {R"({"endpoints": {"capture": [{"id": "a", "delivers": {"noise": {}}}]}})",
       "`endpoints.capture[0].delivers.noise`: unknown key"},
      {R"({"endpoints": {"capture": [{"id": "a", "delivers": {"tone": {"hz": 440}}}]}})",
       "`endpoints.capture[0].delivers.tone.level`: missing"},
      {R"({"endpoints": {"capture": [{"id": "a", "delivers": {"tone": {"hz": 440, "level": 2}}}]}})",
       "`endpoints.capture[0].delivers.tone.level`: expected a number from 0 to 1"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "defaults": {"capture": "b"}})",
       "`defaults.capture`: names no capture endpoint"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "defaults": {"render": "a"}})",
       "`defaults.render`: names no render endpoint"},
      {R"({"processLoopback": {"tone": {"hz": "440", "level": 0.3}}})",
       "`processLoopback.tone.hz`: expected a number"},
      {R"({"processLoopback": {"stall": 3}})", "`processLoopback.stall`: unknown key"},
      {R"({"events": 3})", "`events`: expected a list"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1}]})", "`events[0]`: says nothing to do"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"unplug": "a"}]})", "`events[0].at`: missing"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": -1, "unplug": "a"}]})",
       "`events[0].at`: expected a number from 0 to 86400"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "unplug": "b"}]})",
       "`events[0].unplug`: names no endpoint of the scene"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "unplug": "a", "plug": "a"}]})",
       "`events[0].plug`: an event does one thing; it already has `unplug`"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "silent": "a"}]})", "`events[0].for`: missing"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "unplug": "a", "for": 2}]})",
       "`events[0].for`: belongs to silent and stall only"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "defaultOutput": "a"}]})",
       "`events[0].defaultOutput`: names no render endpoint"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "unplug": "a", "when": 2}]})",
       "`events[0].when`: unknown key"},
      {R"({"endpoints": {"capture": [{"id": "a"}]}, "events": [{"at": 1, "unplug": "a"}]})",
       "`events`: nothing here plays them"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scene);
    // A fresh machine for each row, so the endpoint count below can only come from this scene.
    SimAudio audio;
    const Status loaded = load_sim_scene(audio, row.scene);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), row.error);
    // Holds even when part of the scene was good. In the duplicate-id row the capture endpoint `a`
    // is valid by itself, yet it must not be added; so the whole scene is checked before the
    // machine is touched.
    EXPECT_EQ(endpoints(audio, Flow::capture) + endpoints(audio, Flow::render), 0u);
  }
}

TEST(SimScene, TheExampleSceneGivesAMicrophoneSpeakersAndMeetingSound) {
  SimAudio audio;
  // The path comes from the build. Renaming the ids `mic` or `speakers` in the example file breaks
  // this test.
  const Status loaded = load_sim_scene_file(audio, VESK_EXAMPLE_SCENE);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(default_id(audio, Flow::capture), "mic");
  EXPECT_EQ(default_id(audio, Flow::render), "speakers");
}

// What the system itself says when the file at `path` is opened and read.
std::string system_text_for(const std::filesystem::path& path) {
  // Both steps are tried because the failing one depends on the path: a missing file fails to
  // open, while on POSIX systems a folder opens for reading and fails at the first read.
  auto file = File::open_read(path);
  if (!file) return file.failure().message;
  char c;
  auto read = file->read(std::span<char>(&c, 1));
  // An empty text means that the file could be read; the non-empty checks in the test below would
  // then fail.
  return read ? "" : read.failure().message;
}

TEST(SimScene, AFileThatCannotBeReadSaysWhy) {
  SimAudio audio;
  // The parent folder is missing as well, so the open cannot succeed.
  const auto missing_path = std::filesystem::temp_directory_path() / "vesk-nonexistent" / "scene.json";
  auto missing = load_sim_scene_file(audio, missing_path);
  ASSERT_FALSE(missing.ok());
  // The expected text is asked of the system at run time instead of being written out, since its
  // wording differs between platforms.
  EXPECT_EQ(missing.error(), system_text_for(missing_path));
  EXPECT_FALSE(missing.error().empty());
  const auto folder_path = std::filesystem::temp_directory_path();
  auto folder = load_sim_scene_file(audio, folder_path);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), system_text_for(folder_path));
  EXPECT_FALSE(folder.error().empty());
}

TEST(SimScene, TimedEventsUnplugPlugQuietenAndMoveTheDefaultOnTheClock) {
  using namespace std::chrono_literals;
  FakeClock clock;
  auto audio = std::make_shared<SimAudio>(clock);
  SimSceneChanges changes;
  // The events are listed out of time order on purpose: 6, 2, 3, then 7.
  const Status loaded = load_sim_scene(*audio, R"({
    "endpoints": {"capture": [{"id": "mic", "delivers": {"tone": {"hz": 1000, "level": 0.3}}}],
                  "render": [{"id": "spk"}, {"id": "phones"}]},
    "defaults": {"capture": "mic", "render": "spk"},
    "events": [{"at": 6, "plug": "mic"}, {"at": 2, "unplug": "mic"}, {"at": 3, "defaultOutput": "phones"},
               {"at": 7, "stall": "mic", "for": 1.5}]
  })", &changes);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // In time order; a stall is two changes, its start and its end.
  ASSERT_EQ(changes.size(), 5u);
  std::vector<Nanos> times;
  for (const auto& c : changes) times.push_back(c.at);
  // Four events become five changes: the stall at 7 s for 1.5 s gives one change at 7 s and
  // another at 8.5 s.
  EXPECT_EQ(times, (std::vector<Nanos>{2s, 3s, 6s, 7s, 8500ms}));
  // The stall starts by setting a sound of kind `nothing` and ends by putting back the tone that
  // `mic` delivers in the scene.
  EXPECT_EQ(changes[3].sound->kind, SimSound::Kind::nothing);
  EXPECT_EQ(changes[4].sound->kind, SimSound::Kind::tone);

  SimScenePlayer player(audio, clock, changes);
  // Waits (for real, with a deadline that only catches a hang) until the player has done what
  // `done` looks for. A change is several steps on the player's thread (a plug adds the device,
  // then makes it the default), so a wait looks for all of a change's steps at once.
  const auto eventually = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  // 1.9 s is just short of the first change at 2 s, so the microphone must still be there.
  clock.advance(1900ms);
  EXPECT_EQ(endpoints(*audio, Flow::capture), 1u);
  clock.advance(100ms);
  // Now at 2 s. Unplugging the only microphone also takes away the capture default, so both are
  // awaited.
  EXPECT_TRUE(eventually([&] { return endpoints(*audio, Flow::capture) == 0 && default_id(*audio, Flow::capture) == "(none)"; }));
  clock.advance(1s);
  // At 3 s the default output moves from `spk` to `phones`; both stay plugged in.
  EXPECT_TRUE(eventually([&] { return default_id(*audio, Flow::render) == "phones"; }));
  clock.advance(3s);
  // At 6 s the microphone is back and is the default again, although no event names it as such.
  EXPECT_TRUE(eventually([&] { return endpoints(*audio, Flow::capture) == 1 && default_id(*audio, Flow::capture) == "mic"; }))
      << endpoints(*audio, Flow::capture) << " capture endpoints, the default " << default_id(*audio, Flow::capture);
  // The player goes with its owner, its last change still waiting.
}

}  // namespace
}  // namespace vesk::platform
