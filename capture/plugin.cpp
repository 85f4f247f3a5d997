#include "capture/plugin.h"

namespace vesk::capture {

shell::Plugin capture_plugin() {
  shell::Plugin p;
  p.name = "capture";
  // Its state, threads and fifteen commands join here as the capture engine grows.
  return p;
}

}  // namespace vesk::capture
