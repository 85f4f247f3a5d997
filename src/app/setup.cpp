#include "src/app/setup.h"

namespace vesk::app {

Status setup_app(shell::App&) { return {}; }

}  // namespace vesk::app
