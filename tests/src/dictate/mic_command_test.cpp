// `dictate_mics` through the dispatcher, as the pages call it.
#include <gtest/gtest.h>

#include "platform/audio/sim_audio.h"
#include "platform/audio/sim_input_devices.h"
#include "platform/system/sim_sound.h"
#include "src/dictate/devices.h"
#include "tests/src/command_shell.h"

namespace vesk::dictate {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using platform::Flow;
using platform::Role;

// One row of the table: `setup` scripts the simulated endpoints before the command runs, and
// `answer` is compared as one whole string, so key order and the leading `value` or `error` count
// too.
struct MicsCase {
  const char* name;
  std::function<void(platform::SimAudio&, platform::SimInputDevices&)> setup;
  std::string answer;
};

const MicsCase kMics[] = {
    {"no_devices", [](auto&, auto&) {}, R"j(value {"default":null,"devices":[]})j"},
    {"duplicates_and_an_unreadable_name",
     [](platform::SimAudio& a, platform::SimInputDevices&) {
       // Two capture endpoints share this name with others between them, so they come out as "(1
       // of 2)" and "(2 of 2)" at their own places in the list. The render endpoint is left out.
       a.add_endpoint(Flow::capture, "usb1", "USB Audio");
       a.add_endpoint(Flow::render, "spk", "Speakers");
       a.add_endpoint(Flow::capture, "anon", std::nullopt);
       a.add_endpoint(Flow::capture, "usb2", "USB Audio");
       a.add_endpoint(Flow::capture, "desk", "Desk Mic");
       // The default is answered by its bare name, without "(2 of 2)", unlike its entry in the
       // list.
       a.set_default(Flow::capture, Role::console, "usb2");
     },
     R"j(value {"default":"USB Audio","devices":["USB Audio (1 of 2)","?","USB Audio (2 of 2)","Desk Mic"]})j"},
    {"the_default_has_no_readable_name",
     [](platform::SimAudio& a, platform::SimInputDevices&) {
       a.add_endpoint(Flow::capture, "anon", std::nullopt);
       // An unreadable default answers null, while its list entry still shows as "?".
       a.set_default(Flow::capture, Role::console, "anon");
     },
     R"j(value {"default":null,"devices":["?"]})j"},
    {"enumeration_fails",
     [](platform::SimAudio& a, platform::SimInputDevices&) {
       a.add_endpoint(Flow::capture, "desk", "Desk Mic");
       a.set_default(Flow::capture, Role::console, "desk");
       // A failed enumeration empties only the list; the default is still answered.
       a.fail_enumeration(platform::WinFailure{0x88890008, ""});
     },
     R"j(value {"default":"Desk Mic","devices":[]})j"},
    {"the_job_breaks_on_the_blocking_pool",
     [](platform::SimAudio& a, platform::SimInputDevices& inputs) {
       a.add_endpoint(Flow::capture, "desk", "Desk Mic");
       // An exception differs from a failed enumeration: the whole command answers with an error
       // carrying its text.
       inputs.throw_from_enumeration("the enumerator broke");
     },
     "error the enumerator broke"},
};

class Mics : public ::testing::TestWithParam<MicsCase> {};

TEST_P(Mics, AnswersTheListedNamesAndTheDefault) {
  CommandShell shell;
  auto audio = std::make_shared<platform::SimAudio>(shell.clock);
  auto inputs = std::make_shared<platform::SimInputDevices>(audio, shell.clock);
  GetParam().setup(*audio, *inputs);
  // The devices must be managed before the call, since the command finds them through the app.
  shell.app->manage(std::make_shared<DictationDevices>(
      DictationDevices{inputs, std::make_shared<platform::SimSound>(shell.clock)}));
  EXPECT_EQ(said(shell.call("dictate_mics")), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(DictateMics, Mics, ::testing::ValuesIn(kMics),
                         [](const auto& info) { return std::string(info.param.name); });

// No `DictationDevices` is managed here, and the answer is the same as for a host with no
// endpoints, not an error.
TEST(DictateMics, AHostWithoutInputDevicesListsNone) {
  CommandShell shell;
  EXPECT_EQ(said(shell.call("dictate_mics")), R"j(value {"default":null,"devices":[]})j");
}

}  // namespace
}  // namespace vesk::dictate
