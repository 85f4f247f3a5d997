// The tray as the shell builds it: an icon with a tooltip, a menu, and what its clicks do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk::shell {

class App;

struct MenuItem {
  std::string id;
  std::string label;
  bool separator_before = false;
};

enum class TrayEventKind { LeftDown, LeftUp, RightDown, RightUp, DoubleClick, Enter, Leave };

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<uint8_t> icon;  // the window icon's bytes
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const std::string& menu_id)> on_menu;
  std::function<void(App&, TrayEventKind)> on_tray;
};

}  // namespace vesk::shell
