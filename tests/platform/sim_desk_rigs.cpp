// The rigs of the keyboard's and the clipboard's contract tables on a host without the Windows
// facilities: the simulations, driven directly; the user types and clicks through them.
#include "platform/clipboard/sim_clipboard.h"
#include "platform/input/sim_input.h"
#include "tests/platform/desk_rigs.h"

namespace vesk::platform::rigs {
namespace {

using namespace std::chrono_literals;

class SimInputRig final : public InputRig {
 public:
  Input& input() override { return input_; }
  void button(uint64_t code, bool down, uintptr_t) override {
    if (down)
      input_.button_down(code);
    else
      input_.button_up(code);
  }
  bool buttons_injected() const override { return false; }
  bool type_as_user(uint32_t vk, bool down) override { return down ? input_.key_down(vk) : input_.key_up(vk); }

 private:
  SimInput input_;
};

class SimClipboardRig final : public ClipboardRig {
 public:
  Clipboard& clipboard() override { return clipboard_; }
  void copy_as_other(const std::u16string& text) override { clipboard_.user_copy_text(text); }
  // Held for an hour of the rig's own clock, which letting go moves past.
  void hold_as_other() override { clipboard_.hold_by_other(3'600'000); }
  void let_go() override { clock_.advance(3'600'000ms); }

 private:
  FakeClock clock_;
  SimClipboard clipboard_{clock_};
};

}  // namespace

std::unique_ptr<InputRig> make_input_rig() { return std::make_unique<SimInputRig>(); }
std::unique_ptr<ClipboardRig> make_clipboard_rig() { return std::make_unique<SimClipboardRig>(); }

}  // namespace vesk::platform::rigs
