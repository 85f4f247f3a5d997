#include "capture/day_scan.h"

#include <cstdio>

#include "common/json.h"

namespace vesk::capture {

bool scan_child_main(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[1] != "--vesk-scan") return false;
  if (argv.size() >= 3) scan_piece(argv[2]);
  return true;
}

void scan_piece(const std::string& path) {
  // This copy has no sound classifier yet: the answer says so, and a null duration makes the
  // parent keep the piece rather than throw it away.
  ordered_json scanned = {{"durationSec", nullptr},
                          {"left", nullptr},
                          {"right", nullptr},
                          {"why", "the scanner is not built in this copy"}};
  std::string line = scanned.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vesk::capture
