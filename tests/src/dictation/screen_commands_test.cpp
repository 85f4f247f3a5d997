// `dictation_window_words` and `dictation_before_cursor` as the page calls them: their answers
// over a scripted desktop, the milliseconds from the wall clock, and the null answers of a
// read that found nothing or broke.
#include "src/dictation/screen_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/automation/sim_desktop.h"
#include "tests/src/command_shell.h"

namespace vesk::dictation {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using platform::SimDesktop;
using platform::SimNode;

constexpr int64_t kNow = 1'700'000'000'000;

SimNode field(std::u16string text) {
  SimNode n;
  n.control_type = {platform::kEditControlType};
  n.name = {u"Notes"};
  n.value_pattern = {true};
  n.text_pattern = {true};
  n.caret = text.size();
  n.text = {std::move(text)};
  return n;
}

// COM as the simulation has it, with something happening on every entry.
class ComWithAHook final : public platform::Com {
 public:
  ComWithAHook(std::shared_ptr<SimDesktop> sim, std::function<void()> hook)
      : sim_(std::move(sim)), hook_(std::move(hook)) {}
  platform::ComInit initialize_multithreaded() override {
    hook_();
    return sim_->initialize_multithreaded();
  }
  void uninitialize() override { sim_->uninitialize(); }

 private:
  std::shared_ptr<SimDesktop> sim_;
  std::function<void()> hook_;
};

// The command shell with a desktop where a notes window's field has the focus.
struct ScreenShell {
  CommandShell shell;
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>(&shell.clock);
  platform::SimNodeId notes = 0;

  explicit ScreenShell(std::function<void()> on_com_entry = nullptr) {
    shell.clock.set_auto_advance(true);
    shell.clock.set_wall_unix_ms(kNow);
    const auto root = sim->add_node({});
    sim->set_root(root);
    SimNode window;
    window.name = {u"Notes window"};
    const auto parent = sim->add_node(window, root);
    notes = sim->add_node(field(u"Meeting with Anna and Anna about the iPhone launch. Next week anna"), parent);
    sim->set_focused(notes);
    platform::DesktopPorts ports = SimDesktop::ports(sim);
    if (on_com_entry) ports.com = std::make_shared<ComWithAHook>(sim, std::move(on_com_entry));
    // The command shell's own desktop gives way to this one.
    shell.app->state<platform::DesktopPorts>() = ports;
  }
  std::string call(const std::string& command) { return said(shell.call(command)); }
};

TEST(ScreenCommands, AnswerTheWordsAndTheTextWithTheirMilliseconds) {
  ScreenShell s;
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":["iPhone"],"ms":0,"nodes":2,"cut":false})");
  EXPECT_EQ(s.call("dictation_before_cursor"),
            R"(value {"text":"Meeting with Anna and Anna about the iPhone launch. Next week anna","ms":0})");
  // Two misses of the focus cost 2 × 25 ms of the wall clock.
  s.sim->fail_focus(2);
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":["iPhone"],"ms":50,"nodes":2,"cut":false})");
  s.sim->fail_focus(2);
  EXPECT_EQ(s.call("dictation_before_cursor").substr(0, 16), R"(value {"text":"M)");
  EXPECT_TRUE(s.sim->com_balanced());
  EXPECT_EQ(s.sim->live_objects(), 0u);
}

TEST(ScreenCommands, ALimitReachedSaysCut) {
  ScreenShell s;
  s.sim->set_text(s.notes, std::u16string(60000, u'a'));
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":[],"ms":0,"nodes":2,"cut":true})");
}

TEST(ScreenCommands, NothingReadableAnswersNull) {
  ScreenShell s;
  s.sim->set_focused(std::nullopt);  // four misses: 100 ms
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":null,"ms":100,"nodes":0,"cut":false})");
  EXPECT_EQ(s.call("dictation_before_cursor"), R"(value {"text":null,"ms":100})");
  s.sim->set_focused(s.notes);
  SimNode password = field(u"hunter2");
  password.is_password = {true};
  s.sim->set_node(s.notes, password);
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":null,"ms":0,"nodes":0,"cut":false})");
  EXPECT_EQ(s.call("dictation_before_cursor"), R"(value {"text":null,"ms":0})");
  EXPECT_TRUE(s.sim->com_balanced());

  // The command shell's own desktop, where nothing has the focus: four misses, then null.
  CommandShell bare;
  bare.clock.set_auto_advance(true);
  EXPECT_EQ(said(bare.call("dictation_window_words")), R"(value {"words":null,"ms":100,"nodes":0,"cut":false})");
  EXPECT_EQ(said(bare.call("dictation_before_cursor")), R"(value {"text":null,"ms":100})");
}

TEST(ScreenCommands, AWallClockThatWentBackwardsGivesZero) {
  FakeClock* clock = nullptr;
  ScreenShell s([&] { clock->set_wall_unix_ms(kNow - 5000); });
  clock = &s.shell.clock;
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":["iPhone"],"ms":0,"nodes":2,"cut":false})");
  s.shell.clock.set_wall_unix_ms(kNow);
  s.sim->set_text(s.notes, u"Hi");
  s.sim->set_caret(s.notes, 2);
  EXPECT_EQ(s.call("dictation_before_cursor"), R"(value {"text":"Hi","ms":0})");
}

TEST(ScreenCommands, AReadThatBreaksOnTheBlockingPoolAnswersNull) {
  ScreenShell s([] { throw std::runtime_error("broken"); });
  EXPECT_EQ(s.call("dictation_window_words"), R"(value {"words":null,"ms":0,"nodes":0,"cut":false})");
  EXPECT_EQ(s.call("dictation_before_cursor"), R"(value {"text":null,"ms":0})");
}

}  // namespace
}  // namespace vesk::dictation
