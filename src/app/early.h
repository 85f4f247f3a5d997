// Events raised before the pages listen, held until the main page takes them.
#pragma once

#include "platform/shell/shell.h"
#include "platform/system/named_objects.h"

namespace vesk::app {

struct Early {
  static constexpr const char* kStateName = "Early";
};

// A later copy of the program was started and handed over to this one; its arguments and
// working directory are not used.
void on_second_copy(shell::App& app, platform::SecondCopyStart start);

}  // namespace vesk::app
