// The desktop contract's rig on a host without the Windows desktop: the simulation, scripted as
// the Windows rig's window and edit control answer there.
#include "platform/automation/sim_desktop.h"
#include "tests/platform/desktop_rig.h"

namespace vesk::platform::rigs {
namespace {

// Gives the desktop contract tests a simulated window holding one edit field, both on the same
// thread and process. The constructor sets up what stays the same: process, windows, frame and
// cursor. `plant` then builds the automation tree and the focus for one scene, and must run before
// `focused_control` means anything. The getters return the same constants the simulation was
// given, so tests can compare what the ports report with them.
constexpr WindowHandle kWindow = 0x10010, kControl = 0x10020;
constexpr uint32_t kThread = 77, kPid = 4242;
constexpr int32_t kWindowControlType = 50032;
constexpr const char16_t* kImagePath = u"C:\\Vesk\\tests\\platform_tests.exe";

class SimDesktopRig final : public DesktopRig {
 public:
  SimDesktopRig() : sim_(std::make_shared<SimDesktop>()), ports_(SimDesktop::ports(sim_)) {
    sim_->set_process(kPid, {.image_path = kImagePath});
    sim_->add_window(kWindow, {kThread, kPid});
    sim_->add_window(kControl, {kThread, kPid});
    sim_->set_frame(kWindow, SimFrame{ScreenRect{40, 40, 440, 240}, 96});
    sim_->set_cursor(ScreenPoint{60, 60});
  }
  const DesktopPorts& ports() const override { return ports_; }

  bool plant(DesktopScene scene, std::string&) override {
    // Each call adds fresh nodes and moves the root to the new one, so a scene does not build on
    // the tree before it.
    const SimNodeId root = sim_->add_node({});
    sim_->set_root(root);
    // In that scene the root exists but the window node has no parent, so a walk up from the field
    // ends at the window.
    const bool reaches_root = scene != DesktopScene::tree_without_root;
    const SimNodeId window = sim_->add_node({.control_type = {kWindowControlType}, .name = {u"Vesk contract"}},
                                            reaches_root ? std::optional(root) : std::nullopt);
    SimNode field{.control_type = {kEditControlType}, .localized_type = {u"edit"}, .value_pattern = {true}};
    if (scene == DesktopScene::password_field) field.is_password = {true};
    if (scene == DesktopScene::read_only_field) field.read_only = {true};
    const SimNodeId control = sim_->add_node(field, window);
    const bool focused_field = scene != DesktopScene::nothing_focused;
    // With nothing focused, the thread's focus falls back to the window itself and the caret
    // handle is 0.
    focused_ = focused_field ? kControl : kWindow;
    sim_->set_thread(kThread, {.focus = focused_, .caret = focused_field ? kControl : 0});
    sim_->set_focused(focused_field ? control : window);
    sim_->set_foreground(kWindow);
    return true;
  }
  WindowHandle window() const override { return kWindow; }
  WindowHandle focused_control() const override { return focused_; }
  uint32_t window_thread() const override { return kThread; }
  uint32_t own_pid() const override { return kPid; }
  std::u16string own_image_path() const override { return kImagePath; }
  std::optional<uint32_t> automation_missing() const override { return std::nullopt; }

 private:
  // Must stay declared before `ports_`, which the constructor builds from it; members are
  // initialised in declaration order.
  std::shared_ptr<SimDesktop> sim_;
  DesktopPorts ports_;
  WindowHandle focused_ = 0;
};

}  // namespace

std::unique_ptr<DesktopRig> make_desktop_rig() { return std::make_unique<SimDesktopRig>(); }

}  // namespace vesk::platform::rigs
